/*
 * Table tests for the exported C text routines of qelutil.h and the bounded forms in the text
 * namespace: trimming, word taking, switch parsing and cancelling, rational parsing, number and
 * time formatting, case-folded comparison and path expansion. Most routines edit a text in place,
 * so each case runs on a fresh copy made by Apply, and the test compares the buffer afterwards.
 * The path tests change the working directory and restore it at their end, since relative names
 * expand against it.
 */
#include "util/text_routines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "testing/temp_files.h"

namespace {

// A text routine applied to a copy of `in` in a roomy buffer.
template <class F>
std::string Apply(const std::string& in, F f) {
  // The room beyond kMaxPath lets routines that lengthen the text in place, such as AddBackslash
  // or ExpandFileName, grow within the buffer; the input itself must still fit, terminator
  // included.
  char buffer[text::kMaxPath + 64] = {};
  // Copies the terminating zero too, so the routine sees exactly the input.
  std::memcpy(buffer, in.c_str(), in.size() + 1);
  f(buffer);
  return buffer;
}

TEST(TextTrim, BlanksAreOneToThirtyTwoAndHighBytesStay) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"", ""},
      {" \t\n ", ""},
      {"  a b  ", "a b"},
      {"\x01x\x20", "x"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // a UTF-8 name keeps its first and last letters
      {" caf\xE9 ", "caf\xE9"},
  };
  for (const Row& r : rows) {
    // Trim and TrimAscii must agree on every row: bytes above 127, such as the UTF-8 pair or the
    // 8-bit e-acute, are word characters and are never cut.
    EXPECT_EQ(Apply(r.in, [](char* t) { Trim(t); }), r.out) << r.in;
    EXPECT_EQ(Apply(r.in, [](char* t) { TrimAscii(t); }), r.out) << r.in;
  }
  // TrimL removes leading blanks only.
  EXPECT_EQ(Apply("  a  ", [](char* t) { TrimL(t); }), "a  ");
  char t[] = "  ab  ";
  // Trim returns a pointer to the last character it keeps, here the 'b' of "ab".
  EXPECT_EQ(*Trim(t), 'b');
  char empty[] = "";
  // An empty text has no last character, so the text's own pointer comes back.
  EXPECT_EQ(Trim(empty), empty);
}

TEST(TextWords, FirstWordTakesATrailingCommaAndQuotedWordsWhole) {
  struct Row {
    bool quoted;
    std::string in, word, rest;
  } rows[] = {
      {false, "a.vrn , b.vrn", "a.vrn ,", "b.vrn"},
      {false, "a.vrn,b.vrn", "a.vrn,b.vrn", ""},
      {false, "   ", "", ""},
      {false, " one two  ", "one", "two  "},
      {false, "caf\xC3\xA9 x", "caf\xC3\xA9", "x"},
      {true, "\"my movie.vrn\" x", "my movie.vrn", "x"},
      {true, "\"a b.vrn\", c.vrn", "a b.vrn", "c.vrn"},
      {true, "\"unclosed name", "\"unclosed name", ""},
      {true, "plain  rest ", "plain", "rest"},
  };
  // Unquoted taking stops at the first blank but keeps a comma that follows the word after blanks,
  // as in "a.vrn ,", and the rest loses its leading blanks but keeps its trailing ones. Quoted
  // taking strips one pair of quotes, and an unclosed quote stays in the word.
  for (const Row& r : rows) {
    // Starting from junk shows that the routine writes an empty word when the text is only blanks.
    char word[64] = "junk";
    std::string rest = Apply(r.in, [&](char* t) {
      if (r.quoted)
        GetAndRemoveFirstQuoted(word, t);
      else
        GetAndRemoveFirst(word, t);
    });
    EXPECT_EQ(word, r.word) << r.in;
    EXPECT_EQ(rest, r.rest) << r.in;
  }
  char small[4];
  // A four-byte destination keeps three characters plus the zero, yet the whole word leaves the
  // text.
  std::string rest = Apply("longword tail", [&](char* t) { text::TakeFirstWord(small, sizeof small, t, true); });
  EXPECT_STREQ(small, "lon");
  EXPECT_EQ(rest, "tail");
}

