// The reduction of a 16x16 area and the choice of its scan pattern with 64-byte registers:
// this file is compiled for AVX-512.

#include "vorn/decode/plane_tables.h"
#include "vorn/make/block_shapes.h"
#include "vorn/make/bytes_avx512.h"

// Four rows of the area's top pixels of the cells (and four of the bottom ones) to a register:
// a cell's left pixels in the low byte of a 16-bit lane, its right ones moved down into it.
void ReduceAreaAvx512(const uint8_t* area, ptrdiff_t pitch, uint8_t reduced[64]) {
  for (int h = 0; h < 2; ++h) {
    const uint8_t* p = area + 8 * h * pitch;
    const __m512i top = EveryOtherRow(p, pitch), bottom = EveryOtherRow(p + pitch, pitch);
    const __m512i a = top, b = _mm512_srli_epi16(top, 8), c = bottom, d = _mm512_srli_epi16(bottom, 8);
    __m512i low = _mm512_max_epu8(_mm512_min_epu8(a, d), _mm512_min_epu8(b, c));
    __m512i high = _mm512_min_epu8(_mm512_max_epu8(a, d), _mm512_max_epu8(b, c));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(reduced + 32 * h), _mm512_cvtepi16_epi8(MeanDownBytes(low, high)));
  }
}

// Each pattern's walk and the walk one step behind (its first pixel behind itself, so that
// the first step is 0) by byte permutes of the block; the squares of the steps summed in
// 32-bit lanes, with the count of nonzero steps from the byte sums of the steps each cut to
// 1. The sixteen patterns' lanes are then summed together, pattern p in lane p.
unsigned ChooseScanPatternAvx512(const uint8_t reduced[64]) {
  const uint8_t(*orders)[64] = reinterpret_cast<const uint8_t(*)[64]>(&VornScanPatterns);
  const __m512i block = _mm512_loadu_si512(reduced), zero = _mm512_setzero_si512(), one = _mm512_set1_epi8(1);
  const __m512i behind =
      _mm512_set_epi8(62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39,
                      38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                      14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0);
  __m512i sums[16];
#pragma GCC unroll 16
  for (unsigned p = 0; p < 16; ++p) {
    const __m512i walk = _mm512_permutexvar_epi8(_mm512_load_si512(orders[p]), block);
    const __m512i before = _mm512_permutexvar_epi8(behind, walk);
    const __m512i step = _mm512_sub_epi8(_mm512_max_epu8(walk, before), _mm512_min_epu8(walk, before));
    const __m512i low = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(step));
    const __m512i high = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(step, 1));
    __m512i sum = _mm512_sad_epu8(_mm512_min_epu8(step, one), zero);
    sum = _mm512_dpwssd_epi32(sum, low, low);
    sums[p] = _mm512_dpwssd_epi32(sum, high, high);
  }
  const __m512i scores = SumsOfLanes16(sums);
  const unsigned least = _mm512_reduce_min_epu32(scores);
  return unsigned(__builtin_ctz(_mm512_cmpeq_epi32_mask(scores, _mm512_set1_epi32(int(least)))));
}
