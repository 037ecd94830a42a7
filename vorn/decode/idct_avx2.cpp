// The inverse transform with eight 32-bit lanes: this file is compiled for AVX2.
#include <immintrin.h>

#include "vorn/decode/idct_routines.h"
#include "vorn/decode/lanes_avx2.h"

namespace {

inline Oct MulShift(Oct a, int32_t c) { return {_mm256_srai_epi32(_mm256_mullo_epi32(a.v, _mm256_set1_epi32(c)), 11)}; }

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
