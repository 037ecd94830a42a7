// Files: open, create, 64-bit seek, read and write that report short transfers, flush,
// size, times, erase and a rename that never replaces an existing file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

enum class FileAccess { kRead, kReadWrite };

// Opens an existing file; kInvalidFile on failure.
FileHandle FileOpen(const char* name, FileAccess access);
// Creates or truncates a file for reading and writing; kInvalidFile on failure.
FileHandle FileCreate(const char* name);
// Creates a file that does not exist yet, for reading and writing; kInvalidFile when the name
// exists already (whatever it is) or the file cannot be made. Never truncates anything.
FileHandle FileCreateNew(const char* name);

enum class PathState { kAbsent, kPresent, kUnknown };
// Whether something exists under `name` (a dangling symbolic link counts as present). Absent
// only when the system says so; kUnknown when it cannot tell (no permission to look).
PathState PathExists(const char* name);
// Whether both names lead to one existing file (symbolic links followed, hard links alike).
bool SameFile(const char* a, const char* b);
bool FileClose(FileHandle file);

// Moves to an absolute position; false on failure.
bool FileSeek(FileHandle file, uint64_t position);
// Moves to the end and gives the position there.
bool FileSeekEnd(FileHandle file, uint64_t* position);
bool FileTell(FileHandle file, uint64_t* position);

// Reads up to `bytes` at the current position; the result counts what arrived (fewer at the
// end of the file or on failure).
size_t FileRead(FileHandle file, void* destination, size_t bytes);
// Writes at the current position; the result counts what was written (fewer on failure).
size_t FileWrite(FileHandle file, const void* data, size_t bytes);
// Pushes written data to the device.
bool FileFlush(FileHandle file);
bool FileSize(FileHandle file, uint64_t* size);

// Last-write time as a FILETIME value (100 ns units since 1601-01-01).
bool FileGetWriteTime(FileHandle file, uint64_t* filetime);
// Sets the access and write times (the creation time cannot be set here).
bool FileSetTimes(FileHandle file, uint64_t filetime);

// Result codes of erase and rename.
enum FileResult : int { kFileDone = 0, kFileNotFound = 1, kFileOtherFailure = 2 };
int FileErase(const char* name);
// Moves `existing` to `new_name`; fails when `new_name` exists. Moves across file systems
// by copying.
int FileRename(const char* existing, const char* new_name);

// --- Test seams -------------------------------------------------------------------------
struct FileFaults {
  bool fail_open = false;
  bool fail_create = false;
  // Bytes that writes may still move before they come up short; -1: no limit.
  long long write_budget = -1;
  // Bytes that reads may still move before they come up short; -1: no limit.
  long long read_budget = -1;
  bool fail_flush = false;
  // Calls that reached the operating system.
  long reads = 0, writes = 0, seeks = 0;
};
FileFaults& file_faults();
void ResetFileFaults();

}  // namespace plat
