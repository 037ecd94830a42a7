// The file and message routines beside the text routines: a named file's size, the overwrite
// question, a copy-data sender and the check that an output name is not the input's. Declared
// for callers in qelutil.h.
#pragma once

#include "qelutil.h"

inline constexpr const char* kSameNameMessage = "Output filename must be different than the input filename.";
inline constexpr const char* kNameTooLongMessage = "File name too long.";
