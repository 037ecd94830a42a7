// Files: open, create, 64-bit seek, read and write that report short transfers, flush,
// size, times, erase and a rename that never replaces an existing file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/shared_value.h"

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

// Takes a caller's open descriptor. The handle's positions count from the descriptor's
// position at this call (its byte there is position 0, and sizes are measured from it);
// closing the handle leaves the caller's descriptor open. kInvalidFile when the descriptor is
// not an open file.
FileHandle FileUseDescriptor(int descriptor);
// Closes the handle (for a caller's descriptor, only the handle). False when the handle is
// invalid or the system reports a failure.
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
// Any thread may change and read these while others transfer.
struct FileFaults {
  SharedValue<bool> fail_open = false;
  SharedValue<bool> fail_create = false;
  // Bytes that writes may still move before they come up short; -1: no limit.
  SharedValue<long long> write_budget = -1;
  // Bytes that reads may still move before they come up short; -1: no limit.
  SharedValue<long long> read_budget = -1;
  SharedValue<bool> fail_flush = false;
  // Every seek fails and leaves the handle where it was.
  SharedValue<bool> fail_seek = false;
  // Closes report a failure (the descriptor is closed all the same, as Linux does).
  SharedValue<bool> fail_close = false;
  // Renames fail and move nothing.
  SharedValue<bool> fail_rename = false;
  // Calls that reached the operating system.
  SharedValue<long> reads = 0, writes = 0, seeks = 0;
};
FileFaults& file_faults();
void ResetFileFaults();
// Handles opened, created or taken from a descriptor and not yet closed, over the process.
long FileOpenCount();

}  // namespace plat
