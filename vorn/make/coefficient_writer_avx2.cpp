// The bit lengths of a quantised block by 2x2 squares, the coefficient bit count, and the
// quantiser ladder with AVX2: this file is compiled for AVX2.
#include <immintrin.h>

#include <cstdint>

#include "vorn/decode/lanes_avx2.h"
#include "vorn/make/coefficient_squares.h"
#include "vorn/make/coefficient_writer.h"
#include "vorn/make/forward_dct_avx2.h"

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

// The lengths of the 16 squares come to bytes in the order squares 0 to 3, 8 to 11, 4 to 7,
// 12 to 15 (the order is its own inverse: byte b holds square kPackedSquares[b]).
constexpr uint8_t kPackedSquares[16] = {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15};

// What the count needs of one rung, from the magnitudes of a block (rows 2 i and 2 i + 1 in
// the halves of magnitude[i]) with the DC's taken as 0: the zeros among the 64 magnitudes,
// and the OR of each 2x2 square (the row pairs, then the column pairs, square 8 h + j in
// 32-bit lane j of half h) as a float's exponent (the bit length plus 126, 0 for 0), packed
// to 16-bit lanes.
struct RungSquares {
  __m256i exponents;
  unsigned zeros;
};

[[gnu::always_inline]] inline RungSquares SquaresOfRung(const __m256i magnitude[4]) {
  RungSquares rung{_mm256_setzero_si256(), 0};
  __m256i exponent[2];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    __m256i top = magnitude[2 * h], bottom = magnitude[2 * h + 1];
    // Signed saturation keeps every non-zero magnitude (32768 as well) non-zero.
    __m256i bytes = _mm256_packs_epi16(top, bottom);
    rung.zeros +=
        unsigned(__builtin_popcount(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())))));
    __m256i v =
        _mm256_or_si256(_mm256_permute2x128_si256(top, bottom, 0x20), _mm256_permute2x128_si256(top, bottom, 0x31));
    v = _mm256_and_si256(_mm256_or_si256(v, _mm256_srli_epi32(v, 16)), _mm256_set1_epi32(0xFFFF));
    exponent[h] = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(v)), 23);
  }
  rung.exponents = _mm256_packs_epi32(exponent[0], exponent[1]);
  return rung;
}

// The byte shuffles of the count in both 128-bit lanes.
struct LaneShuffles {
  __m256i inner, first;
  explicit LaneShuffles(const MakeCountShuffles& s)
      : inner(_mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(s.inner)))),
        first(_mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(s.first)))) {}
};

// The count of the counted routines, rearranged, for two rungs at once, one in each 128-bit
// lane. With P the planes' count (the length of the largest AC magnitude), L the largest
// length of each group (the length of the OR of its magnitudes), b the largest of a block's
// four inner groups and f = max(b, L of the block's first group), the count is 85 + 6 P + 3
// (the sum of the inner L and b) + 4 (the sum of f), less one for every zero among the AC
// coefficients, the inner L, the b and the f. With Z the zeros among all 64 magnitudes and N
// the non-zero inner L, b and f (18 values in all), that is 68 + 6 P + 3 (the sum of the inner
// L and b) + 4 (the sum of f) + N - Z: 4 when every AC magnitude is 0, and more otherwise.
[[gnu::always_inline]] inline void CountRungs(const RungSquares& a, const RungSquares& b, const LaneShuffles& order,
                                              uint32_t bits[2]) {
  // The squares' lengths as bytes, rung a in the low lane: byte k of a lane holds square
  // kPackedSquares[k].
  const __m256i lengths = _mm256_subs_epu8(
      _mm256_permute4x64_epi64(_mm256_packus_epi16(a.exponents, b.exponents), 0xD8), _mm256_set1_epi8(126));
  const __m256i inner = _mm256_shuffle_epi8(lengths, order.inner);
  __m256i block = _mm256_max_epu8(inner, _mm256_srli_epi32(inner, 8));
  block = _mm256_and_si256(_mm256_max_epu8(block, _mm256_srli_epi32(block, 16)), _mm256_set1_epi32(0xFF));  // b at 4 j
  // f at bytes 4 j, the length of square 0 at byte 12; P, the largest of them, in every
  // 32-bit lane.
  const __m256i first = _mm256_max_epu8(block, _mm256_shuffle_epi8(lengths, order.first));
  __m256i planes = _mm256_max_epu8(first, _mm256_shuffle_epi32(first, 0x4E));
  planes = _mm256_max_epu8(planes, _mm256_shuffle_epi32(planes, 0xB1));

  const __m256i one = _mm256_set1_epi8(1);
  const __m256i f = _mm256_and_si256(first, _mm256_setr_epi32(0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0));
  const __m256i ib = _mm256_add_epi8(inner, block);
  __m256i sum = _mm256_add_epi8(_mm256_add_epi8(ib, _mm256_add_epi8(ib, ib)), _mm256_slli_epi16(f, 2));
  sum = _mm256_add_epi8(sum, _mm256_add_epi8(_mm256_min_epu8(inner, one),
                                             _mm256_add_epi8(_mm256_min_epu8(block, one), _mm256_min_epu8(f, one))));
  __m256i s = _mm256_sad_epu8(sum, _mm256_setzero_si256());
  s = _mm256_add_epi32(s, _mm256_shuffle_epi32(s, 0x4E));
  s = _mm256_add_epi32(s, _mm256_add_epi32(_mm256_slli_epi32(planes, 1), _mm256_slli_epi32(planes, 2)));
  bits[0] = 68 + uint32_t(_mm256_cvtsi256_si32(s)) - a.zeros;
  bits[1] = 68 + uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(s, 1))) - b.zeros;
}

