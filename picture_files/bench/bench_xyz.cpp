// Reading and writing XYZ files against bare zlib on the same bytes, measured in the same
// run: interleaved rounds, the median of the rounds' ratios and its interquartile range.
// Absolute times on a shared machine mean little, the ratios are what counts.
//
// Usage: bench_xyz [rounds]
//
// Reading is compared with inflate of the file's zlib stream into fresh memory obtained
// as the reader obtains an image's (it gets fresh pixels on every load). Writing is compared
// with deflate of the same 768 + w x h bytes at the same settings into a reused buffer; the
// writer's destination is a reused buffer too.
#include "interleaved.h"
#include "stream.h"
#include "xyz_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/mman.h>

namespace {

// A write target over a buffer kept from round to round, so that growing a container
// is not what is measured.
class TSinkStream : public TStream {
public:
    explicit TSinkStream(size_t capacity) : data_(capacity) {}
    void Rewind() { position_ = size_ = 0; }
    int64_t Read(void *, int64_t) override { return 0; }
    int64_t Write(const void *buffer, int64_t count) override
    {
        if (position_ + size_t(count) > data_.size())
            data_.resize(position_ + size_t(count));
        std::memcpy(data_.data() + position_, buffer, size_t(count));
        position_ += size_t(count);
        size_ = std::max(size_, position_);
        return count;
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override
    {
        const int64_t base = origin == SeekOrigin::Beginning ? 0
                             : origin == SeekOrigin::Current ? int64_t(position_)
                                                             : int64_t(size_);
        position_ = size_t(std::max<int64_t>(0, base + offset));
        return int64_t(position_);
    }
    int64_t Size() override { return int64_t(size_); }

private:
    std::vector<unsigned char> data_;
    size_t position_ = 0;
    size_t size_ = 0;
};

// A memory stream that hands out copies only, as a file does.
class TCopyingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    QByteArray SharedBytes() const override { return {}; }
};

// Palette and pixels with broad flat areas, gradients and some noise, so that level 9
// has work to do and is not trivially fast.
QByteArray Content(int width, int height)
{
    QByteArray raw(768 + qsizetype(width) * height, Qt::Uninitialized);
    for (int i = 0; i < 768; ++i)
        raw[i] = char(i * 7);
    uint32_t noise = 12345;
    char *pixels = raw.data() + 768;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int band = ((x / 24) ^ (y / 24)) & 7;
            pixels[qsizetype(y) * width + x] =
                char(band < 5 ? band * 31 : (x + y + int(noise >> 28)) & 0xff);
        }
    return raw;
}

QByteArray Deflate(const QByteArray &raw, int level)
{
    uLongf length = compressBound(uLong(raw.size()));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(out.data()), &length,
              reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size()), level);
    out.resize(qsizetype(length));
    return out;
}

void Inflate(const QByteArray &stream, unsigned char *out, size_t size)
{
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.constData()));
    z.avail_in = uInt(stream.size());
    z.next_out = out;
    z.avail_out = uInt(size);
    if (inflate(&z, Z_FINISH) != Z_STREAM_END)
        std::fprintf(stderr, "reference inflate failed\n");
    inflateEnd(&z);
}

void DeflateInto(const QByteArray &raw, int level, std::vector<unsigned char> &out)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
    z.avail_in = uInt(raw.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        std::fprintf(stderr, "reference deflate failed\n");
    deflateEnd(&z);
}

void Case(int width, int height, int level, TXYZImage::CompressionLevel xyzLevel, int rounds)
{
    const QByteArray raw = Content(width, height);
    const QByteArray stream = Deflate(raw, level);
    QByteArray file = "XYZ1";
    file += char(width & 0xff);
    file += char(width >> 8);
    file += char(height & 0xff);
    file += char(height >> 8);
    file += stream;

    TXYZImage image;
    TSinkStream sink(size_t(file.size()) + 1024 + size_t(raw.size()) / 100);
    std::vector<unsigned char> deflateOut(compressBound(uLong(raw.size())));

    const auto read = [&] {
        TMemoryStream source(file);
        TXYZImage loaded;
        loaded.LoadFromStream(source);
    };
    // Blocks copied out of the source, as from a file, instead of read in place.
    const auto readCopied = [&] {
        TCopyingStream source(file);
        TXYZImage loaded;
        loaded.LoadFromStream(source);
    };
    // Fresh memory got the way the reader gets an image's: new[] for a small one (glibc
    // may well hand back the previous round's block), huge-page-aligned fresh pages for
    // a large one, which the kernel must clear on first touch.
    const auto inflateFresh = [&] {
        const size_t length = size_t(raw.size());
        if (length < (size_t(1) << 20)) {
            std::unique_ptr<unsigned char[]> buffer(new unsigned char[length]);
            Inflate(stream, buffer.get(), length);
            return;
        }
        const size_t huge = size_t(2) << 20;
        const size_t mapped = length + huge;
        void *raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        auto *aligned = reinterpret_cast<unsigned char *>(
            (reinterpret_cast<uintptr_t>(raw) + huge - 1) & ~uintptr_t(huge - 1));
        madvise(aligned, length, MADV_HUGEPAGE);
        Inflate(stream, aligned, length);
        munmap(raw, mapped);
    };
    const bench::TComparison reading = bench::Interleave(rounds, inflateFresh, read);
    const bench::TComparison copying = bench::Interleave(rounds, inflateFresh, readCopied);

    {
        TMemoryStream source(file);
        image.LoadFromStream(source);
    }
    image.SetCompressionLevel(xyzLevel);
    const bench::TComparison writing = bench::Interleave(
        rounds, [&] { DeflateInto(raw, level, deflateOut); },
        [&] {
            sink.Rewind();
            image.SaveToStream(sink);
        });

    std::printf("%4d x %-4d level %d %9lld bytes | read %7.2f ms, inflate %7.2f ms, ratio %s; "
                "copying blocks %s | write %7.2f ms, deflate %7.2f ms, ratio %s\n",
                width, height, level, static_cast<long long>(file.size()),
                bench::Median(reading.subject), bench::Median(reading.reference),
                reading.RatioText().c_str(), copying.RatioText().c_str(),
                bench::Median(writing.subject), bench::Median(writing.reference),
                writing.RatioText().c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = bench::Rounds(argc, argv, 21);
    bench::PrintLegend(rounds);
    Case(640, 480, 0, TXYZImage::CompressionLevel::None, rounds);
    Case(640, 480, 9, TXYZImage::CompressionLevel::Max, rounds);
    Case(4096, 4096, 0, TXYZImage::CompressionLevel::None, rounds);
    Case(4096, 4096, 9, TXYZImage::CompressionLevel::Max, rounds);
    return 0;
}
