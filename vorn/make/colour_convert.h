// Caller frames (32-bit BGRA pixels: blue in bits 0-7, alpha in 24-31) into the compressor's
// four planes: Y and alpha at full size, Cr and Cb from 2x2 groups, all extended to their
// padded sizes by repeating the last column, then the last row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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
// frames). Width and height at least 1. A movie without alpha passes a null `alpha`, a gray
// one null `cr` and `cb`: those planes are then neither made nor extended.
void ConvertFrameToPlanes(uint8_t* y, uint8_t* cr, uint8_t* cb, uint8_t* alpha, const uint8_t* pixels, ptrdiff_t pitch,
                          uint32_t width, uint32_t height);
// The same in parts that may run at once: ConvertFrameRows converts the row pairs
// [first_pair, end_pair) (source rows 2 x first_pair onwards, chroma rows first_pair
// onwards), and ExtendFramePlanes then fills the padding of all four planes.
void ConvertFrameRows(uint8_t* y, uint8_t* cr, uint8_t* cb, uint8_t* alpha, const uint8_t* pixels, ptrdiff_t pitch,
                      uint32_t width, uint32_t height, uint32_t first_pair, uint32_t end_pair);
void ExtendFramePlanes(uint8_t* y, uint8_t* cr, uint8_t* cb, uint8_t* alpha, uint32_t width, uint32_t height);

// The rows of the conversion, by processor extension (util/routine_list.h): luma and alpha
// (unless `alpha` is null) of pixels from..width - 1 of a row, and chroma columns
// from..(width + 1) / 2 - 1 of a pair of rows (`bottom` the same row as `top` for the last row
// of an odd height; the last column of an odd width counted twice).
using MakeLumaRow = void (*)(const uint8_t* pixels, uint32_t from, uint32_t width, uint8_t* y, uint8_t* alpha);
using MakeChromaRow = void (*)(const uint8_t* top, const uint8_t* bottom, uint32_t from, uint32_t width, uint8_t* cr,
                               uint8_t* cb);
struct MakeColourRowsEntry {
  const char* name;
  MakeLumaRow luma;
  MakeChromaRow chroma;
  uint32_t needs;
};
std::span<const MakeColourRowsEntry> MakeColourRowsList();
const MakeColourRowsEntry& MakeColourRowsFor(uint32_t features);
void MakeLumaRowPlain(const uint8_t* pixels, uint32_t from, uint32_t width, uint8_t* y, uint8_t* alpha);
void MakeChromaRowPlain(const uint8_t* top, const uint8_t* bottom, uint32_t from, uint32_t width, uint8_t* cr,
                        uint8_t* cb);
// colour_convert_avx2.cpp, compiled for AVX2.
void MakeLumaRowAvx2(const uint8_t* pixels, uint32_t from, uint32_t width, uint8_t* y, uint8_t* alpha);
void MakeChromaRowAvx2(const uint8_t* top, const uint8_t* bottom, uint32_t from, uint32_t width, uint8_t* cr,
                       uint8_t* cb);
// colour_convert_avx512.cpp, compiled for AVX-512.
void MakeLumaRowAvx512(const uint8_t* pixels, uint32_t from, uint32_t width, uint8_t* y, uint8_t* alpha);
void MakeChromaRowAvx512(const uint8_t* top, const uint8_t* bottom, uint32_t from, uint32_t width, uint8_t* cr,
                         uint8_t* cb);
