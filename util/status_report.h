// Reports of the media library through the caller's StatusCallback: the text is formatted
// from the library's own format (names and numbers only ever as its arguments) into a bounded
// buffer, and without a routine nothing is reported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelutil.h"

// Room of a formatted report, terminator included: a 1023-character name and its words fit.
constexpr size_t kStatusReportRoom = 2048;

// The routine's answer (nonzero asks for a stop); 0 without a routine.
uint32_t StatusReport(StatusCallback callback, uint32_t type, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
