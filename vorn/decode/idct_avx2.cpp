// The inverse transform with eight 32-bit lanes: this file is compiled for AVX2.
#include <immintrin.h>

#include "vorn/decode/idct_routines.h"

namespace {

struct Oct {
  __m256i v;
};
inline Oct operator+(Oct a, Oct b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline Oct operator-(Oct a, Oct b) { return {_mm256_sub_epi32(a.v, b.v)}; }
inline Oct MulShift(Oct a, int32_t c) { return {_mm256_srai_epi32(_mm256_mullo_epi32(a.v, _mm256_set1_epi32(c)), 11)}; }

// Rows to columns of an 8x8 block of 32-bit values.
inline void Transpose8(Oct r[8]) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i].v, r[i + 1].v);
    t[i + 1] = _mm256_unpackhi_epi32(r[i].v, r[i + 1].v);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[i].v = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    r[i + 4].v = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

}  // namespace

void VornIdctCoreAvx2(const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels) {
  // Columns: lanes are columns, registers rows.
  Oct x[8], y[8];
  for (int v = 0; v < 8; ++v) {
    __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * v)));
    __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(factors + 8 * v));
    x[v].v = _mm256_srai_epi32(_mm256_mullo_epi32(c, f), 11);
  }
  VornIdctButterfly(x, y);
  // Rows: lanes are rows, registers columns.
  Transpose8(y);
  VornIdctButterfly(y, x);
  const __m256i round = _mm256_set1_epi32(127), low8 = _mm256_set1_epi32(0xFF);
  for (Oct& o : x) o.v = _mm256_and_si256(_mm256_srai_epi32(_mm256_add_epi32(o.v, round), 8), low8);
  Transpose8(x);  // back to rows
  for (int r = 0; r < 8; r += 2) {
    __m128i a = _mm_packs_epi32(_mm256_castsi256_si128(x[r].v), _mm256_extracti128_si256(x[r].v, 1));
    __m128i b = _mm_packs_epi32(_mm256_castsi256_si128(x[r + 1].v), _mm256_extracti128_si256(x[r + 1].v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 8 * r), _mm_packus_epi16(a, b));
  }
}