TEST(TextWords, QuotesAndSeparators) {
  // RemoveQuotes trims and strips a surrounding pair of quotes; a lone quote or an unclosed one
  // leaves the text as it is.
  EXPECT_EQ(Apply(" \"a b\" ", [](char* t) { RemoveQuotes(t); }), "a b");
  EXPECT_EQ(Apply("\"", [](char* t) { RemoveQuotes(t); }), "\"");
  EXPECT_EQ(Apply("\"a", [](char* t) { RemoveQuotes(t); }), "\"a");
  struct Row {
    std::string in, out;
    int32_t last;
  } rows[] = {{" /tmp/x ", "/tmp/x/", 6}, {"/tmp/", "/tmp/", 4}, {"c:", "c:", 1}, {"a\\", "a\\", 1}, {"  ", "", -1}};
  // AddBackslash trims, appends '/' unless the text already ends in a separator, and returns the
  // index of the last character: " /tmp/x " becomes "/tmp/x/" with 6. An all-blank text becomes
  // empty, and its return is not checked (-1 marks that row).
  for (const Row& r : rows) {
    int32_t last = 0;
    EXPECT_EQ(Apply(r.in, [&](char* t) { last = AddBackslash(t); }), r.out) << r.in;
    if (r.last >= 0) {
      EXPECT_EQ(last, r.last) << r.in;
    }
  }
}

TEST(TextSwitches, CancellationRemovesEarlierSwitchesOfTheLetter) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"/L5 /q /-l", " /q "},
      {"/X /-", "/X "},
      {"/-L5", "5"},
      {"/L1 /-L /L2", "  /L2"},
      {"/t\"a b\" /-T x", "  x"},
      {"/p/p /-p", " "},
      {"\"/p inside\" /p /-P", "\"/p inside\"  "},
      {"no switches", "no switches"},
  };
  // A "/-x" cancel removes itself and every earlier switch of that letter in either case,
  // arguments and quoted arguments included, while later switches stay: "/L1 /-L /L2" keeps only
  // "/L2". A bare "/-" removes only itself, "/-L5" takes just its letter and leaves the 5, and
  // switches inside quotes are neither cancelled nor counted.
  for (const Row& r : rows) EXPECT_EQ(Apply(r.in, [](char* t) { RemoveMinusSwitches(t); }), r.out) << r.in;
}

TEST(TextSwitches, FlagNumberFractionAndStringForms) {
  struct FlagRow {
    std::string in;
    uint8_t found;
    std::string rest;
  } flags[] = {
      {"/p", 1, ""},         {"x /P y", 1, "x  y"}, {"/P1", 0, "/P1"},       {"/PX", 0, "/PX"},
      {"/P- /P", 1, "- /P"}, {"/P1 /p", 1, "/P1 "}, {"\"/p\"", 0, "\"/p\""}, {"/P\xC3\xA9", 0, "/P\xC3\xA9"},
  };
  // A flag counts only when its letter is followed by a blank, the end or a '-' (in "/P-" the '-'
  // stays behind); a digit, a letter or a high byte after it makes it some other switch. Only the
  // first match is removed.
  for (const FlagRow& r : flags) {
    uint8_t found = 9;
    EXPECT_EQ(Apply(r.in, [&](char* t) { found = GetSwitch(t, 'P'); }), r.rest) << r.in;
    EXPECT_EQ(found, r.found) << r.in;
  }

  struct NumRow {
    std::string in;
    int32_t value;
    std::string rest;
  } nums[] = {{"/T-3", -3, ""},     {"a /t25x", 25, "a x"}, {"/T", -1, "/T"},
              {"/T-x", -1, "/T-x"}, {"/T+3", -1, "/T+3"},   {"/T4294967295", -1, ""}};
  // A number needs a digit right after the letter, optionally behind a '-'; a '+' or no digit
  // returns the fallback and leaves the text. The digits leave the text but a following word
  // character does not ("a /t25x" leaves "a x"). "4294967295" is consumed and yields -1, the same
  // 32 bits.
  for (const NumRow& r : nums) {
    int32_t value = 0;
    EXPECT_EQ(Apply(r.in, [&](char* t) { value = GetSwitchNum(t, 'T', -1); }), r.rest) << r.in;
    EXPECT_EQ(value, r.value) << r.in;
  }

  int32_t n = 0;
  uint32_t d = 0;
  // 29.97 arrives as 2997 over 100, and the switch leaves the text together with its value.
  EXPECT_EQ(Apply("/R29.97 x", [&](char* t) { GetSwitchFractional(t, 'R', &n, &d, 7, 8); }), " x");
  EXPECT_EQ(n, 2997);
  EXPECT_EQ(d, 100u);
  // Without a number, the fallbacks 7 and 8 are written and the text stays.
  EXPECT_EQ(Apply("/Rx", [&](char* t) { GetSwitchFractional(t, 'R', &n, &d, 7, 8); }), "/Rx");
  EXPECT_EQ(n, 7);
  EXPECT_EQ(d, 8u);

  struct StrRow {
    std::string in;
    uint8_t found;
    std::string value, rest;
  } strs[] = {
      {"/Nname rest", 1, "name", " rest"},
      {"/n\"a b\"/x", 1, "a b", "/x"},
      {"/N\"open", 1, "open", ""},
      {"/Na/b", 1, "a", "/b"},
      {"/N", 0, "dflt", "/N"},
      {"/N caf", 0, "dflt", "/N caf"},
  };
  // A string ends at a blank, a '/' or its closing quote, and an unclosed quote takes the rest. A
  // letter followed by nothing or by a blank is no switch, so the fallback is copied and the text
  // stays.
  for (const StrRow& r : strs) {
    char value[32] = "";
    uint8_t found = 9;
    EXPECT_EQ(Apply(r.in, [&](char* t) { found = GetSwitchStr(t, 'N', value, "dflt"); }), r.rest) << r.in;
    EXPECT_EQ(found, r.found) << r.in;
    EXPECT_EQ(value, r.value) << r.in;
  }
}

