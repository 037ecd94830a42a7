// Block errors with sixteen 16-bit lanes: this file is compiled for AVX2.
#include <immintrin.h>

#include "vorn/decode/lanes_avx2.h"
#include "vorn/make/block_shapes.h"

namespace {

inline __m128i LoadRow(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Squares of the differences of 16 pixel pairs, summed in pairs into eight 32-bit lanes.
inline __m256i SquaredDifferences(__m128i a, __m128i b) {
  __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(a), _mm256_cvtepu8_epi16(b));
  return _mm256_madd_epi16(d, d);
}

}  // namespace

uint32_t BlockErrorAvx2(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch) {
  __m256i sum = _mm256_setzero_si256();
  for (int r = 0; r < 8; r += 2) {
    __m128i x = _mm_unpacklo_epi64(LoadRow(a + r * a_pitch), LoadRow(a + (r + 1) * a_pitch));
    __m128i y = _mm_unpacklo_epi64(LoadRow(b + r * b_pitch), LoadRow(b + (r + 1) * b_pitch));
    sum = _mm256_add_epi32(sum, SquaredDifferences(x, y));
  }
  return SumOfLanes(sum);
}

uint32_t DoubledErrorAvx2(const uint8_t block[64], const uint8_t* area, ptrdiff_t pitch) {
  __m256i sum = _mm256_setzero_si256();
  for (int r = 0; r < 8; ++r) {
    __m128i row = LoadRow(block + 8 * r);
    __m128i doubled = _mm_unpacklo_epi8(row, row);
    __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(area + 2 * r * pitch));
    __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(area + (2 * r + 1) * pitch));
    sum =
        _mm256_add_epi32(sum, _mm256_add_epi32(SquaredDifferences(doubled, top), SquaredDifferences(doubled, bottom)));
  }
  return SumOfLanes(sum);
}
