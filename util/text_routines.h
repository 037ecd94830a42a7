// Text, switch, number and path routines shared by the player and the media library (the
// exported C forms are declared in qelutil.h), with bounded forms for the suite's own callers.
//
// Character classes: a blank is a byte of 1 to 32; every other nonzero byte is a word
// character, so names in UTF-8 or an 8-bit code page stay whole. Paths use '/' as well as ':'
// and '\' as separators. Switch searches skip text inside double quotes, so a quoted name that
// contains "/x" is never taken for a switch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelutil.h"

namespace text {

inline bool IsBlank(char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32; }
inline bool IsWordChar(char c) { return static_cast<unsigned char>(c) > 32; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsPathSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// The longest path the path routines produce, terminating zero included.
inline constexpr size_t kMaxPath = 764;

// As GetAndRemoveFirst / GetAndRemoveFirstQuoted, with the destination's size (the word is cut
// to size - 1 characters; the text loses the whole word all the same).
void TakeFirstWord(char* destination, size_t destination_size, char* text, bool quoted);

// As GetSwitchStr, with the destination's size.
bool TakeSwitchString(char* text, char letter, char* destination, size_t destination_size, const char* fallback);

// As GetSwitchNum, for text that begins with a file name: only a '/' that follows a blank
// starts a switch, so the directories of a path ("/data/s1/clip.avi") are never taken for one.
int32_t TakeSwitchNumAfterBlank(char* text, char letter, int32_t fallback);

// Copies at most size - 1 bytes and always terminates; returns false when the source was cut.
bool CopyBounded(char* destination, size_t size, const char* source);

// Compares byte by byte with the letters a to z folded to upper case: 0 when equal, else -1 or
// 1 by the first differing folded byte (unsigned; a shorter text compares by its zero). For
// the media library's extension tests.
int CompareNoCase(const char* a, const char* b);

}  // namespace text
