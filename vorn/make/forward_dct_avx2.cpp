// The forward transform and the quantisation with eight 32-bit lanes: this file is compiled
// for AVX2.
#include <immintrin.h>

#include "vorn/decode/lanes_avx2.h"
#include "vorn/make/forward_dct_avx2.h"
#include "vorn/make/forward_dct_routines.h"

namespace {

// (a * c) >> 11 with the product's full value, in two parts that each fit 32 bits: with
// a = 2048 h + l (0 <= l < 2048), (a * c) >> 11 = h * c + ((l * c) >> 11).
inline Oct MulShift(Oct a, int32_t c) {
  __m256i k = _mm256_set1_epi32(c);
  __m256i high = _mm256_mullo_epi32(_mm256_srai_epi32(a.v, 11), k);
  __m256i low = _mm256_mullo_epi32(_mm256_and_si256(a.v, _mm256_set1_epi32(2047)), k);
  return {_mm256_add_epi32(high, _mm256_srai_epi32(low, 11))};
}

// The row pass's lanes. Its inputs are at most 255 * 256 in magnitude, and the largest product
// its butterflies take, 4 * 255 * 256 * 1448 (t12 + t13 by 1448), is below 2^29: (a * c) >> 11
// is one multiplication and one shift.
struct RowOct {
  __m256i v;
};
inline RowOct operator+(RowOct a, RowOct b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline RowOct operator-(RowOct a, RowOct b) { return {_mm256_sub_epi32(a.v, b.v)}; }
inline RowOct MulShift(RowOct a, int32_t c) {
  return {_mm256_srai_epi32(_mm256_mullo_epi32(a.v, _mm256_set1_epi32(c)), 11)};
}

// `rows`: the eight input rows times 256, a row to a register.
void Transform(Oct rows[8], int32_t* coefficients) {
  Oct y[8];
  Transpose8(rows);  // a column to a register: the row pass runs in every row at once
  RowOct columns[8], row_pass[8];
  for (int i = 0; i < 8; ++i) columns[i].v = rows[i].v;
  MakeFdctButterfly(columns, row_pass);
  for (int i = 0; i < 8; ++i) y[i].v = row_pass[i].v;
  Transpose8(y);  // back to rows: the column pass runs in every column at once
  MakeFdctButterfly(y, rows);
  for (int v = 0; v < 8; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + 8 * v), rows[v].v);
}

inline __m128i LoadRow(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }

}  // namespace

void ForwardDctAvx2(const uint8_t* pixels, ptrdiff_t pitch, int32_t* coefficients) {
  Oct rows[8];
  for (int r = 0; r < 8; ++r) rows[r].v = _mm256_slli_epi32(_mm256_cvtepu8_epi32(LoadRow(pixels + r * pitch)), 8);
  Transform(rows, coefficients);
}

void ForwardDctSignedAvx2(const int8_t* differences, ptrdiff_t pitch, int32_t* coefficients) {
  Oct rows[8];
  for (int r = 0; r < 8; ++r) rows[r].v = _mm256_slli_epi32(_mm256_cvtepi8_epi32(LoadRow(differences + r * pitch)), 8);
  Transform(rows, coefficients);
}

void QuantiseAvx2(const uint32_t* reciprocal, const int32_t* coefficients, int16_t* quantised) {
  for (int i = 0; i < 64; i += 16) {
    __m256i c[2], odd[2];
    for (int h = 0; h < 2; ++h) {
      c[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + i + 8 * h));
      odd[h] = _mm256_srli_epi64(c[h], 32);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(quantised + i), QuantiseSixteen(reciprocal + i, c, odd));
  }
}
