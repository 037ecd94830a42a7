// The bit lengths of a quantised block by 2x2 squares with eight 32-bit lanes: this file is
// compiled for AVX2.
#include <immintrin.h>

#include "vorn/decode/lanes_avx2.h"
#include "vorn/make/coefficient_squares.h"

// A magnitude below 2^24 converts to a float exactly, and the float's exponent is its bit
// length plus 126 (0 has exponent 0).
void CoefficientSquaresAvx2(const int16_t* quantised, MakeCoefficientSquares* out) {
  const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256(), bias = _mm256_set1_epi32(126);
  __m256i sum = zero;
  for (int pair = 0; pair < 4; ++pair) {
    __m256i length[2];
    for (int h = 0; h < 2; ++h) {
      int r = 2 * pair + h;
      __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quantised + 8 * r)));
      __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_abs_epi32(v))), 23);
      length[h] = _mm256_max_epi32(_mm256_sub_epi32(exponent, bias), zero);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->length + 8 * r), length[h]);
      sum = _mm256_add_epi32(sum, length[h]);
    }
    // Down the two rows, then across each pair of columns: lanes 0, 2, 4 and 6 hold the squares.
    __m256i largest = _mm256_max_epi32(length[0], length[1]);
    __m256i floors = _mm256_add_epi32(_mm256_max_epi32(length[0], one), _mm256_max_epi32(length[1], one));
    largest = _mm256_max_epi32(largest, _mm256_shuffle_epi32(largest, 0xB1));
    floors = _mm256_add_epi32(floors, _mm256_shuffle_epi32(floors, 0xB1));
    // Squares to lanes 0 to 3.
    const __m256i gather = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->largest + 4 * pair),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(largest, gather)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->floor_sum + 4 * pair),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(floors, gather)));
  }
  out->length_sum = int32_t(SumOfLanes(sum));
}

