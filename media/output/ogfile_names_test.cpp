#include "media/output/ogfile_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The digits grow at each power of ten of the frame count, from one digit at 2 frames up to
// five at 10000; a single frame (or none) gets no number.
TEST(OGFileNames, DigitsFollowTheFrameCountsDecade) {
  struct Row {
    uint32_t frame_count, digits;
  } rows[] = {{0, 0},   {1, 0},    {2, 1},    {9, 1},     {10, 2},    {99, 2},         {100, 3},
              {999, 3}, {1000, 4}, {9999, 4}, {10000, 5}, {99999, 5}, {0xFFFFFFFFu, 5}};
  for (const Row& r : rows) EXPECT_EQ(OGFileNumberDigits(r.frame_count), r.digits) << r.frame_count;
}

TEST(OGFileNames, NamesOfTheFirstSecondAndLastImage) {
  struct Row {
    const char* name;
    const char* extension;
    uint32_t frame_count;
    const char *first, *second, *last;
    const char* pattern;
  } rows[] = {
      {"name.bmp", ".bmp", 1, "name.bmp", "name.bmp", "name.bmp", "name.bmp"},
      {"name.bmp", ".bmp", 0, "name.bmp", "name.bmp", "name.bmp", "name.bmp"},
      {"name.bmp", ".bmp", 2, "name0.bmp", "name1.bmp", "name1.bmp", "name%01i.bmp"},
      {"name.bmp", ".bmp", 9, "name0.bmp", "name1.bmp", "name8.bmp", "name%01i.bmp"},
      {"shot.Bmp", ".Bmp", 10, "shot00.Bmp", "shot01.Bmp", "shot09.Bmp", "shot%02i.Bmp"},
      {"shot.Bmp", ".Bmp", 99, "shot00.Bmp", "shot01.Bmp", "shot98.Bmp", "shot%02i.Bmp"},
      {"/d/s.JPG", ".JPG", 100, "/d/s000.JPG", "/d/s001.JPG", "/d/s099.JPG", "/d/s%03i.JPG"},
      {"f.png", ".png", 1000, "f0000.png", "f0001.png", "f0999.png", "f%04i.png"},
      {"f.png", ".png", 12345, "f00000.png", "f00001.png", "f12344.png", "f%05i.png"},
      // Cut at the first '.' whose remainder is the extension, not at the first '.'.
      {"a.b.tga", ".tga", 3, "a.b0.tga", "a.b1.tga", "a.b2.tga", "a.b%01i.tga"},
      {"v1.bmp.d/x.BMP", ".BMP", 2, "v1.bmp.d/x0.BMP", "v1.bmp.d/x1.BMP", "v1.bmp.d/x1.BMP", "v1.bmp.d/x%01i.BMP"},
      // A '%' of the name is the name's own: it never acts as a format, and the pattern
      // text doubles it.
      {"100%s.bmp", ".bmp", 3, "100%s0.bmp", "100%s1.bmp", "100%s2.bmp", "100%%s%01i.bmp"},
      {"%n%d%%.gif", ".gif", 1, "%n%d%%.gif", "%n%d%%.gif", "%n%d%%.gif", "%%n%%d%%%%.gif"},
      {"d%5/p.%x", ".%x", 20, "d%5/p00.%x", "d%5/p01.%x", "d%5/p19.%x", "d%%5/p%02i.%%x"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.frame_count));
    const OGFileNamePattern p = OGFileMakePattern(r.name, r.extension, r.frame_count);
    const uint32_t last = r.frame_count > 1 ? r.frame_count - 1 : 0;
    EXPECT_EQ(OGFileImageName(p, 0), r.first);
    EXPECT_EQ(OGFileImageName(p, 1), r.second);
    EXPECT_EQ(OGFileImageName(p, last), r.last);
    EXPECT_EQ(OGFilePatternText(p), r.pattern);
    // The pattern text, used as a format with the number, gives the same names.
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, OGFilePatternText(p).c_str(), int(last));
    EXPECT_EQ(formatted, OGFileImageName(p, last));
  }
}

TEST(OGFileNames, NumbersPastTheDigitsGrowTheName) {
  const OGFileNamePattern p = OGFileMakePattern("x.bmp", ".bmp", 5);
  EXPECT_EQ(OGFileImageName(p, 12), "x12.bmp");
  EXPECT_EQ(OGFileImageName(p, 0xFFFFFFFFu), "x4294967295.bmp");
}

TEST(OGFileNames, NamePartFollowsTheLastSeparator) {
  EXPECT_STREQ(OGFileNamePart("/a/b/c00.bmp"), "c00.bmp");
  EXPECT_STREQ(OGFileNamePart("c:\\d\\e.tga"), "e.tga");
  EXPECT_STREQ(OGFileNamePart("plain.gif"), "plain.gif");
  EXPECT_STREQ(OGFileNamePart("dir/"), "");
}

}  // namespace
