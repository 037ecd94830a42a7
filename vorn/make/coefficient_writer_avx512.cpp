// The quantiser ladder with AVX-512: this file is compiled for AVX-512.
//
// A rung's 64 quantised values are two registers of 32 16-bit lanes, a row of the block to
// each 128-bit lane, and the bit lengths of its 16 squares are one 128-bit lane of bytes, so
// that four rungs are counted at once, one in each 128-bit lane.
#include <cstdint>

#include "vorn/make/coefficient_squares.h"
#include "vorn/make/coefficient_writer.h"
#include "vorn/make/lanes_avx512.h"

namespace {

// The squares' lengths in the order of the squares, byte s square s.
constexpr uint8_t kSquares[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The rounded products of sixteen coefficients and their entries of a prepared row times 4,
// from the even coefficients (`c`) or the odd ones (`odd`, the coefficients shifted right by
// 32 bits in every 64-bit lane): bits 32 to 47 of each 64-bit lane are the quantised value of
// its coefficient, (4 p + 4 r) >> 32 being (p + r) >> 30.
[[gnu::always_inline]] inline __m512i RoundedProducts(__m512i c, const uint32_t* by_four) {
  return _mm512_add_epi64(_mm512_mul_epi32(c, _mm512_loadu_si512(by_four)), _mm512_set1_epi64(4 * 0x1fffffff));
}

// Thirty-two quantised values in order, from the coefficients in `c` and `odd` at two places.
[[gnu::always_inline]] inline __m512i QuantiseThirtyTwo(const MakeQuantiserRows& rows, unsigned q, unsigned at,
                                                        const __m512i* c, const __m512i* odd, __m512i interleave) {
  const uint32_t *even = rows.by_four[q] + at, *odd_entries = rows.odd_by_four[q] + at;
  const __m512i low =
      _mm512_permutex2var_epi16(RoundedProducts(c[0], even), interleave, RoundedProducts(odd[0], odd_entries));
  const __m512i high = _mm512_permutex2var_epi16(RoundedProducts(c[1], even + 16), interleave,
                                                 RoundedProducts(odd[1], odd_entries + 16));
  return _mm512_mask_blend_epi64(0xF0, low, high);
}

// The count of the counted routines, rearranged (see the AVX2 ladder), for four rungs at once,
// one in each 128-bit lane of `lengths` (byte s of a lane the length of square s, the DC's
// magnitude taken as 0): with P the planes' count, L the length of each group's square, b the
// largest of a block's four inner groups and f = max(b, L of the block's first group), lane r
// of the result's 32-bit lane 4 r is 6 P + 3 (the sum of the inner L and b) + 4 (the sum of f)
// + the count of the non-zero inner L, b and f; the rung's count is that, plus 4, plus the
// non-zero AC coefficients.
[[gnu::always_inline]] inline __m512i CountFourRungs(__m512i lengths, __m512i inner_order, __m512i first_order) {
  const __m512i one = _mm512_set1_epi8(1);
  const __m512i inner = _mm512_shuffle_epi8(lengths, inner_order);
  __m512i block = _mm512_max_epu8(inner, _mm512_srli_epi32(inner, 8));
  block = _mm512_and_si512(_mm512_max_epu8(block, _mm512_srli_epi32(block, 16)), _mm512_set1_epi32(0xFF));
  const __m512i first = _mm512_max_epu8(block, _mm512_shuffle_epi8(lengths, first_order));
  __m512i planes = _mm512_max_epu8(first, _mm512_shuffle_epi32(first, _MM_PERM_BADC));
  planes = _mm512_max_epu8(planes, _mm512_shuffle_epi32(planes, _MM_PERM_CDAB));
  const __m512i f = _mm512_maskz_mov_epi32(0x7777, first);
  const __m512i ib = _mm512_add_epi8(inner, block);
  __m512i sum = _mm512_add_epi8(_mm512_add_epi8(ib, _mm512_add_epi8(ib, ib)), _mm512_slli_epi16(f, 2));
  sum = _mm512_add_epi8(sum, _mm512_add_epi8(_mm512_min_epu8(inner, one),
                                             _mm512_add_epi8(_mm512_min_epu8(block, one), _mm512_min_epu8(f, one))));
  __m512i s = _mm512_sad_epu8(sum, _mm512_setzero_si512());
  s = _mm512_add_epi32(s, _mm512_shuffle_epi32(s, _MM_PERM_BADC));
  return _mm512_add_epi32(s, _mm512_add_epi32(_mm512_slli_epi32(planes, 1), _mm512_slli_epi32(planes, 2)));
}

}  // namespace

// Rung by rung until one leaves no AC coefficient. The rungs' lengths gather four to a
// register, and they are counted only when the last rung is quantised: each count is one long
// chain of dependent steps, and the four chains run side by side instead of each holding up
// the quantisation of the rungs after it.
unsigned QuantiserLadderAvx512(const MakeQuantiserRows& rows, const int32_t* coefficients, int16_t dc_minimum,
                               MakeQuantiserLadder* out) {
  static const MakeCountShuffles shuffles = MakeCountShufflesFor(kSquares);
  const __m512i inner_order = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(shuffles.inner)));
  const __m512i first_order = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(shuffles.first)));
  // Word 2 (bits 32 to 47) of every 64-bit lane of two registers, the first's and the
  // second's in turn: the values of sixteen coefficients, even and odd, in order, in both
  // halves.
  const __m512i interleave = _mm512_set_epi16(62, 30, 58, 26, 54, 22, 50, 18, 46, 14, 42, 10, 38, 6, 34, 2, 62, 30, 58,
                                              26, 54, 22, 50, 18, 46, 14, 42, 10, 38, 6, 34, 2);
  // The low bytes of the 32-bit lanes of two registers, to 128-bit lanes 0 and 1 (and the
  // same of another two to lanes 2 and 3).
  const __m512i low_bytes =
      _mm512_set_epi8(124, 120, 116, 112, 108, 104, 100, 96, 92, 88, 84, 80, 76, 72, 68, 64, 60, 56, 52, 48, 44, 40, 36,
                      32, 28, 24, 20, 16, 12, 8, 4, 0, 124, 120, 116, 112, 108, 104, 100, 96, 92, 88, 84, 80, 76, 72,
                      68, 64, 60, 56, 52, 48, 44, 40, 36, 32, 28, 24, 20, 16, 12, 8, 4, 0);
  const __m512i dc_floor = _mm512_set1_epi16(dc_minimum), low_halves = _mm512_set1_epi32(0xFFFF);
  __m512i c[4], odd[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    c[i] = _mm512_loadu_si512(coefficients + 16 * i);
    odd[i] = _mm512_srli_epi64(c[i], 32);
  }
  // The squares' lengths of rungs 4 g to 4 g + 3, a rung to each 128-bit lane of lengths[g],
  // and 4 + the non-zero AC coefficients of rung q in nonzero[q].
  __m512i lengths[4];
  alignas(64) uint32_t nonzero[16];
  _mm512_store_si512(nonzero, _mm512_set1_epi32(4));
  unsigned stop = 16, groups = 4;
  for (unsigned g = 0; g < 4; ++g) {
    // The leading zeros of each rung's squares' ORs, square s in 32-bit lane s (32 for a rung
    // past the last).
    __m512i zeros[4];
#pragma GCC unroll 4
    for (unsigned j = 0; j < 4; ++j) zeros[j] = _mm512_set1_epi32(32);
#pragma GCC unroll 4
    for (unsigned j = 0; j < 4; ++j) {
      const unsigned q = 4 * g + j;
      __m512i half[2] = {QuantiseThirtyTwo(rows, q, 0, c, odd, interleave),
                         QuantiseThirtyTwo(rows, q, 32, c + 2, odd + 2, interleave)};
      half[0] = _mm512_mask_max_epi16(half[0], 1, half[0], dc_floor);
      _mm512_storeu_si512(out->quantised[q], half[0]);
      _mm512_storeu_si512(out->quantised[q] + 32, half[1]);
      const uint64_t set =
          _cvtmask64_u64(_mm512_kunpackd(__mmask64(_mm512_test_epi16_mask(half[1], half[1])),
                                         __mmask64(_mm512_mask_test_epi16_mask(~__mmask32(1), half[0], half[0]))));
      nonzero[q] = 4 + unsigned(__builtin_popcountll(set));
      // Rows 2 i and 2 i + 1 ORed in 128-bit lane i, then the pairs of columns.
      const __m512i top = _mm512_maskz_abs_epi16(~__mmask32(1), half[0]), bottom = _mm512_abs_epi16(half[1]);
      const __m512i pairs = _mm512_or_si512(_mm512_shuffle_i64x2(top, bottom, _MM_SHUFFLE(2, 0, 2, 0)),
                                            _mm512_shuffle_i64x2(top, bottom, _MM_SHUFFLE(3, 1, 3, 1)));
      zeros[j] = _mm512_lzcnt_epi32(_mm512_ternarylogic_epi32(pairs, _mm512_srli_epi32(pairs, 16), low_halves, 0xA8));
      if (!set) {
        stop = q;
        break;
      }
    }
    lengths[g] = _mm512_sub_epi8(_mm512_set1_epi8(32),
                                 _mm512_mask_blend_epi64(0xF0, _mm512_permutex2var_epi8(zeros[0], low_bytes, zeros[1]),
                                                         _mm512_permutex2var_epi8(zeros[2], low_bytes, zeros[3])));
    if (stop < 16) {
      groups = g + 1;
      break;
    }
  }
  // Each count's 32-bit lanes 0, 4, 8 and 12 to lanes 4 g to 4 g + 3. The last rung, without
  // AC, counts 0: its bits are 4.
  const __m512i first_lanes = _mm512_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12);
  __m512i counts = _mm512_setzero_si512();
  for (unsigned g = 0; g < groups; ++g)
    counts = _mm512_mask_permutexvar_epi32(counts, __mmask16(0xFu << (4 * g)), first_lanes,
                                           CountFourRungs(lengths[g], inner_order, first_order));
  _mm512_storeu_si512(out->bits, _mm512_add_epi32(_mm512_load_si512(nonzero), counts));
  return stop;
}
