// The quantisation of sixteen coefficients with AVX2, for the *_avx2.cpp files of the
// compressor (include it only there), inline so that a caller may keep its coefficients in
// registers across quantisers.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

// Sixteen quantised values (entries 16 k to 16 k + 15 of a block, in order) from the
// reciprocals of those entries and the coefficients as two registers of eight, `odd` the same
// registers shifted right by 32 bits in every 64-bit lane. The 64-bit products of the even and
// the odd lanes are rounded: bits 30 to 45 of each are the 16 bits kept (the same whether the
// shift is arithmetic or not), moved to the low half of the even products' lanes and the high
// half of the odd ones', and packed without saturation from the low 16 bits of every 32-bit
// lane.
[[gnu::always_inline]] inline __m256i QuantiseSixteen(const uint32_t* reciprocal, const __m256i coefficients[2],
                                                      const __m256i odd[2]) {
  const __m256i round = _mm256_set1_epi64x(0x1fffffff), low = _mm256_set1_epi32(0xFFFF);
  __m256i half[2];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + 8 * h));
    __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(coefficients[h], r), round), 30);
    __m256i high =
        _mm256_slli_epi64(_mm256_add_epi64(_mm256_mul_epi32(odd[h], _mm256_shuffle_epi32(r, 0xF5)), round), 2);
    half[h] = _mm256_and_si256(_mm256_blend_epi32(even, high, 0xAA), low);
  }
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(half[0], half[1]), 0xD8);
}

// The same from a prepared row (MakeQuantiserRows, coefficient_writer.h), the sixteen
// coefficients taken in the order of the row's entries, 0 to 3 and 8 to 11 in the first register
// and 4 to 7 and 12 to 15 in the second: with every entry times 4 the rounded values land in the
// upper 32 bits of the products' lanes, (4 p + 4 r) >> 32 being (p + r) >> 30; the odd
// coefficients' are moved up a word more, so that the upper 32 bits of every lane are the
// values of two coefficients in order.
[[gnu::always_inline]] inline __m256i QuantiseSixteenPrepared(const uint32_t* by_four, const uint32_t* odd_by_four,
                                                              const __m256i coefficients[2], const __m256i odd[2]) {
  const __m256i round_by_four = _mm256_set1_epi64x(4 * 0x1fffffff);
  __m256i pairs[2];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    __m256i even = _mm256_add_epi64(
        _mm256_mul_epi32(coefficients[h], _mm256_load_si256(reinterpret_cast<const __m256i*>(by_four + 8 * h))),
        round_by_four);
    __m256i high = _mm256_add_epi64(
        _mm256_mul_epi32(odd[h], _mm256_load_si256(reinterpret_cast<const __m256i*>(odd_by_four + 8 * h))),
        round_by_four);
    pairs[h] = _mm256_blend_epi16(even, _mm256_slli_epi64(high, 16), 0x88);
  }
  // The upper halves of the lanes: values 0 to 7 in the lower 128 bits, 8 to 15 in the upper ones.
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(pairs[0]), _mm256_castsi256_ps(pairs[1]), _MM_SHUFFLE(3, 1, 3, 1)));
}

}  // namespace