// The mask that takes a block's DC away.
inline __m256i AcOnly() { return _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1); }

}  // namespace

uint32_t CoefficientBitsSquaresAvx2(const int16_t* quantised) {
  static const MakeCountShuffles shuffles = MakeCountShufflesFor(kPackedSquares);
  __m256i magnitude[4];
  for (int i = 0; i < 4; ++i)
    magnitude[i] = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(quantised + 16 * i)));
  magnitude[0] = _mm256_and_si256(magnitude[0], AcOnly());
  const RungSquares rung = SquaresOfRung(magnitude);
  uint32_t bits[2];
  CountRungs(rung, rung, LaneShuffles(shuffles), bits);
  return bits[0];
}

// Rung by rung until one leaves no AC coefficient (all 64 magnitudes, the DC's taken as 0,
// zero), and then the rungs counted two at once: each count is one long chain of dependent
// steps, and the chains run side by side instead of each holding up the rungs after it.
unsigned QuantiserLadderAvx2(const MakeQuantiserRows& rows, const int32_t* coefficients, int16_t dc_minimum,
                             MakeQuantiserLadder* out) {
  static const MakeCountShuffles shuffles = MakeCountShufflesFor(kPackedSquares);
  const LaneShuffles order(shuffles);
  // Of every sixteen coefficients, 0 to 3 and 8 to 11 in the first register, 4 to 7 and 12 to
  // 15 in the second, as the prepared rows hold their entries.
  __m256i c[8], odd[8];
#pragma GCC unroll 4
  for (int i = 0; i < 8; i += 2) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 8 * i));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 8 * i + 8));
    c[i] = _mm256_permute2x128_si256(first, second, 0x20);
    c[i + 1] = _mm256_permute2x128_si256(first, second, 0x31);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) odd[i] = _mm256_srli_epi64(c[i], 32);
  const __m256i dc_floor =
      _mm256_setr_epi16(dc_minimum, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN,
                        INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN);
  RungSquares rung[16];
  unsigned stop = 16;
  for (unsigned q = 0; q < 16; ++q) {
    const uint32_t* by_four = rows.by_four[q];
    const uint32_t* odd_by_four = rows.odd_by_four[q];
    __m256i magnitude[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      __m256i v = QuantiseSixteenPrepared(by_four + 16 * i, odd_by_four + 16 * i, c + 2 * i, odd + 2 * i);
      if (i == 0) v = _mm256_max_epi16(v, dc_floor);
      _mm256_store_si256(reinterpret_cast<__m256i*>(out->quantised[q] + 16 * i), v);
      magnitude[i] = _mm256_abs_epi16(v);
    }
    magnitude[0] = _mm256_and_si256(magnitude[0], AcOnly());
    rung[q] = SquaresOfRung(magnitude);
    if (rung[q].zeros == 64) {
      stop = q;
      break;
    }
  }
  // An odd count of rungs is counted with the last twice.
  const unsigned rungs = stop < 16 ? stop + 1 : 16;
  if (rungs % 2) rung[rungs] = rung[rungs - 1];
  for (unsigned q = 0; q < rungs; q += 2) CountRungs(rung[q], rung[q + 1], order, out->bits + q);
  return stop;
}
