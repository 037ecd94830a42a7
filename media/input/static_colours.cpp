#include "media/input/static_colours.h"

#include <algorithm>

void WriteStaticColours(uint8_t* palette) {
  for (const StaticColour& c : kWindowsStaticColours) {
    uint8_t* p = palette + 3 * uint32_t(c.slot);
    p[0] = c.red, p[1] = c.green, p[2] = c.blue;
  }
}

PaletteSlots ReservePaletteSlots(uint32_t first, uint32_t count, uint32_t static_colour_mode) {
  if (count > 256 || first > 256 - count) return {first, 0, 0, 0};
  PaletteSlots s{first, count, 0, 0};
  if (static_colour_mode == kStaticColoursNever) return s;
  // Taken literally, 10 - first and first + count - 246 can exceed a small range (first 0,
  // count 5 would reserve 10 of its 5 slots); each is held to what the range has left.
  if (first < kStaticLowSlots) s.low = std::min(kStaticLowSlots - first, count);
  if (first + count > kStaticHighFirst) s.high = std::min(first + count - kStaticHighFirst, count - s.low);
  return s;
}
