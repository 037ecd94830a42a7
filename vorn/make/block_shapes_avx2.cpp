// Block errors with sixteen 16-bit lanes, and the reduction of a 16x16 area and the choice of
// its scan pattern with 32 byte lanes: this file is compiled for AVX2.
#include <immintrin.h>

#include "vorn/decode/lanes_avx2.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/make/block_shapes.h"
#include "vorn/make/bytes_avx2.h"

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

// Two rows of cells to a register, a row to a 128-bit lane: a cell's left pixels in the low
// byte of a 16-bit lane, its right ones moved down into it; the results, in the low bytes,
// are packed four rows at a time.
void ReduceAreaAvx2(const uint8_t* area, ptrdiff_t pitch, uint8_t reduced[64]) {
  const __m256i low_bytes = _mm256_set1_epi16(0xFF);
  for (int r = 0; r < 8; r += 4) {
    __m256i cells[2];
    for (int q = 0; q < 2; ++q) {
      const uint8_t* p = area + 2 * (r + 2 * q) * pitch;
      const __m256i top =
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 2 * pitch), reinterpret_cast<const __m128i*>(p));
      const __m256i bottom = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 3 * pitch),
                                                 reinterpret_cast<const __m128i*>(p + pitch));
      const __m256i a = top, b = _mm256_srli_epi16(top, 8), c = bottom, d = _mm256_srli_epi16(bottom, 8);
      const __m256i low = _mm256_max_epu8(_mm256_min_epu8(a, d), _mm256_min_epu8(b, c));
      const __m256i high = _mm256_min_epu8(_mm256_max_epu8(a, d), _mm256_max_epu8(b, c));
      cells[q] = _mm256_and_si256(MeanDownBytes(low, high), low_bytes);
    }
    // Rows r and r + 2 in the low lane, r + 1 and r + 3 in the high one.
    const __m256i rows = _mm256_permute4x64_epi64(_mm256_packus_epi16(cells[0], cells[1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(reduced + 8 * r), rows);
  }
}

namespace {

// The bytes of a 64-byte block at 32 places: its four 16-byte parts, each in both lanes, are
// looked up by the low four bits of each place and the results chosen by its bits 4 and 5.
inline __m256i Look(const __m256i part[4], __m256i at) {
  const __m256i bit4 = _mm256_slli_epi16(at, 3), bit5 = _mm256_slli_epi16(at, 2);
  const __m256i low = _mm256_blendv_epi8(_mm256_shuffle_epi8(part[0], at), _mm256_shuffle_epi8(part[1], at), bit4);
  const __m256i high = _mm256_blendv_epi8(_mm256_shuffle_epi8(part[2], at), _mm256_shuffle_epi8(part[3], at), bit4);
  return _mm256_blendv_epi8(low, high, bit5);
}

}  // namespace

// Each pattern's walk by byte look-ups in the block, and its steps to the pixel after each
// (none after the last); the squares of the steps summed in 32-bit lanes, with the count of
// nonzero steps from the byte sums of the steps each cut to 1. The sixteen patterns' lanes are
// then summed together, pattern p in lane p.
unsigned ChooseScanPatternAvx2(const uint8_t reduced[64]) {
  const uint8_t(*orders)[64] = reinterpret_cast<const uint8_t(*)[64]>(&VornScanPatterns);
  __m256i part[4];
  for (int c = 0; c < 4; ++c)
    part[c] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(reduced + 16 * c)));
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
  const __m256i but_last = _mm256_setr_epi64x(-1, -1, -1, 0x00FFFFFFFFFFFFFF);
  __m256i sums[16];
#pragma GCC unroll 16
  for (unsigned p = 0; p < 16; ++p) {
    const __m256i first = Look(part, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(orders[p])));
    const __m256i second = Look(part, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(orders[p] + 32)));
    const __m256i after_first = _mm256_alignr_epi8(_mm256_permute2x128_si256(first, second, 0x21), first, 1);
    const __m256i after_second = _mm256_alignr_epi8(_mm256_permute2x128_si256(second, second, 0x81), second, 1);
    const __m256i step_first =
        _mm256_sub_epi8(_mm256_max_epu8(first, after_first), _mm256_min_epu8(first, after_first));
    const __m256i step_second = _mm256_and_si256(
        _mm256_sub_epi8(_mm256_max_epu8(second, after_second), _mm256_min_epu8(second, after_second)), but_last);
    const __m256i nonzero =
        _mm256_sad_epu8(_mm256_add_epi8(_mm256_min_epu8(step_first, one), _mm256_min_epu8(step_second, one)), zero);
    sums[p] = _mm256_add_epi32(_mm256_add_epi32(SquaresOfBytes(step_first), SquaresOfBytes(step_second)), nonzero);
  }
  // Pairs of patterns, then fours, each 128-bit lane a part of the sums; then the parts.
  __m256i pairs[8], fours[4];
#pragma GCC unroll 8
  for (unsigned q = 0; q < 8; ++q)
    pairs[q] = _mm256_add_epi32(_mm256_unpacklo_epi32(sums[2 * q], sums[2 * q + 1]),
                                _mm256_unpackhi_epi32(sums[2 * q], sums[2 * q + 1]));
#pragma GCC unroll 4
  for (unsigned r = 0; r < 4; ++r)
    fours[r] = _mm256_add_epi32(_mm256_unpacklo_epi64(pairs[2 * r], pairs[2 * r + 1]),
                                _mm256_unpackhi_epi64(pairs[2 * r], pairs[2 * r + 1]));
  const __m256i low = _mm256_add_epi32(_mm256_permute2x128_si256(fours[0], fours[1], 0x20),
                                       _mm256_permute2x128_si256(fours[0], fours[1], 0x31));
  const __m256i high = _mm256_add_epi32(_mm256_permute2x128_si256(fours[2], fours[3], 0x20),
                                        _mm256_permute2x128_si256(fours[2], fours[3], 0x31));
  __m256i least = _mm256_min_epu32(low, high);
  least = _mm256_min_epu32(least, _mm256_permute2x128_si256(least, least, 0x01));
  least = _mm256_min_epu32(least, _mm256_shuffle_epi32(least, 0x4E));
  least = _mm256_min_epu32(least, _mm256_shuffle_epi32(least, 0xB1));
  const unsigned at = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(low, least)))) |
                      unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(high, least)))) << 8;
  return unsigned(__builtin_ctz(at));
}
