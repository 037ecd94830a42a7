// Reading one pixel of a source row as a work pixel: a 32-bit word with blue in bits 0-7,
// green in 8-15, red in 16-23 and alpha in 24-31. There is one routine per source depth; the
// resampler and the smoothing converters read their sources through them, so that every stage
// widens a source pixel the same way.
#pragma once

#include <cstdint>

// Pixel i of `row`. Only the palette routine reads `palette`: 256 triples red, green, blue.
using PixelFetchRoutine = uint32_t (*)(const uint8_t* row, uint32_t i, const uint8_t* palette);

// A routine with the palette it reads (null for the routines that read none).
struct PixelFetcher {
  PixelFetchRoutine fetch;
  const uint8_t* palette = nullptr;

  uint32_t operator()(const uint8_t* row, uint32_t i) const { return fetch(row, i, palette); }
};

// 16 bits, 5-5-5 with red in bits 10-14 (bit 15 ignored): each channel shifted left by 3,
// alpha 0.
inline uint32_t FetchPixel555(const uint8_t* row, uint32_t i, const uint8_t*) {
  const uint32_t v = uint32_t(row[2 * i]) | uint32_t(row[2 * i + 1]) << 8;
  return (v & 0x1F) << 3 | (v & 0x3E0) << 6 | (v & 0x7C00) << 9;
}

// 24 bits: three bytes blue, green, red, alpha 0. Reads the three bytes of the pixel alone, so
// the last pixel of a row touches nothing past the row.
inline uint32_t FetchPixel24(const uint8_t* row, uint32_t i, const uint8_t*) {
  const uint8_t* p = row + 3 * uint64_t(i);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// 32 bits as stored.
inline uint32_t FetchPixel32(const uint8_t* row, uint32_t i, const uint8_t*) {
  const uint8_t* p = row + 4 * uint64_t(i);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// 32 bits with each colour channel multiplied by alpha / 255 (truncating), alpha kept.
inline uint32_t FetchPixel32Premultiplied(const uint8_t* row, uint32_t i, const uint8_t*) {
  const uint32_t v = FetchPixel32(row, i, nullptr), a = v >> 24;
  return ((v & 0xFF) * a / 255) | ((v >> 8 & 0xFF) * a / 255) << 8 | ((v >> 16 & 0xFF) * a / 255) << 16 | a << 24;
}

// 8 bits: an index into the palette, alpha 0.
inline uint32_t FetchPixelPalette(const uint8_t* row, uint32_t i, const uint8_t* palette) {
  const uint8_t* c = palette + 3 * uint32_t(row[i]);
  return uint32_t(c[2]) | uint32_t(c[1]) << 8 | uint32_t(c[0]) << 16;
}
