/*
 * Edits command-line text and file names in place inside the caller's buffers. A switch is a '/'
 * and a letter, looked for only outside double-quoted runs; each switch routine finds the first
 * one of its form, answers its value and cuts it out, so repeated calls see only what remains and
 * later switches of that letter wait for the next call. ExpandPath gives the lexical full path
 * that the file-name routines build on; the rest format numbers, times and temporary names.
 */
#include "util/text_routines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/fraction.h"

namespace text {
namespace {

// The cast through unsigned char keeps bytes above 127 from reaching toupper as negative values.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Removes `count` characters at `at` (the rest moves left, the zero included).
void Cut(char* at, size_t count) { std::memmove(at, at + count, std::strlen(at + count) + 1); }

// Calls `visit(p)` for every '/' of the text outside double-quoted runs, in order, until
// it returns true; returns that position or null. An unclosed quote runs to the end.
template <class Visit>
char* FindSlash(char* text, Visit visit) {
  for (char* p = text; *p; ++p) {
    if (*p == '"') {
      char* close = std::strchr(p + 1, '"');
      if (!close) return nullptr;
      // The loop's ++p then steps past the closing quote, so a quoted "/x" is never visited.
      p = close;
      continue;
    }
    if (*p == '/' && visit(p)) return p;
  }
  return nullptr;
}

// A flag stands alone: after the letter comes the end or a byte below '0' (blank, '/', '"', '-',
// '.'), so "/V /X" matches but "/V2" and "/Verbose" do not.
bool IsFlagForm(const char* after) { return *after == 0 || static_cast<unsigned char>(*after) < '0'; }
bool IsNumberForm(const char* after) { return IsDigit(after[0]) || (after[0] == '-' && IsDigit(after[1])); }

// p[1] is upper-cased but `letter` is not, so a letter switch is found only when `letter` is
// passed in upper case.
char* FindSwitch(char* text, char letter, bool (*form)(const char*)) {
  return FindSlash(text, [&](char* p) { return p[1] && Upper(p[1]) == letter && form(p + 2); });
}

// Takes the number switch at `at` out of the text and answers its value.
int32_t CutNumberSwitch(char* at) {
  // For "/W-12 x": p lands on '-', the digits give 12, "/W-12" is cut leaving " x", and -12 is
  // answered.
  const char* p = at + 2;
  bool negative = *p == '-';
  if (negative) ++p;
  uint32_t value = 0;
  while (IsDigit(*p)) value = value * 10 + uint32_t(*p++ - '0');
  Cut(at, size_t(p - at));
  return int32_t(negative ? 0u - value : value);
}

// Reads digits, and a '.' with fraction digits, as value / scale. Digits past what 64 bits can
// carry exactly are read but not counted (a fraction then loses only insignificant digits).
const char* ReadDecimal(const char* p, uint64_t* value, uint64_t* scale) {
  // While v stays below 2^56, v * 10 + 9 still fits in 64 bits; fraction digits stop together with
  // the scale so the ratio stays right, e.g. "2.50" gives 250 / 100.
  constexpr uint64_t kLimit = uint64_t(1) << 56;
  uint64_t v = 0, s = 1;
  while (IsDigit(*p)) {
    if (v < kLimit) v = v * 10 + uint64_t(*p - '0');
    ++p;
  }
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) {
      if (v < kLimit && s < kLimit) {
        v = v * 10 + uint64_t(*p - '0');
        s *= 10;
      }
      ++p;
    }
  }
  *value = v;
  *scale = s;
  return p;
}

// Lexical full path: relative names are taken from the current directory; "." and ".." are
// resolved without asking the file system (the file may not exist yet), a trailing '/' kept.
bool ExpandPath(const char* name, std::string* out) {
  // With the current directory "/home", "a/../b/./c/" becomes "/home/b/c/"; a ".." at the root
  // stays at the root.
  if (!*name) return false;
  std::string path;
  if (name[0] != '/') {
    char cwd[kMaxPath];
    // Fails when the current directory cannot be read, for example when it is longer than
    // kMaxPath.
    if (!getcwd(cwd, sizeof cwd)) return false;
    path = cwd;
    path += '/';
  }
  path += name;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += '/' + part;
  // A name that resolves to nothing, such as "/..", answers the root "/".
  if (result.empty() || path.back() == '/') result += '/';
  // The answer must fit a kMaxPath buffer with its terminator, because ExpandFileName copies it
  // back over the caller's name.
  if (result.size() >= kMaxPath) return false;
  *out = result;
  return true;
}

