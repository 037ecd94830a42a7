#include "media/input/pixel_fetch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct FetchCase {
  const char* what;
  PixelFetchRoutine fetch;
  std::vector<uint8_t> row;
  uint32_t index;
  uint32_t want;
};

// Pixels worked out by hand for each source depth; each row ends with the pixel read, so
// that a read past it shows under AddressSanitizer.
TEST(PixelFetch, EachDepthWidensItsPixel) {
  static uint8_t palette[768];
  for (int i = 0; i < 768; ++i) palette[i] = uint8_t(i);
  const std::vector<FetchCase> cases = {
      {"5-5-5: 31, 0, 16 shifted left by 3", FetchPixel555, {0, 0, 0x10, 0x7C}, 1, 0x00F80080},
      {"5-5-5: the top bit is not alpha", FetchPixel555, {0xFF, 0xFF}, 0, 0x00F8F8F8},
      {"5-5-5: green alone", FetchPixel555, {0xE0, 0x03}, 0, 0x0000F800},
      {"24: blue, green, red", FetchPixel24, {9, 9, 9, 0x11, 0x22, 0x33}, 1, 0x00332211},
      {"32: as stored", FetchPixel32, {0x11, 0x22, 0x33, 0x44}, 0, 0x44332211},
      {"32 premultiplied: 200, 100, 50 at alpha 128", FetchPixel32Premultiplied, {200, 100, 50, 128}, 0, 0x80193264},
      {"32 premultiplied: alpha 255 keeps the colour", FetchPixel32Premultiplied, {1, 2, 254, 255}, 0, 0xFFFE0201},
      {"32 premultiplied: alpha 0 clears it", FetchPixel32Premultiplied, {255, 255, 255, 0}, 0, 0},
      {"palette: entry 5 is red 15, green 16, blue 17", FetchPixelPalette, {0, 5}, 1, 0x000F1011},
      {"palette: entry 255", FetchPixelPalette, {255}, 0, 0x00FDFEFF},
  };
  for (const FetchCase& c : cases) {
    const std::vector<uint8_t> row = c.row;  // exactly as long as the pixels it holds
    EXPECT_EQ(c.fetch(row.data(), c.index, palette), c.want) << c.what;
  }
}

}  // namespace
