// Inside the forward transform: the butterfly its routines share, and the routines built for
// instruction sets the rest of the code may not use.
#pragma once

#include <cstddef>
#include <cstdint>

// AVX2 (forward_dct_avx2.cpp, compiled for AVX2: call them only where the feature word has
// the AVX2 bit).
void ForwardDctAvx2(const uint8_t* pixels, ptrdiff_t pitch, int32_t* coefficients);
void ForwardDctSignedAvx2(const int8_t* differences, ptrdiff_t pitch, int32_t* coefficients);
void QuantiseAvx2(const uint32_t* reciprocal, const int32_t* coefficients, int16_t* quantised);
// AVX-512 (forward_dct_avx512.cpp, compiled for AVX-512).
void ForwardDctPairAvx512(const uint8_t* pixels, ptrdiff_t pitch, const int8_t* differences, ptrdiff_t difference_pitch,
                          int32_t* coefficients, int32_t* difference_coefficients);

// One pass of butterflies over eight values with 11 fractional bits, written once for every
// lane type: V needs +, - and MulShift(V, c) = (V * c) >> 11 with the product's full value
// (the column pass of a high-contrast block, half white and half black, takes products
// beyond 32 bits; the sums and the shifted products always fit 32 bits).
template <class V>
inline void MakeFdctButterfly(const V x[8], V out[8]) {
  V s07 = x[0] + x[7], d07 = x[0] - x[7];
  V s16 = x[1] + x[6], d16 = x[1] - x[6];
  V s25 = x[2] + x[5], d25 = x[2] - x[5];
  V s34 = x[3] + x[4], d34 = x[3] - x[4];

  V t10 = s07 + s34, t13 = s07 - s34, t11 = s16 + s25, t12 = s16 - s25;
  out[0] = t10 + t11;
  out[4] = t10 - t11;
  V z1 = MulShift(t12 + t13, 1448);
  out[2] = t13 + z1;
  out[6] = t13 - z1;

  t10 = d34 + d25;
  t11 = d25 + d16;
  t12 = d16 + d07;
  V z5 = MulShift(t10 - t12, 784);
  V z2 = z5 + MulShift(t10, 1108);
  V z4 = z5 + MulShift(t12, 2676);
  V z3 = MulShift(t11, 1448);
  V z11 = d07 + z3, z13 = d07 - z3;
  out[5] = z13 + z2;
  out[3] = z13 - z2;
  out[1] = z11 + z4;
  out[7] = z11 - z4;
}
