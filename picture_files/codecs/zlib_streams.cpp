/*
 * Inflates or deflates zlib data block by block over another stream, with the position in that
 * stream shared through the base class. Each transfer first returns the stream to the remembered
 * position and records the new one afterwards, so others may move it between calls. Reading pulls
 * input only when zlib has none left, and destruction hands back the unused part. Writing goes
 * either through deflate or, at level None, through hand-built stored blocks that bypass it.
 * Finish must be called last, since it alone emits the final block and check value.
 */
#include "zlib_streams.h"

#include "messages.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// zlib counts in uInt; larger transfers go through in pieces of this size.
constexpr int64_t MaxChunk = 1 << 30;

} // namespace

// The z_stream starts zeroed: null allocators make zlib use its own, and avail_in of 0 makes the
// first Read fetch. The block buffer needs no such clearing.
TCustomZlibStream::TCustomZlibStream(TStream &stream)
    : stream_(stream), streamPosition_(stream.Position()), zstream_(std::make_unique<z_stream_s>()),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(BlockSize))
{}

// Defined where zlib.h is included, because unique_ptr needs z_stream_s complete to delete it.
TCustomZlibStream::~TCustomZlibStream() = default;

void TCustomZlibStream::RestorePosition()
{
    if (stream_.Position() != streamPosition_)
        stream_.SetPosition(streamPosition_);
}

void TCustomZlibStream::RememberPosition()
{
    streamPosition_ = stream_.Position();
}

TDecompressionStream::TDecompressionStream(TStream &source)
    : TCustomZlibStream(source), sourceBytes_(source.SharedBytes())
{
    if (inflateInit(zstream_.get()) != Z_OK)
        throw EDecompressionError();
}

TDecompressionStream::~TDecompressionStream()
{
    // Give back what was fetched but not consumed, so the source stands right after
    // the compressed data.
    try {
        // The step back counts from the end of the last fetch, hence RestorePosition first. With
        // 1000 bytes fetched and 900 consumed, avail_in is 100 and the source moves back 100.
        // Exceptions stop here, as a destructor must not let them out.
        if (zstream_->avail_in > 0) {
            RestorePosition();
            stream_.Seek(-static_cast<int64_t>(zstream_->avail_in), SeekOrigin::Current);
        }
    } catch (...) {
    }
    inflateEnd(zstream_.get());
}

// Returns fewer bytes than asked when the zlib stream ends or the source runs dry; only damaged
// data raises. Callers detect truncation by comparing the count.
int64_t TDecompressionStream::Read(void *buffer, int64_t count)
{
    auto *out = static_cast<unsigned char *>(buffer);
    int64_t done = 0;
    while (done < count && !ended_) {
        if (zstream_->avail_in == 0) {
            // Fetch only now: all earlier input is used up and output is still wanted.
            RestorePosition();
            const unsigned char *block = buffer_.get();
            int64_t fetched = 0;
            if (!sourceBytes_.isNull()) {
                // Same block, same move of the position, without the copy.
                const int64_t at = stream_.Position();
                // Bytes left after the position, at most one block: size 100 at position 70 gives
                // 30. A position past the end gives 0, which ends the read like an exhausted
                // source.
                fetched = std::clamp<int64_t>(sourceBytes_.size() - at, 0, BlockSize);
                if (fetched > 0) {
                    block = reinterpret_cast<const unsigned char *>(sourceBytes_.constData()) + at;
                    stream_.Seek(fetched, SeekOrigin::Current);
                }
            } else {
                fetched = stream_.Read(buffer_.get(), BlockSize);
            }
            RememberPosition();
            if (fetched <= 0)
                break;
            // zlib's next_in is not const-qualified, but inflate never writes through it.
            zstream_->next_in = const_cast<unsigned char *>(block);
            zstream_->avail_in = static_cast<uInt>(fetched);
        }
        const uInt want = static_cast<uInt>(std::min(count - done, MaxChunk));
        const uInt inputBefore = zstream_->avail_in;
        zstream_->next_out = out + done;
        zstream_->avail_out = want;
        const int result = inflate(zstream_.get(), Z_NO_FLUSH);
        const uInt produced = want - zstream_->avail_out;
        done += produced;
        // After the end, later calls return 0 and trailing input stays in avail_in for the
        // destructor. Z_BUF_ERROR is let through to the progress test below, which decides whether
        // the call was stuck.
        if (result == Z_STREAM_END)
            ended_ = true;
        else if (result == Z_NEED_DICT || (result < 0 && result != Z_BUF_ERROR))
            throw ECompressionError();
        else if (produced == 0 && zstream_->avail_in == inputBefore)
            throw ECompressionError(); // no progress: never spin
    }
    return done;
}

