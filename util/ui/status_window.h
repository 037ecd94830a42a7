// The progress window: one per process, on the caller's thread, pumping that thread's messages
// inside every call. Declared for callers in qelutil.h.
#pragma once

#include <string>

#include "qelutil.h"

inline constexpr const char* kStatusCancelQuestion = "Do you want to cancel?";
inline constexpr const char* kStatusFirstLine = "Loading...";
// Texts of the status and name lines are kept up to this many characters.
inline constexpr size_t kStatusLineLimit = 1023;

// The window's class name for an instance: "QELSTATUS" and four letters from its low 16 bits.
std::string StatusClassName(uintptr_t instance);
// Forgets the window, its class and every setting (tests).
void StatusReset();
