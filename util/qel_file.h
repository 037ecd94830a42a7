// The buffered byte and bit file: one file handle, one 4096-aligned buffer, 64-bit positions,
// a cached size and a least-significant-bit-first bit reader and writer over the bytes. The
// exported routines are declared in qelutil.h; this header holds the record and what only the
// suite's own code calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "qelutil.h"

constexpr uint32_t kQELFileModeRead = 250;
constexpr uint32_t kQELFileModeReadWrite = 251;
// Room for the name, terminator included.
constexpr size_t kQELFileNameRoom = 260;
constexpr uint32_t kQELFileBufferAlign = 4096;
constexpr uint32_t kQELFileMinBuffer = 4096;
constexpr uint64_t kQELFileSizeUnknown = ~0ull;
// The record's mode field.
constexpr uint32_t kQELFileReading = 0;
constexpr uint32_t kQELFileWriting = 1;

struct QELFile {
  plat::FileHandle handle;  // plat::kInvalidFile once closed
  uint32_t write_error;     // set by any write that moved fewer bytes than asked; never cleared
  char name[kQELFileNameRoom];
  uint8_t* raw_buffer;  // the AlignedAlloc block behind `buffer`, or null
  uint8_t* buffer;      // raw_buffer rounded up to a multiple of 4096
  uint32_t capacity;    // 0 once the buffer could not be allocated: unbuffered from then on
  // Reading: valid bytes in the buffer. Writing: bytes the buffer takes before it is written out.
  uint32_t fill_limit;
  // Reading: next unread byte. Writing: bytes held.
  uint32_t buffer_pos;
  // The handle's position. Reading: just after the buffered bytes. Writing: where the
  // buffer's first byte belongs.
  uint64_t file_pointer;
  uint64_t cached_size;  // kQELFileSizeUnknown until measured; then a high-water mark
  uint32_t bit_count;    // reading: bits taken from the partial byte; writing: bits waiting
  uint32_t bit_buffer;   // the partial byte
  uint32_t mode;         // kQELFileReading or kQELFileWriting
};

extern "C" {
// Creates or truncates `name` for reading and writing and starts in writing mode. The
// share-read flag is accepted for the callers' sake; this platform has no share modes.
QELFile* QELFileCreateWithShare(const char* name, int32_t buffer_size, uint32_t share_read);
}

// Creates `name` only when nothing exists under it (never truncating), in writing mode; null
// when the name exists or the file cannot be made.
QELFile* QELFileCreateNew(const char* name, int32_t buffer_size);

// Closes like QELFileClose and tells whether every byte reached the file: the write-error
// flag after the last flush and the close (nonzero: some write came up short). For callers
// that must not take a full disk for success.
uint32_t QELFileCloseChecked(QELFile* file);

// Whole bytes at the byte position like QELFileGetNB, for counts past 32 bits too: the bytes
// that arrived, fewer only at the end of the file or on a failed read.
uint64_t QELFileGetLong(QELFile* file, void* destination, uint64_t bytes);
