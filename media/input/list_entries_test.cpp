/*
 * Tests FillNumberPattern, TakeListLineSwitches and GFileNextListEntry with tables whose rows give
 * input text and the entries expected, in order. Reader wraps a GFile that is set up either with a
 * list file written into a temporary directory or with its own name. Its Next turns one call into
 * an Entry, so each row compares a whole sequence, including the empty entry that ends the list
 * and what follows the rewind. Next also checks that the name buffer is never written past
 * kGFileNameRoom.
 */
#include "media/input/list_entries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/input/gfile_record.h"
#include "platform/file.h"
#include "testing/fuzz_seeds.h"
#include "testing/temp_files.h"
#include "util/text_routines.h"

namespace {

// One result of GFileNextListEntry. pattern holds the call's return value, which is true only for
// a name made from a pattern.
struct Entry {
  std::string name;
  uint32_t start = 0, end = 0;
  bool pattern = false;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Entry& e) {
  return o << "{\"" << e.name << "\", " << e.start << ", " << e.end << (e.pattern ? ", pattern}" : "}");
}

// The end of the list: an empty name, 0 and 0, and false.
const Entry kEnd{};
Entry Plain(const std::string& name, uint32_t start = 0, uint32_t end = 0) { return {name, start, end, false}; }
Entry Numbered(const std::string& name) { return {name, 0, 0, true}; }

// A GFile reading its entries from a list file with the given text, or (with no text) from
// its own name.
class Reader {
 public:
  static std::unique_ptr<Reader> FromList(const std::string& text) {
    auto r = std::unique_ptr<Reader>(new Reader);
    const std::string path = r->dir_.file("list.lst");
    testing_support::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    r->file_->list_file = QELFileOpen(4096, path.c_str(), 250);
    EXPECT_NE(r->file_->list_file, nullptr);
    return r;
  }
  static std::unique_ptr<Reader> FromName(const std::string& name) {
    auto r = std::unique_ptr<Reader>(new Reader);
    EXPECT_TRUE(text::CopyBounded(r->file_->name, sizeof r->file_->name, name.c_str()));
    return r;
  }
  ~Reader() {
    QELFileClose(file_->list_file);
    GFileRecordFree(file_);
  }

  Entry Next() {
    char name[kGFileNameRoom + 8];
    // Eight spare bytes filled with 'x' reveal any write past the room. Start and end begin at 99,
    // so the zeroing done by GFileNextListEntry is checked too.
    std::memset(name, 'x', sizeof name);
    Entry e;
    e.start = e.end = 99;
    e.pattern = GFileNextListEntry(name, file_, &e.start, &e.end);
    for (size_t i = kGFileNameRoom; i < sizeof name; ++i) EXPECT_EQ(name[i], 'x') << "written past the name";
    e.name = name;
    return e;
  }
  // Rows take exactly as many entries as they list, so each row stops where its checks end.
  std::vector<Entry> Take(size_t n) {
    std::vector<Entry> out;
    while (n--) out.push_back(Next());
    return out;
  }
  GFile* file() { return file_; }

