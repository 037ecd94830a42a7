#include "media/input/output_rows.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/input/pixel_fetch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The tables every case draws on: a source palette whose entry k is (k, 255 - k, k ^ 0x55),
// a remap table that reverses the indices, and an output palette whose slots 10 and 11 are
// reds of 6-bit 62 and 63 and slot 20 a blue of 6-bit 63, every other slot far from all three.
struct Tables {
  Bytes source_palette = Bytes(kSourcePaletteBytes), output_palette = Bytes(768);
  uint8_t remap[256];
  std::vector<uint16_t> cache = std::vector<uint16_t>(kColourKeyCount, 0);
  Tables() {
    for (uint32_t k = 0; k < 256; ++k) {
      source_palette[k * 3] = uint8_t(k);
      source_palette[k * 3 + 1] = uint8_t(255 - k);
      source_palette[k * 3 + 2] = uint8_t(k ^ 0x55);
      remap[k] = uint8_t(255 - k);
      output_palette[k * 3] = 0;
      output_palette[k * 3 + 1] = 255;
      output_palette[k * 3 + 2] = 255;
    }
    const auto put = [this](uint32_t k, uint8_t r, uint8_t g, uint8_t b) {
      output_palette[k * 3] = r;
      output_palette[k * 3 + 1] = g;
      output_palette[k * 3 + 2] = b;
    };
    put(10, 248, 0, 0);
    put(11, 252, 0, 0);
    put(20, 0, 0, 252);
  }
  OutputRowTables view() { return {source_palette.data(), remap, cache.data(), output_palette.data(), {0, 256}}; }
};

// Source palette colour k as the bytes of a 32-bit output pixel.
Bytes Colour(uint8_t k) { return {uint8_t(k ^ 0x55), uint8_t(255 - k), k, 0}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(OutputRows, EachConverterWritesItsRowFromExactlyTheRowsBytes) {
  struct Case {
    const char* what;
    OutputRowChoice choice;
    Bytes source;  // exactly the row's bytes, so that a read past them is caught
    uint32_t count;
    Bytes dest;
  };
  const Case cases[] = {
      {"5-5-5 to 32 bits", {true, 16}, {0x00, 0x7C, 0xFF, 0xFF}, 2, {0, 0, 248, 0, 248, 248, 248, 0}},
      {"24 to 32 bits", {true, 24}, {1, 2, 3, 4, 5, 6}, 2, {1, 2, 3, 0, 4, 5, 6, 0}},
      {"32 bits keeping alpha", {true, 32, true}, {1, 2, 3, 4, 5, 6, 7, 8}, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"32 bits without alpha", {true, 32, false}, {1, 2, 3, 4, 5, 6, 7, 8}, 2, {1, 2, 3, 0, 5, 6, 7, 0}},
      {"8 bits through the palette", {true, 8}, {0, 200}, 2, Cat({Colour(0), Colour(200)})},
      {"4 bits through the palette", {true, 4}, {0x21, 0x03}, 3, Cat({Colour(1), Colour(2), Colour(3)})},
      {"8 bits unchanged", {false, 8, false, true}, {5, 250}, 2, {5, 250}},
      {"4 bits unpacked, low nibble first", {false, 4, false, true}, {0x21, 0xF3}, 3, {1, 2, 3}},
      {"8 bits remapped", {false, 8}, {5, 250}, 2, {250, 5}},
      {"4 bits remapped", {false, 4}, {0x21, 0xF3}, 4, {254, 253, 252, 240}},
      // Matched colours: 5-5-5 channels doubled to 6 bits, deeper ones by their top 6 bits.
      {"5-5-5 matched", {false, 16}, {0x00, 0x7C, 0x1F, 0x00}, 2, {10, 20}},
      {"24 bits matched", {false, 24}, {0, 0, 252, 2, 1, 250, 252, 0, 0}, 3, {11, 10, 20}},
      {"32 bits matched", {false, 32}, {0, 0, 248, 200, 255, 3, 3, 0}, 2, {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tables tables;
    const OutputRowTables view = tables.view();
    const OutputRowConverter convert = ChooseOutputRowConverter(c.choice, view);
    ASSERT_NE(convert, nullptr);
    ASSERT_EQ(c.source.size(), PixelRowBytes(c.choice.source_bits, c.count));
    Bytes dest(c.dest.size(), 0xEE);
    convert(dest.data(), c.source.data(), c.count, view);
    EXPECT_EQ(dest, c.dest);
  }
}

TEST(OutputRows, MatchedColoursAreKeptInTheCacheUnderTheirKeys) {
  Tables tables;
  const OutputRowTables view = tables.view();
  const Bytes row555 = {0x00, 0x7C}, row24 = {0, 0, 252};
  uint8_t out;
  ChooseOutputRowConverter({false, 16}, view)(&out, row555.data(), 1, view);
  ChooseOutputRowConverter({false, 24}, view)(&out, row24.data(), 1, view);
  EXPECT_EQ(tables.cache[ColourKey(62, 0, 0)], kColourCacheMatched + 10);
  EXPECT_EQ(tables.cache[ColourKey(63, 0, 0)], kColourCacheMatched + 11);
  // A colour the cache holds is not searched again.
  tables.cache[ColourKey(62, 0, 0)] = kColourCacheMatched + 99;
  ChooseOutputRowConverter({false, 16}, view)(&out, row555.data(), 1, view);
  EXPECT_EQ(out, 99);
  // Matching keeps to the range.
  OutputRowTables narrow = view;
  narrow.range = {11, 5};
  std::fill(tables.cache.begin(), tables.cache.end(), 0);
  ChooseOutputRowConverter({false, 16}, narrow)(&out, row555.data(), 1, narrow);
  EXPECT_EQ(out, 11);
}

TEST(OutputRows, AWholeFrameOfExactSizeConvertsRowByRow) {
  // A 24-bit frame of 3 rows of 5 pixels packed without padding in a block of exactly its
  // bytes: the last row's last pixel ends the block.
  const uint32_t w = 5, h = 3;
  Bytes frame(size_t(w) * 3 * h);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 11);
  Tables tables;
  const OutputRowTables view = tables.view();
  for (bool out32 : {true, false}) {
    const OutputRowConverter convert = ChooseOutputRowConverter({out32, 24}, view);
    const uint32_t step = out32 ? 4 : 1;
    Bytes out(size_t(w) * h * step);
    for (uint32_t y = 0; y < h; ++y) convert(out.data() + y * w * step, frame.data() + y * w * 3, w, view);
    const size_t last = size_t(w) * h - 1;
    if (out32) {
      EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{frame[last * 3], frame[last * 3 + 1], frame[last * 3 + 2], 0}));
    } else {
      const uint32_t key = ColourKeyOfPixel(MakePixel(frame[last * 3 + 2], frame[last * 3 + 1], frame[last * 3], 0));
      EXPECT_EQ(tables.cache[key], kColourCacheMatched + out.back());
    }
  }
}