TEST(TextNumbers, RationalsAndGreatestCommonDivisor) {
  struct Row {
    const char* in;
    int32_t numerator;
    uint32_t denominator;
    size_t consumed;
  } rows[] = {
      {"29.97", 2997, 100, 5}, {"1.5", 3, 2, 3},   {"30000;1001", 30000, 1001, 10},
      {"-2", -2, 1, 2},        {"x", 0, 1, 0},     {"25;", 25, 1, 2},
      {"2.5;0.5", 5, 1, 7},    {"30;0", 30, 1, 4},
  };
  // atofr returns where parsing stopped. A '.' fraction becomes a power-of-ten denominator and the
  // pair is reduced (1.5 is 3/2); ';' separates numerator and denominator, so "2.5;0.5" is 5/1. A
  // ';' with no digits after it stays unread, while a zero denominator is read and then ignored,
  // giving 30/1.
  for (const Row& r : rows) {
    int32_t n = 0;
    uint32_t d = 0;
    const char* end = atofr(r.in, &n, &d);
    EXPECT_EQ(size_t(end - r.in), r.consumed) << r.in;
    EXPECT_EQ(n, r.numerator) << r.in;
    EXPECT_EQ(d, r.denominator) << r.in;
  }
  // Terms past 32 bits are scaled down together and keep their ratio; a value past the largest
  // numerator becomes it.
  int32_t n = 0;
  uint32_t d = 0;
  const char* third = "0.333333333333";
  // All fourteen characters are read, and the scaled pair stays within 1e-9 of a third.
  EXPECT_EQ(atofr(third, &n, &d), third + 14);
  EXPECT_NEAR(double(n) / d, 1.0 / 3, 1e-9);
  atofr("123456789012;7", &n, &d);
  EXPECT_EQ(n, 0x7FFFFFFF);
  EXPECT_EQ(d, 1u);
  atofr("1000000;123456789012", &n, &d);
  EXPECT_NEAR(double(n) / d, 1e6 / 123456789012.0, 1e-12);

  uint32_t a = 30, b = 12;
  // Both terms are divided by their greatest common divisor, 6 here.
  GCDNums(&a, &b);
  EXPECT_EQ(a, 5u);
  EXPECT_EQ(b, 2u);
  a = 0;
  b = 12;
  // A zero term leaves the other unchanged.
  GCDNums(&a, &b);
  EXPECT_EQ(b, 12u);
}

