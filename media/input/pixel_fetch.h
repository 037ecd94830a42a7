// Pixel fetchers: reading pixel i of a source row of any depth the frame readers deliver as
// one 32-bit work pixel (blue in bits 0-7, green 8-15, red 16-23, alpha 24-31), and the frame
// view the pipeline's stages read through them. There is one routine per source depth; the
// resampler, the smoothing converters, the stages and the output rows read their sources
// through them, so that every stage widens a source pixel the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/byte_order.h"

// A work pixel's channels.
constexpr uint32_t PixelBlue(uint32_t p) { return p & 0xFF; }
constexpr uint32_t PixelGreen(uint32_t p) { return (p >> 8) & 0xFF; }
constexpr uint32_t PixelRed(uint32_t p) { return (p >> 16) & 0xFF; }
constexpr uint32_t PixelAlpha(uint32_t p) { return p >> 24; }
constexpr uint32_t MakePixel(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
  return blue | (green << 8) | (red << 16) | (alpha << 24);
}

// The source palette: 256 red-green-blue triples.
constexpr uint32_t kSourcePaletteBytes = 768;

// Reads pixel `index` of `row`; `palette` serves the palette depths (4 and 8 bits) and is
// ignored by the others.
using PixelFetchRoutine = uint32_t (*)(const uint8_t* row, uint32_t index, const uint8_t* palette);

// The palette index of pixel `index` of a 4-bit row: two pixels a byte, the low nibble first.
inline uint32_t PaletteIndex4(const uint8_t* row, uint32_t index) {
  return (row[index >> 1] >> ((index & 1) * 4)) & 15;
}

// 4 bits: the index into the palette, alpha 0.
inline uint32_t FetchPixel4(const uint8_t* row, uint32_t index, const uint8_t* palette) {
  const uint8_t* c = palette + PaletteIndex4(row, index) * 3;
  return MakePixel(c[0], c[1], c[2], 0);
}
// 8 bits: an index into the palette, alpha 0.
inline uint32_t FetchPixel8(const uint8_t* row, uint32_t index, const uint8_t* palette) {
  const uint8_t* c = palette + uint32_t(row[index]) * 3;
  return MakePixel(c[0], c[1], c[2], 0);
}
// 16 bits: 5-5-5 with red in bits 10-14 (bit 15 ignored), each channel shifted left by 3,
// alpha 0.
inline uint32_t FetchPixel16(const uint8_t* row, uint32_t index, const uint8_t*) {
  const uint32_t w = load_le16(row + size_t(index) * 2);
  return MakePixel(((w >> 10) & 31) << 3, ((w >> 5) & 31) << 3, (w & 31) << 3, 0);
}
// 24 bits: blue, green, red bytes, alpha 0. Only the pixel's own three bytes are read, so the
// last pixel of a row touches nothing past the row.
inline uint32_t FetchPixel24(const uint8_t* row, uint32_t index, const uint8_t*) {
  const uint8_t* b = row + size_t(index) * 3;
  return MakePixel(b[2], b[1], b[0], 0);
}
// 32 bits: as stored.
inline uint32_t FetchPixel32(const uint8_t* row, uint32_t index, const uint8_t*) {
  return load_le32(row + size_t(index) * 4);
}
// Each colour channel times alpha / 255 (truncating), alpha kept.
constexpr uint32_t PremultiplyPixel(uint32_t p) {
  const uint32_t a = PixelAlpha(p);
  return MakePixel(PixelRed(p) * a / 255, PixelGreen(p) * a / 255, PixelBlue(p) * a / 255, a);
}
// 32 bits premultiplied on the fly.
inline uint32_t FetchPixel32Premultiplied(const uint8_t* row, uint32_t index, const uint8_t*) {
  return PremultiplyPixel(FetchPixel32(row, index, nullptr));
}

// A fetch routine with the palette it reads through (null for the routines that read none).
struct PixelFetcher {
  PixelFetchRoutine routine = nullptr;
  const uint8_t* palette = nullptr;
  uint32_t operator()(const uint8_t* row, uint32_t index) const { return routine(row, index, palette); }
  explicit operator bool() const { return routine != nullptr; }
};

// Whether the fetchers read `bits`-deep pixels: 4, 8, 16, 24 and 32 (frames of 1 or 2 bits
// are widened to 8 before they reach the pipeline).
constexpr bool PixelDepthKnown(uint32_t bits) {
  return bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The fetcher of a depth; `premultiply` picks the premultiplying one for 32 bits (other depths
// carry no alpha and are fetched as they are). An empty fetcher for an unknown depth, or for a
// palette depth without a palette.
PixelFetcher MakePixelFetcher(uint32_t bits, const uint8_t* palette, bool premultiply = false);

// Bytes `width` pixels of `bits` take in a row (a half-used last byte at 4 bits counts).
constexpr uint64_t PixelRowBytes(uint32_t bits, uint32_t width) { return (uint64_t(width) * bits + 7) / 8; }

// A frame as the stages read it: `height` rows of `width` pixels of `bits`, the top row at
// `top`, each next row `pitch` bytes on (negative for rows that go up in memory).
struct PixelFrame {
  const uint8_t* top = nullptr;
  ptrdiff_t pitch = 0;
  uint32_t width = 0, height = 0;
  uint32_t bits = 0;
  const uint8_t* palette = nullptr;  // kSourcePaletteBytes; needed at 4 and 8 bits
};

// Whether a frame can be read: a known depth (with its palette), at least one row and one
// pixel, and rows that do not overlap each other.
bool PixelFrameValid(const PixelFrame& frame);

// The lowest byte a frame's rows touch and how many bytes from there they span.
struct ByteExtent {
  const uint8_t* low;
  uint64_t bytes;
};
ByteExtent PixelFrameExtent(const PixelFrame& frame);

// Whether `frame` can be read and `pixels` packed 32-bit pixels from `dest` hold its width x
// height pixels without overlapping it: what every stage checks before it writes.
bool PixelStageFits(const PixelFrame& frame, const uint32_t* dest, size_t pixels);

// Row y (0 = top) of a valid frame as `width` work pixels.
void FetchPixelRow(const PixelFrame& frame, uint32_t y, uint32_t* out);
