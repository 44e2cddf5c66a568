/*
 * Implements the checked and grouped transfers of a byte stream on top of the virtual Read, Write
 * and Seek, then supplies those primitives for files and for memory. File calls go to Platform,
 * and memory calls copy to or from a byte array at a position the object keeps itself. Exceptions
 * arise where a whole count is demanded, where a file cannot be opened, or where a file read
 * reports an error.
 */
#include "stream.h"

#include "exception.h"
#include "platform.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Measured by seeking to the end and back, so the position survives only if both seeks succeed.
int64_t TStream::Size()
{
    const int64_t here = Position();
    const int64_t end = Seek(0, SeekOrigin::End);
    Seek(here, SeekOrigin::Beginning);
    return end;
}

// Calls Read once and does not loop: a short count raises at once. A zero count never touches the
// buffer.
void TStream::ReadBuffer(void *buffer, int64_t count)
{
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError();
}

namespace {
// Parts shorter than this are read together and copied out: a read (or an entry of a
// scattered read) per part costs the system far more than copying a few bytes.
constexpr int64_t ShortPart = 4096;
// Upper bound in bytes for one gathered read, and so for the temporary buffer.
constexpr int64_t Gathered = 256 * 1024;
} // namespace

void TStream::ReadScattered(uint8_t *const *parts, int count, int64_t each)
{
    if (each >= ShortPart) {
        for (int i = 0; i < count; ++i)
            ReadBuffer(parts[i], each);
        return;
    }
    // With `each` 3000 this gives 262144 / 3000 = 87 parts per read, so 200 parts take reads of
    // 87, 87 and 26. The inner max avoids dividing by zero when `each` is 0.
    const int perRead = int(std::max<int64_t>(1, Gathered / std::max<int64_t>(each, 1)));
    std::vector<uint8_t> buffer(size_t(std::min(perRead, count)) * size_t(each));
    for (int i = 0; i < count;) {
        const int n = std::min(perRead, count - i);
        ReadBuffer(buffer.data(), int64_t(n) * each);
        // Advances `i` as well, which is why the outer loop has no increment.
        for (int k = 0; k < n; ++k, ++i)
            std::memcpy(parts[i], buffer.data() + size_t(k) * size_t(each), size_t(each));
    }
}

void TStream::WriteBuffer(const void *buffer, int64_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError();
}

TFileStream::TFileStream(const QString &fileName, Mode mode)
{
    QString reason;
    file_ = Platform::OpenFile(fileName, mode == Mode::Create, &reason);
    // Throwing here means the destructor never runs, so CloseFile is not given NoFile.
    if (file_ == Platform::NoFile)
        throw EFOpenError(fileName, reason);
}

TFileStream::~TFileStream()
{
    Platform::CloseFile(file_);
}

int64_t TFileStream::Read(void *buffer, int64_t count)
{
    const int64_t n = Platform::ReadFile(file_, buffer, count);
    if (n < 0)
        throw EReadError();
    return n;
}

void TFileStream::ReadScattered(uint8_t *const *parts, int count, int64_t each)
{
    if (each < ShortPart) {
        TStream::ReadScattered(parts, count, each);
        return;
    }
    // An error's -1 differs from the expected total just as a short read does, so one comparison
    // covers both.
    if (Platform::ReadFileScattered(file_, parts, count, each) != int64_t(count) * each)
        throw EReadError();
}

int64_t TFileStream::Write(const void *buffer, int64_t count)
{
    return Platform::WriteFile(file_, buffer, count);
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin)
{
    const Platform::SeekFrom from = origin == SeekOrigin::Beginning ? Platform::SeekFrom::Beginning
                                    : origin == SeekOrigin::Current ? Platform::SeekFrom::Current
                                                                    : Platform::SeekFrom::End;
    return Platform::SeekFile(file_, offset, from);
}

int64_t TFileStream::Size()
{
    const int64_t size = Platform::FileSize(file_);
    return size >= 0 ? size : TStream::Size();
}

int64_t TMemoryStream::Read(void *buffer, int64_t count)
{
    // Seek may leave the position beyond the end; the difference is then negative and counts as
    // nothing available.
    const int64_t available = std::max<int64_t>(0, data_.size() - position_);
    const int64_t n = std::clamp<int64_t>(count, 0, available);
    if (n > 0)
        std::memcpy(buffer, data_.constData() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void *buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    const int64_t end = position_ + count;
    // Grows only for the part past the end: with 10 bytes held, writing 5 at position 8 replaces
    // two and extends to 13.
    if (end > data_.size())
        data_.resize(end);
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin)
{
    const int64_t base = origin == SeekOrigin::Beginning ? 0
                         : origin == SeekOrigin::Current ? position_
                                                         : data_.size();
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
}