bool IsDirectoryPath(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Copies at most size - 1 bytes and a terminator, answering true only when the whole source fit:
// size 4 with "hello" gives "hel" and false; size 0 writes nothing. memmove allows the two to
// overlap.
bool CopyBounded(char* destination, size_t size, const char* source) {
  if (!size) return false;
  size_t n = std::strlen(source);
  bool whole = n < size;
  if (!whole) n = size - 1;
  std::memmove(destination, source, n);
  destination[n] = 0;
  return whole;
}

// Only ASCII a-z are folded; other bytes compare as unsigned values, so bytes above 127 sort after
// all ASCII. The loop ends at the first difference or when both end together.
int CompareNoCase(const char* a, const char* b) {
  auto fold = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
  };
  for (;; ++a, ++b) {
    const unsigned x = fold(*a), y = fold(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

// The word and the blanks after it, plus one comma, are cut from `text`. In quoted mode `"a b",
// rest` gives "a b" and leaves "rest"; an unclosed quote takes the whole text, quote included, and
// empties it.
void TakeFirstWord(char* destination, size_t destination_size, char* text, bool quoted) {
  TrimL(text);
  if (!*text) {
    if (destination_size) *destination = 0;
    return;
  }
  std::string word;
  char* end;
  if (quoted && text[0] == '"') {
    char* close = std::strchr(text + 1, '"');
    if (close) {
      word.assign(text + 1, close);
      end = close + 1;
      while (IsBlank(*end)) ++end;
      if (*end == ',') ++end;
    } else {
      word = text;
      end = text + std::strlen(text);
    }
  } else {
    end = text;
    while (*end && !IsBlank(*end)) ++end;
    while (IsBlank(*end)) ++end;
    if (*end == ',') ++end;
    word.assign(text, end);
  }
  Cut(text, size_t(end - text));
  std::vector<char> w(word.begin(), word.end());
  w.push_back(0);
  Trim(w.data());
  // A size of 0 drops the word; SIZE_MAX from the C wrappers means the caller must size
  // `destination` for the whole word.
  if (destination_size) CopyBounded(destination, destination_size, w.data());
  // Quoted mode trims the remainder at both ends, the plain mode only at the front.
  if (quoted)
    Trim(text);
  else
    TrimL(text);
}

// "/Ofile" gives "file"; a value in quotes loses its quotes and may hold blanks and '/'. Without
// the switch the fallback is copied when given, the text is left alone, and false is answered.
bool TakeSwitchString(char* text, char letter, char* destination, size_t destination_size, const char* fallback) {
  char* at = FindSwitch(text, letter, [](const char* after) { return IsWordChar(*after); });
  if (!at) {
    if (fallback && destination_size) CopyBounded(destination, destination_size, fallback);
    return false;
  }
  const char* value = at + 2;
  const char* end;
  std::string copy;
  if (*value == '"') {
    const char* close = std::strchr(value + 1, '"');
    copy.assign(value + 1, close ? close : value + std::strlen(value));
    end = close ? close + 1 : value + std::strlen(value);
  } else {
    end = value;
    while (*end && !IsBlank(*end) && *end != '/') ++end;
    copy.assign(value, end);
  }
  if (destination_size) CopyBounded(destination, destination_size, copy.c_str());
  Cut(at, size_t(end - at));
  return true;
}

// Unlike GetSwitchNum, the '/' must follow a blank, so a switch at the very start of the text or
// glued to a word, as in "a/W5", is not taken.
int32_t TakeSwitchNumAfterBlank(char* t, char letter, int32_t fallback) {
  char* at = FindSlash(
      t, [&](char* p) { return p > t && IsBlank(p[-1]) && p[1] && Upper(p[1]) == letter && IsNumberForm(p + 2); });
  return at ? CutNumberSwitch(at) : fallback;
}

}  // namespace text

using namespace text;

extern "C" {

// Answers the last kept character, or `t` itself when nothing is left: "  ab  " becomes "ab" and
// the answer points at 'b'.
char* Trim(char* t) {
  TrimL(t);
  size_t n = std::strlen(t);
  while (n && IsBlank(t[n - 1])) --n;
  t[n] = 0;
  return n ? t + n - 1 : t;
}

void TrimAscii(char* t) { Trim(t); }

void TrimL(char* t) {
  size_t lead = 0;
  while (IsBlank(t[lead])) ++lead;
  if (lead) Cut(t, lead);
}

void GetAndRemoveFirst(char* destination, char* t) { TakeFirstWord(destination, SIZE_MAX, t, false); }
void GetAndRemoveFirstQuoted(char* destination, char* t) { TakeFirstWord(destination, SIZE_MAX, t, true); }

// Only one pair is removed, and only when both ends are quotes after trimming; a lone '"' stays.
void RemoveQuotes(char* t) {
  Trim(t);
  size_t n = std::strlen(t);
  if (n >= 2 && t[0] == '"' && t[n - 1] == '"') {
    t[n - 1] = 0;
    Cut(t, 1);
  }
}

// Appends '/' when the trimmed path ends in something other than a path separator, so the buffer
// needs a spare byte; answers the index of the last character, -1 for an empty path.
int32_t AddBackslash(char* path) {
  Trim(path);
  size_t n = std::strlen(path);
  if (n && !IsPathSeparator(path[n - 1])) {
    path[n] = '/';
    path[++n] = 0;
  }
  return int32_t(n) - 1;
}

// A "/-X" cuts every earlier switch of letter X with its value, then cuts itself; later X switches
// stay. "/Q5 /q /-Q /Q7" becomes "   /Q7".
void RemoveMinusSwitches(char* t) {
  size_t from = 0;
  for (;;) {
    char* minus = FindSlash(t + from, [](char* p) { return p[1] == '-'; });
    if (!minus) return;
    // A "/-" with nothing after it ends the text there.
    if (!minus[2]) {
      *minus = 0;
      return;
    }
    char letter = Upper(minus[2]);
    // Cancel every earlier switch of that letter, with its value.
    for (;;) {
      char* earlier = FindSlash(t, [&](char* p) { return p < minus && p[1] && Upper(p[1]) == letter; });
      if (!earlier) break;
      char* end = earlier + 2;
      if (*end == '"') {
        char* close = std::strchr(end + 1, '"');
        end = close ? close + 1 : end + std::strlen(end);
      } else {
        while (*end && !IsBlank(*end) && *end != '/') ++end;
      }
      // An earlier value with an unclosed quote would run over the "/-X", so the cut stops at it.
      if (end > minus) end = minus;
      size_t count = size_t(end - earlier);
      Cut(earlier, count);
      minus -= count;
    }
    Cut(minus, 3);
    // The next search starts where this one ended, so earlier text is not searched again.
    from = size_t(minus - t);
  }
}

uint8_t GetSwitch(char* t, char letter) {
  char* at = FindSwitch(t, letter, IsFlagForm);
  if (!at) return 0;
  // Only "/X" is cut; blanks around it stay.
  Cut(at, 2);
  return 1;
}

int32_t GetSwitchNum(char* t, char letter, int32_t fallback) {
  char* at = FindSwitch(t, letter, IsNumberForm);
  return at ? CutNumberSwitch(at) : fallback;
}

int32_t GetSwitchNumPtr(char* t, char letter, int32_t fallback) { return GetSwitchNum(t, letter, fallback); }

void GetSwitchFractional(char* t, char letter, int32_t* numerator, uint32_t* denominator, int32_t fallback_numerator,
                         uint32_t fallback_denominator) {
  char* at = FindSwitch(t, letter, IsNumberForm);
  if (!at) {
    *numerator = fallback_numerator;
    *denominator = fallback_denominator;
    return;
  }
  // The value is read as atofr reads it, so "/R30000;1001" answers 30000 / 1001.
  const char* end = atofr(at + 2, numerator, denominator);
  Cut(at, size_t(end - at));
}

uint8_t GetSwitchStr(char* t, char letter, char* destination, const char* fallback) {
  return TakeSwitchString(t, letter, destination, SIZE_MAX, fallback) ? 1 : 0;
}

void GCDNums(uint32_t* numerator, uint32_t* denominator) { fraction::Reduce(numerator, denominator); }

// Reads "a" or "a;b", the second meaning a divided by b; each part may carry decimals, "29.97"
// first being 2997 / 100. The sign is taken only in front of the first part, and the answer points
// at the first unread character.
char* atofr(const char* t, int32_t* numerator, uint32_t* denominator) {
  bool negative = *t == '-';
  const char* p = negative ? t + 1 : t;
  uint64_t a, d;
  p = ReadDecimal(p, &a, &d);
  fraction::Reduce(&a, &d);
  // 128 bits hold the cross products a * e and d * b of two 64-bit terms.
  unsigned __int128 num = a, den = d;
  // Without a digit after ';' the ';' is left unread and only the first part counts.
  if (p[0] == ';' && IsDigit(p[1])) {
    uint64_t b, e;
    p = ReadDecimal(p + 1, &b, &e);
    fraction::Reduce(&b, &e);
    num = static_cast<unsigned __int128>(a) * e;
    den = static_cast<unsigned __int128>(d) * b;
  }
  // Terms beyond 32 bits keep their ratio as nearly as the halved terms allow; a value that
  // no 32-bit numerator can carry becomes the largest one.
  fraction::Fit<unsigned __int128>(&num, &den, 0x7FFFFFFF, 0xFFFFFFFF);
  *numerator = negative ? -int32_t(num) : int32_t(num);
  *denominator = uint32_t(den);
  return const_cast<char*>(p);
}

char* U32toa(char* buffer, uint32_t value) {
  // The value is printed as a signed 32-bit number; 12 bytes hold "-2147483648" and its
  // terminator. The answer points at the terminator.
  int n = std::snprintf(buffer, 12, "%d", int32_t(value));
  return buffer + n;
}

// Skips blanks, takes one sign, then digits up to the first non-digit, adding modulo 2^32; no
// digits give 0.
int32_t atoU32(const char* t) {
  while (IsBlank(*t)) ++t;
  bool negative = *t == '-';
  if (*t == '-' || *t == '+') ++t;
  uint32_t value = 0;
  while (IsDigit(*t)) value = value * 10 + uint32_t(*t++ - '0');
  return int32_t(negative ? 0u - value : value);
}

char* findchar(const char* t, int32_t character) { return const_cast<char*>(std::strchr(t, character)); }

// The larger unit decides the pair shown and the smaller one is cut, not rounded: 3725000 ms gives
// "1 hour 2 minutes". 32 bytes hold the longest text, since 2^32 ms is under 1200 hours.
char* GetElapsedTime(char* buffer, uint32_t ms) {
  auto plural = [](uint32_t n) { return n == 1 ? "" : "s"; };
  if (ms < 1000) {
    std::snprintf(buffer, 32, "%u millisecond%s", ms, plural(ms));
  } else if (ms < 60000) {
    std::snprintf(buffer, 32, "%u second%s", ms / 1000, plural(ms / 1000));
  } else if (ms < 3600000) {
    uint32_t m = ms / 60000, s = ms % 60000 / 1000;
    std::snprintf(buffer, 32, "%u minute%s %u second%s", m, plural(m), s, plural(s));
  } else {
    uint32_t h = ms / 3600000, m = ms % 3600000 / 60000;
    std::snprintf(buffer, 32, "%u hour%s %u minute%s", h, plural(h), m, plural(m));
  }
  return buffer;
}

// Scans backward for the last '.' of the final name piece: "dir/x.tar.gz" answers ".gz", "a.b/c"
// null, and ".profile" the whole name.
char* HasExtension(const char* name) {
  for (size_t i = std::strlen(name); i-- > 0;) {
    if (name[i] == '.') return const_cast<char*>(name + i);
    if (IsPathSeparator(name[i])) return nullptr;
  }
  return nullptr;
}

void ExpandFileName(char* name) {
  std::string full;
  // On failure the name is left as it was; on success the buffer must have room for kMaxPath
  // bytes.
  if (ExpandPath(name, &full)) std::memcpy(name, full.c_str(), full.size() + 1);
}

// The "*" makes the path a name inside the directory, so ExpandPath's ".." handling resolves the
// directory itself: "a/.." expands to the current directory. `path` is left holding the expanded
// directory, and a nonzero low byte of `stay` also changes into it.
uint8_t IsDirectory(char* path, uint32_t stay) {
  AddBackslash(path);
  std::strcat(path, "*");
  ExpandFileName(path);
  size_t n = std::strlen(path);
  // "dir/*" loses both characters; the root keeps its '/'.
  path[n > 2 ? n - 2 : n - 1] = 0;
  if (!IsDirectoryPath(path)) return 0;
  if (stay & 0xFF) return chdir(path) == 0 ? 1 : 0;
  return 1;
}

char GetDrive(char* path) {
  ExpandFileName(path);
  // When the expansion succeeds the path starts with '/', which is then the answer.
  return Upper(path[0]);
}

// Rebuilds `path` from the pieces whose flag has a nonzero low byte: for "/x/a.b.c" the name gives
// "a.b" and the extension ".c". A directory gives only its own path ending in '/'.
void GetFilePieces(char* path, uint32_t drive, uint32_t directory, uint32_t name, uint32_t extension) {
  (void)drive;  // file names here have no drive piece
  Trim(path);
  if (!*path) return;
  ExpandFileName(path);
  std::string p = path;
  char probe[kMaxPath];
  // A copy goes to IsDirectory, which rewrites its argument, with `stay` 0 so the current
  // directory does not change.
  CopyBounded(probe, sizeof probe, path);
  bool is_directory = IsDirectory(probe, 0);
  if (is_directory) {
    p = probe;
    if (p.back() != '/') p += '/';
  }
  size_t slash = p.rfind('/');
  std::string dir = p.substr(0, slash + 1);
  std::string file = p.substr(slash + 1);
  const char* dot = HasExtension(file.c_str());
  std::string base = dot ? file.substr(0, size_t(dot - file.c_str())) : file;
  std::string ext = dot ? std::string(dot) : std::string();
  std::string out;
  if (directory & 0xFF) out += dir;
  if (!is_directory) {
    if (name & 0xFF) out += base;
    if (extension & 0xFF) out += ext;
  }
  CopyBounded(path, kMaxPath, out.c_str());
}

// Appends a 12-character "NNNNNNNN.AAA" name to `directory` unchanged, so `destination` needs
// strlen(directory) + 13 bytes and the directory its own trailing '/'.
char* GetTempName(char* destination, const char* directory, const char* prefix, uint32_t number) {
  char work[13];
  // The eight name characters are 'A' plus each 4-bit piece of `number`, lowest first, then up to
  // eight prefix characters replace the front: 0x12 with prefix "t" gives "tBAAAAAA.AAA".
  for (int i = 0; i < 12; ++i) work[i] = char('A' + (i < 8 ? (number >> (4 * i)) & 15 : 0));
  for (int i = 0; i < 8 && prefix[i]; ++i) work[i] = prefix[i];
  work[8] = '.';
  work[12] = 0;
  size_t n = std::strlen(directory);
  std::memmove(destination, directory, n);
  std::memcpy(destination + n, work, sizeof work);
  return destination;
}

// Codes below -1500 are negated, -1500 to -1 multiplied by -100, positive codes divide 100000:
// -2000, -30 and 25 give 2000, 3000 and 4000. Results below 5 become 5; 0 stays 0. The 64-bit work
// keeps -INT32_MIN from overflowing.
uint32_t MakeFrameRate(int32_t code) {
  int64_t c = code, t;
  if (c == 0) return 0;
  if (c < -1500)
    t = -c;
  else if (c < 0)
    t = c * -100;
  else
    t = 100000 / c;
  return uint32_t(t < 5 ? 5 : t);
}

// Joins high and low into one 64-bit value and groups its digits by three: 1234567 gives
// "1,234,567". Up to 20 digits and 6 commas need 27 bytes with the terminator.
char* CommaNum(char* buffer, uint32_t low, uint32_t high) {
  uint64_t v = uint64_t(high) << 32 | low;
  char digits[21];
  int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(v));
  char* out = buffer;
  for (int i = 0; i < n; ++i) {
    // A comma goes before digit i when the digits left from i on are a multiple of three.
    if (i && (n - i) % 3 == 0) *out++ = ',';
    *out++ = digits[i];
  }
  *out = 0;
  return buffer;
}

uint32_t is_64bit(void) { return 0; }

}  // extern "C"
