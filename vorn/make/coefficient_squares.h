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
