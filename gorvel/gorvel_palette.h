// Palette chunks: commands that build the new 256-entry palette from the previous one.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kGorvPaletteEntries = 256;

// A 6-bit component widened to 8 bits: (v << 2) | (v >> 4) of its low 6 bits.
constexpr uint8_t GorvPaletteScale(uint32_t v) {
  v &= 63;
  return uint8_t((v << 2) | (v >> 4));
}

// Applies the commands of a palette chunk of `size` bytes (byte 0 is the chunk's length in
// words; the commands follow) to `palette` (256 x red, green, blue). Keep and copy runs read
// the palette as it was before the chunk. Commands stop at the chunk's end; runs are cut at
// entry 255 and copies at source 255, and entries not reached keep their colour.
void GorvApplyPalette(const uint8_t* chunk, size_t size, uint8_t* palette);
