#include "media/input/pixel_fetch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A palette whose entry k is (k, 255 - k, k ^ 0x55).
Bytes RampPalette() {
  Bytes p(kSourcePaletteBytes);
  for (uint32_t k = 0; k < 256; ++k) {
    p[k * 3] = uint8_t(k);
    p[k * 3 + 1] = uint8_t(255 - k);
    p[k * 3 + 2] = uint8_t(k ^ 0x55);
  }
  return p;
}
uint32_t RampColour(uint32_t k) { return MakePixel(k, 255 - k, k ^ 0x55, 0); }

// A palette whose byte i is i (mod 256): entry k is (3k, 3k + 1, 3k + 2).
Bytes CountingPalette() {
  Bytes p(kSourcePaletteBytes);
  for (uint32_t i = 0; i < kSourcePaletteBytes; ++i) p[i] = uint8_t(i);
  return p;
}

// Pixels worked out by hand for each source depth, read through the depth's fetcher. Each row
// ends with the pixel read, so that a read past it shows under AddressSanitizer.
TEST(PixelFetchers, ReadEachDepthAsAWorkPixel) {
  const Bytes ramp = RampPalette(), counting = CountingPalette();
  struct Case {
    const char* what;
    uint32_t bits;
    bool premultiply;
    const Bytes* palette;
    Bytes row;
    uint32_t index;
    uint32_t pixel;
  };
  const Case cases[] = {
      {"4: the low nibble first", 4, false, &ramp, {0x2A, 0x0F}, 0, RampColour(0xA)},
      {"4: the high nibble second", 4, false, &ramp, {0x2A, 0x0F}, 1, RampColour(0x2)},
      {"4: the next byte's low nibble", 4, false, &ramp, {0x2A, 0x0F}, 2, RampColour(0xF)},
      {"8: entry 200", 8, false, &ramp, {7, 200}, 1, RampColour(200)},
      {"palette: entry 5 is red 15, green 16, blue 17", 8, false, &counting, {0, 5}, 1, 0x000F1011},
      {"palette: entry 255", 8, false, &counting, {255}, 0, 0x00FDFEFF},
      // 5-5-5, red in bits 10-14; the top bit is no channel.
      {"5-5-5: red alone", 16, false, &ramp, {0x00, 0x7C}, 0, MakePixel(248, 0, 0, 0)},
      {"5-5-5: green alone", 16, false, &counting, {0xE0, 0x03}, 0, 0x0000F800},
      {"5-5-5: blue and the top bit", 16, false, &ramp, {0x1F, 0x80}, 0, MakePixel(0, 0, 248, 0)},
      {"5-5-5: 1, 1, 1 at the second pixel", 16, false, &ramp, {0, 0, 0x21, 0x84}, 1, MakePixel(8, 8, 8, 0)},
      {"5-5-5: 31, 0, 16 shifted left by 3", 16, false, &counting, {0, 0, 0x10, 0x7C}, 1, 0x00F80080},
      {"5-5-5: the top bit is not alpha", 16, false, &counting, {0xFF, 0xFF}, 0, 0x00F8F8F8},
      {"24: blue, green, red", 24, false, &counting, {9, 9, 9, 0x11, 0x22, 0x33}, 1, 0x00332211},
      {"24: the second pixel", 24, false, &ramp, {1, 2, 3, 10, 20, 30}, 1, MakePixel(30, 20, 10, 0)},
      {"32: as stored", 32, false, &counting, {0x11, 0x22, 0x33, 0x44}, 0, 0x44332211},
      {"32: the second pixel", 32, false, &ramp, {1, 2, 3, 4, 10, 20, 30, 40}, 1, MakePixel(30, 20, 10, 40)},
      // Premultiplied: channel x alpha / 255, truncating; alpha kept.
      {"32 premultiplied: truncating", 32, true, &ramp, {100, 200, 255, 128}, 0, MakePixel(128, 100, 50, 128)},
      {"32 premultiplied: 200, 100, 50 at alpha 128", 32, true, &counting, {200, 100, 50, 128}, 0, 0x80193264},
      {"32 premultiplied: alpha 0 clears it", 32, true, &counting, {255, 255, 255, 0}, 0, 0},
      {"32 premultiplied: alpha 255 keeps it", 32, true, &ramp, {9, 99, 254, 255}, 0, MakePixel(254, 99, 9, 255)},
      {"32 premultiplied: alpha 255 keeps the colour", 32, true, &counting, {1, 2, 254, 255}, 0, 0xFFFE0201},
      // Only 32-bit pixels carry alpha to premultiply by.
      {"24 asked to premultiply", 24, true, &ramp, {1, 2, 3}, 0, MakePixel(3, 2, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " (" << c.bits << " bits, pixel " << c.index
                                    << (c.premultiply ? ", premultiplied)" : ")"));
    const PixelFetcher fetch = MakePixelFetcher(c.bits, c.palette->data(), c.premultiply);
    ASSERT_TRUE(fetch);
    // From a row that is exactly as long as it needs to be, so that a read past it shows.
    const Bytes row(c.row);
    EXPECT_EQ(fetch(row.data(), c.index), c.pixel);
  }
}

TEST(PixelFetchers, EachDepthHasOneRoutineThatReadsThroughTheGivenPalette) {
  const Bytes palette = RampPalette();
  struct Case {
    uint32_t bits;
    bool premultiply;
    PixelFetchRoutine routine;
  };
  const Case cases[] = {
      {4, false, FetchPixel4},
      {8, false, FetchPixel8},
      {16, false, FetchPixel16},
      {16, true, FetchPixel16},
      {24, false, FetchPixel24},
      {32, false, FetchPixel32},
      {32, true, FetchPixel32Premultiplied},
  };
  for (const Case& c : cases) {
    const PixelFetcher fetch = MakePixelFetcher(c.bits, palette.data(), c.premultiply);
    EXPECT_EQ(fetch.routine, c.routine) << c.bits << (c.premultiply ? " premultiplied" : "");
    if (c.bits <= 8) {
      EXPECT_EQ(fetch.palette, palette.data()) << c.bits;
    }
  }
}

TEST(PixelFetchers, UnknownDepthsAndPaletteDepthsWithoutPaletteHaveNone) {
  const Bytes palette = RampPalette();
  for (uint32_t bits : {0u, 1u, 2u, 12u, 15u, 48u}) EXPECT_FALSE(MakePixelFetcher(bits, palette.data())) << bits;
  EXPECT_FALSE(MakePixelFetcher(8, nullptr));
  EXPECT_FALSE(MakePixelFetcher(4, nullptr));
  EXPECT_TRUE(MakePixelFetcher(24, nullptr));
  EXPECT_EQ(MakePixelFetcher(32, nullptr, true).routine, FetchPixel32Premultiplied);
  EXPECT_EQ(MakePixelFetcher(32, nullptr, false).routine, FetchPixel32);
}

TEST(PixelFetchers, LastPixelOfARowEndingAtItsBufferIsReadAlone) {
  // Each depth's row of 5 pixels in a heap block of exactly its bytes: the row's last pixel
  // sits at the block's end, where any read past the row is caught by the address checker.
  const Bytes palette = RampPalette();
  for (uint32_t bits : {4u, 8u, 16u, 24u, 32u}) {
    SCOPED_TRACE(bits);
    const uint32_t width = 5;
    std::vector<uint8_t> row(PixelRowBytes(bits, width));
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(0x31 * (i + 1));
    const PixelFrame frame{row.data(), 0, width, 1, bits, palette.data()};
    ASSERT_TRUE(PixelFrameValid(frame));
    std::vector<uint32_t> out(width);
    FetchPixelRow(frame, 0, out.data());
    const PixelFetcher fetch = MakePixelFetcher(bits, palette.data());
    for (uint32_t i = 0; i < width; ++i) EXPECT_EQ(out[i], fetch(row.data(), i)) << i;
  }
}

TEST(PixelFrames, RowsGoDownByThePitchFromTheTopRowEitherWay) {
  // Three rows of two 24-bit pixels with 2 bytes of padding, stored bottom row first.
  Bytes bytes(3 * 8, 0xEE);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t b = 0; b < 6; ++b) bytes[(2 - y) * 8 + b] = uint8_t(y * 16 + b);
  const PixelFrame up{bytes.data() + 16, -8, 2, 3, 24, nullptr};
  const PixelFrame down{bytes.data(), 8, 2, 3, 24, nullptr};
  ASSERT_TRUE(PixelFrameValid(up));
  ASSERT_TRUE(PixelFrameValid(down));
  uint32_t row[2];
  for (uint32_t y = 0; y < 3; ++y) {
    FetchPixelRow(up, y, row);
    EXPECT_EQ(row[1], MakePixel(y * 16 + 5, y * 16 + 4, y * 16 + 3, 0)) << y;
    FetchPixelRow(down, y, row);
    EXPECT_EQ(row[0], MakePixel((2 - y) * 16 + 2, (2 - y) * 16 + 1, (2 - y) * 16, 0)) << y;
  }
  const ByteExtent e = PixelFrameExtent(up);
  EXPECT_EQ(e.low, bytes.data());
  EXPECT_EQ(e.bytes, 22u);
  EXPECT_EQ(PixelFrameExtent(down).low, bytes.data());
}