int64_t TDecompressionStream::Write(const void *, int64_t)
{
    return 0;
}

// Moves forward only, by inflating and discarding. At 100, a target of 5100 reads 4096 then 904
// bytes; a target of 50, or an origin of End, reads nothing and returns 100.
int64_t TDecompressionStream::Seek(int64_t offset, SeekOrigin origin)
{
    const int64_t here = static_cast<int64_t>(zstream_->total_out);
    int64_t target = here;
    if (origin == SeekOrigin::Beginning)
        target = offset;
    else if (origin == SeekOrigin::Current)
        target = here + offset;
    unsigned char scratch[4096];
    for (int64_t left = target - here; left > 0;) {
        const int64_t n = Read(scratch, std::min<int64_t>(left, sizeof scratch));
        if (n <= 0)
            break;
        left -= n;
    }
    return static_cast<int64_t>(zstream_->total_out);
}

int TCompressionStream::ZlibLevel(Level level)
{
    switch (level) {
    case Level::None: return Z_NO_COMPRESSION;
    case Level::Fastest: return Z_BEST_SPEED;
    case Level::Default: return Z_DEFAULT_COMPRESSION;
    case Level::Max: return Z_BEST_COMPRESSION;
    }
    // Reached only by a value outside the enumerators.
    return Z_DEFAULT_COMPRESSION;
}

