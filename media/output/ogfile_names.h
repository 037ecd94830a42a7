// Names of numbered still images: the output name cut before its extension, the image's
// number in as many digits as the frame count asks for (none for a single frame), then the
// extension as the name wrote it. The names are built from these pieces, so nothing of the
// output name is ever read as a format.
#pragma once

#include <cstdint>
#include <string>

struct OGFileNamePattern {
  std::string prefix;     // the name before its extension
  std::string extension;  // as written, with its '.'
  uint32_t digits = 0;    // the number's least digits; 0: no number
};

// 5 for 10000 frames or more, 4 from 1000, 3 from 100, 2 from 10, 1 from 2, else 0.
uint32_t OGFileNumberDigits(uint32_t frame_count);
// `extension` is the name's own (from its '.', or empty). The name is cut at the first '.'
// whose remainder is the extension, letters compared without case.
OGFileNamePattern OGFileMakePattern(const char* name, const char* extension, uint32_t frame_count);
std::string OGFileImageName(const OGFileNamePattern& pattern, uint32_t number);
// The names as one printf pattern: the prefix with each '%' doubled, "%0Ni", the extension
// (its '%' doubled too).
std::string OGFilePatternText(const OGFileNamePattern& pattern);
// The file name and extension of a path: what follows its last separator.
const char* OGFileNamePart(const char* path);
