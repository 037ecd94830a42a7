// Caller frames (32-bit BGRA pixels: blue in bits 0-7, alpha in 24-31) into the compressor's
// four planes: Y and alpha at full size, Cr and Cb from 2x2 groups, all extended to their
// padded sizes by repeating the last column, then the last row.
#pragma once

#include <cstddef>
#include <cstdint>

// Padded sizes of a session's planes.
inline uint32_t MakePaddedLuma(uint32_t size) { return (size + 7) / 8 * 8; }
inline uint32_t MakePaddedChroma(uint32_t size) { return ((size + 1) / 2 + 7) / 8 * 8; }

// Studio-range BT.601 in fixed point. r4, g4, b4: sums over a 2x2 group (a missing row or
// column counted twice); the quotient truncates toward zero.
inline uint8_t LumaOf(uint32_t r, uint32_t g, uint32_t b) {
  return uint8_t(((67371 * r + 132120 * g + 25690 * b + 0x1ffff) >> 18) + 16);
}
inline uint8_t CrOf(int32_t r4, int32_t g4, int32_t b4) {
  return uint8_t((115081 * r4 - 96468 * g4 - 18612 * b4 + 0x7ffff) / (1 << 20) + 128);
}
inline uint8_t CbOf(int32_t r4, int32_t g4, int32_t b4) {
  return uint8_t((115081 * b4 - 76283 * g4 - 38797 * r4 + 0x7ffff) / (1 << 20) + 128);
}

// `pixels`: height rows of width pixels, rows `pitch` bytes apart (negative for bottom-up
// frames). Width and height at least 1.
void ConvertFrameToPlanes(uint8_t* y, uint8_t* cr, uint8_t* cb, uint8_t* alpha, const uint8_t* pixels, ptrdiff_t pitch,
                          uint32_t width, uint32_t height);
