// Byte lanes for the compressor's *_avx2.cpp files (include it only there): the mean of two
// registers rounded down and the sum of the squares of 32 bytes. Everything here has internal
// linkage, so that no AVX2 code leaves its object file as a weak symbol another caller could
// link to.
#pragma once

#include <immintrin.h>

namespace {

// The mean of each pair of bytes, rounded down.
inline __m256i MeanDownBytes(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

// The sum of the squares of 32 bytes, in eight 32-bit lanes.
inline __m256i SquaresOfBytes(__m256i v) {
  const __m256i low = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v));
  const __m256i high = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1));
  return _mm256_add_epi32(_mm256_madd_epi16(low, low), _mm256_madd_epi16(high, high));
}

}  // namespace
