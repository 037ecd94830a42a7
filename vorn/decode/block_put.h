// Writing an 8x8 block of pixels into a plane: as it stands, with every pixel a 2x2 square,
// added modulo 256 to a source block, copied from another place of a plane, or one colour.
// The inverse transform, the residue, the plane decoder and the compressor's plane writer
// all write their blocks through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The 64 pixels of `pixels` (row-major) into an 8x8 block.
inline void VornPutBlock8(uint8_t* dst, ptrdiff_t pitch, const uint8_t* pixels) {
  for (int r = 0; r < 8; ++r) std::memcpy(dst + r * pitch, pixels + 8 * r, 8);
}

// The 64 pixels of `pixels` into a 16x16 area, each one a 2x2 square.
inline void VornPutBlockDoubled(uint8_t* dst, ptrdiff_t pitch, const uint8_t* pixels) {
  for (int r = 0; r < 8; ++r) {
    uint8_t row[16];
    for (int j = 0; j < 8; ++j) row[2 * j] = row[2 * j + 1] = pixels[8 * r + j];
    std::memcpy(dst + 2 * r * pitch, row, 16);
    std::memcpy(dst + (2 * r + 1) * pitch, row, 16);
  }
}

// An 8x8 block (size 8) or a 16x16 area (size 16) of one colour.
inline void VornFillBlock(uint8_t* dst, ptrdiff_t pitch, uint8_t colour, int size) {
  uint64_t v = 0x0101010101010101ull * colour;
  for (int r = 0; r < size; ++r)
    for (int j = 0; j < size; j += 8) std::memcpy(dst + r * pitch + j, &v, 8);
}

// An 8x8 block from `src` to `dst`, both in planes of this pitch. Rows are read whole before
// they are written, so a block moved within the frame being decoded in place copies the same
// way whatever the overlap.
inline void VornCopyBlock8(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch) {
  for (int r = 0; r < 8; ++r) {
    uint64_t v;
    std::memcpy(&v, src + r * pitch, 8);
    std::memcpy(dst + r * pitch, &v, 8);
  }
}

// dst = src + delta (64 values, row-major), modulo 256. Each source row is read whole before
// that destination row is written, which defines the result when the two blocks overlap (a
// block moved within the frame being decoded in place).
inline void VornAddBlock8(uint8_t* dst, ptrdiff_t pitch, const uint8_t* src, ptrdiff_t src_pitch,
                          const uint8_t* delta) {
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    uint8_t row[8];
    std::memcpy(row, src + r * src_pitch, 8);
    for (int j = 0; j < 8; ++j) row[j] = uint8_t(row[j] + delta[8 * r + j]);
    std::memcpy(dst + r * pitch, row, 8);
  }
}
