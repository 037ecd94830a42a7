/*
 * Rebuilds a 256-entry RGB palette in place from a chunk of keep, copy and colour commands. Copies
 * read from a snapshot taken before the first command, so earlier commands in the chunk never feed
 * later copies.
 */
#include "gorvel/gorvel_palette.h"

#include <algorithm>
#include <cstring>

void GorvApplyPalette(const uint8_t* chunk, size_t size, uint8_t* palette) {
  // Without this snapshot, copying from an entry that this chunk has already rewritten would
  // return the new colour.
  uint8_t previous[3 * kGorvPaletteEntries];
  std::memcpy(previous, palette, sizeof previous);
  size_t at = 1;
  uint32_t entry = 0;
  while (entry < kGorvPaletteEntries && at < size) {
    const uint8_t c = chunk[at];
    const uint32_t left = kGorvPaletteEntries - entry;
    if (c & 0x80) {  // keep
      entry += std::min<uint32_t>((c & 0x7F) + 1u, left);
      at += 1;
    } else if (c & 0x40) {  // copy from the previous palette
      if (size - at < 2) break;
      const uint32_t run = std::min<uint32_t>((c & 0x3F) + 1u, left);
      const uint32_t source = chunk[at + 1];
      // A copy that would run past the table is cut short. For example, a run of 64 from source
      // 250 copies 6 entries. Entry still advances by all 64, so the remaining 58 keep their
      // colour.
      const uint32_t copied = std::min(run, kGorvPaletteEntries - source);
      std::memcpy(palette + 3 * entry, previous + 3 * source, 3 * size_t(copied));
      entry += run;
      at += 2;
    } else {  // one new colour
      // Here c is below 0x40, so its scaled value is its own 6 bits. Green and blue are masked to
      // 6 bits by GorvPaletteScale.
      if (size - at < 3) break;
      palette[3 * entry] = GorvPaletteScale(c);
      palette[3 * entry + 1] = GorvPaletteScale(chunk[at + 1]);
      palette[3 * entry + 2] = GorvPaletteScale(chunk[at + 2]);
      entry += 1;
      at += 3;
    }
  }
}
