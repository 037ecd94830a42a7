#include "media/input/colour_match.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/input/pixel_fetch.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rgb {
  uint8_t r, g, b;
};
void Put(Bytes& palette, uint32_t slot, Rgb c) {
  palette[slot * 3] = c.r;
  palette[slot * 3 + 1] = c.g;
  palette[slot * 3 + 2] = c.b;
}
Bytes Filled(Rgb c) {
  Bytes p(768);
  for (uint32_t k = 0; k < 256; ++k) Put(p, k, c);
  return p;
}

TEST(SquaredDifferences, HoldTheSquareOfEachDifferenceOfSixBitValues) {
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 64; ++y)
      ASSERT_EQ(kSquaredDifferences[size_t(x * 64 + y)], (x - y) * (x - y)) << x << ", " << y;
  static_assert(kSquaredDifferences[63 * 64] == 3969 && kSquaredDifferences[63] == 3969);
  EXPECT_EQ(SquaredDifference(10, 13), 9u);
}

TEST(ColourKeys, TakeEachChannelsTopSixBits) {
  EXPECT_EQ(ColourKeyOfPixel(MakePixel(255, 128, 3, 0)), ColourKey(63, 32, 0));
  EXPECT_EQ(ColourKeyOfPixel(0xFF000000u), 0u);  // alpha is no part of the colour
  EXPECT_EQ(ColourKeyOfPixel(0x00FFFFFFu), kColourKeyCount - 1);
  // 5-5-5 words: each 5-bit channel doubled.
  EXPECT_EQ(ColourKeyOf555(0x7FFF), ColourKey(62, 62, 62));
  EXPECT_EQ(ColourKeyOf555(0x8000), 0u);
  EXPECT_EQ(ColourKeyOf555((1u << 10) | (2u << 5) | 3u), ColourKey(2, 4, 6));
  EXPECT_EQ(ColourKey(1, 0, 0), 1u << 12);
  EXPECT_EQ(ColourKey(0, 1, 0), 1u << 6);
  EXPECT_EQ(ColourKeyRed(ColourKey(61, 2, 33)), 61u);
  EXPECT_EQ(ColourKeyGreen(ColourKey(61, 2, 33)), 2u);
  EXPECT_EQ(ColourKeyBlue(ColourKey(61, 2, 33)), 33u);
}

