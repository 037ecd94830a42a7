/*
 * Maps source colours to indices in a range of the output palette through one of two tables in
 * ColourMatchTables. A 256-byte remap table serves palette sources and is filled all at once. An
 * 18-bit colour cache serves deeper sources and is filled entry by entry as lookups miss.
 * ColourMatchPrepare picks the table by source depth before rows are converted, and building
 * either table frees the other. ColourTableImport's change flag decides whether the prepared table
 * is rebuilt or cleared.
 */
#include "media/input/colour_match.h"

#include <cstring>

#include "util/aligned_alloc.h"

uint8_t ColourCacheSearch(uint16_t* cache, uint32_t key, const uint8_t* output_palette, PaletteRange range) {
  const PaletteRange r = ClampPaletteRange(range);
  const uint32_t red6 = ColourKeyRed(key), green6 = ColourKeyGreen(key), blue6 = ColourKeyBlue(key);
  // Palette bytes are shifted right by 2 so both sides compare as 6-bit channels; `best` counts
  // from the range's first slot.
  const uint8_t* c = output_palette + r.first * 3;
  uint32_t best = 0, best_distance = UINT32_MAX;
  for (uint32_t e = 0; e < r.count; ++e, c += 3) {
    const uint32_t d = SquaredDifference(red6, c[0] >> 2u) + SquaredDifference(green6, c[1] >> 2u) +
                       SquaredDifference(blue6, c[2] >> 2u);
    if (d < best_distance) {
      best_distance = d;
      best = e;
      if (d == 0) break;
    }
  }
  const uint32_t index = r.first + best;
  // Storing 256 + index keeps a match of slot 0 nonzero, so it reads as matched; uint8_t(256)
  // gives back index 0.
  cache[key & (kColourKeyCount - 1)] = uint16_t(kColourCacheMatched + index);
  return uint8_t(index);
}

bool ColourRemapFill(uint8_t* remap, const uint8_t* source_palette, const uint8_t* output_palette, PaletteRange r) {
  if (!PaletteRangeValid(r)) return false;
  const uint32_t end = r.first + r.count;
  for (uint32_t j = 0; j < 256; ++j) {
    const int32_t red = source_palette[j * 3], green = source_palette[j * 3 + 1], blue = source_palette[j * 3 + 2];
    // Range {2, 4} has end 6: j = 4 tries 4, 5, 2, 3, while j = 200 starts at 2.
    uint32_t e = j < end ? j : r.first;
    uint32_t best = e, best_distance = UINT32_MAX;
    for (uint32_t n = 0; n < r.count; ++n) {
      const uint8_t* c = output_palette + e * 3;
      const int32_t dr = red - c[0], dg = green - c[1], db = blue - c[2];
      // The index gap is at most 255, below the 256 weight, so it only breaks ties between equal
      // colour distances.
      const uint32_t d = 256 * uint32_t(dr * dr + dg * dg + db * db) + (j > e ? j - e : e - j);
      if (d < best_distance) {
        best_distance = d;
        best = e;
        if (d == 0) break;
      }
      e = e + 1 == end ? r.first : e + 1;
    }
    remap[j] = uint8_t(best);
  }
  return true;
}

bool ColourRemapBuild(ColourMatchTables& t, const uint8_t* source_palette, const uint8_t* output_palette,
                      PaletteRange range) {
  if (!PaletteRangeValid(range)) return false;
  if (!t.remap) {
    t.remap = static_cast<uint8_t*>(AlignedAlloc(kColourRemapBytes));
    if (!t.remap) return false;
  }
  // ColourRemapFill cannot fail once the range is valid, so freeing the cache first still leaves
  // exactly the remap table.
  AlignedFree(t.cache);
  t.cache = nullptr;
  return ColourRemapFill(t.remap, source_palette, output_palette, range);
}

bool ColourCacheMake(ColourMatchTables& t) {
  if (!t.cache) {
    t.cache = static_cast<uint16_t*>(AlignedAlloc(kColourCacheBytes));
    if (!t.cache) return false;
    std::memset(t.cache, 0, kColourCacheBytes);
  }
  AlignedFree(t.remap);
  t.remap = nullptr;
  return true;
}

void ColourCacheClear(ColourMatchTables& t) {
  if (t.cache) std::memset(t.cache, 0, kColourCacheBytes);
}

void ColourMatchFree(ColourMatchTables& t) {
  AlignedFree(t.remap);
  AlignedFree(t.cache);
  t = {};
}

bool ColourMatchPrepare(ColourMatchTables& t, uint32_t source_bits, bool palette_changed, const uint8_t* source_palette,
                        const uint8_t* output_palette, PaletteRange range) {
  if (!PaletteRangeValid(range)) return false;
  if (source_bits <= 8) {
    if (!palette_changed && t.remap) return true;
    return ColourRemapBuild(t, source_palette, output_palette, range);
  }
  // A newly made cache is already zeroed, so only an existing one needs clearing on a palette
  // change.
  const bool fresh = !t.cache;
  if (!ColourCacheMake(t)) return false;
  if (palette_changed && !fresh) ColourCacheClear(t);
  return true;
}

bool ColourTableImport(uint8_t* source_palette, const uint8_t* entries, uint32_t count) {
  if (count > 256) count = 256;
  bool changed = false;
  for (uint32_t i = 0; i < count; ++i) {
    // The reserved fourth byte is dropped, so a change there alone reports no change.
    const uint8_t rgb[3] = {entries[i * 4 + 2], entries[i * 4 + 1], entries[i * 4]};
    uint8_t* p = source_palette + i * 3;
    if (std::memcmp(p, rgb, 3) != 0) {
      std::memcpy(p, rgb, 3);
      changed = true;
    }
  }
  return changed;
}
