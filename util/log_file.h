// Appending texts to a log file.
#pragma once

#include "qelutil.h"

// Appends `text` (no line end added) to the log `name`, creating the log when nothing exists
// under the name. An existing log that cannot be opened is left as it is. True when every byte
// reached the file.
bool AppendToLog(const char* name, const char* text);
