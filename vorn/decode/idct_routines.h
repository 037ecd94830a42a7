// Inside the inverse transform: the butterfly its routines share, and the routines built
// for instruction sets the rest of the code may not use.
#pragma once

#include <cstdint>

// SSE2 (idct_sse2.cpp) and AVX2 (idct_avx2.cpp, compiled for AVX2: call it only where the
// feature word has the AVX2 bit).
void VornIdctCoreSse2(const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels);
void VornIdctCoreAvx2(const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels);

// The butterfly of both passes, written once for every lane type (plain 32-bit lanes, SSE2,
// AVX2): V needs +, - and MulShift(V, c) = (V * c) >> 11, all wrapping in 32 bits. The halves
// are its values before the last step: the outputs are even[i] + odd[i] and even[i] - odd[i],
// at the places VornIdctButterfly puts them.
template <class V>
inline void VornIdctButterflyHalves(const V x[8], V even[4], V odd[4]) {
  V t10 = x[0] + x[4];
  V t11 = x[0] - x[4];
  V t13 = x[2] + x[6];
  V t12 = MulShift(x[2] - x[6], 2896) - t13;
  even[0] = t10 + t13;
  even[3] = t10 - t13;
  even[1] = t11 + t12;
  even[2] = t11 - t12;

  V z13 = x[5] + x[3];
  V z10 = x[5] - x[3];
  V z11 = x[1] + x[7];
  V z12 = x[1] - x[7];
  V o7 = z11 + z13;
  V w11 = MulShift(z11 - z13, 2896);
  V z5 = MulShift(z10 + z12, 3784);
  V w10 = MulShift(z12, 2217) - z5;
  V w12 = MulShift(z10, -5352) + z5;
  V o6 = w12 - o7;
  V o5 = w11 - o6;
  odd[0] = o7;
  odd[1] = o6;
  odd[2] = o5;
  odd[3] = w10 + o5;
}

template <class V>
inline void VornIdctButterfly(const V x[8], V y[8]) {
  V even[4], odd[4];
  VornIdctButterflyHalves(x, even, odd);
  y[0] = even[0] + odd[0];
  y[7] = even[0] - odd[0];
  y[1] = even[1] + odd[1];
  y[6] = even[1] - odd[1];
  y[2] = even[2] + odd[2];
  y[5] = even[2] - odd[2];
  y[4] = even[3] + odd[3];
  y[3] = even[3] - odd[3];
}
