/*
 * Reads an XYZ picture through a caller's read function, turns failures into HRESULTs and copies
 * decoded pixels out. Load and Probe both fetch bytes with ReadUpTo and catch what is thrown,
 * which ResultOf maps to a code. In Load the header has to be checked before the rest is read,
 * because its picture size sets the limit for the whole file. CopyPixels needs only the decoded
 * picture and checks the caller's rectangle, stride and buffer before it writes.
 */
#include "xyz_wic_picture.h"

#include "exception.h"
#include "xyz_file.h"
#include "xyz_image.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace XyzWic {

namespace {

constexpr qsizetype HeaderBytes = 8;

// Raised for a failing stream: carries the program's own read-error text.
struct TStreamFailed {};

// The HRESULT for a failure of the codec or of the reading.
int32_t ResultOf(const std::exception_ptr &failure)
{
    try {
        // Rethrowing lets the catch clauses sort the failure by its type; the first one that
        // matches decides.
        std::rethrow_exception(failure);
    } catch (const EXYZHeaderError &) {
        return Result::BadHeader;
    } catch (const EImageTooLarge &) {
        return Result::SizeOutOfRange;
    } catch (const EOutOfMemory &) {
        return Result::OutOfMemory;
    } catch (const std::bad_alloc &) {
        return Result::OutOfMemory;
    } catch (const EReadError &) {
        return Result::StreamRead;
    } catch (...) {
        return Result::BadImage;
    }
}

// Appends to `bytes` until it holds `total` bytes or the stream ends. The block grows
// to what the stream says remains, or doubles, and never past `total`; the stream is read
// through a small block, so learning that it ended costs no larger one.
void ReadUpTo(const TRead &read, QByteArray &bytes, int64_t total, int64_t remaining)
{
    if (bytes.size() >= total)
        return;
    // With 8 bytes held and 992 said to remain, 1001 are reserved, or `total` if that is less.
    // Without a figure the first block grows by 64 KiB at most.
    const int64_t first = remaining >= 0 ? remaining + 1 : ReadPiece;
    bytes.reserve(bytes.size() +
                  qsizetype(std::min<int64_t>(total - bytes.size(), std::max<int64_t>(first, 1))));
    QByteArray piece(qsizetype(std::min(ReadPiece, total)), Qt::Uninitialized);
    while (bytes.size() < total) {
        const int64_t held = bytes.size();
        const int64_t wanted = std::min<int64_t>(total - held, piece.size());
        const int64_t got = read(piece.data(), wanted);
        // A count above `wanted` is impossible for a working stream, so it fails like a negative
        // one instead of being appended from beyond the piece.
        if (got < 0 || got > wanted)
            throw EReadError();
        if (got == 0)
            return;
        if (bytes.capacity() < held + got)
            bytes.reserve(qsizetype(std::min<int64_t>(total, std::max(2 * held, held + got))));
        bytes.append(piece.constData(), qsizetype(got));
    }
}

} // namespace

TLoaded Load(const TRead &read, int64_t remaining)
{
    TLoaded loaded;
    try {
        QByteArray bytes;
        ReadUpTo(read, bytes, HeaderBytes, HeaderBytes);
        const int64_t limit = XyzFile::MaxFileBytes(XyzFile::CheckHeader(bytes));
        // One byte past the limit proves the file too long without reading the rest. A `remaining`
        // smaller than the header just read cannot be right and is passed on as unknown.
        ReadUpTo(read, bytes, limit + 1, remaining < HeaderBytes ? -1 : remaining - HeaderBytes);
        if (bytes.size() > limit)
            throw EXYZFileSizeError();
        loaded.picture = XyzFile::Decode(bytes);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // The code is set before the text is made, so a failure in Message leaves the result
        // standing with an empty message.
        loaded.result = ResultOf(failure);
        loaded.picture = QImage();
        try {
            loaded.message = XyzFile::Message(failure);
        } catch (...) {
        }
    }
    return loaded;
}

int32_t Probe(const TRead &read)
{
    try {
        QByteArray bytes;
        ReadUpTo(read, bytes, HeaderBytes, HeaderBytes);
        // Load would refuse a picture without pixels too. The bytes read here are not put back:
        // the stream is left after the header.
        if (XyzFile::CheckHeader(bytes).isEmpty())
            throw EXYZHeaderError();
        return Result::Ok;
    } catch (...) {
        return ResultOf(std::current_exception());
    }
}

int32_t CopyPixels(const QImage &picture, const TRect *rect, uint32_t stride, uint32_t bufferSize,
                   uint8_t *buffer)
{
    const TRect whole{0, 0, picture.width(), picture.height()};
    const TRect area = rect ? *rect : whole;
    // The sums are made in 64 bits: x = 2147483647 with width 1 would overflow 32.
    if (!buffer || area.x < 0 || area.y < 0 || area.width < 0 || area.height < 0 ||
        int64_t(area.x) + area.width > whole.width || int64_t(area.y) + area.height > whole.height)
        return Result::InvalidArgument;
    if (area.width == 0 || area.height == 0)
        return Result::Ok;
    const uint64_t rowBytes = uint64_t(area.width);
    if (stride < rowBytes)
        return Result::InvalidArgument;
    // The height is at least 1 here. Ten pixels by three rows at stride 16 need 16 * 2 + 10 = 42
    // bytes, not 48.
    if (uint64_t(stride) * uint64_t(area.height - 1) + rowBytes > bufferSize)
        return Result::InsufficientBuffer;
    for (int32_t row = 0; row < area.height; ++row)
        std::memcpy(buffer + uint64_t(stride) * uint64_t(row),
                    picture.constScanLine(area.y + row) + area.x, size_t(rowBytes));
    return Result::Ok;
}

} // namespace XyzWic
