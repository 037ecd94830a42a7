// The colours of a block's solid and two-colour candidates with 64 byte and 32 16-bit lanes
// and their masks: this file is compiled for AVX-512.
// GCC 12 warns of the undefined source operand its own headers pass to some 512-bit
// operations when they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "vorn/make/block_shapes.h"

namespace {

// --- Sorting 64 values ----------------------------------------------------------------------

// A step of the sorting network: each byte meets the byte at its place XOR `mask`, and of the
// two the lower place takes the smaller value.
struct alignas(64) ByteStep {
  uint8_t partner[64];
  uint64_t upper;  // bit i: place i is the higher of its pair
};
constexpr ByteStep StepOf(unsigned mask) {
  ByteStep s{};
  for (unsigned i = 0; i < 64; ++i) {
    unsigned partner = i ^ mask;
    // Within a 16-byte lane the shuffle takes the partner's place in the lane.
    s.partner[i] = uint8_t(mask < 16 ? partner & 15 : partner);
    if (i > partner) s.upper |= uint64_t(1) << i;
  }
  return s;
}

template <unsigned kMask>
inline __m512i Exchange(__m512i x) {
  static constexpr ByteStep kStep = StepOf(kMask);
  const __m512i order = _mm512_load_si512(kStep.partner);
  __m512i y;
  if constexpr (kMask < 16)
    y = _mm512_shuffle_epi8(x, order);
  else if constexpr (kMask == 16)
    y = _mm512_shuffle_i64x2(x, x, 0xB1);
  else if constexpr (kMask == 32)
    y = _mm512_shuffle_i64x2(x, x, 0x4E);
  else
    y = _mm512_permutexvar_epi8(order, x);
  return _mm512_mask_max_epu8(_mm512_min_epu8(x, y), __mmask64(kStep.upper), x, y);
}

// --- The two-colour split -------------------------------------------------------------------

// Inclusive sums of the 32 16-bit lanes of x: within each 128-bit lane, then each lane adds
// the totals of the lanes before it.
inline __m512i PrefixSums(__m512i x) {
  x = _mm512_add_epi16(x, _mm512_bslli_epi128(x, 2));
  x = _mm512_add_epi16(x, _mm512_bslli_epi128(x, 4));
  x = _mm512_add_epi16(x, _mm512_bslli_epi128(x, 8));
  __m512i total = _mm512_shufflehi_epi16(x, 0xFF);
  total = _mm512_unpackhi_epi64(total, total);
  const __m512i zero = _mm512_setzero_si512();
  __m512i before = _mm512_alignr_epi64(total, zero, 6);
  before = _mm512_add_epi16(before, _mm512_alignr_epi64(before, zero, 6));
  before = _mm512_add_epi16(before, _mm512_alignr_epi64(before, zero, 4));
  return _mm512_add_epi16(x, before);
}

// --- The middle values of 256 ---------------------------------------------------------------

// How many of the 256 values in v are at most t.
inline unsigned CountAtMost(const __m512i v[4], uint8_t t) {
  const __m512i top = _mm512_set1_epi8(char(t));
  auto count = [&](int r) { return unsigned(_mm_popcnt_u64(_mm512_cmple_epu8_mask(v[r], top))); };
  return (count(0) + count(1)) + (count(2) + count(3));
}

// --- Sorting and splitting ------------------------------------------------------------------

// A bitonic network in one register: each merge of two sorted runs of k / 2 meets every place
// with its mirror in the run of k (place XOR k - 1), then with the places k / 4, ..., 1 away.
inline __m512i Sort64(__m512i x) {
  x = Exchange<1>(x);
  x = Exchange<1>(Exchange<3>(x));
  x = Exchange<1>(Exchange<2>(Exchange<7>(x)));
  x = Exchange<1>(Exchange<2>(Exchange<4>(Exchange<15>(x))));
  x = Exchange<1>(Exchange<2>(Exchange<4>(Exchange<8>(Exchange<31>(x)))));
  return Exchange<1>(Exchange<2>(Exchange<4>(Exchange<8>(Exchange<16>(Exchange<63>(x))))));
}

// The values from place `from` on, in the places from 0 (0 past the end).
inline __m512i From(__m512i x, unsigned from) {
  const __m512i places =
      _mm512_add_epi8(_mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928, 0x2726252423222120,
                                       0x1F1E1D1C1B1A1918, 0x1716151413121110, 0x0F0E0D0C0B0A0908, 0x0706050403020100),
                      _mm512_set1_epi8(char(from)));
  return _mm512_maskz_permutexvar_epi8(~uint64_t(0) >> from, places, x);
}
inline __m512i WidenLow(__m512i x) { return _mm512_cvtepu8_epi16(_mm512_castsi512_si256(x)); }