TCompressionStream::TCompressionStream(Level level, TStream &destination)
    : TCustomZlibStream(destination), stored_(level == Level::None)
{
    // Also run for stored mode, so the destructor can call deflateEnd either way and total_in
    // starts at 0.
    if (deflateInit2(zstream_.get(), ZlibLevel(level), Z_DEFLATED, MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw ECompressionError();
    zstream_->next_out = buffer_.get();
    zstream_->avail_out = static_cast<uInt>(BlockSize);
}

TCompressionStream::~TCompressionStream()
{
    deflateEnd(zstream_.get());
}

void TCompressionStream::FlushBuffer(int64_t count)
{
    RestorePosition();
    stream_.WriteBuffer(buffer_.get(), count);
    RememberPosition();
    zstream_->next_out = buffer_.get();
    zstream_->avail_out = static_cast<uInt>(BlockSize);
}

int64_t TCompressionStream::Write(const void *buffer, int64_t count)
{
    if (finished_)
        throw ECompressionError();
    const auto *in = static_cast<const unsigned char *>(buffer);
    if (stored_) {
        WriteStored(in, count);
        return count;
    }
    for (int64_t done = 0; done < count;) {
        const uInt take = static_cast<uInt>(std::min(count - done, MaxChunk));
        // zlib's next_in is not const-qualified, but deflate never writes through it.
        zstream_->next_in = const_cast<unsigned char *>(in + done);
        zstream_->avail_in = take;
        // Output stays in the buffer until it is full, so a small write may send nothing to the
        // destination yet.
        while (zstream_->avail_in > 0) {
            if (deflate(zstream_.get(), Z_NO_FLUSH) < 0)
                throw ECompressionError();
            if (zstream_->avail_out == 0)
                FlushBuffer(BlockSize);
        }
        done += take;
    }
    return count;
}

// Level 0 is stored blocks: what deflate would copy through its window and this buffer
// goes from the caller's memory to the destination, once. Small writes gather in the
// buffer; each block holds at most MaxStored bytes, and the last is marked at Finish.
void TCompressionStream::WriteStored(const unsigned char *in, int64_t count)
{
    // Comes before the empty check, so even a write of no bytes puts the header out.
    WriteStoredHeader();
    if (count <= 0)
        return;
    for (int64_t done = 0; done < count;) {
        const uInt take = static_cast<uInt>(std::min(count - done, MaxChunk));
        adler_ = adler32_z(adler_, in + done, take);
        done += take;
    }
    // Deflate never runs in this mode, so the count that Seek reports is kept by hand.
    zstream_->total_in += uLong(count);
    int64_t done = 0;
    if (pending_ > 0) {
        // With room for 10 and a write of 25, 10 complete the block and 15 go on below. A buffer
        // already full gives 0 here and is sent at once.
        const int64_t take = std::min(count, MaxStored - pending_);
        std::memcpy(buffer_.get() + pending_, in, size_t(take));
        pending_ += take;
        done = take;
        if (pending_ < MaxStored)
            return;
        WriteStoredBlock(buffer_.get(), pending_, false);
        pending_ = 0;
    }
    // Keep the last bytes back: the final block must not be empty only by accident of
    // sizes, and a following write may still fill the block they start.
    for (; count - done > MaxStored; done += MaxStored)
        WriteStoredBlock(in + done, MaxStored, false);
    // Copied because the caller's memory may be gone by the next call.
    std::memcpy(buffer_.get(), in + done, size_t(count - done));
    pending_ = count - done;
}

void TCompressionStream::WriteStoredHeader()
{
    if (headerWritten_)
        return;
    // As a big-endian number the pair is 30721 = 31 × 991; zlib requires a multiple of 31.
    const unsigned char header[2] = {0x78, 0x01}; // deflate, 32 KiB window, level 0
    WriteDestination(header, 2);
    headerWritten_ = true;
}

void TCompressionStream::WriteStoredBlock(const unsigned char *data, int64_t length, bool last)
{
    // Final flag, then the length and its complement, low byte first: 300 gives 2C 01 D3 FE. The
    // length must fit 16 bits.
    const unsigned char header[5] = {
        static_cast<unsigned char>(last ? 1 : 0), static_cast<unsigned char>(length & 0xff),
        static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(~length & 0xff),
        static_cast<unsigned char>((~length >> 8) & 0xff)};
    WriteDestination(header, 5);
    WriteDestination(data, length);
}

void TCompressionStream::WriteDestination(const void *data, int64_t count)
{
    RestorePosition();
    stream_.WriteBuffer(data, count);
    RememberPosition();
}

void TCompressionStream::Finish()
{
    if (finished_)
        return;
    // Set before any output, so a repeated call writes nothing twice and a later Write raises.
    finished_ = true;
    if (stored_) {
        // Without any earlier write this still yields a valid empty stream of 2 + 5 + 4 = 11
        // bytes.
        WriteStoredHeader();
        WriteStoredBlock(buffer_.get(), pending_, true);
        pending_ = 0;
        // High byte first, unlike the block lengths.
        const unsigned char check[4] = {
            static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
            static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
        WriteDestination(check, 4);
        return;
    }
    zstream_->next_in = nullptr;
    zstream_->avail_in = 0;
    // Each pass that fills the buffer empties it and asks again, until deflate reports that
    // everything is out.
    for (;;) {
        const int result = deflate(zstream_.get(), Z_FINISH);
        if (result < 0 && result != Z_BUF_ERROR)
            throw ECompressionError();
        if (result == Z_STREAM_END)
            break;
        if (zstream_->avail_out == 0)
            FlushBuffer(BlockSize);
    }
    const int64_t rest = BlockSize - zstream_->avail_out;
    if (rest > 0)
        FlushBuffer(rest);
}

int64_t TCompressionStream::Read(void *, int64_t)
{
    return 0;
}

int64_t TCompressionStream::Seek(int64_t, SeekOrigin)
{
    // Moves nothing, whatever is asked; the answer is the number of uncompressed bytes taken so
    // far.
    return static_cast<int64_t>(zstream_->total_in);
}