TEST(OutputRows, NoConverterWithoutItsTablesOrForOtherDepths) {
  Tables tables;
  const OutputRowTables all = tables.view();
  for (uint32_t bits : {0u, 1u, 2u, 12u, 15u, 64u}) {
    EXPECT_EQ(ChooseOutputRowConverter({true, bits}, all), nullptr) << bits;
    EXPECT_EQ(ChooseOutputRowConverter({false, bits}, all), nullptr) << bits;
  }
  OutputRowTables t = all;
  t.source_palette = nullptr;
  EXPECT_EQ(ChooseOutputRowConverter({true, 8}, t), nullptr);
  EXPECT_EQ(ChooseOutputRowConverter({true, 4}, t), nullptr);
  EXPECT_NE(ChooseOutputRowConverter({true, 24}, t), nullptr);
  t = all;
  t.remap = nullptr;
  EXPECT_EQ(ChooseOutputRowConverter({false, 8}, t), nullptr);
  EXPECT_EQ(ChooseOutputRowConverter({false, 4}, t), nullptr);
  EXPECT_NE(ChooseOutputRowConverter({false, 8, false, true}, t), nullptr);
  t = all;
  t.cache = nullptr;
  EXPECT_EQ(ChooseOutputRowConverter({false, 24}, t), nullptr);
  t = all;
  t.output_palette = nullptr;
  EXPECT_EQ(ChooseOutputRowConverter({false, 32}, t), nullptr);
  t = all;
  t.range = {200, 57};
  EXPECT_EQ(ChooseOutputRowConverter({false, 16}, t), nullptr);
  t.range = {0, 0};
  EXPECT_EQ(ChooseOutputRowConverter({false, 16}, t), nullptr);
}

}  // namespace