// Every split of the sorted values `bytes` at once, as the AVX2 routine prices them, in one
// register for the even splits 2t and one for the odd splits 2t + 1 (t = 0..31); the bits of a
// split index interleave the two registers' lane masks. The values shifted along come from the
// register, not again from memory. Gives the chosen pair, the lower colour in the high byte of
// the low 16 bits, in every 32-bit lane.
[[gnu::always_inline]] inline __m512i Split(__m512i bytes) {
  const __m512i next = From(bytes, 1);
  const __m512i st = WidenLow(bytes), st1 = WidenLow(next), s31 = WidenLow(From(bytes, 31)),
                s32 = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(bytes, 1));
  // x0: P[t + 1]; x1: P[33 + t] - P[32]; j: P[2t + 2]. The three sums are independent.
  const __m512i x0 = PrefixSums(st), x1 = PrefixSums(s32);
  const __m512i pairs = _mm512_maddubs_epi16(bytes, _mm512_set1_epi8(1));
  const __m512i j = PrefixSums(pairs);
  const __m512i even_upper = _mm512_srli_epi16(_mm512_add_epi16(s31, s32), 1);
  const __m512i odd_lower = _mm512_srli_epi16(_mm512_add_epi16(st, st1), 1);
  // Every cost less P64 - 2 P[32], which all splits share and so leaves their order and ties
  // as they are, plus 2^13: at least 32 and below 2^15 (P64 - 2 P[32] is at most 32 * 255),
  // so the unsigned order of the lanes is that of the costs and no sum waits for P64. The
  // terms without prefix sums are added first.
  const __m512i jx = _mm512_sub_epi16(j, x0);
  const __m512i even_rest =
      _mm512_add_epi16(_mm512_sub_epi16(_mm512_add_epi16(st, s32), pairs), _mm512_set1_epi16(1 << 12));
  const __m512i odd_rest = _mm512_sub_epi16(s32, _mm512_srli_epi16(bytes, 8));
  const __m512i odd_ends = _mm512_add_epi16(_mm512_sub_epi16(odd_lower, s32), _mm512_set1_epi16(1 << 13));
  __m512i even_cost = _mm512_slli_epi16(_mm512_add_epi16(jx, _mm512_sub_epi16(even_rest, x1)), 1);
  __m512i odd_cost =
      _mm512_add_epi16(_mm512_slli_epi16(_mm512_add_epi16(jx, _mm512_sub_epi16(odd_rest, x1)), 1), odd_ends);
  constexpr uint64_t kEven = 0x5555555555555555u, kOdd = ~kEven;
  // Bit i: split i has its predecessor's pair (split 2t that of 2t - 1 when s[t - 1] == s[t]
  // and the mean upper colour is s[31 + t]; split 2t + 1 that of 2t when both its colours
  // are); a split where the value changes.
  const __mmask32 same_value = _mm512_cmpeq_epi16_mask(st, st1);
  const __mmask32 upper_is_s31 = _mm512_cmpeq_epi16_mask(even_upper, s31);
  const __mmask32 odd_same_pair = _mm512_cmpeq_epi16_mask(odd_lower, st) & _mm512_cmpeq_epi16_mask(s32, even_upper);
  const uint64_t same_pair =
      (_pdep_u64(same_value, kEven) << 2 & _pdep_u64(upper_is_s31, kEven)) | _pdep_u64(odd_same_pair, kOdd);
  const uint64_t equal = uint64_t(_mm512_cmpeq_epi8_mask(bytes, next)) << 1;
  const uint64_t change = ~equal & ~uint64_t(1);
  // A change at or before i within i's run of one pair carries along the run as through an
  // adder whose bits generate at the changes and propagate at the other splits of the run;
  // the carries into each bit are those seen before it.
  const uint64_t propagate = same_pair & ~change;
  const uint64_t seen_before = ((change | propagate) + change) ^ propagate;
  const uint64_t tried = change & ~(seen_before & same_pair);
  // Each split's key: its cost above its pair (lower colour, then upper), 0xFFFFFFFF for a
  // split not tried. The pairs of the tried splits grow strictly with the split (both colours
  // grow with it, and a tried split's pair differs from the last tried one's), so the least key
  // is the first split of the least cost and holds its pair: no index to find and look up.
  // Within each 128-bit lane the unpacks take the splits of t = 8k + r (r = 0..3) and then of
  // t = 8k + 4 + r, whose bits 2t (+ 1) the masks of `tried` pick in order.
  const __m512i even_pair = _mm512_or_si512(_mm512_slli_epi16(st, 8), even_upper);
  const __m512i odd_pair = _mm512_or_si512(_mm512_slli_epi16(odd_lower, 8), s32);
  const __m512i untried = _mm512_set1_epi32(-1);
  auto keys = [&](__m512i key, uint64_t bits) {
    return _mm512_mask_mov_epi32(untried, __mmask16(_pext_u64(tried, bits)), key);
  };
  const __m512i k0 = keys(_mm512_unpacklo_epi16(even_pair, even_cost), 0x0055005500550055u);
  const __m512i k1 = keys(_mm512_unpackhi_epi16(even_pair, even_cost), 0x5500550055005500u);
  const __m512i k2 = keys(_mm512_unpacklo_epi16(odd_pair, odd_cost), 0x00AA00AA00AA00AAu);
  const __m512i k3 = keys(_mm512_unpackhi_epi16(odd_pair, odd_cost), 0xAA00AA00AA00AA00u);
  __m512i least = _mm512_min_epu32(_mm512_min_epu32(k0, k1), _mm512_min_epu32(k2, k3));
  least = _mm512_min_epu32(least, _mm512_shuffle_i64x2(least, least, 0x4E));
  least = _mm512_min_epu32(least, _mm512_shuffle_i64x2(least, least, 0xB1));
  least = _mm512_min_epu32(least, _mm512_shuffle_epi32(least, _MM_PERM_BADC));
  return _mm512_min_epu32(least, _mm512_shuffle_epi32(least, _MM_PERM_CDAB));
}

