/* Shared definitions of the public headers of the Vorn libraries. */
#ifndef VORN_API_H
#define VORN_API_H

#include <stdint.h>

#if defined(__GNUC__)
#define VORN_API __attribute__((visibility("default")))
#else
#define VORN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Milliseconds since the first call in the process; wraps after 2^32 ms, so compare
   times by differences. */
VORN_API uint32_t QELTimerRead(void);

/* Switches detected processor extensions on (enable) or off (disable) for the whole
   library and returns the resulting feature word: bit 0 MMX, 1 3DNow!, 2 SSE, 3 SSE2,
   31 detected. */
VORN_API uint32_t VornControlPlatformFeatures(uint32_t enable, uint32_t disable);

#ifdef __cplusplus
}
#endif

#endif
