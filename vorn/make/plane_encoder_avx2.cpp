// The plane writer's error sum with 32 bytes a step: this file is compiled for AVX2.
#include <immintrin.h>

#include <algorithm>

#include "vorn/decode/lanes_avx2.h"
#include "vorn/make/plane_encoder.h"

uint64_t MakeSquaredDifferencesAvx2(const uint8_t* a, const uint8_t* b, size_t count) {
  // A step adds at most 4 x 255^2 to each 32-bit lane, so that 2048 steps' eight lanes
  // together stay below 2^32.
  constexpr size_t kChunk = 2048 * 32;
  const __m256i zero = _mm256_setzero_si256();
  uint64_t total = 0;
  size_t i = 0;
  while (i + 32 <= count) {
    const size_t end = i + std::min(kChunk, (count - i) / 32 * 32);
    __m256i sum = zero;
    for (; i < end; i += 32) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
      const __m256i d = _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
      const __m256i low = _mm256_unpacklo_epi8(d, zero), high = _mm256_unpackhi_epi8(d, zero);
      sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_madd_epi16(low, low), _mm256_madd_epi16(high, high)));
    }
    total += SumOfLanes(sum);
  }
  return total + MakeSquaredDifferencesPlain(a + i, b + i, count - i);
}
