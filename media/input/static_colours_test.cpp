#include "media/input/static_colours.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Slots 1-6 and 248 are the colours of their slot number's three bits (red, green, blue) at
// 128, slots 249-255 those of slot - 248 at 255; slot 0 is black, and five tints are named.
TEST(StaticColours, TableHoldsThePrimariesAtTheirSlotsAndTheNamedTints) {
  std::vector<StaticColour> expected;
  auto bits = [](uint32_t slot, uint32_t n, uint8_t level) {
    return StaticColour{uint8_t(slot), uint8_t(n & 1 ? level : 0), uint8_t(n & 2 ? level : 0),
                        uint8_t(n & 4 ? level : 0)};
  };
  for (uint32_t s = 0; s <= 6; ++s) expected.push_back(bits(s, s, 128));
  expected.push_back({7, 192, 192, 192});
  expected.push_back({8, 192, 220, 192});
  expected.push_back({9, 166, 202, 240});
  expected.push_back({246, 255, 251, 240});
  expected.push_back({247, 160, 160, 164});
  expected.push_back(bits(248, 7, 128));
  for (uint32_t s = 249; s <= 255; ++s) expected.push_back(bits(s, s - 248, 255));
  ASSERT_EQ(expected.size(), kWindowsStaticColours.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const StaticColour& a = kWindowsStaticColours[i];
    const StaticColour& e = expected[i];
    EXPECT_TRUE(a.slot == e.slot && a.red == e.red && a.green == e.green && a.blue == e.blue) << "entry " << i;
  }
}

TEST(StaticColours, WrittenIntoTheirSlotsAlone) {
  std::vector<uint8_t> palette(768, 0x5A);
  WriteStaticColours(palette.data());
  for (uint32_t k = 0; k < 256; ++k) {
    const bool fixed = k < 10 || k >= 246;
    if (!fixed) {
      EXPECT_TRUE(palette[3 * k] == 0x5A && palette[3 * k + 1] == 0x5A && palette[3 * k + 2] == 0x5A) << k;
      continue;
    }
    const StaticColour& c = kWindowsStaticColours[k < 10 ? k : k - 236];
    EXPECT_TRUE(palette[3 * k] == c.red && palette[3 * k + 1] == c.green && palette[3 * k + 2] == c.blue) << k;
  }
}

TEST(PaletteSlots, ReservationsOfARange) {
  struct Case {
    uint32_t first, count, mode;
    uint32_t low, high, colours;
  };
  const std::vector<Case> cases = {
      {0, 256, 0, 10, 10, 236},  // ten slots at each end
      {0, 256, 1, 10, 10, 236},
      {0, 256, 7, 10, 10, 236},  // any mode but 1 and 2 reserves as 0 does
      {10, 236, 0, 0, 0, 236},   // clear of the static slots
      {0, 256, 2, 0, 0, 256},    // mode 2 reserves nothing
      {0, 5, 2, 0, 0, 5},
      {8, 10, 0, 2, 0, 8},
      {240, 10, 0, 0, 4, 6},
      {9, 238, 0, 1, 1, 236},
      {5, 250, 1, 5, 9, 236},
      // Ranges inside the static slots are wholly reserved, never beyond their count.
      {0, 5, 0, 5, 0, 0},
      {5, 3, 0, 3, 0, 0},
      {0, 10, 0, 10, 0, 0},
      {250, 6, 0, 0, 6, 0},
      {246, 10, 1, 0, 10, 0},
      {255, 1, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.count) + " mode " + std::to_string(c.mode));
    const PaletteSlots s = ReservePaletteSlots(c.first, c.count, c.mode);
    EXPECT_EQ(s.first, c.first);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.low, c.low);
    EXPECT_EQ(s.high, c.high);
    EXPECT_EQ(s.colours(), c.colours);
    EXPECT_EQ(s.colours_first(), c.first + c.low);
  }
  // A range that does not fit the palette gets no slot.
  EXPECT_EQ(ReservePaletteSlots(200, 100, 0).count, 0u);
  EXPECT_EQ(ReservePaletteSlots(0, 257, 2).count, 0u);
}

// Over every range: the reserved slots are exactly the range's static slots, so the new
// colours' slots lie inside the range and clear of slots 0-9 and 246-255.
TEST(PaletteSlots, ReservedSlotsAreTheRangesStaticSlots) {
  for (uint32_t count = 1; count <= 256; ++count)
    for (uint32_t first = 0; first + count <= 256; ++first) {
      const PaletteSlots s = ReservePaletteSlots(first, count, 0);
      ASSERT_LE(s.low + s.high, count) << first << "/" << count;
      for (uint32_t k = first; k < first + count; ++k) {
        const bool reserved = k < first + s.low || k >= first + count - s.high;
        ASSERT_EQ(reserved, k < 10 || k >= 246) << first << "/" << count << " slot " << k;
      }
      ASSERT_EQ(ReservePaletteSlots(first, count, 2).colours(), count);
    }
}

}  // namespace
