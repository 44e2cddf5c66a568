#include "platform.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#if defined(__unix__) || defined(__APPLE__)

#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

FileHandle OpenFile(const QString &fileName, bool forWriting, QString *reason)
{
    const QByteArray path = QFile::encodeName(fileName);
    int fd = forWriting ? ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                        : ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && !forWriting && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return NoFile;
    }
    return fd;
}

void CloseFile(FileHandle file)
{
    if (file != NoFile)
        ::close(int(file));
}

int64_t ReadFile(FileHandle file, void *buffer, int64_t count)
{
    auto *out = static_cast<char *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(int(file), out + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int64_t WriteFile(FileHandle file, const void *buffer, int64_t count)
{
    const auto *in = static_cast<const char *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(int(file), in + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t SeekFile(FileHandle file, int64_t offset, SeekFrom from)
{
    const int whence = from == SeekFrom::Beginning ? SEEK_SET
                       : from == SeekFrom::Current ? SEEK_CUR
                                                   : SEEK_END;
    const off_t result = ::lseek(int(file), static_cast<off_t>(offset), whence);
    if (result < 0)
        return ::lseek(int(file), 0, SEEK_CUR);
    return result;
}

int64_t FileSize(FileHandle file)
{
    struct stat st;
    if (::fstat(int(file), &st) == 0)
        return st.st_size;
    return -1;
}

void *AllocateHugeAligned(size_t length)
{
    void *memory = std::aligned_alloc(HugePage, length);
    if (memory)
        ::madvise(memory, length, MADV_HUGEPAGE);
    return memory;
}

void FreeHugeAligned(void *memory)
{
    std::free(memory);
}

void *ReserveLazily(size_t length)
{
    const size_t reserved = length + HugePage;
    void *raw = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    // Trim the reservation to a huge-page-aligned run of `length` bytes.
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + HugePage - 1) & ~uintptr_t(HugePage - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const size_t tail = (start + reserved) - (aligned + length);
    if (tail > 0)
        ::munmap(reinterpret_cast<void *>(aligned + length), tail);
    void *address = reinterpret_cast<void *>(aligned);
    ::madvise(address, length, MADV_HUGEPAGE);
    return address;
}

void ReleaseReserved(void *address, size_t length)
{
    ::munmap(address, length);
}

bool IsTerminal(std::FILE *stream)
{
    return ::isatty(::fileno(stream));
}

} // namespace Platform

#else // Portable fallback: Qt's files and C++ aligned allocation.

#include <QFileInfo>

#include <new>

namespace Platform {

namespace {
QFile *Handle(FileHandle file)
{
    return reinterpret_cast<QFile *>(file);
}
} // namespace

FileHandle OpenFile(const QString &fileName, bool forWriting, QString *reason)
{
    if (!forWriting && QFileInfo(fileName).isDir()) {
        *reason = QString::fromLocal8Bit(std::strerror(EISDIR));
        return NoFile;
    }
    auto *file = new QFile(fileName);
    if (!file->open(forWriting ? QIODevice::WriteOnly | QIODevice::Truncate
                               : QIODevice::ReadOnly)) {
        *reason = file->errorString();
        delete file;
        return NoFile;
    }
    return reinterpret_cast<FileHandle>(file);
}

void CloseFile(FileHandle file)
{
    if (file != NoFile)
        delete Handle(file);
}

int64_t ReadFile(FileHandle file, void *buffer, int64_t count)
{
    return Handle(file)->read(static_cast<char *>(buffer), count);
}

int64_t WriteFile(FileHandle file, const void *buffer, int64_t count)
{
    const qint64 n = Handle(file)->write(static_cast<const char *>(buffer), count);
    return n < 0 ? 0 : n;
}

int64_t SeekFile(FileHandle file, int64_t offset, SeekFrom from)
{
    QFile *f = Handle(file);
    const int64_t base = from == SeekFrom::Beginning ? 0
                         : from == SeekFrom::Current ? f->pos()
                                                     : f->size();
    if (base + offset >= 0)
        f->seek(base + offset);
    return f->pos();
}

int64_t FileSize(FileHandle file)
{
    return Handle(file)->size();
}

void *AllocateHugeAligned(size_t length)
{
    return ::operator new(length, std::align_val_t(HugePage), std::nothrow);
}

void FreeHugeAligned(void *memory)
{
    ::operator delete(memory, std::align_val_t(HugePage));
}

void *ReserveLazily(size_t length)
{
    return AllocateHugeAligned(length);
}

void ReleaseReserved(void *address, size_t)
{
    FreeHugeAligned(address);
}

bool IsTerminal(std::FILE *)
{
    return false;
}

} // namespace Platform

#endif