TEST(TextNumbers, NumbersToTextFitTheirBuffers) {
  char buffer[32];
  // U32toa writes the bits as a signed number and returns a pointer to its terminating zero,
  // eleven characters on for "-2147483648".
  EXPECT_EQ(U32toa(buffer, 0x80000000u) - buffer, 11);
  EXPECT_STREQ(buffer, "-2147483648");
  U32toa(buffer, 42);
  EXPECT_STREQ(buffer, "42");
  // atoU32 skips leading blanks, takes a sign and stops at the first non-digit; 4294967295 comes
  // back as -1.
  EXPECT_EQ(atoU32(" -17x"), -17);
  EXPECT_EQ(atoU32("4294967295"), -1);
  const char* abc = "abc";
  // findchar returns a pointer into the given text, or null when the character is absent.
  EXPECT_EQ(findchar(abc, 'b'), abc + 1);
  EXPECT_EQ(findchar("abc", 'z'), nullptr);

  struct Comma {
    uint64_t v;
    const char* text;
  } commas[] = {{0, "0"}, {999, "999"}, {1234, "1,234"}, {1000000, "1,000,000"}, {~0ull, "18,446,744,073,709,551,615"}};
  for (const Comma& c : commas) {
    char out[27];
    // CommaNum takes the 64-bit value as its low and high halves. 27 bytes fit the longest result:
    // 20 digits and six commas, plus the zero.
    CommaNum(out, uint32_t(c.v), uint32_t(c.v >> 32));
    EXPECT_STREQ(out, c.text);
  }

  struct Rate {
    int32_t code;
    uint32_t time;
  } rates[] = {{0, 0}, {25, 4000}, {-40, 4000}, {-2000, 2000}, {100000, 5}, {-1500, 150000}, {INT_MIN, 0x80000000u}};
  // The table pins MakeFrameRate's results for zero, positive, negative and extreme codes.
  for (const Rate& r : rates) EXPECT_EQ(MakeFrameRate(r.code), r.time) << r.code;
  EXPECT_EQ(is_64bit(), 0u);
}

TEST(TextTimes, ElapsedTimeText) {
  struct Row {
    uint32_t ms;
    const char* text;
  } rows[] = {
      {0, "0 milliseconds"},
      {1, "1 millisecond"},
      {999, "999 milliseconds"},
      {1000, "1 second"},
      {59999, "59 seconds"},
      {61000, "1 minute 1 second"},
      {125000, "2 minutes 5 seconds"},
      {3600000 + 60000, "1 hour 1 minute"},
      {2 * 3600000 + 60000 + 59000, "2 hours 1 minute"},
      {0xFFFFFFFF, "1193 hours 2 minutes"},
  };
  // From a second on, milliseconds are dropped, and from a minute on, only the two largest units
  // are shown, with the rest cut off rather than rounded: 59999 ms is "59 seconds" and 2 h 1 min
  // 59 s is "2 hours 1 minute". A count of 1 takes the singular, and 0xFFFFFFFF ms still fits 32
  // bytes.
  for (const Row& r : rows) {
    char buffer[32];
    EXPECT_STREQ(GetElapsedTime(buffer, r.ms), r.text);
  }
}

TEST(TextCompare, NoCaseFoldsOnlyTheLettersAToZ) {
  struct Row {
    const char *a, *b;
    int result;
  } rows[] = {
      {".lst", ".LST", 0}, {".Avi", ".aVI", 0},
      {"", "", 0},         {".av", ".avi", -1},  // the shorter compares by its zero
      {".avi", ".av", 1},  {".b", ".A", 1},
      {".a", ".B", -1},    {"{", "[", 1},  // '{' is no letter: not folded onto '['
      {"\xE9", "\xC9", 1},                 // nor are bytes above 127
      {"\xE9", "a", 1},                    // which compare unsigned
  };
  for (const Row& r : rows) EXPECT_EQ(text::CompareNoCase(r.a, r.b), r.result) << r.a << " " << r.b;
}

TEST(TextPaths, ExtensionsAndTemporaryNames) {
  // HasExtension looks only at the last path component, with '\' and '/' both ending a directory,
  // so a dot in a directory name is no extension. It returns a pointer to the last dot, even one
  // with nothing after it.
  EXPECT_EQ(HasExtension("c:\\dir.x\\name"), nullptr);
  EXPECT_EQ(HasExtension("/home/me/dir.x/name"), nullptr);
  const char* name = "name.";
  EXPECT_EQ(HasExtension(name), name + 4);
  const char* movie = "/a/b.c/movie.vrn";
  EXPECT_EQ(HasExtension(movie), movie + 12);

  char out[64];
  // GetTempName joins the directory, the prefix and letters made from the number into eight
  // characters before ".AAA"; a longer prefix is cut, so "LONGPREFIX" gives "LONGPREF".
  EXPECT_STREQ(GetTempName(out, "", "", 0xFED), "NOPAAAAA.AAA");
  EXPECT_STREQ(GetTempName(out, "/tmp/", "TMP", 0xFED), "/tmp/TMPAAAAA.AAA");
  EXPECT_STREQ(GetTempName(out, "", "LONGPREFIX", 0), "LONGPREF.AAA");
  EXPECT_STREQ(GetTempName(out, "", "", 0x12345678), "IHGFEDCB.AAA");
}

