// Colour matching onto the output palette: the squared-difference table, the colour remap
// table of palette sources, the 18-bit colour cache of true-colour sources, and the import of
// 4-byte colour tables into the source palette.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// --- Squared differences -----------------------------------------------------------------
// Entry x x 64 + y is (x - y)^2 for 6-bit x and y. The table is made by the compiler, so every
// thread of the process shares it without any first-use step.
using SquaredDifferenceTable = std::array<uint16_t, 4096>;
constexpr SquaredDifferenceTable MakeSquaredDifferences() {
  SquaredDifferenceTable t{};
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 64; ++y) t[size_t(x * 64 + y)] = uint16_t((x - y) * (x - y));
  return t;
}
inline constexpr SquaredDifferenceTable kSquaredDifferences = MakeSquaredDifferences();

inline uint32_t SquaredDifference(uint32_t x6, uint32_t y6) { return kSquaredDifferences[(x6 << 6) | y6]; }

// --- The range of the output palette colours are matched into ------------------------------
struct PaletteRange {
  uint32_t first = 0;
  uint32_t count = 256;
};
// A range inside the 256 slots, with at least one slot.
constexpr bool PaletteRangeValid(PaletteRange r) { return r.count >= 1 && r.count <= 256 && r.first <= 256 - r.count; }
// The range made valid the way opening a file does: a count of 0 or above 256 becomes 256, and
// the first index moves down until the range fits.
constexpr PaletteRange ClampPaletteRange(PaletteRange r) {
  const uint32_t count = (r.count == 0 || r.count > 256) ? 256 : r.count;
  return {r.first < 256 - count ? r.first : 256 - count, count};
}

// --- 18-bit colours ----------------------------------------------------------------------
// 6 bits a channel: red in bits 12-17, green 6-11, blue 0-5.
constexpr uint32_t kColourKeyCount = 1u << 18;
constexpr uint32_t ColourKey(uint32_t red6, uint32_t green6, uint32_t blue6) {
  return (red6 << 12) | (green6 << 6) | blue6;
}
// A key's 6-bit channels.
constexpr uint32_t ColourKeyRed(uint32_t key) { return (key >> 12) & 63; }
constexpr uint32_t ColourKeyGreen(uint32_t key) { return (key >> 6) & 63; }
constexpr uint32_t ColourKeyBlue(uint32_t key) { return key & 63; }
// The key of a work pixel (or of 8-bit channels): each channel's top 6 bits.
constexpr uint32_t ColourKeyOfPixel(uint32_t p) { return ColourKey((p >> 18) & 63, (p >> 10) & 63, (p >> 2) & 63); }
// The key of a 5-5-5 word (red in bits 10-14): each 5-bit channel doubled.
constexpr uint32_t ColourKeyOf555(uint32_t w) {
  return ColourKey(((w >> 10) & 31) * 2, ((w >> 5) & 31) * 2, (w & 31) * 2);
}

// --- The colour cache --------------------------------------------------------------------
// 2^18 entries, one per 18-bit colour: 0 while the colour is unmatched, else 256 + the output
// palette index it matched.
constexpr uint16_t kColourCacheMatched = 256;

// Matches colour `key` by searching the palette range (the first nearest in 6-bit squared
// distance, a distance of 0 ending the search), stores the answer and returns the index. An
// invalid range is clamped as ClampPaletteRange does.
uint8_t ColourCacheSearch(uint16_t* cache, uint32_t key, const uint8_t* output_palette, PaletteRange range);

// The output palette index of colour `key`: from the cache when it was matched before.
inline uint8_t ColourCacheLookup(uint16_t* cache, uint32_t key, const uint8_t* output_palette, PaletteRange range) {
  const uint16_t e = cache[key];
  return e ? uint8_t(e) : ColourCacheSearch(cache, key, output_palette, range);
}

// --- The colour remap table --------------------------------------------------------------
// Fills `remap` (256 bytes) with the output palette index of each source palette colour: for
// source index j the candidates are count slots of the range, from j when j is below first +
// count (else from first) upwards, wrapping from the range's last slot to its first; candidate
// e scores 256 x (squared colour distance) + |j - e|, the first lowest score wins and a score
// of 0 ends the search. False, with `remap` as it was, when the range is invalid.
bool ColourRemapFill(uint8_t* remap, const uint8_t* source_palette, const uint8_t* output_palette, PaletteRange range);

// --- The two tables as a frame reader keeps them -------------------------------------------
// At most one of the tables exists at a time: making either frees the other. The record that
// reads frames holds this pair (two pointers, remap table first) from first use until it is
// closed; the functions below are the only ones that allocate or free them.
struct ColourMatchTables {
  uint8_t* remap = nullptr;   // 256 entries
  uint16_t* cache = nullptr;  // kColourKeyCount entries
};
constexpr size_t kColourRemapBytes = 256;
constexpr size_t kColourCacheBytes = size_t(kColourKeyCount) * sizeof(uint16_t);

// Builds the remap table (allocating it on first use) and frees the cache. False, with both
// tables as they were, when the range is invalid or memory runs out.
bool ColourRemapBuild(ColourMatchTables& tables, const uint8_t* source_palette, const uint8_t* output_palette,
                      PaletteRange range);
// Makes the cache on first use, every colour unmatched, and frees the remap table; an existing
// cache is kept as it is. False, with both tables as they were, when memory runs out.
bool ColourCacheMake(ColourMatchTables& tables);
// Marks every colour of an existing cache unmatched.
void ColourCacheClear(ColourMatchTables& tables);
// Frees both tables.
void ColourMatchFree(ColourMatchTables& tables);

// What 8-bit output of a frame needs before its rows are converted: a source of at most 8
// bits gets the remap table, rebuilt when `palette_changed` or when none exists; a deeper
// source gets the cache, made on first use and cleared when `palette_changed`. False when
// the range is invalid or memory runs out.
bool ColourMatchPrepare(ColourMatchTables& tables, uint32_t source_bits, bool palette_changed,
                        const uint8_t* source_palette, const uint8_t* output_palette, PaletteRange range);

// --- Colour tables -----------------------------------------------------------------------
// Takes `count` (at most 256) entries of 4 bytes (blue, green, red, reserved) into the source
// palette's red-green-blue triples; true when any palette byte changed.
bool ColourTableImport(uint8_t* source_palette, const uint8_t* entries, uint32_t count);
