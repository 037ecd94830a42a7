#include "vorn/make/forward_dct.h"

#include "vorn/decode/plane_tables.h"

namespace {

// One pass of butterflies over eight values with 11 fractional bits. The products are taken
// in 64 bits: the column pass of a high-contrast block (half white, half black) takes
// products beyond 32 bits.
inline void Butterflies(const int64_t x[8], int64_t out[8]) {
  int64_t s07 = x[0] + x[7], d07 = x[0] - x[7];
  int64_t s16 = x[1] + x[6], d16 = x[1] - x[6];
  int64_t s25 = x[2] + x[5], d25 = x[2] - x[5];
  int64_t s34 = x[3] + x[4], d34 = x[3] - x[4];

  int64_t t10 = s07 + s34, t13 = s07 - s34, t11 = s16 + s25, t12 = s16 - s25;
  out[0] = t10 + t11;
  out[4] = t10 - t11;
  int64_t z1 = ((t12 + t13) * 1448) >> 11;
  out[2] = t13 + z1;
  out[6] = t13 - z1;

  t10 = d34 + d25;
  t11 = d25 + d16;
  t12 = d16 + d07;
  int64_t z5 = ((t10 - t12) * 784) >> 11;
  int64_t z2 = z5 + ((t10 * 1108) >> 11);
  int64_t z4 = z5 + ((t12 * 2676) >> 11);
  int64_t z3 = (t11 * 1448) >> 11;
  int64_t z11 = d07 + z3, z13 = d07 - z3;
  out[5] = z13 + z2;
  out[3] = z13 - z2;
  out[1] = z11 + z4;
  out[7] = z11 - z4;
}

template <class T>
void Transform(const T* in, ptrdiff_t pitch, int32_t* coefficients) {
  int64_t rows[64];
  for (int r = 0; r < 8; ++r) {
    int64_t x[8];
    for (int j = 0; j < 8; ++j) x[j] = int64_t(in[r * pitch + j]) * 256;
    Butterflies(x, rows + 8 * r);
  }
  for (int u = 0; u < 8; ++u) {
    int64_t x[8], y[8];
    for (int v = 0; v < 8; ++v) x[v] = rows[8 * v + u];
    Butterflies(x, y);
    for (int v = 0; v < 8; ++v) coefficients[8 * v + u] = int32_t(y[v]);
  }
}

// Just under one half, then an arithmetic shift: exact halves round down for both signs.
inline void Quantise(const uint32_t* reciprocal, const int32_t* coefficients, int16_t* quantised) {
  for (int i = 0; i < 64; ++i)
    quantised[i] = int16_t((int64_t(coefficients[i]) * int64_t(reciprocal[i]) + 0x1fffffff) >> 30);
}

}  // namespace

void ForwardDct(const uint8_t* pixels, ptrdiff_t pitch, int32_t* coefficients) {
  Transform(pixels, pitch, coefficients);
}

void ForwardDctSigned(const int8_t* differences, ptrdiff_t pitch, int32_t* coefficients) {
  Transform(differences, pitch, coefficients);
}

void QuantiseIntra(unsigned q, const int32_t* coefficients, int16_t* quantised) {
  Quantise(VornIntraReciprocal[q & 15].data(), coefficients, quantised);
}

void QuantiseInter(unsigned q, const int32_t* coefficients, int16_t* quantised) {
  Quantise(VornInterReciprocal[q & 15].data(), coefficients, quantised);
}

bool AcAllZero(const int16_t* quantised) {
  for (int i = 1; i < 64; ++i)
    if (quantised[i]) return false;
  return true;
}
