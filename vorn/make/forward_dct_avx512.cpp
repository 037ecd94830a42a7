// The forward transforms of a block of pixels and a block of differences at once, side by
// side in sixteen 32-bit lanes: this file is compiled for AVX-512.
#include "vorn/make/forward_dct_routines.h"
#include "vorn/make/lanes_avx512.h"

namespace {

// (a * c) >> 11 with the product's full value, as the AVX2 transform takes it.
inline Pair MulShift(Pair a, int32_t c) {
  __m512i k = _mm512_set1_epi32(c);
  __m512i high = _mm512_mullo_epi32(_mm512_srai_epi32(a.v, 11), k);
  __m512i low = _mm512_mullo_epi32(_mm512_and_si512(a.v, _mm512_set1_epi32(2047)), k);
  return {_mm512_add_epi32(high, _mm512_srai_epi32(low, 11))};
}

// The row pass's lanes. Its inputs are at most 255 * 256 in magnitude, and the largest product
// its butterflies take, 4 * 255 * 256 * 1448 (t12 + t13 by 1448), is below 2^29: (a * c) >> 11
// is one multiplication and one shift.
struct RowPair {
  __m512i v;
};
inline RowPair operator+(RowPair a, RowPair b) { return {_mm512_add_epi32(a.v, b.v)}; }
inline RowPair operator-(RowPair a, RowPair b) { return {_mm512_sub_epi32(a.v, b.v)}; }
inline RowPair MulShift(RowPair a, int32_t c) {
  return {_mm512_srai_epi32(_mm512_mullo_epi32(a.v, _mm512_set1_epi32(c)), 11)};
}

inline __m128i LoadRow(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }

}  // namespace

void ForwardDctPairAvx512(const uint8_t* pixels, ptrdiff_t pitch, const int8_t* differences, ptrdiff_t difference_pitch,
                          int32_t* coefficients, int32_t* difference_coefficients) {
  Pair rows[8], y[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r)
    rows[r].v =
        _mm512_slli_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(_mm256_cvtepu8_epi32(LoadRow(pixels + r * pitch))),
                                             _mm256_cvtepi8_epi32(LoadRow(differences + r * difference_pitch)), 1),
                          8);
  Transpose8(rows);  // a column to a register: the row pass runs in every row at once
  RowPair columns[8], row_pass[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) columns[i].v = rows[i].v;
  MakeFdctButterfly(columns, row_pass);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) y[i].v = row_pass[i].v;
  Transpose8(y);  // back to rows: the column pass runs in every column at once
  MakeFdctButterfly(y, rows);
#pragma GCC unroll 8
  for (int v = 0; v < 8; ++v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + 8 * v), _mm512_castsi512_si256(rows[v].v));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(difference_coefficients + 8 * v),
                        _mm512_extracti64x4_epi64(rows[v].v, 1));
  }
}