// The pair of the values in a register, in every 32-bit lane as Split gives it (undefined when
// all values are equal).
[[gnu::always_inline]] inline __m512i SortAndSplit(__m512i v, MakeBlockColours* out) {
  const __m512i x = Sort64(v);
  _mm512_storeu_si512(out->sorted, x);
  out->two_colour = out->sorted[0] != out->sorted[63];
  if (!out->two_colour) return x;
  const __m512i pair = Split(x);
  const unsigned colours = unsigned(_mm_cvtsi128_si32(_mm512_castsi512_si128(pair)));
  out->lower = uint8_t(colours >> 8);
  out->upper = uint8_t(colours);
  return pair;
}

}  // namespace

void BlockPairAvx512(const uint8_t values[64], MakeBlockColours* out) { SortAndSplit(_mm512_loadu_si512(values), out); }

// The two-colour error from the values in a register: each takes the nearer colour, so that
// its difference is the smaller of its distances (bytes) to the two.
void BlockColoursAvx512(const uint8_t values[64], MakeBlockColours* out) {
  const __m512i v = _mm512_loadu_si512(values), pair = SortAndSplit(v, out);
  if (!out->two_colour) return;
  const __m512i l = _mm512_shuffle_epi8(pair, _mm512_set1_epi8(1)),
                u = _mm512_shuffle_epi8(pair, _mm512_setzero_si512());
  const __m512i d = _mm512_min_epu8(_mm512_sub_epi8(_mm512_max_epu8(v, l), _mm512_min_epu8(v, l)),
                                    _mm512_sub_epi8(_mm512_max_epu8(v, u), _mm512_min_epu8(v, u)));
  const __m512i low = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(d));
  const __m512i high = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(d, 1));
  out->two_colour_error =
      uint32_t(_mm512_reduce_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(low, low), _mm512_madd_epi16(high, high))));
}

// The lower middle value is the least value v with at least 128 values at most v, found two
// bits at a time from the top (the counts at the three bounds of a step are independent, and
// the step adds the number of them below 128); the upper one is the same value when more than
// 128 are at most it, else the least value above it.
void MiddleValues256Avx512(const uint8_t values[256], uint8_t* low, uint8_t* high) {
  const __m512i v[4] = {_mm512_loadu_si512(values), _mm512_loadu_si512(values + 64), _mm512_loadu_si512(values + 128),
                        _mm512_loadu_si512(values + 192)};
  unsigned least = 0;
#pragma GCC unroll 4
  for (unsigned bit = 64; bit; bit >>= 2) {
    unsigned below = 0;
#pragma GCC unroll 3
    for (unsigned q = 1; q <= 3; ++q) below += CountAtMost(v, uint8_t(least + q * bit - 1)) < 128;
    least += below * bit;
  }
  *low = uint8_t(least);
  const unsigned at_most = CountAtMost(v, uint8_t(least));
  // The values at most the lower one become 255, and the least of all is the upper one.
  const __m512i top = _mm512_set1_epi8(char(least)), all = _mm512_set1_epi8(char(0xFF));
  auto above_top = [&](int r) { return _mm512_mask_mov_epi8(v[r], _mm512_cmple_epu8_mask(v[r], top), all); };
  const __m512i m =
      _mm512_min_epu8(_mm512_min_epu8(above_top(0), above_top(1)), _mm512_min_epu8(above_top(2), above_top(3)));
  __m256i m32 = _mm256_min_epu8(_mm512_castsi512_si256(m), _mm512_extracti64x4_epi64(m, 1));
  __m128i m16 = _mm_min_epu8(_mm256_castsi256_si128(m32), _mm256_extracti128_si256(m32, 1));
  __m128i words = _mm_min_epu16(_mm_cvtepu8_epi16(m16), _mm_cvtepu8_epi16(_mm_unpackhi_epi64(m16, m16)));
  const unsigned above = unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(words)));
  *high = uint8_t(at_most > 128 ? least : above);
}
