#include "media/input/colour_histogram.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// A window of colours stored at a depth, in a buffer exactly as large as its rows need (so
// that a read past the last pixel shows under the address checker), rows `pad` bytes longer
// than their pixels, bottom-up when asked.
struct StoredFrame {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
  PaletteFrameView view;
};

StoredFrame Store(uint32_t bits, uint32_t width, const std::vector<Rgb>& pixels, uint32_t pad, bool bottom_up,
                  uint32_t canvas_width, uint32_t canvas_height) {
  StoredFrame f;
  const uint32_t height = uint32_t(pixels.size() / width);
  const size_t row_bytes = (size_t(width) * bits + 7) / 8, pitch = row_bytes + pad;
  f.bytes.assign(pitch * (height - 1) + row_bytes, 0xEE);
  std::map<uint32_t, uint8_t> index;  // palette depths: colours numbered as they come
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const Rgb c = pixels[size_t(y) * width + x];
      uint8_t* row = f.bytes.data() + (bottom_up ? height - 1 - y : y) * pitch;
      switch (bits) {
        case 4:
        case 8: {
          const uint32_t rgb = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
          auto [it, added] = index.emplace(rgb, uint8_t(index.size()));
          if (added)
            f.palette[3 * it->second] = c.r, f.palette[3 * it->second + 1] = c.g, f.palette[3 * it->second + 2] = c.b;
          if (bits == 8) {
            row[x] = it->second;
          } else {
            uint8_t& b = row[x / 2];
            b = uint8_t(x % 2 ? (b & 0x0F) | (it->second << 4) : (b & 0xF0) | it->second);
          }
          break;
        }
        case 16: {
          // Bit 15 set on every other pixel: it must not count.
          const uint32_t w = uint32_t(c.r >> 3) << 10 | uint32_t(c.g >> 3) << 5 | uint32_t(c.b >> 3) | (x % 2) << 15;
          row[2 * x] = uint8_t(w), row[2 * x + 1] = uint8_t(w >> 8);
          break;
        }
        case 24: row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r; break;
        case 32: row[4 * x] = c.b, row[4 * x + 1] = c.g, row[4 * x + 2] = c.r, row[4 * x + 3] = uint8_t(x * 37); break;
      }
    }
  PixelFrame& w = f.view.window;
  w.top = f.bytes.data() + (bottom_up ? (height - 1) * pitch : 0);
  w.pitch = bottom_up ? -ptrdiff_t(pitch) : ptrdiff_t(pitch);
  w.width = width, w.height = height, w.bits = bits, w.palette = f.palette.data();
  f.view.canvas_width = canvas_width, f.view.canvas_height = canvas_height;
  return f;
}

std::map<uint32_t, uint32_t> Nonzero(const ColourHistogram& h) {
  std::map<uint32_t, uint32_t> m;
  for (uint32_t k = 0; k < ColourHistogram::kEntries; ++k)
    if (h.counts[k]) m[k] = h.counts[k];
  return m;
}

// Channels that are multiples of 8 survive every depth, so one picture gives the same counts
// at each; its five colours fit a 4-bit palette.
const std::vector<Rgb> kPicture = {
    {8, 16, 248},  {8, 16, 248},  {200, 0, 96}, {248, 248, 0}, {0, 0, 0},    {40, 80, 120}, {8, 16, 248},  {200, 0, 96},
    {40, 80, 120}, {40, 80, 120}, {200, 0, 96}, {0, 0, 0},     {8, 16, 248}, {8, 16, 248},  {40, 80, 120},
};

TEST(ColourHistogram, CountsTheWindowAtEveryDepthAndTheCanvasAsBlack) {
  // Window 5 x 3 on a 7 x 4 canvas: 13 pixels of black around it.
  std::map<uint32_t, uint32_t> expected;
  for (const Rgb& c : kPicture) ++expected[ColourKey(c.r >> 2, c.g >> 2, c.b >> 2)];
  expected[0] += 7 * 4 - 5 * 3;
  for (uint32_t bits : {4u, 8u, 16u, 24u, 32u})
    for (uint32_t pad : {0u, 3u})
      for (bool bottom_up : {false, true}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, pad " + std::to_string(pad) + (bottom_up ? ", bottom-up" : ""));
        const StoredFrame f = Store(bits, 5, kPicture, pad, bottom_up, 7, 4);
        ColourHistogram h;
        ASSERT_TRUE(h.MakeCleared());
        ASSERT_TRUE(CountFrameColours(h, f.view));
        EXPECT_EQ(Nonzero(h), expected);
        EXPECT_EQ(h.counted, 28u);
      }
}

