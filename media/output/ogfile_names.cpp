/*
 * Builds the names of a numbered still-image sequence from one pattern: OGFileMakePattern splits
 * the output name into prefix and extension and picks the digit count. OGFileImageName and
 * OGFilePatternText then read that pattern, the latter doubling each '%' so the text can be a
 * printf format.
 */
#include "media/output/ogfile_names.h"

#include <cstring>

#include "util/text_routines.h"

namespace {

std::string DoublePercents(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

uint32_t OGFileNumberDigits(uint32_t frame_count) {
  if (frame_count >= 10000) return 5;
  if (frame_count >= 1000) return 4;
  if (frame_count >= 100) return 3;
  if (frame_count >= 10) return 2;
  if (frame_count >= 2) return 1;
  return 0;
}

OGFileNamePattern OGFileMakePattern(const char* name, const char* extension, uint32_t frame_count) {
  OGFileNamePattern p;
  p.extension = extension;
  p.digits = OGFileNumberDigits(frame_count);
  size_t cut = std::strlen(name);
  // Each '.' is tried in turn, cutting at the first whose remainder equals the extension without
  // case: "a.b.tga" keeps "a.b", and with no match the whole name is the prefix.
  for (const char* dot = std::strchr(name, '.'); dot; dot = std::strchr(dot + 1, '.'))
    if (text::CompareNoCase(dot, extension) == 0) {
      cut = size_t(dot - name);
      break;
    }
  p.prefix.assign(name, cut);
  return p;
}

std::string OGFileImageName(const OGFileNamePattern& pattern, uint32_t number) {
  std::string out = pattern.prefix;
  if (pattern.digits) {
    std::string n = std::to_string(number);
    // Zeros only pad: with 2 digits, 7 becomes "07", while a number longer than the digits is
    // written in full.
    if (n.size() < pattern.digits) out.append(pattern.digits - n.size(), '0');
    out += n;
  }
  return out + pattern.extension;
}

std::string OGFilePatternText(const OGFileNamePattern& pattern) {
  std::string out = DoublePercents(pattern.prefix);
  if (pattern.digits) out += "%0" + std::to_string(pattern.digits) + "i";
  return out + DoublePercents(pattern.extension);
}

const char* OGFileNamePart(const char* path) {
  const char* part = path;
  for (const char* c = path; *c; ++c)
    if (text::IsPathSeparator(*c)) part = c + 1;
  return part;
}