TEST(PixelFrames, FramesThatCannotBeReadAreRefused) {
  const Bytes palette = RampPalette();
  uint8_t bytes[64] = {};
  struct Case {
    const char* what;
    PixelFrame frame;
    bool valid;
  };
  const Case cases[] = {
      {"a plain frame", {bytes, 16, 4, 4, 32, nullptr}, true},
      {"one row needs no pitch", {bytes, 0, 4, 1, 32, nullptr}, true},
      {"rows just apart", {bytes, 3, 6, 2, 4, palette.data()}, true},
      {"no pixels", {nullptr, 16, 4, 4, 32, nullptr}, false},
      {"no width", {bytes, 16, 0, 4, 32, nullptr}, false},
      {"no height", {bytes, 16, 4, 0, 32, nullptr}, false},
      {"1 bit", {bytes, 16, 4, 4, 1, palette.data()}, false},
      {"2 bits", {bytes, 16, 4, 4, 2, palette.data()}, false},
      {"12 bits", {bytes, 16, 4, 4, 12, nullptr}, false},
      {"8 bits without palette", {bytes, 16, 4, 4, 8, nullptr}, false},
      {"4 bits without palette", {bytes, 16, 4, 4, 4, nullptr}, false},
      {"rows overlap", {bytes, 15, 4, 2, 32, nullptr}, false},
      {"rows overlap going up", {bytes + 48, -11, 4, 2, 24, nullptr}, false},
      {"rows overlap at 4 bits", {bytes, 2, 5, 2, 4, palette.data()}, false},
      {"rows past any address", {bytes, PTRDIFF_MAX / 2, 4, 4, 32, nullptr}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PixelFrameValid(c.frame), c.valid) << c.what;
}

TEST(PixelFrames, AStageDestinationMustHoldTheFrameApartFromIt) {
  std::vector<uint8_t> buffer(4096);
  auto* words = reinterpret_cast<uint32_t*>(buffer.data());
  // A 4 x 4 32-bit frame in bytes 1024..1087 of the buffer.
  const PixelFrame frame{buffer.data() + 1024, 16, 4, 4, 32, nullptr};
  EXPECT_TRUE(PixelStageFits(frame, words, 16));
  EXPECT_FALSE(PixelStageFits(frame, words, 15));
  EXPECT_FALSE(PixelStageFits(frame, nullptr, 16));
  EXPECT_TRUE(PixelStageFits(frame, words + 240, 16));   // ends where the frame begins
  EXPECT_FALSE(PixelStageFits(frame, words + 241, 16));  // its last pixel would overwrite the frame's first
  EXPECT_TRUE(PixelStageFits(frame, words + 272, 16));   // begins where the frame ends
  EXPECT_FALSE(PixelStageFits(frame, words + 271, 16));
  EXPECT_FALSE(PixelStageFits(frame, words + 256, 16));  // the frame itself
  // The same frame stored bottom-up, its top row last in memory.
  const PixelFrame up{buffer.data() + 1024 + 48, -16, 4, 4, 32, nullptr};
  EXPECT_FALSE(PixelStageFits(up, words + 256, 16));
  EXPECT_TRUE(PixelStageFits(up, words + 240, 16));
}

}  // namespace
