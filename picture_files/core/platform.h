#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The operating system's services that the picture readers and the converter need,
// all in one place: POSIX calls where they exist, the Win32 API on Windows, a portable
// fallback (Qt's files, C++ aligned allocation) elsewhere. Porting means changing this
// file alone.
namespace Platform {

// Files. A handle is NoFile when nothing is open.
using FileHandle = intptr_t;
inline constexpr FileHandle NoFile = -1;
enum class SeekFrom { Beginning, Current, End };

// Opens a file for reading (others may read it too) or creates one for writing. On
// failure, a folder counting as one, returns NoFile and sets `reason` to the system's
// description of the error.
FileHandle OpenFile(const QString &fileName, bool forWriting, QString *reason);
void CloseFile(FileHandle file);
// Up to `count` bytes, interrupted calls retried; fewer only at the end of the file.
// -1 when the system reports an error (a failing disk is not the end of the file).
int64_t ReadFile(FileHandle file, void *buffer, int64_t count);
// `count` consecutive runs of `each` bytes into the places `parts` names, as ReadFile
// would read them one after another, in as few calls as the system allows (rows of a
// picture stored bottom-up go straight to their lines). Bytes read, or -1.
int64_t ReadFileScattered(FileHandle file, uint8_t *const *parts, int count, int64_t each);
int64_t WriteFile(FileHandle file, const void *buffer, int64_t count);
// The new position; when the seek fails the position stays and is returned.
int64_t SeekFile(FileHandle file, int64_t offset, SeekFrom from);
// The file's length in bytes, -1 when the system cannot tell.
int64_t FileSize(FileHandle file);

// Memory for large decoded images. On these machines writing to fresh memory costs a
// page fault per 4 KiB, more than decoding; huge pages cut that many times over.
inline constexpr size_t HugePage = size_t(2) << 20;

// `length` bytes, a multiple of HugePage, aligned to HugePage, uninitialised, with huge
// pages asked for. Null when the memory cannot be had. Freed by FreeHugeAligned.
void *AllocateHugeAligned(size_t length);
void FreeHugeAligned(void *memory);

// Address space for `length` bytes, a multiple of HugePage, aligned to HugePage, that
// the system commits only page by page as it is first written (with POSIX, a mapping
// without reserve), with huge pages asked for; the fallback commits it at once. Null
// when it cannot be had. Released by ReleaseReserved with the same length.
void *ReserveLazily(size_t length);
void ReleaseReserved(void *address, size_t length);

// Whether `stream` is a terminal (the converter draws its progress bar only there).
bool IsTerminal(std::FILE *stream);

// Writes `text` to `stream` (standard output or error): as UTF-8, the bytes Linux writes,
// unless the stream is a Windows console, which is given the characters themselves so
// that they read right whatever its code page.
void WriteText(std::FILE *stream, const QString &text);
// Whether WriteText gives `stream` characters rather than bytes.
bool IsConsole(std::FILE *stream);

// A reason Qt's file classes give for a failed open, write or rename
// (QFileDevice::errorString), in the words OpenFile's reasons use: those of the C library
// on Linux for the failures a user meets (a missing file or folder, no permission, a full
// disk), whatever the system; other reasons as given.
QString FileErrorText(const QString &reason);

// Whether names that differ only in case name one file in `folder`, which exists: asked
// of the file system by making a file there and looking for it in upper case; when none
// can be made, the system's usual answer (Windows: yes; elsewhere: no).
bool IgnoresCase(const QString &folder);
// `name` as a file system that ignores case compares it: upper case by the system's own
// table on Windows (the one NTFS uses), Unicode case folding elsewhere.
QString CaseKey(const QString &name);

} // namespace Platform
