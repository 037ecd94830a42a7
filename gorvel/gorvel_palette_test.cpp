/*
 * Tests 6-to-8-bit widening and each palette command against a ramp palette. In each case, only
 * the listed entries may differ from the ramp after the chunk is applied.
 */
#include "gorvel/gorvel_palette.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Entry i has red, green and blue all equal to i, so a copied entry shows the index it came from.
std::vector<uint8_t> Ramp() {
  std::vector<uint8_t> p(768);
  for (size_t i = 0; i < 768; ++i) p[i] = uint8_t(i / 3);
  return p;
}

TEST(GorvelPalette, ScaleWidensSixBitsAndMirrorsTheUpperHalf) {
  EXPECT_EQ(GorvPaletteScale(0), 0);
  // 32 << 2 is 128, and 32 >> 4 is 2, giving 130.
  EXPECT_EQ(GorvPaletteScale(32), 130);
  EXPECT_EQ(GorvPaletteScale(63), 255);
  for (uint32_t v = 0; v < 64; ++v) {
    EXPECT_EQ(GorvPaletteScale(v), (v << 2) | (v >> 4));
    // Only the low 6 bits count, so inputs 64 to 127 repeat inputs 0 to 63.
    EXPECT_EQ(GorvPaletteScale(v + 64), GorvPaletteScale(v));
  }
}

TEST(GorvelPalette, CommandsBuildTheNewPaletteFromThePreviousOne) {
  struct Entry {
    uint32_t index;
    uint8_t r, g, b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> chunk;
    std::vector<Entry> expected;  // entries not listed keep the ramp's colour
  };
  // Byte 0 of each chunk is skipped by the command loop. For the copy case, 0x93 keeps 20 entries,
  // 0x43 0x0A copies 4 from entry 10, and 0xFF and 0xE7 keep 128 and 104, for 256 in all.
  const Case cases[] = {
      {"two keeps of 128 change nothing", {0x01, 0xFF, 0xFF, 0x00}, {}},
      {"colour 63, 32, 0 then keep", {0x02, 0x3F, 0x20, 0x00, 0xFF, 0xFE, 0x00, 0x00}, {{0, 255, 130, 0}}},
      {"keep 20, copy 4 from 10, keep 128, keep 104",
       {0x02, 0x93, 0x43, 0x0A, 0xFF, 0xE7, 0x00, 0x00},
       {{20, 10, 10, 10}, {21, 11, 11, 11}, {22, 12, 12, 12}, {23, 13, 13, 13}}},
      {"a copy reads the palette as it was: colour at 0, then copy from 0",
       {0x02, 0x3F, 0x3F, 0x3F, 0x40, 0x00, 0x00, 0x00},
       {{0, 255, 255, 255}, {1, 0, 0, 0}}},
      // Green 200 counts as 200 & 63 = 8.
      {"green and blue of 128 or more take their low 6 bits", {0x01, 0x01, 200, 0x7F}, {{0, 4, 32, 255}}},
      {"keeps past entry 255 are cut", {0x01, 0xFF, 0xFF, 0xFF, 0x3F, 0x3F, 0x3F}, {}},
      // Copy 64 from source 250 at entry 0: sources 250-255 land in 0-5, 6-63 keep.
      {"a copy is cut at source 255",
       {0x01, 0x7F, 250},
       {{0, 250, 250, 250},
        {1, 251, 251, 251},
        {2, 252, 252, 252},
        {3, 253, 253, 253},
        {4, 254, 254, 254},
        {5, 255, 255, 255}}},
      // The chunk ends inside a colour command: it is not applied.
      {"commands stop at the chunk end", {0x01, 0x80, 0x3F, 0x3F}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start from the ramp and overwrite only the listed entries, so an unlisted entry that changed
    // makes the comparison fail.
    std::vector<uint8_t> expected = Ramp();
    for (const Entry& e : c.expected) {
      expected[3 * e.index] = e.r;
      expected[3 * e.index + 1] = e.g;
      expected[3 * e.index + 2] = e.b;
    }
    std::vector<uint8_t> palette = Ramp();
    GorvApplyPalette(c.chunk.data(), c.chunk.size(), palette.data());
    EXPECT_EQ(palette, expected);
  }
}

}  // namespace