// Each depth's own key rule on colours that are not multiples of 8.
TEST(ColourHistogram, EachDepthTakesItsChannelsRule) {
  struct Case {
    uint32_t bits;
    std::vector<uint8_t> row;  // one pixel
    uint32_t key;
  };
  std::vector<uint8_t> palette(768, 0);
  palette[3 * 7] = 0xFF, palette[3 * 7 + 1] = 0x07, palette[3 * 7 + 2] = 0x84;
  const std::vector<Case> cases = {
      // Through the palette, by the top 6 bits of each channel.
      {8, {7}, ColourKey(63, 1, 33)},
      {4, {0x07}, ColourKey(63, 1, 33)},
      // 5-5-5: red 31, green 1, blue 16, each doubled; bit 15 ignored.
      {16, {0x30, 0xFC}, ColourKey(62, 2, 32)},
      // Blue, green, red bytes (and alpha) by their top 6 bits.
      {24, {0x84, 0x07, 0xFF}, ColourKey(63, 1, 33)},
      {32, {0x84, 0x07, 0xFF, 0x5A}, ColourKey(63, 1, 33)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    PaletteFrameView v;
    v.window = {c.row.data(), ptrdiff_t(c.row.size()), 1, 1, c.bits, palette.data()};
    v.canvas_width = 1, v.canvas_height = 1;
    ColourHistogram h;
    ASSERT_TRUE(h.MakeCleared());
    ASSERT_TRUE(CountFrameColours(h, v));
    EXPECT_EQ(Nonzero(h), (std::map<uint32_t, uint32_t>{{c.key, 1}}));
  }
}

TEST(ColourHistogram, ViewsThatCannotBeCountedCountNothing) {
  const StoredFrame good = Store(24, 5, kPicture, 0, false, 5, 3);
  struct Case {
    const char* what;
    void (*change)(PaletteFrameView&);
  };
  const std::vector<Case> cases = {
      {"depth 1", [](PaletteFrameView& v) { v.window.bits = 1; }},
      {"depth 15", [](PaletteFrameView& v) { v.window.bits = 15; }},
      {"8 bits without a palette", [](PaletteFrameView& v) { v.window.bits = 8, v.window.palette = nullptr; }},
      {"window wider than the canvas", [](PaletteFrameView& v) { v.canvas_width = 4; }},
      {"window taller than the canvas", [](PaletteFrameView& v) { v.canvas_height = 2; }},
      {"rows overlapping", [](PaletteFrameView& v) { v.window.pitch = 14; }},
      {"rows overlapping upwards", [](PaletteFrameView& v) { v.window.pitch = -14; }},
      {"no rows", [](PaletteFrameView& v) { v.window.top = nullptr; }},
      {"last row beyond any address", [](PaletteFrameView& v) { v.window.pitch = PTRDIFF_MAX / 2 + 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaletteFrameView v = good.view;
    c.change(v);
    EXPECT_FALSE(PaletteFrameViewValid(v));
    ColourHistogram h;
    ASSERT_TRUE(h.MakeCleared());
    EXPECT_FALSE(CountFrameColours(h, v));
    EXPECT_TRUE(Nonzero(h).empty());
    EXPECT_EQ(h.counted, 0u);
  }
  // A histogram without its block counts nothing either.
  ColourHistogram none;
  EXPECT_FALSE(CountFrameColours(none, good.view));
}

TEST(ColourHistogram, AnEmptyWindowLeavesAnAllBlackCanvas) {
  PaletteFrameView v;
  v.window.bits = 32, v.canvas_width = 6, v.canvas_height = 2;
  ColourHistogram h;
  ASSERT_TRUE(h.MakeCleared());
  ASSERT_TRUE(CountFrameColours(h, v));
  EXPECT_EQ(Nonzero(h), (std::map<uint32_t, uint32_t>{{0, 12}}));
}

// 32-bit counters stop at their top rather than wrap round to a small count, for pixels of
// the window and for the canvas's black alike.
TEST(ColourHistogram, CountersStopAtTheTop) {
  const uint32_t white = ColourKey(63, 63, 63);
  std::vector<uint8_t> row(4 * 3, 0xFF);
  PaletteFrameView v;
  v.window = {row.data(), 12, 3, 1, 32, nullptr};
  v.canvas_width = 3, v.canvas_height = 1;
  ColourHistogram h;
  ASSERT_TRUE(h.MakeCleared());
  h.counts[white] = UINT32_MAX - 1;
  h.counted = UINT32_MAX - 1;
  ASSERT_TRUE(CountFrameColours(h, v));
  EXPECT_EQ(h.counts[white], UINT32_MAX);

  // A 65536 x 65536 canvas around a 3 x 1 window, twice: 2 x (2^32 - 3) pixels of black.
  v.canvas_width = v.canvas_height = 65536;
  ASSERT_TRUE(h.MakeCleared());
  ASSERT_TRUE(CountFrameColours(h, v));
  EXPECT_EQ(h.counts[0], UINT32_MAX - 2);
  EXPECT_EQ(h.counts[white], 3u);
  ASSERT_TRUE(CountFrameColours(h, v));
  EXPECT_EQ(h.counts[0], UINT32_MAX);
  EXPECT_EQ(h.counts[white], 6u);
}

TEST(PaletteUsage, CountsEveryIndexOfTheCanvas) {
  // 3 x 2 indices in rows of 5 bytes; the two padding bytes of each row hold index 9.
  const std::vector<uint8_t> rows = {1, 2, 2, 9, 9, 0, 0, 2, 9, 9};
  struct Case {
    const char* what;
    ScreenFrame screen;
    std::map<uint32_t, uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"rows by their pitch", {rows.data(), 3, 2, 5}, {{0, 2}, {1, 1}, {2, 3}}},
      {"pitch equal to the width", {rows.data(), 5, 2, 5}, {{0, 2}, {1, 1}, {2, 3}, {9, 4}}},
      {"no pitch: width x height indices from the start", {rows.data(), 3, 2, 0}, {{1, 1}, {2, 2}, {9, 2}, {0, 1}}},
      {"a negative pitch is no pitch", {rows.data(), 3, 2, -5}, {{1, 1}, {2, 2}, {9, 2}, {0, 1}}},
      {"no frame on screen", {nullptr, 3, 2, 5}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PaletteUsage u = CountPaletteUsage(c.screen);
    std::map<uint32_t, uint64_t> got;
    for (uint32_t i = 0; i < 256; ++i)
      if (u[i]) got[i] = u[i];
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
