/*
 * Formats a report into a bounded stack buffer and passes it to the caller's routine; a failed
 * format sends empty text.
 */
#include "util/status_report.h"

#include <cstdarg>
#include <cstdio>

uint32_t StatusReport(StatusCallback callback, uint32_t type, const char* format, ...) {
  if (!callback) return 0;
  char text[kStatusReportRoom];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (n < 0) text[0] = 0;
  return callback(text, type);
}
