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

} // namespace Platform