namespace {

// Where the square of each group of the coding list lies among the 16 squares (group g covers
// coded positions 4 g to 4 g + 3), for the byte shuffles of the count: the inner groups of
// the three blocks (groups a + 1 to a + 4 of the blocks' first groups a = 1, 6, 11) to bytes
// 4 j to 4 j + 3, and the first groups to bytes 4 j.
struct BlockShuffles {
  alignas(16) uint8_t inner[16], first[16];
  BlockShuffles() {
    for (unsigned i = 0; i < 16; ++i) inner[i] = first[i] = 0x80;  // a zero byte
    for (unsigned j = 0; j < 3; ++j) {
      unsigned a = 1 + 5 * j;
      first[4 * j] = uint8_t(MakeSquareOfGroup(a));
      for (unsigned i = 0; i < 4; ++i) inner[4 * j + i] = uint8_t(MakeSquareOfGroup(a + 1 + i));
    }
  }
};

inline __m128i Load128(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

}  // namespace

// The count of the counted routines, rearranged: with P the planes' count (the length of the
// largest AC magnitude), L the largest length of each group (the length of the OR of its
// magnitudes), b the largest of a block's four inner groups and f = max(b, L of the block's
// first group), the count is 85 + 6 P + 3 (the sum of the inner L and b) + 4 (the sum of f),
// less one for every zero among the AC coefficients, the inner L, the b and the f.
uint32_t CoefficientBitsSquaresAvx2(const int16_t* quantised) {
  static const BlockShuffles shuffles;
  const __m256i zero = _mm256_setzero_si256();
  __m256i magnitude[4];
  for (int i = 0; i < 4; ++i)
    magnitude[i] = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(quantised + 16 * i)));
  // The planes' count, from the OR of the AC magnitudes.
  __m256i any =
      _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(magnitude[0], _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1,
                                                                                       -1, -1, -1, -1, -1, -1, -1, -1)),
                                      magnitude[1]),
                      _mm256_or_si256(magnitude[2], magnitude[3]));
  __m128i any128 = _mm_or_si128(_mm256_castsi256_si128(any), _mm256_extracti128_si256(any, 1));
  any128 = _mm_or_si128(any128, _mm_shuffle_epi32(any128, 0x4E));
  any128 = _mm_or_si128(any128, _mm_shuffle_epi32(any128, 0xB1));
  uint32_t all = uint32_t(_mm_cvtsi128_si32(any128));
  all = (all | all >> 16) & 0xFFFF;
  if (all == 0) return 4;
  const unsigned planes = 32u - unsigned(__builtin_clz(all));

  // One byte per zero coefficient (the DC taken back at the end).
  const __m256i one = _mm256_set1_epi8(1);
  __m256i zeros = _mm256_add_epi8(
      _mm256_and_si256(
          _mm256_packs_epi16(_mm256_cmpeq_epi16(magnitude[0], zero), _mm256_cmpeq_epi16(magnitude[1], zero)), one),
      _mm256_and_si256(
          _mm256_packs_epi16(_mm256_cmpeq_epi16(magnitude[2], zero), _mm256_cmpeq_epi16(magnitude[3], zero)), one));

  // The OR of each 2x2 square: rows 2 i and 2 i + 1 are the lanes of magnitude[i]; the rows
  // of the squares 8 h to 8 h + 7 are ORed in pairs, then the column pairs, square 8 h + j in
  // 32-bit lane j; then their bit lengths, from a float's exponent (the length plus 126, 0 has
  // exponent 0), those below 0 taken to 0 by the saturating packs.
  __m256i length[2];
  for (int h = 0; h < 2; ++h) {
    __m256i top = magnitude[2 * h], bottom = magnitude[2 * h + 1];
    __m256i v =
        _mm256_or_si256(_mm256_permute2x128_si256(top, bottom, 0x20), _mm256_permute2x128_si256(top, bottom, 0x31));
    v = _mm256_and_si256(_mm256_or_si256(v, _mm256_srli_epi32(v, 16)), _mm256_set1_epi32(0xFFFF));
    __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(v)), 23);
    length[h] = _mm256_sub_epi32(exponent, _mm256_set1_epi32(126));
  }
  __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(length[0], length[1]), 0xD8);
  __m128i lengths = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));

  const __m128i inner = _mm_shuffle_epi8(lengths, Load128(shuffles.inner));
  __m128i block = _mm_max_epu8(inner, _mm_srli_epi32(inner, 8));
  block = _mm_and_si128(_mm_max_epu8(block, _mm_srli_epi32(block, 16)), _mm_set1_epi32(0xFF));    // b at bytes 4 j
  const __m128i first = _mm_max_epu8(block, _mm_shuffle_epi8(lengths, Load128(shuffles.first)));  // f at bytes 4 j
  const __m128i z = _mm_setzero_si128();
  const __m128i inner_bytes = _mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0);
  const __m128i block_bytes = _mm_setr_epi32(1, 1, 1, 0);
  __m128i zero_groups = _mm_add_epi8(_mm_and_si128(_mm_cmpeq_epi8(inner, z), inner_bytes),
                                     _mm_add_epi8(_mm_and_si128(_mm_cmpeq_epi8(block, z), block_bytes),
                                                  _mm_and_si128(_mm_cmpeq_epi8(first, z), block_bytes)));
  zeros = _mm256_add_epi8(zeros, _mm256_inserti128_si256(zero, zero_groups, 0));
  const __m128i ib = _mm_add_epi8(inner, block);
  __m256i weighted = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_add_epi8(ib, _mm_add_epi8(ib, ib))),
                                             _mm_slli_epi16(first, 2), 1);
  __m256i sums = _mm256_sub_epi64(_mm256_sad_epu8(weighted, zero), _mm256_sad_epu8(zeros, zero));
  __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  s = _mm_add_epi64(s, _mm_unpackhi_epi64(s, s));
  int total = 85 + 6 * int(planes) + _mm_cvtsi128_si32(s) + (quantised[0] == 0);
  return uint32_t(total);
}
