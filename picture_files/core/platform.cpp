#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__unix__) || defined(__APPLE__)

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

int64_t ReadFileScattered(FileHandle file, uint8_t *const *parts, int count, int64_t each)
{
    // Up to IOV_MAX parts a call; a short read resumes inside its part.
#ifdef IOV_MAX
    constexpr int Batch = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
    constexpr int Batch = 16; // the least POSIX allows
#endif
    if (each <= 0)
        return 0;
    iovec vector[Batch];
    int64_t done = 0;
    int part = 0;
    int64_t offset = 0; // into parts[part]
    while (part < count) {
        int n = 0;
        for (int i = part; i < count && n < Batch; ++i, ++n) {
            const int64_t skip = i == part ? offset : 0;
            vector[n] = {parts[i] + skip, size_t(each - skip)};
        }
        const ssize_t got = ::readv(int(file), vector, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
        offset += got;
        part += int(offset / each);
        offset %= each;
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

bool IsConsole(std::FILE *)
{
    return false;
}

void WriteText(std::FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
}

// Qt's reasons here are the C library's own (strerror).
QString FileErrorText(const QString &reason)
{
    return reason;
}

QString CaseKey(const QString &name)
{
    return name.toCaseFolded();
}

} // namespace Platform

#elif defined(_WIN32)

// Windows: the wide-character API, so that any file name the system accepts opens (Qt
// hands over UTF-16; the C library's narrow calls would go through the ANSI code page).

#include <io.h>
#include <malloc.h>
#include <windows.h>

#include <string>

namespace Platform {

namespace {

HANDLE Native(FileHandle file)
{
    return reinterpret_cast<HANDLE>(file);
}

// The texts the C library gives on Linux (in its own, English, locale) for the failures a
// user meets, so that both builds say the same; for the rest, the system's description.
// Sharing and lock violations have no Linux counterpart: another program holding the file
// is, to the user, permission refused.
struct TLinuxText {
    DWORD error;
    const char *text;
};
constexpr TLinuxText LinuxTexts[] = {
    {ERROR_FILE_NOT_FOUND, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, "No such file or directory"},
    {ERROR_INVALID_NAME, "No such file or directory"},
    {ERROR_INVALID_DRIVE, "No such file or directory"},
    {ERROR_BAD_NETPATH, "No such file or directory"},
    {ERROR_ACCESS_DENIED, "Permission denied"},
    {ERROR_SHARING_VIOLATION, "Permission denied"},
    {ERROR_LOCK_VIOLATION, "Permission denied"},
    {ERROR_FILE_EXISTS, "File exists"},
    {ERROR_ALREADY_EXISTS, "File exists"},
    {ERROR_DISK_FULL, "No space left on device"},
    {ERROR_HANDLE_DISK_FULL, "No space left on device"},
    {ERROR_WRITE_PROTECT, "Read-only file system"},
    {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
    {ERROR_DIRECTORY, "Not a directory"},
};

// The system's description of `error`, as Qt's file classes ask for it (in the user's
// language), without the line end.
QString SystemText(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message =
        length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    ::LocalFree(text);
    return message;
}

QString Describe(DWORD error)
{
    for (const TLinuxText &known : LinuxTexts)
        if (known.error == error)
            return QString::fromLatin1(known.text);
    const QString message = SystemText(error);
    return message.isEmpty() ? QStringLiteral("error %1").arg(error) : message;
}

// The name for the wide calls: absolute, as the system resolves it, behind \\?\, which
// lifts the 260-character limit (MAX_PATH) where the manifest's longPathAware is not
// honoured (before Windows 10 1607, or with long paths off in the registry). Qt's own file
// classes do the same.
std::wstring LongPath(const QString &fileName)
{
    const std::wstring name = QDir::toNativeSeparators(fileName).toStdWString();
    if (name.rfind(L"\\\\?\\", 0) == 0 || name.rfind(L"\\\\.\\", 0) == 0)
        return name;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(name.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (length == 0)
            return name; // the call that follows says why
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (full.rfind(L"\\\\.\\", 0) == 0) // a device (NUL, CON)
        return full;
    if (full.rfind(L"\\\\", 0) == 0) // \\server\share
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

} // namespace

FileHandle OpenFile(const QString &fileName, bool forWriting, QString *reason)
{
    const std::wstring path = LongPath(fileName);
    const wchar_t *wide = path.c_str();
    if (!forWriting) {
        const DWORD attributes = ::GetFileAttributesW(wide);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *reason = QStringLiteral("Is a directory");
            return NoFile;
        }
    }
    // A reader lets others read, write, rename and delete the file meanwhile, as on
    // Linux: an editor saving over a picture Quillane is reading is not refused.
    const HANDLE file =
        forWriting ? ::CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)
                   : ::CreateFileW(wide, GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *reason = Describe(::GetLastError());
        return NoFile;
    }
    return reinterpret_cast<FileHandle>(file);
}

void CloseFile(FileHandle file)
{
    if (file != NoFile)
        ::CloseHandle(Native(file));
}

// One call moves at most a DWORD's worth; larger counts loop.
inline constexpr int64_t MaxTransfer = int64_t(1) << 30;

int64_t ReadFile(FileHandle file, void *buffer, int64_t count)
{
    auto *out = static_cast<char *>(buffer);
    int64_t done = 0;
    while (done < count) {
        DWORD n = 0;
        const DWORD ask = DWORD(std::min(count - done, MaxTransfer));
        if (!::ReadFile(Native(file), out + done, ask, &n, nullptr)) {
            // A pipe's writer gone and a read past the end are the end of the data; any
            // other failure is the disk's, not the picture's.
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE)
                break;
            return -1;
        }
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
        DWORD n = 0;
        const DWORD ask = DWORD(std::min(count - done, MaxTransfer));
        if (!::WriteFile(Native(file), in + done, ask, &n, nullptr) || n == 0)
            break;
        done += n;
    }
    return done;
}

int64_t SeekFile(FileHandle file, int64_t offset, SeekFrom from)
{
    const DWORD method = from == SeekFrom::Beginning ? FILE_BEGIN
                         : from == SeekFrom::Current ? FILE_CURRENT
                                                     : FILE_END;
    LARGE_INTEGER distance, position;
    distance.QuadPart = offset;
    // Windows allows a position before the start to fail only; the position stays.
    if (::SetFilePointerEx(Native(file), distance, &position, method))
        return position.QuadPart;
    distance.QuadPart = 0;
    if (::SetFilePointerEx(Native(file), distance, &position, FILE_CURRENT))
        return position.QuadPart;
    return -1;
}

int64_t FileSize(FileHandle file)
{
    LARGE_INTEGER size;
    if (::GetFileSizeEx(Native(file), &size))
        return size.QuadPart;
    return -1;
}

// Large pages need a privilege ordinary users lack (SeLockMemoryPrivilege) and are never
// paged out, so plain pages serve.
void *AllocateHugeAligned(size_t length)
{
    return ::_aligned_malloc(length, HugePage);
}

void FreeHugeAligned(void *memory)
{
    ::_aligned_free(memory);
}

// Windows charges committed memory against the page file at once but gives a page
// physical memory only when it is first touched, so a header at the pixel limit over
// little data still costs little resident memory. VirtualAlloc aligns to 64 KiB: an
// over-sized reservation finds an aligned address, which is then reserved exactly (another
// thread may take it in between; then try again).
void *ReserveLazily(size_t length)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        void *probe = ::VirtualAlloc(nullptr, length + HugePage, MEM_RESERVE, PAGE_NOACCESS);
        if (!probe)
            return nullptr;
        const uintptr_t start = reinterpret_cast<uintptr_t>(probe);
        const uintptr_t aligned = (start + HugePage - 1) & ~uintptr_t(HugePage - 1);
        ::VirtualFree(probe, 0, MEM_RELEASE);
        if (void *address = ::VirtualAlloc(reinterpret_cast<void *>(aligned), length,
                                           MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
            return address;
    }
    return nullptr;
}

void ReleaseReserved(void *address, size_t)
{
    ::VirtualFree(address, 0, MEM_RELEASE);
}

// _isatty also says yes for the NUL device (`2>NUL`); only a console has a console mode.
// The progress bar moves with VT escape sequences, which a console follows only once
// asked to (Windows 10 and later): where it cannot be asked, no bar.
bool IsTerminal(std::FILE *stream)
{
    const int fd = ::_fileno(stream);
    if (fd < 0 || !::_isatty(fd))
        return false;
    const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    if (!::GetConsoleMode(console, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

namespace {
HANDLE ConsoleOf(std::FILE *stream)
{
    const int fd = ::_fileno(stream);
    const auto handle =
        fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}
} // namespace

bool IsConsole(std::FILE *stream)
{
    return ConsoleOf(stream) != nullptr;
}

// A console shows bytes in its output code page, which stays the OEM one (850, 437)
// whatever the program's own, so UTF-8 there comes out garbled. Characters handed over
// as UTF-16 need no code page. A file or a pipe keeps the UTF-8 bytes Linux writes.
void WriteText(std::FILE *stream, const QString &text)
{
    const HANDLE console = ConsoleOf(stream);
    if (!console) {
        std::fputs(text.toUtf8().constData(), stream);
        return;
    }
    std::fflush(stream); // what the C library holds comes first
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QLatin1String("\r\n")); // as the C library's text mode
    const auto *characters = reinterpret_cast<const wchar_t *>(shown.utf16());
    // Consoles before Windows 8 took at most about 64 KiB a call.
    constexpr qsizetype MaxCall = 8192;
    for (qsizetype done = 0; done < shown.size();) {
        DWORD written = 0;
        const DWORD ask = DWORD(std::min(shown.size() - done, MaxCall));
        if (!::WriteConsoleW(console, characters + done, ask, &written, nullptr) || written == 0)
            return;
        done += written;
    }
}

// Qt words a failure as the system describes its code (FormatMessage, the user's
// language) and keeps no code: the description is matched back to the codes known here.
QString FileErrorText(const QString &reason)
{
    const QString given = reason.trimmed();
    for (const TLinuxText &known : LinuxTexts)
        if (given == SystemText(known.error))
            return QString::fromLatin1(known.text);
    return reason;
}

QString CaseKey(const QString &name)
{
    const auto *in = reinterpret_cast<const wchar_t *>(name.utf16());
    const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, in, int(name.size()),
                                       nullptr, 0, nullptr, nullptr, 0);
    if (length <= 0)
        return name.toUpper();
    std::wstring upper(size_t(length), L'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, in, int(name.size()), upper.data(),
                    length, nullptr, nullptr, 0);
    return QString::fromStdWString(upper);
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

bool IsConsole(std::FILE *)
{
    return false;
}

void WriteText(std::FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
}

QString FileErrorText(const QString &reason)
{
    return reason;
}

QString CaseKey(const QString &name)
{
    return name.toCaseFolded();
}

} // namespace Platform

#endif

namespace Platform {

bool IgnoresCase(const QString &folder)
{
    // Lower-case letters in the name, so that its upper-case form is another name.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".quillane-case-XXXXXX")));
    if (!probe.open()) {
#ifdef _WIN32
        return true;
#else
        return false;
#endif
    }
    const QFileInfo made(probe.fileName());
    return QFileInfo::exists(made.dir().filePath(made.fileName().toUpper()));
}

} // namespace Platform

#if !(defined(__unix__) || defined(__APPLE__))
namespace Platform {

// Without a scattered read for ordinary files, a read per part: the parts are long rows.
int64_t ReadFileScattered(FileHandle file, uint8_t *const *parts, int count, int64_t each)
{
    int64_t done = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t got = ReadFile(file, parts[i], each);
        if (got < 0)
            return -1;
        done += got;
        if (got < each)
            break;
    }
    return done;
}

} // namespace Platform
#endif
