// What the coefficient bit count needs of a quantised block (raster order): the bit length
// of every magnitude, and for each 2x2 square (square r / 2 * 4 + c / 2 of the position in
// row r, column c) the largest length and the sum of max(length, 1).
#pragma once

#include <cstdint>

#include "vorn/decode/plane_tables.h"

struct MakeCoefficientSquares {
  int32_t length[64];
  int32_t largest[16];
  int32_t floor_sum[16];
  int32_t length_sum;  // over all 64 positions
};

void CoefficientSquaresPlain(const int16_t* quantised, MakeCoefficientSquares* out);
// coefficient_writer_avx2.cpp, compiled for AVX2.
void CoefficientSquaresAvx2(const int16_t* quantised, MakeCoefficientSquares* out);

// The square that group g of the coding list covers (its coded positions 4 g to 4 g + 3).
inline unsigned MakeSquareOfGroup(unsigned g) {
  unsigned top_left = VornCoefficientOrder[4 * g];
  return top_left / 16 * 4 + top_left % 8 / 2;
}

// The byte shuffles of the AVX2 ladder's counts, for a rung whose squares' lengths are 16 bytes,
// square s at byte byte_of_square[s]: the lengths of the inner groups of the coding list's
// three blocks (groups a + 1 to a + 4 of the blocks' first groups a = 1, 6, 11) to bytes 4 j to
// 4 j + 3; those of the first groups to bytes 4 j, and that of the DC's square, the three
// single entries' (square 0), to byte 12; 0x80 (a zero byte) everywhere else.
struct MakeCountShuffles {
  alignas(16) uint8_t inner[16], first[16];
};
MakeCountShuffles MakeCountShufflesFor(const uint8_t byte_of_square[16]);
