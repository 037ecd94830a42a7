/*
 * Turns a GFile's list file, or its own name, into one input name per call, with that entry's
 * frame range. Each line gives a name, optional switches and a repeat count, and a name holding
 * '?' becomes a numbered pattern. GFileNextListEntry keeps its place in the GFile between calls,
 * in this order: pending repeats of the last plain line come first, then names left in a running
 * pattern, and only then is the next line read. TakeListLineSwitches strips the switches from a
 * line. StartPattern turns a pattern line into pattern_counter, pattern_end and reverse_base, and
 * NextPatternName makes each name from them with FillNumberPattern.
 */
#include "media/input/list_entries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "media/input/gfile_record.h"
#include "util/text_routines.h"

namespace {

constexpr int64_t kLargestNumber = INT32_MAX;

int64_t Clamp(int64_t v) { return std::clamp<int64_t>(v, 0, kLargestNumber); }

// Decimal digits at `p`, read up to the largest pattern number.
int64_t ReadNumber(const char* p) {
  int64_t v = 0;
  // The min at each step keeps the value at or below INT32_MAX, so a long run of digits cannot
  // overflow int64_t.
  for (; text::IsDigit(*p); ++p) v = std::min(v * 10 + (*p - '0'), kLargestNumber);
  return v;
}

bool NextPatternName(char* name, GFile* file) {
  // When counting down, the counter still rises and the number is mirrored: for "*11-8",
  // reverse_base is 19, so counters 8 to 11 give 11 down to 8.
  const uint32_t number = file->reverse_base ? file->reverse_base - file->pattern_counter : file->pattern_counter;
  FillNumberPattern(number, name, kGFileNameRoom, file->number_pattern);
  ++file->pattern_counter;
  return true;
}

// Cuts the range off a pattern line and makes it the GFile's pattern, counter and end.
void StartPattern(GFile* file, char* line, const ListLineSwitches& switches) {
  int64_t start = switches.start, end = switches.end;
  if (char* star = std::strchr(std::strchr(line, '?'), '*')) {
    *star = 0;
    const int64_t first = ReadNumber(star + 1);
    // The '*' number shifts the switch range. "*10" with /S3 /E5 gives 12 to 14. A '*' not
    // followed by digits reads as 0, so "*-2" shifts the range by -1.
    start += first - 1;
    end += first - 1;
    if (const char* dash = std::strchr(star + 1, '-')) end = std::min(end, ReadNumber(dash + 1));
  }
  start = Clamp(start);
  end = Clamp(end);
  if (end < start) {
    // A clamped start and end always sum to at most 2 * INT32_MAX, which fits in uint32_t.
    file->reverse_base = uint32_t(start + end);
    std::swap(start, end);
  } else {
    file->reverse_base = 0;
  }
  RemoveQuotes(line);
  text::CopyBounded(file->number_pattern, sizeof file->number_pattern, line);
  file->pattern_counter = uint32_t(start);
  // pattern_end is one past the last number. With an end of 0 it is 0, so only the name made by
  // the starting call itself comes out.
  file->pattern_end = end ? uint32_t(end + 1) : 0;
}

}  // namespace

bool FillNumberPattern(uint32_t number, char* destination, size_t room, const char* pattern) {
  char digits[16];
  int left = std::snprintf(digits, sizeof digits, "%u", number);
  std::string out = pattern;
  const size_t first = out.find('?');
  if (first != std::string::npos) {
    for (size_t i = out.size(); i-- > first;)
      if (out[i] == '?') out[i] = left > 0 ? digits[--left] : '0';
    out.insert(first, digits, size_t(left));
  }
  return text::CopyBounded(destination, room, out.c_str());
}

ListLineSwitches TakeListLineSwitches(char* line, int32_t default_start, int32_t default_end) {
  ListLineSwitches s;
  size_t before = std::strlen(line);
  s.start = text::TakeSwitchNumAfterBlank(line, 'S', default_start);
  s.has_range = std::strlen(line) != before;
  before = std::strlen(line);
  s.end = text::TakeSwitchNumAfterBlank(line, 'E', default_end);
  s.has_range = s.has_range || std::strlen(line) != before;
  s.times = text::TakeSwitchNumAfterBlank(line, 'L', 0);
  return s;
}

bool GFileNextListEntry(char* name, GFile* file, uint32_t* start, uint32_t* end) {
  *start = *end = 0;
  if (file->list_repeat_count > 0) {
    --file->list_repeat_count;
    text::CopyBounded(name, kGFileNameRoom, file->repeated_line);
    *start = file->repeated_start;
    *end = file->repeated_end;
    return false;
  }
  // Names left in a running pattern come before any new line is read, so one pattern line yields
  // all its names.
  if (file->pattern_counter < file->pattern_end) return NextPatternName(name, file);

  char line[kGFileNameRoom];
  for (;;) {
    if (QELFile* list = file->list_file) {
      // The end of the file, or a read that delivers nothing where bytes remain, ends the list.
      const uint64_t before = QELFileGetPos(list);
      if (!QELFileAtEnd(list)) QELFileGetLine(list, line, sizeof line);
      // An unchanged position covers both the end of the file and a read that delivered nothing.
      // The rewind lets the call after the empty name start the list again.
      if (QELFileGetPos(list) == before) {
        QELFileSetPos(list, 0);
        name[0] = 0;
        return false;
      }
    } else {
      // The own name is copied because switches and quotes are cut from the copy; the GFile's name
      // stays as it was.
      text::CopyBounded(line, sizeof line, file->name);
    }
    // Switches come off before the '#' check, so a comment line's /L is dropped along with it, and
    // the clearing below still runs.
    const ListLineSwitches switches = TakeListLineSwitches(line, 1, kListEntryDefaultEnd);
    Trim(line);
    if (line[0] == '#') line[0] = 0;
    RemoveQuotes(line);
    // Repeats belong to the plain line saved for them; any other line leaves none pending.
    file->list_repeat_count = 0;
    if (!line[0]) {
      // Blank and comment lines in a list file are skipped. An empty own name ends the list on
      // every call.
      if (file->list_file) continue;
      name[0] = 0;
      return false;
    }
    if (std::strchr(line, '?')) {
      const bool first_pattern = file->number_pattern[0] == 0;
      StartPattern(file, line, switches);
      // A pattern in the list file, or an own-name pattern seen for the first time, yields its
      // first name now. StartPattern has already reset the counter, so after the call that ends an
      // own-name pattern, the next call starts it over.
      if (file->list_file || first_pattern) return NextPatternName(name, file);
      // A pattern given as the name itself is read once; this call ends the list.
      name[0] = 0;
      return false;
    }
    file->reverse_base = 0;
    // Without /S or /E the entry is 0 and 0, which is the whole input.
    const uint32_t s = switches.has_range ? uint32_t(Clamp(switches.start)) : 0;
    const uint32_t e = switches.has_range ? uint32_t(Clamp(switches.end)) : 0;
    if (switches.times > 1) {
      // This call returns the first reading, so /L3 leaves 2 repeats pending.
      file->list_repeat_count = uint32_t(switches.times - 1);
      text::CopyBounded(file->repeated_line, sizeof file->repeated_line, line);
      file->repeated_start = s;
      file->repeated_end = e;
    }
    text::CopyBounded(name, kGFileNameRoom, line);
    *start = s;
    *end = e;
    return false;
  }
}
