// Inside the inverse transform: the butterfly its routines share, and the routines built
// for instruction sets the rest of the code may not use.
#pragma once

#include <cstdint>

// SSE2 (idct_sse2.cpp) and AVX2 (idct_avx2.cpp, compiled for AVX2: call it only where the
// feature word has the AVX2 bit).
void VornIdctCoreSse2(const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels);
void VornIdctCoreAvx2(const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels);

// The butterfly of both passes, written once for every lane type (plain 32-bit lanes, SSE2,
// AVX2): V needs +, - and MulShift(V, c) = (V * c) >> 11, all wrapping in 32 bits.
template <class V>
inline void VornIdctButterfly(const V x[8], V y[8]) {
  V t10 = x[0] + x[4];
  V t11 = x[0] - x[4];
  V t13 = x[2] + x[6];
  V t12 = MulShift(x[2] - x[6], 2896) - t13;
  V e0 = t10 + t13;
  V e3 = t10 - t13;
  V e1 = t11 + t12;
  V e2 = t11 - t12;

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
  V o4 = w10 + o5;

  y[0] = e0 + o7;
  y[7] = e0 - o7;
  y[1] = e1 + o6;
  y[6] = e1 - o6;
  y[2] = e2 + o5;
  y[5] = e2 - o5;
  y[4] = e3 + o4;
  y[3] = e3 - o4;
}