TEST(ColourRemap, ScoresColourFirstAndTiesByNearnessThenCandidateOrder) {
  const Rgb far{255, 0, 255}, x{10, 20, 30}, near_x{10, 20, 31};
  struct Case {
    const char* what;
    PaletteRange range;
    std::vector<std::pair<uint32_t, Rgb>> slots;  // output slots that differ from `far`
    uint32_t j;                                   // the source index, of colour x
    uint32_t expected;
  };
  const Case cases[] = {
      {"an exact colour wins", {2, 4}, {{3, near_x}, {5, x}}, 4, 5},
      {"equal scores: the first candidate from j upwards", {2, 4}, {{3, x}, {5, x}}, 4, 5},
      {"the nearer slot wins past the wrap", {2, 4}, {{2, x}, {4, x}}, 5, 4},
      {"the search wraps to the range's first slot", {2, 4}, {{2, x}}, 5, 2},
      {"above the range the search starts at its first slot", {2, 4}, {{2, x}, {5, x}}, 200, 5},
      {"above the range: nearness", {2, 4}, {{3, x}, {4, x}}, 200, 4},
      {"colour outweighs nearness", {2, 4}, {{2, x}, {5, near_x}}, 200, 2},
      {"a slot one step away in colour loses to any nearness", {0, 256}, {{0, x}, {254, near_x}}, 255, 0},
      {"the whole palette wraps", {0, 256}, {{0, x}, {254, x}}, 255, 254},
      // Below the range the candidates start at j itself and never reach the range's upper
      // slots: there the slots outside the range hold the source's own colours.
      {"below the range from j", {2, 4}, {{0, x}, {5, x}}, 0, 0},
      {"below the range: count slots from j", {2, 4}, {{2, near_x}, {5, x}}, 0, 2},
      {"a range of one slot", {77, 1}, {}, 100, 77},
      {"below a range of one slot", {77, 1}, {}, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out = Filled(far);
    for (auto [slot, colour] : c.slots) Put(out, slot, colour);
    Bytes source = Filled({0, 255, 0});
    Put(source, c.j, x);
    uint8_t remap[256];
    ASSERT_TRUE(ColourRemapFill(remap, source.data(), out.data(), c.range));
    EXPECT_EQ(remap[c.j], c.expected);
  }
}

TEST(ColourRemap, RefusesRangesOutsideThePalette) {
  const Bytes p = Filled({1, 2, 3});
  uint8_t remap[256];
  std::memset(remap, 0xAB, sizeof remap);
  for (PaletteRange r : {PaletteRange{0, 0}, PaletteRange{0, 257}, PaletteRange{200, 57}, PaletteRange{256, 1}})
    EXPECT_FALSE(ColourRemapFill(remap, p.data(), p.data(), r)) << r.first << ", " << r.count;
  for (uint8_t v : remap) EXPECT_EQ(v, 0xAB);
  EXPECT_TRUE(ColourRemapFill(remap, p.data(), p.data(), {255, 1}));
}

// The first slot of the range nearest to `key` in 6-bit squared distance.
uint32_t NearestSlot(const Bytes& palette, PaletteRange r, uint32_t key) {
  const int red6 = int(key >> 12), green6 = int(key >> 6 & 63), blue6 = int(key & 63);
  uint32_t best = 0;
  int best_d = 1 << 30;
  for (uint32_t e = r.first; e < r.first + r.count; ++e) {
    const int dr = red6 - (palette[e * 3] >> 2), dg = green6 - (palette[e * 3 + 1] >> 2),
              db = blue6 - (palette[e * 3 + 2] >> 2);
    const int d = dr * dr + dg * dg + db * db;
    if (d < best_d) best_d = d, best = e;
  }
  return best;
}

TEST(ColourCache, MatchesTheFirstNearestSlotOfTheRangeAndKeepsIt) {
  std::mt19937 rng(3);
  const PaletteRange ranges[] = {{0, 256}, {0, 1}, {255, 1}, {10, 236}, {100, 7}, {37, 50}, {250, 6}};
  for (bool coarse : {false, true}) {
    // A coarse palette repeats colours, so that equal distances are common.
    Bytes palette(768);
    for (uint8_t& v : palette) v = coarse ? uint8_t((rng() % 4) * 85) : uint8_t(rng());
    for (PaletteRange r : ranges) {
      SCOPED_TRACE(testing::Message() << (coarse ? "coarse" : "random") << " palette, range " << r.first << " + "
                                      << r.count);
      std::vector<uint16_t> cache(kColourKeyCount, 0);
      std::vector<uint32_t> keys;
      for (int n = 0; n < 4000; ++n) keys.push_back(uint32_t(rng()) & (kColourKeyCount - 1));
      for (uint32_t g = 0; g < 64; ++g) keys.push_back(ColourKey(g, g, g));
      for (uint32_t key : keys) {
        const uint32_t expected = NearestSlot(palette, r, key);
        ASSERT_EQ(ColourCacheLookup(cache.data(), key, palette.data(), r), expected) << key;
        ASSERT_EQ(cache[key], kColourCacheMatched + expected);
      }
      // A second lookup answers from the cache, whatever the palette holds now.
      Bytes other = Filled({0, 0, 0});
      for (uint32_t key : keys) ASSERT_EQ(ColourCacheLookup(cache.data(), key, other.data(), r), cache[key] & 0xFF);
    }
  }
}

TEST(ColourCache, ClampsARangeOutsideThePalette) {
  Bytes palette = Filled({0, 0, 0});
  Put(palette, 255, {255, 255, 255});
  std::vector<uint16_t> cache(kColourKeyCount, 0);
  // Count 0 is the whole palette; a range running past slot 255 moves down to end there.
  EXPECT_EQ(ColourCacheLookup(cache.data(), kColourKeyCount - 1, palette.data(), {0, 0}), 255);
  EXPECT_EQ(ColourCacheLookup(cache.data(), ColourKey(62, 63, 63), palette.data(), {250, 10}), 255);
  EXPECT_EQ(ClampPaletteRange({250, 10}).first, 246u);
  EXPECT_EQ(ClampPaletteRange({5, 300}).count, 256u);
  EXPECT_EQ(ClampPaletteRange({5, 300}).first, 0u);
  EXPECT_EQ(ClampPaletteRange({9, 20}).first, 9u);
}

TEST(ColourMatchTables, MakingOneTableFreesTheOther) {
  Bytes source = Filled({1, 2, 3}), out = Filled({1, 2, 3});
  ColourMatchTables t;
  ASSERT_TRUE(ColourMatchPrepare(t, 24, false, source.data(), out.data(), {0, 256}));
  ASSERT_NE(t.cache, nullptr);
  EXPECT_EQ(t.remap, nullptr);
  for (uint32_t k = 0; k < kColourKeyCount; ++k) ASSERT_EQ(t.cache[k], 0) << k;
  t.cache[5] = 300;
  // The same palette keeps what the cache matched; a changed one clears it.
  ASSERT_TRUE(ColourMatchPrepare(t, 32, false, source.data(), out.data(), {0, 256}));
  EXPECT_EQ(t.cache[5], 300);
  ASSERT_TRUE(ColourCacheMake(t));
  EXPECT_EQ(t.cache[5], 300);
  ASSERT_TRUE(ColourMatchPrepare(t, 16, true, source.data(), out.data(), {0, 256}));
  EXPECT_EQ(t.cache[5], 0);
  t.cache[5] = 300;
  ColourCacheClear(t);
  EXPECT_EQ(t.cache[5], 0);

  // A palette frame builds the remap table and frees the cache.
  ASSERT_TRUE(ColourMatchPrepare(t, 8, false, source.data(), out.data(), {0, 256}));
  ASSERT_NE(t.remap, nullptr);
  EXPECT_EQ(t.cache, nullptr);
  EXPECT_EQ(t.remap[9], 9);  // every colour alike: each index keeps its own slot
  // Rebuilt only when the palette changed.
  Put(out, 40, {200, 200, 200});
  Put(source, 40, {200, 200, 200});
  Put(source, 200, {200, 200, 200});
  for (uint32_t k = 0; k < 256; ++k)
    if (k != 40) Put(out, k, {9, 9, 9});
  ASSERT_TRUE(ColourMatchPrepare(t, 4, false, source.data(), out.data(), {0, 256}));
  EXPECT_EQ(t.remap[200], 200);
  ASSERT_TRUE(ColourMatchPrepare(t, 4, true, source.data(), out.data(), {0, 256}));
  EXPECT_EQ(t.remap[200], 40);
  EXPECT_EQ(t.remap[100], 100);  // (1, 2, 3) is as near to every (9, 9, 9): its own slot is nearest
  // Above slots 30 to 49 the nearest of them is the last.
  ASSERT_TRUE(ColourRemapBuild(t, source.data(), out.data(), {30, 20}));
  EXPECT_EQ(t.remap[100], 49);
  EXPECT_EQ(t.remap[200], 40);

  // An invalid range changes neither table.
  uint8_t* remap = t.remap;
  EXPECT_FALSE(ColourMatchPrepare(t, 24, true, source.data(), out.data(), {0, 0}));
  EXPECT_FALSE(ColourRemapBuild(t, source.data(), out.data(), {255, 2}));
  EXPECT_EQ(t.remap, remap);
  EXPECT_EQ(t.cache, nullptr);

  ASSERT_TRUE(ColourCacheMake(t));
  EXPECT_EQ(t.remap, nullptr);
  ColourMatchFree(t);
  EXPECT_EQ(t.remap, nullptr);
  EXPECT_EQ(t.cache, nullptr);
  ColourMatchFree(t);
}

TEST(ColourTables, ImportSwapsToRedGreenBlueAndTellsOfAChange) {
  Bytes palette(kSourcePaletteBytes, 0);
  const uint8_t entries[] = {3, 2, 1, 99, 30, 20, 10, 0};
  EXPECT_TRUE(ColourTableImport(palette.data(), entries, 2));
  EXPECT_EQ(Bytes(palette.begin(), palette.begin() + 7), (Bytes{1, 2, 3, 10, 20, 30, 0}));
  EXPECT_FALSE(ColourTableImport(palette.data(), entries, 2));
  const uint8_t reserved_only[] = {3, 2, 1, 0};
  EXPECT_FALSE(ColourTableImport(palette.data(), reserved_only, 1));
  const uint8_t last_changed[] = {3, 2, 1, 0, 30, 20, 11, 0};
  EXPECT_TRUE(ColourTableImport(palette.data(), last_changed, 2));
  EXPECT_EQ(palette[3], 11);
  // More than 256 entries: the palette takes 256 and nothing past its end is written.
  Bytes many(300 * 4, 7);
  EXPECT_TRUE(ColourTableImport(palette.data(), many.data(), 300));
  EXPECT_EQ(palette, Bytes(768, 7));
  EXPECT_FALSE(ColourTableImport(palette.data(), many.data(), 0));
}

}  // namespace
