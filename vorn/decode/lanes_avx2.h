// Eight 32-bit lanes for the *_avx2.cpp files (include it only there): the lane type with its
// wrapping sums, the sum of a register's lanes and the transpose of an 8x8 block. Everything
// here has internal linkage, so that no AVX2 code leaves its object file as a weak symbol
// another caller could link to.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

struct Oct {
  __m256i v;
};
inline Oct operator+(Oct a, Oct b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline Oct operator-(Oct a, Oct b) { return {_mm256_sub_epi32(a.v, b.v)}; }

// The sum of the eight 32-bit lanes of v, wrapping.
inline uint32_t SumOfLanes(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(s));
}

// Rows to columns of an 8x8 block of 32-bit values. The loops are unrolled so that the block
// stays in registers.
inline void Transpose8(Oct r[8]) {
  __m256i t[8], u[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i].v, r[i + 1].v);
    t[i + 1] = _mm256_unpackhi_epi32(r[i].v, r[i + 1].v);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    r[i].v = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    r[i + 4].v = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

}  // namespace
