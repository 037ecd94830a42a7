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

#ifdef __cplusplus
}
#endif

#endif
