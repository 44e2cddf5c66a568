#pragma once

#include "exception.h"
#include "stream.h"

#include <cstdint>
#include <memory>

struct z_stream_s;

// zlib failures. Every one carries the fixed message "Fehler".
QUILLANE_EXCEPTION_KIND(EZlibError, Exception)
// Setting up or running deflate; running inflate (corrupt data, wrong check value,
// a stream that asks for a preset dictionary).
QUILLANE_EXCEPTION(ECompressionError, EZlibError, Messages::ZlibError)
// The inflate state cannot be set up.
QUILLANE_EXCEPTION(EDecompressionError, EZlibError, Messages::ZlibError)

// Common ground of the two adapters: the underlying stream (not owned, must outlive the
// adapter), its position as the adapter last left it, one zlib state and a buffer of
// BlockSize bytes. Before each transfer the underlying stream is put back to the
// remembered position, so a caller may move it in between without harm.
class TCustomZlibStream : public TStream {
public:
    static constexpr int64_t BlockSize = 65536;

    ~TCustomZlibStream() override;
    TCustomZlibStream(const TCustomZlibStream &) = delete;
    TCustomZlibStream &operator=(const TCustomZlibStream &) = delete;

protected:
    explicit TCustomZlibStream(TStream &stream);
    void RestorePosition();
    void RememberPosition();

    TStream &stream_;
    int64_t streamPosition_;
    std::unique_ptr<z_stream_s> zstream_;
    std::unique_ptr<unsigned char[]> buffer_;
};

// Reads the uncompressed bytes of a zlib stream (zlib header, 15-bit window) that starts
// at the source's current position.
//
// Input is fetched in blocks of BlockSize bytes, one source read each, and only when all
// earlier input is used up and more output is wanted; so after any Read the source
// stands at its starting position plus the size of every block fetched so far.
// Destroying the adapter moves the source back by the fetched bytes inflate has not
// consumed, so the source then stands right after the zlib stream once it has ended.
// A source that keeps its bytes in memory (SharedBytes) is read in place from the
// content it had when the adapter was created; nobody should write to it meanwhile.
// Raises EDecompressionError when inflate cannot be set up.
class TDecompressionStream : public TCustomZlibStream {
public:
    explicit TDecompressionStream(TStream &source);
    ~TDecompressionStream() override;
    TDecompressionStream(const TDecompressionStream &) = delete;
    TDecompressionStream &operator=(const TDecompressionStream &) = delete;

    // Up to count uncompressed bytes. Fewer when the source runs dry or the zlib stream
    // has ended. Raises ECompressionError on corrupt data, a wrong Adler-32 check value
    // (once reached) or a preset dictionary.
    int64_t Read(void *buffer, int64_t count) override;
    // Not supported: writes nothing and yields 0.
    int64_t Write(const void *buffer, int64_t count) override;
    // The position is the count of uncompressed bytes delivered. Only forward seeks are
    // honoured (by reading and discarding); others leave the position as it is.
    int64_t Seek(int64_t offset, SeekOrigin origin) override;

    // True once inflate has reached the end of the zlib stream and checked its Adler-32.
    bool StreamEnded() const { return ended_; }

private:
    bool ended_ = false;
    // The source's bytes when it keeps them in memory: blocks are then taken in place.
    QByteArray sourceBytes_;
};

// Compresses what is written to it into one zlib stream (method deflate, 15-bit window,
// memory level 8, default strategy, zlib header and Adler-32 trailer) that starts at the
// destination's current position.
//
// Output goes to the destination in full blocks of BlockSize bytes through
// TStream::WriteBuffer, which raises EWriteError when the destination accepts fewer
// bytes. At level none the stream is the one deflate makes at level 0, stored blocks,
// written without deflate: each block (at most 65535 bytes) goes from the caller's memory
// to the destination in one copy, where deflate would pass it through its window and a
// buffer first; blocks may end elsewhere than deflate's would. Finish() ends the zlib stream and
// writes the rest; it must be called for the stream to be complete. Destroying the adapter only
// releases the zlib state (so an exception on the way out never writes a half stream's tail nor
// throws again).
class TCompressionStream : public TCustomZlibStream {
public:
    enum class Level { None, Fastest, Default, Max };

    // Raises ECompressionError when deflate cannot be set up.
    TCompressionStream(Level level, TStream &destination);
    ~TCompressionStream() override;
    TCompressionStream(const TCompressionStream &) = delete;
    TCompressionStream &operator=(const TCompressionStream &) = delete;

    // Accepts every byte and yields count; raises ECompressionError or EWriteError.
    int64_t Write(const void *buffer, int64_t count) override;
    // Not supported: reads nothing and yields 0.
    int64_t Read(void *buffer, int64_t count) override;
    // The position is the count of uncompressed bytes taken; seeks do not move it.
    int64_t Seek(int64_t offset, SeekOrigin origin) override;

    // Ends the zlib stream (Z_FINISH) and writes every remaining byte. Further writes
    // are refused with ECompressionError.
    void Finish();

    // The zlib level for a compression level: 0, 1, -1 (zlib's default), 9.
    static int ZlibLevel(Level level);

private:
    // The longest stored block deflate's format allows.
    static constexpr int64_t MaxStored = 65535;

    void FlushBuffer(int64_t count);
    void WriteStored(const unsigned char *in, int64_t count);
    void WriteStoredHeader();
    void WriteStoredBlock(const unsigned char *data, int64_t length, bool last);
    void WriteDestination(const void *data, int64_t count);

    bool finished_ = false;
    // Level none: stored blocks written here, not by deflate.
    bool stored_ = false;
    bool headerWritten_ = false;
    int64_t pending_ = 0;     // bytes gathered in the buffer for the next block
    unsigned long adler_ = 1; // Adler-32 of everything taken
};