 private:
  Reader() : file_(GFileRecordAllocate()) {}
  testing_support::TempDir dir_;
  GFile* file_;
};

TEST(NumberPattern, DigitsFillTheMarksFromTheRightAndGrowTheName) {
  struct Row {
    uint32_t number;
    std::string pattern, name;
  } rows[] = {
      {8, "pic??.tga", "pic08.tga"},
      {11, "pic??.tga", "pic11.tga"},
      {123, "f?.bmp", "f123.bmp"},  // more digits than marks: the name grows
      {0, "?", "0"},
      {7, "a?b?c", "a0b7c"},
      {1234, "a?b?c", "a123b4c"},
      {4294967295u, "n???", "n4294967295"},
      {5, "plain.bmp", "plain.bmp"},
      {42, "", ""},
  };
  for (const Row& r : rows) {
    char out[64];
    EXPECT_TRUE(FillNumberPattern(r.number, out, sizeof out, r.pattern.c_str())) << r.pattern;
    EXPECT_EQ(out, r.name) << r.pattern << " " << r.number;
  }
  // A name that would outgrow its room is cut inside it.
  char small[8];
  std::memset(small, 'x', sizeof small);
  // "ab?.c" with 123456 would become "ab123456.c", ten characters. A room of 6 keeps "ab123" and
  // its terminator, and small[6] must still be 'x'.
  EXPECT_FALSE(FillNumberPattern(123456, small, 6, "ab?.c"));
  EXPECT_STREQ(small, "ab123");
  EXPECT_EQ(small[6], 'x');
}

TEST(ListFile, EntriesRangesPatternsAndTheRewindAtTheEnd) {
  // The end frame that a line with /S but no /E gets.
  const uint32_t kE = kListEntryDefaultEnd;
  struct Row {
    std::string text;
    std::vector<Entry> entries;
  } rows[] = {
      {"pic??.tga*8-11\n",
       {Numbered("pic08.tga"), Numbered("pic09.tga"), Numbered("pic10.tga"), Numbered("pic11.tga"), kEnd,
        Numbered("pic08.tga")}},
      {"pic??.tga*11-8\n",
       {Numbered("pic11.tga"), Numbered("pic10.tga"), Numbered("pic09.tga"), Numbered("pic08.tga"), kEnd,
        Numbered("pic11.tga")}},
      {"f?.bmp*123-123", {Numbered("f123.bmp"), kEnd}},
      {"clip.avi /S10 /E20 /L3\n",
       {Plain("clip.avi", 10, 20), Plain("clip.avi", 10, 20), Plain("clip.avi", 10, 20), kEnd,
        Plain("clip.avi", 10, 20)}},
      {"# comment\n\n   \n  #indented /L4\nclip.avi\r\nb.tga /S4\n\n",
       {Plain("clip.avi"), Plain("b.tga", 4, kE), kEnd, Plain("clip.avi")}},
      {"a.bmp /e7", {Plain("a.bmp", 1, 7), kEnd}},
      {"a.avi\npic?.tga*1-2\nb.avi\n",
       {Plain("a.avi"), Numbered("pic1.tga"), Numbered("pic2.tga"), Plain("b.avi"), kEnd, Plain("a.avi")}},
      // /S and /E before the '*' number move the whole range; a '-' number caps the end.
      {"a??.bmp /S3 /E5\n", {Numbered("a03.bmp"), Numbered("a04.bmp"), Numbered("a05.bmp"), kEnd}},
      {"a??.bmp*10 /S3 /E5\n", {Numbered("a12.bmp"), Numbered("a13.bmp"), Numbered("a14.bmp"), kEnd}},
      {"a??.bmp*10-13 /E5\n",
       {Numbered("a10.bmp"), Numbered("a11.bmp"), Numbered("a12.bmp"), Numbered("a13.bmp"), kEnd}},
      {"t?k?.png*5-5\n", {Numbered("t0k5.png"), kEnd}},
      // Numbers below 0 count from 0.
      {"p?.bmp*-2 /S-9\n", {Numbered("p0.bmp"), Numbered("p1.bmp"), Numbered("p2.bmp"), kEnd}},
      {"neg.avi /S-5 /E-2\n", {Plain("neg.avi"), kEnd}},
      {"once.avi /L0\n", {Plain("once.avi"), kEnd}},
      // Repeats belong to plain lines: a pattern or an empty line leaves none pending.
      {"x?.png*2-2 /L3\nnext.avi\n", {Numbered("x2.png"), Plain("next.avi"), kEnd}},
      {"only.avi\n /L3\n", {Plain("only.avi"), kEnd, Plain("only.avi"), kEnd}},
      {"", {kEnd, kEnd}},
      {"#a\n#b /S1\n", {kEnd, kEnd}},
  };
  for (const Row& r : rows) {
    auto reader = Reader::FromList(r.text);
    // FromList writes the row's text as the whole list file, so rows without a trailing newline
    // also test a last line with no line end.
    EXPECT_EQ(reader->Take(r.entries.size()), r.entries) << r.text;
  }
  // Seeds are picked by row index, rows 4 and 6, so inserting rows above them changes which texts
  // become the seeds.
  testing_support::WriteFuzzSeed("list_file_fuzz", "edge_lines",
                                 std::vector<uint8_t>(rows[4].text.begin(), rows[4].text.end()));
  testing_support::WriteFuzzSeed("list_file_fuzz", "patterns",
                                 std::vector<uint8_t>(rows[6].text.begin(), rows[6].text.end()));
}

// Paths begin with and contain '/', so only a '/' after a blank, or one following a switch as in
// "/S10/E20", may start a switch. Quotes keep a switch-like part of a name inside the name.
TEST(ListFile, PathsKeepTheirSlashesAndQuotedNamesHideThemFromSwitches) {
  const uint32_t kE = kListEntryDefaultEnd;
  struct Row {
    std::string text;
    std::vector<Entry> entries;
  } rows[] = {
      {"/home/me/Scratch/pic.tga /S3\n", {Plain("/home/me/Scratch/pic.tga", 3, kE)}},
      {"/home/me/Scratch/pic??.tga*1-2\n",
       {Numbered("/home/me/Scratch/pic01.tga"), Numbered("/home/me/Scratch/pic02.tga")}},
      {"\"/data/s1/clip.avi\" /E20\n", {Plain("/data/s1/clip.avi", 1, 20)}},
      // A switch starts only at a '/' after a blank: directories named like switches stay.
      {"/data/s1/clip.avi /E20\n", {Plain("/data/s1/clip.avi", 1, 20)}},
      {"/media/E01/x.tga\n/s/y.tga\n", {Plain("/media/E01/x.tga"), Plain("/s/y.tga")}},
      {"/home/me/L2/a.avi /L2\n", {Plain("/home/me/L2/a.avi"), Plain("/home/me/L2/a.avi"), kEnd}},
      {"/s1/pic??.tga*1-2\n", {Numbered("/s1/pic01.tga"), Numbered("/s1/pic02.tga"), kEnd}},
      {"clip.avi /S10/E20\n", {Plain("clip.avi", 10, 20), kEnd}},
      {"\"/data/s1/pic??.tga\"*1-2\n", {Numbered("/data/s1/pic01.tga"), Numbered("/data/s1/pic02.tga")}},
      {"\"/data/e2/pic??.tga*1-2\" /L9\n", {Numbered("/data/e2/pic01.tga"), Numbered("/data/e2/pic02.tga"), kEnd}},
      {"  \"my clip.avi\"  \n", {Plain("my clip.avi"), kEnd}},
  };
  for (const Row& r : rows) {
    auto reader = Reader::FromList(r.text);
    EXPECT_EQ(reader->Take(r.entries.size()), r.entries) << r.text;
  }
}

TEST(ListFile, NamesOfTheLongestKindStayWithinTheirRoom) {
  const std::string longest(1023, 'n');
  const std::string stem(1015, 'p');
  auto reader = Reader::FromList(longest + "\n" + stem + "??*99999\n");
  EXPECT_EQ(reader->Next(), Plain(longest));
  EXPECT_EQ(reader->Next(), Numbered(stem + "99999"));
  // A counter whose digits no longer fit (a range without an end, read a billion times) cuts
  // the name where its room ends.
  GFile* f = reader->file();
  // A pattern of 1021 characters at counter 12345 would make a 1025-character name. It is cut to
  // 1020 'p' plus "123", and pattern_end 12346 allows only that one name before the list goes on
  // to its end.
  text::CopyBounded(f->number_pattern, sizeof f->number_pattern, (std::string(1020, 'p') + "?").c_str());
  f->pattern_counter = 12345;
  f->pattern_end = 12346;
  EXPECT_EQ(reader->Next(), Numbered(std::string(1020, 'p') + "123"));
  EXPECT_EQ(reader->Next(), kEnd);

  // A longer line comes as lines of 1023 characters.
  auto long_line = Reader::FromList(std::string(1500, 'q') + "\n");
  // A 1500-character line is read as 1023 characters, then the remaining 477, then the end.
  EXPECT_EQ(long_line->Next(), Plain(std::string(1023, 'q')));
  EXPECT_EQ(long_line->Next(), Plain(std::string(477, 'q')));
  EXPECT_EQ(long_line->Next(), kEnd);
}

TEST(ListFile, AReadThatDeliversNothingEndsTheList) {
  auto reader = Reader::FromList("a.avi\nb.avi\n");
  // With the read budget at 0, the line read delivers nothing. The unchanged position then ends
  // the list and rewinds it, so after the reset the list starts over at a.avi.
  plat::file_faults().read_budget = 0;
  const Entry e = reader->Next();
  plat::ResetFileFaults();
  EXPECT_EQ(e, kEnd);
  EXPECT_EQ(reader->Take(3), (std::vector<Entry>{Plain("a.avi"), Plain("b.avi"), kEnd}));
}

TEST(ListFile, AnOwnNameIsAPatternReadOnceOrAPlainName) {
  auto pattern = Reader::FromName("shot?.png*1-3");
  EXPECT_EQ(pattern->Take(6), (std::vector<Entry>{Numbered("shot1.png"), Numbered("shot2.png"), Numbered("shot3.png"),
                                                  kEnd, Numbered("shot1.png"), Numbered("shot2.png")}));
  // After the counter is cleared (as a reset does) the next call ends the list and the one
  // after starts it again.
  pattern->file()->pattern_counter = pattern->file()->pattern_end = 0;
  // After clearing, the call re-reads the own name. The pattern is no longer the first, so that
  // call ends the list, and StartPattern's new counter gives shot1 on the call after.
  EXPECT_EQ(pattern->Take(2), (std::vector<Entry>{kEnd, Numbered("shot1.png")}));

  auto down = Reader::FromName("s??.tga*3-1");
  // reverse_base 4 maps counters 1 to 3 onto 3 down to 1.
  EXPECT_EQ(down->Take(4), (std::vector<Entry>{Numbered("s03.tga"), Numbered("s02.tga"), Numbered("s01.tga"), kEnd}));

  auto plain = Reader::FromName("movie.vrn /S2");
  // A plain own name comes back on every call and never yields an end entry.
  EXPECT_EQ(plain->Take(2), (std::vector<Entry>{Plain("movie.vrn", 2, kListEntryDefaultEnd),
                                                Plain("movie.vrn", 2, kListEntryDefaultEnd)}));
  EXPECT_STREQ(plain->file()->name, "movie.vrn /S2");  // the record's name stays as it was
  EXPECT_EQ(Reader::FromName("")->Next(), kEnd);
}

// The rest of each line keeps the blanks that stood before its switches, and a switch inside
// quotes stays in the name. A lowercase "/s" counts as well.
TEST(ListFile, SwitchesOfALine) {
  struct Row {
    std::string line;
    int32_t start, end, times;
    bool has_range;
    std::string rest;
  } rows[] = {
      {"clip.avi /S10 /E20 /L3", 10, 20, 3, true, "clip.avi   "},
      {"clip.avi", 1, 7, 0, false, "clip.avi"},
      {"clip.avi /s5", 5, 7, 0, true, "clip.avi "},
      {"clip.avi /E9", 1, 9, 0, true, "clip.avi "},
      {"\"a /S3.avi\" /L2", 1, 7, 2, false, "\"a /S3.avi\" "},
  };
  for (const Row& r : rows) {
    std::string buffer = r.line;
    const ListLineSwitches s = TakeListLineSwitches(buffer.data(), 1, 7);
    EXPECT_EQ(s.start, r.start) << r.line;
    EXPECT_EQ(s.end, r.end) << r.line;
    EXPECT_EQ(s.times, r.times) << r.line;
    EXPECT_EQ(s.has_range, r.has_range) << r.line;
    EXPECT_STREQ(buffer.c_str(), r.rest.c_str()) << r.line;
  }
}

}  // namespace
