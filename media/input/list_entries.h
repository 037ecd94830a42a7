// Inputs read as one sequence: a list file naming one input per line, each with its own frame
// range and repeat count, or a numbered file pattern whose '?' characters stand for the digits
// of a frame number.
//
// List file lines: a name, then optional switches "/S" start frame, "/E" end frame and "/L"
// times to read the line; a first non-blank '#' makes a comment; empty lines are skipped. A
// name holding a '?' is a pattern, optionally followed by '*' and the first number, and '-'
// and the last (counting down when the last is below the first). A name may stand in double
// quotes, which keeps a '/' inside it from being taken for a switch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelutil.h"

// The end frame of a line that gives a start but no end.
constexpr int32_t kListEntryDefaultEnd = 1073741823;

// The pattern with its '?' characters replaced by the number's decimal digits, right-aligned:
// the last '?' takes the units digit, the one before it the tens, and so on ('?' left over
// become '0'); digits left over go in front of the first '?'. False when the name does not fit
// `room`: the destination then holds as much of it as fits.
bool FillNumberPattern(uint32_t number, char* destination, size_t room, const char* pattern);

// The switches of one list line, taken out of it.
struct ListLineSwitches {
  int32_t start, end;  // the defaults where the line has none
  int32_t times;       // "/L": how often the line is read; 0 without it
  bool has_range;      // the line had "/S" or "/E"
};
ListLineSwitches TakeListLineSwitches(char* line, int32_t default_start, int32_t default_end);

// The next entry of the GFile's list file, or of its own name when it has no list file, into
// `name` (kGFileNameRoom bytes). True for a name made from a pattern (start and end 0: the
// whole input); false for a plain entry (start and end from its switches, 0 and 0 without
// them) and for the end of the list, which is an empty name: the list file is then back at
// its start, and a pattern given as the GFile's own name starts over.
bool GFileNextListEntry(char* name, GFile* file, uint32_t* start, uint32_t* end);
