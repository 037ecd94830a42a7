// Byte lanes for the compressor's *_avx512.cpp files (include it only there): rows of an
// area four to a register, the mean of two registers rounded down and the sums of the lanes of
// 16 registers. Everything here has internal linkage, so that no AVX-512 code leaves its
// object file as a weak symbol another caller could link to.
#pragma once

// GCC 12 warns of the undefined source operand its own headers pass to the 512-bit permutes
// and extracts when they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>

namespace {

// The 16 bytes of rows 0, 2, 4 and 6 from p (rows `pitch` apart), one row to a 128-bit lane.
inline __m512i EveryOtherRow(const uint8_t* p, ptrdiff_t pitch) {
  __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * pitch)), 1);
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * pitch)), 2);
  return _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 6 * pitch)), 3);
}

// The mean of each pair of bytes, rounded down.
inline __m512i MeanDownBytes(__m512i a, __m512i b) {
  return _mm512_sub_epi8(_mm512_avg_epu8(a, b), _mm512_and_si512(_mm512_xor_si512(a, b), _mm512_set1_epi8(1)));
}

// The sums of the 16 lanes of each of 16 registers, that of v[i] in lane i: pairs of registers,
// then fours, each 128-bit lane a part of the rows; then the parts.
inline __m512i SumsOfLanes16(const __m512i v[16]) {
  __m512i pairs[8], fours[4];
#pragma GCC unroll 8
  for (unsigned q = 0; q < 8; ++q)
    pairs[q] =
        _mm512_add_epi32(_mm512_unpacklo_epi32(v[2 * q], v[2 * q + 1]), _mm512_unpackhi_epi32(v[2 * q], v[2 * q + 1]));
#pragma GCC unroll 4
  for (unsigned r = 0; r < 4; ++r)
    fours[r] = _mm512_add_epi32(_mm512_unpacklo_epi64(pairs[2 * r], pairs[2 * r + 1]),
                                _mm512_unpackhi_epi64(pairs[2 * r], pairs[2 * r + 1]));
  const __m512i halves01 =
      _mm512_add_epi32(_mm512_shuffle_i32x4(fours[0], fours[1], 0x44), _mm512_shuffle_i32x4(fours[0], fours[1], 0xEE));
  const __m512i halves23 =
      _mm512_add_epi32(_mm512_shuffle_i32x4(fours[2], fours[3], 0x44), _mm512_shuffle_i32x4(fours[2], fours[3], 0xEE));
  return _mm512_add_epi32(_mm512_shuffle_i32x4(halves01, halves23, 0x88),
                          _mm512_shuffle_i32x4(halves01, halves23, 0xDD));
}

}  // namespace
