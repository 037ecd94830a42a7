/* The media utility library: buffered files, allocation, timing and, as they are built,
   media input and output. */
#ifndef QELUTIL_H
#define QELUTIL_H

#include <stdint.h>

#include "vorn_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 32-byte aligned blocks; free them only with utilfree of this library. */
VORN_API void* utilmalloc(uint32_t bytes);
VORN_API void utilfree(void* block);

/* Buffered byte and bit files. Bits are taken from and put into each byte starting at its
   least significant bit. A buffer size of 0 allocates the buffer at once, any other size on
   first use; the buffer holds max(4096, |buffer_size|) bytes. One file is used by one thread
   at a time. */
typedef struct QELFile QELFile;

/* mode 250: reading, 251: reading and writing. Null on failure or for names of 260
   characters or more. */
VORN_API QELFile* QELFileOpen(int32_t buffer_size, const char* name, uint32_t mode);
/* Create or truncate for reading and writing; WithRead lets others read meanwhile. */
VORN_API QELFile* QELFileCreate(int32_t buffer_size, const char* name);
VORN_API QELFile* QELFileCreateWithRead(int32_t buffer_size, const char* name);
/* Writes what is buffered, closes and frees the file. */
VORN_API void QELFileClose(QELFile* file);
/* Writes what is buffered (waiting bits padded with zeros); hard: down to the device. */
VORN_API void QELFileFlush(QELFile* file, uint32_t hard);

VORN_API uint64_t QELFileGetPos(QELFile* file);
/* Returns the position before the move. */
VORN_API uint64_t QELFileSetPos(QELFile* file, uint64_t position);
VORN_API uint64_t QELFileSize(QELFile* file);
VORN_API uint8_t QELFileAtEnd(QELFile* file);
VORN_API uint8_t QELFileIsInBuffer(QELFile* file, uint64_t position);
VORN_API uint64_t QELFileBitPos(QELFile* file);
VORN_API void QELFileByteAlign(QELFile* file);
/* Moves to the next multiple of `alignment`, writing zero bytes past the end. */
VORN_API void QELFileAlign(QELFile* file, uint32_t alignment);

/* Whole bytes at the byte position, ignoring pending bits; results count bytes delivered. */
VORN_API uint32_t QELFileGetNB(QELFile* file, void* destination, uint32_t bytes);
/* Bytes at the bit position. */
VORN_API uint32_t QELFileGet(QELFile* file, void* destination, uint32_t bytes);
VORN_API uint8_t QELFileGet8(QELFile* file);
VORN_API uint16_t QELFileGet16(QELFile* file);
VORN_API uint32_t QELFileGet32(QELFile* file);
/* count 1 to 32 (taken modulo 32, 0 reads nothing). */
VORN_API uint32_t QELFileGetBits(QELFile* file, uint32_t count);

VORN_API uint32_t QELFilePutNB(QELFile* file, const void* data, uint32_t bytes);
VORN_API uint32_t QELFilePut(QELFile* file, const void* data, uint32_t bytes);
VORN_API uint8_t QELFilePut8(QELFile* file, uint8_t value);
VORN_API uint16_t QELFilePut16(QELFile* file, uint16_t value);
VORN_API uint32_t QELFilePut32(QELFile* file, uint32_t value);
VORN_API void QELFilePutBits(QELFile* file, uint32_t value, uint32_t count);

/* The name given at open; copied to `destination` (260 bytes) when one is given. */
VORN_API char* QELFileGetName(QELFile* file, char* destination);
/* One line without its CR and LF, at most size - 1 characters. */
VORN_API char* QELFileGetLine(QELFile* file, char* destination, uint32_t size);
/* High 32 bits of the last-write time as a FILETIME (100 ns units since 1601). */
VORN_API uint32_t QELFileGetTime(QELFile* file);
VORN_API void QELFileSetTime(QELFile* file, uint32_t high);
/* 0 done, 1 not found, 2 other failure. Rename never replaces an existing file. */
VORN_API uint32_t QELFileErase(const char* name);
VORN_API uint32_t QELFileRename(const char* new_name, const char* existing_name);

#ifdef __cplusplus
}
#endif

#endif