TEST(TextPaths, ExpansionIsLexicalAndDirectoriesLeaveTheWorkingDirectory) {
  testing_support::TempDir dir;
  std::string root = dir.path();
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
  char cwd[text::kMaxPath];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(root.c_str()), 0);
  char real_root[text::kMaxPath];
  ASSERT_TRUE(getcwd(real_root, sizeof real_root));
  // Expansions are compared with the working directory as getcwd reports it after the change, not
  // with dir.path(), because the routines expand against the working directory.
  std::string r = real_root;

  struct Row {
    std::string in, out;
  } rows[] = {
      {"movie.vrn", r + "/movie.vrn"},
      {"./sub/../a/./b", r + "/a/b"},
      {"/x/../../y/", "/y/"},
      {"/", "/"},
      {"", ""},
      {"not/yet/there.vrn", r + "/not/yet/there.vrn"},
  };
  // Expansion is lexical: '.' and '..' are resolved without looking at the disk, a '..' above the
  // root stays at the root, a trailing '/' survives, and names that do not exist expand all the
  // same.
  for (const Row& row : rows) EXPECT_EQ(Apply(row.in, [](char* t) { ExpandFileName(t); }), row.out) << row.in;
  std::string too_long(800, 'a');
  // A text longer than kMaxPath is left as it is.
  EXPECT_EQ(Apply(too_long, [](char* t) { ExpandFileName(t); }), too_long);

  uint8_t is_dir = 9;
  // IsDirectory expands the text in place and returns 1 for a directory, else 0. With 0 as its
  // second argument the working directory stays, as the getcwd check below shows.
  EXPECT_EQ(Apply("sub", [&](char* t) { is_dir = IsDirectory(t, 0); }), r + "/sub");
  EXPECT_EQ(is_dir, 1);
  EXPECT_EQ(Apply("/", [&](char* t) { is_dir = IsDirectory(t, 0); }), "/");
  EXPECT_EQ(is_dir, 1);
  EXPECT_EQ(Apply("missing", [&](char* t) { is_dir = IsDirectory(t, 0); }), r + "/missing");
  EXPECT_EQ(is_dir, 0);
  char now[text::kMaxPath];
  ASSERT_TRUE(getcwd(now, sizeof now));
  EXPECT_EQ(std::string(now), r);
  // With 1 the routine also enters the directory, so the test goes back to the root before going
  // on.
  EXPECT_EQ(Apply("sub", [&](char* t) { is_dir = IsDirectory(t, 1); }), r + "/sub");
  ASSERT_TRUE(getcwd(now, sizeof now));
  EXPECT_EQ(std::string(now), r + "/sub");
  ASSERT_EQ(chdir(root.c_str()), 0);

  struct Pieces {
    std::string in;
    uint32_t dir, name, ext;
    std::string out;
  } pieces[] = {
      {"a/b.vrn", 1, 1, 1, r + "/a/b.vrn"}, {"a/b.vrn", 1, 0, 0, r + "/a/"}, {"a/b.vrn", 0, 1, 0, "b"},
      {"a/b.vrn", 0, 0, 1, ".vrn"},         {"sub", 1, 1, 1, r + "/sub/"},   {"  ", 1, 1, 1, ""},
  };
  // GetFilePieces keeps only the chosen pieces of the expanded name: the directory with its
  // trailing '/', the name without the dot, the extension with it. A name that is a directory
  // counts wholly as directory, and a blank text gives an empty one.
  for (const Pieces& p : pieces)
    EXPECT_EQ(Apply(p.in, [&](char* t) { GetFilePieces(t, 1, p.dir, p.name, p.ext); }), p.out) << p.in;
  // GetDrive also expands its argument in place.
  EXPECT_EQ(Apply("x", [](char* t) { GetDrive(t); }), r + "/x");
  char drive_path[text::kMaxPath] = "x";
  EXPECT_EQ(GetDrive(drive_path), '/');
  // The original working directory is restored so that later tests start where they expect.
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
