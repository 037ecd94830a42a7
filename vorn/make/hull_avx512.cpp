// The lower hull and the staircase of a short list with 64-bit keys eight to a register: this
// file is compiled for AVX-512.
// GCC 12 warns of the undefined source operand its own headers pass to the 512-bit shifts,
// alignments and minimums when they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstddef>

#include "vorn/make/hull.h"

namespace {

// The key layout of the AVX2 routine: rate (below 2^25) above bit 38, error above bit 6, the
// place in the list below, so that keys are distinct and in the order of the sort by rate,
// error and place.
constexpr unsigned kErrorShift = 6, kRateShift = 38, kRateBits = 63 - kRateShift;
constexpr uint64_t kErrorBits = (uint64_t(1) << kRateShift) - (uint64_t(1) << kErrorShift);
static_assert(sizeof(MakeCandidate) == 12 && offsetof(MakeCandidate, error) == 4);
// The keys of the places past the list are this with the place: above every point's, in order
// of place, with the greatest errors, so that none is on the staircase.
constexpr uint64_t kPast = uint64_t(1) << 63 | kErrorBits;

// A step of the sorting networks within a register: each key meets the key at its lane XOR
// kMask, and of the two the lower lane takes the smaller (the greater when kDown).
template <unsigned kMask, bool kDown = false>
inline __m512i Exchange(__m512i x) {
  __m512i y;
  __mmask8 upper;  // the lanes that are the higher of their pair
  if constexpr (kMask == 1) {
    y = _mm512_shuffle_epi32(x, _MM_PERM_BADC);
    upper = 0xAA;
  } else if constexpr (kMask == 2) {
    y = _mm512_shuffle_i64x2(x, x, 0xB1);
    upper = 0xCC;
  } else if constexpr (kMask == 3) {
    y = _mm512_permutex_epi64(x, 0x1B);
    upper = 0xCC;
  } else if constexpr (kMask == 4) {
    y = _mm512_shuffle_i64x2(x, x, 0x4E);
    upper = 0xF0;
  } else {
    static_assert(kMask == 7);
    y = _mm512_permutexvar_epi64(_mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0), x);
    upper = 0xF0;
  }
  if constexpr (kDown) return _mm512_mask_min_epu64(_mm512_max_epu64(x, y), upper, x, y);
  return _mm512_mask_max_epu64(_mm512_min_epu64(x, y), upper, x, y);
}
inline __m512i Reverse(__m512i x) { return _mm512_permutexvar_epi64(_mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0), x); }
// Sorts the eight keys of x, ascending or (kDown) descending (each merge meets a lane with its
// mirror, then the lanes closer).
template <bool kDown = false>
inline __m512i Sort8(__m512i x) {
  x = Exchange<1, kDown>(x);
  x = Exchange<1, kDown>(Exchange<3, kDown>(x));
  return Exchange<1, kDown>(Exchange<2, kDown>(Exchange<7, kDown>(x)));
}
// Sorts a bitonic register.
template <bool kDown = false>
inline __m512i Clean8(__m512i x) {
  return Exchange<1, kDown>(Exchange<2, kDown>(Exchange<4, kDown>(x)));
}
// A run of 8 ascending (a) and one descending (b) into one run of 16, ascending or (kDown)
// descending: the two are bitonic together, so no run is reversed first.
template <bool kDown>
inline void Merge16(__m512i& a, __m512i& b) {
  const __m512i low = _mm512_min_epu64(a, b), high = _mm512_max_epu64(a, b);
  a = kDown ? Clean8<true>(high) : Clean8(low);
  b = kDown ? Clean8<true>(low) : Clean8(high);
}

// The keys past the list of register q (at least R), above all others and in order; and keys
// above those too, in descending order, for a register that only fills a network.
inline __m512i PastKeys(unsigned q) {
  return _mm512_or_si512(_mm512_set1_epi64(int64_t(kPast)),
                         _mm512_add_epi64(_mm512_set1_epi64(8 * q), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7)));
}
inline __m512i AbovePastKeysDown() {
  return _mm512_or_si512(_mm512_set1_epi64(int64_t(kPast | uint64_t(1) << 62)),
                         _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0));
}
// A bitonic run of 32 keys in four registers sorted, of which the first n are kept.
template <unsigned n>
inline void Clean32(__m512i x[4]) {
  const __m512i m0 = _mm512_min_epu64(x[0], x[2]), m2 = _mm512_max_epu64(x[0], x[2]);
  const __m512i m1 = _mm512_min_epu64(x[1], x[3]), m3 = _mm512_max_epu64(x[1], x[3]);
  x[0] = Clean8(_mm512_min_epu64(m0, m1));
  if constexpr (n > 1) x[1] = Clean8(_mm512_max_epu64(m0, m1));
  if constexpr (n > 2) x[2] = Clean8(_mm512_min_epu64(m2, m3));
  if constexpr (n > 3) x[3] = Clean8(_mm512_max_epu64(m2, m3));
}

// The keys of R registers in order, in registers, by a bitonic network of 8, 16, 32 or 64 keys:
// the registers that fill it hold keys above all the others, already in the order of their run.
// Up to 32 keys, the runs are sorted up and down by turns, so that two runs to merge are bitonic
// as they are; from 33 keys on, the first 32 and the rest are sorted apart and merged.
template <unsigned R>
[[gnu::always_inline]] inline void SortKeys(const __m512i key[R], __m512i sorted[R]) {
  if constexpr (R == 1) {
    sorted[0] = Sort8(key[0]);
  } else if constexpr (R == 2) {
    sorted[0] = Sort8(key[0]);
    sorted[1] = Sort8<true>(key[1]);
    Merge16<false>(sorted[0], sorted[1]);
  } else if constexpr (R <= 4) {
    // Runs of 8 up and down, merged into a run of 16 up and one down.
    __m512i x[4] = {Sort8(key[0]), Sort8<true>(key[1]), Sort8(key[2]),
                    R == 4 ? Sort8<true>(key[R - 1]) : AbovePastKeysDown()};
    Merge16<false>(x[0], x[1]);
    Merge16<true>(x[2], x[3]);
    // The two runs are bitonic together, and so are its lower and upper halves after each
    // place meets the place 16 on.
    const __m512i low0 = _mm512_min_epu64(x[0], x[2]), low1 = _mm512_min_epu64(x[1], x[3]);
    const __m512i high0 = _mm512_max_epu64(x[0], x[2]), high1 = _mm512_max_epu64(x[1], x[3]);
    sorted[0] = Clean8(_mm512_min_epu64(low0, low1));
    sorted[1] = Clean8(_mm512_max_epu64(low0, low1));
    sorted[2] = Clean8(_mm512_min_epu64(high0, high1));
    if constexpr (R == 4) sorted[3] = Clean8(_mm512_max_epu64(high0, high1));
  } else {
    __m512i a[4], b[4];
    SortKeys<4>(key, a);
    SortKeys<R - 4>(key + 4, b);
    for (unsigned q = R - 4; q < 4; ++q) b[q] = PastKeys(q + 4);
    __m512i low[4], high[4];
#pragma GCC unroll 4
    for (unsigned q = 0; q < 4; ++q) {
      const __m512i reversed = Reverse(b[3 - q]);
      low[q] = _mm512_min_epu64(a[q], reversed);
      high[q] = _mm512_max_epu64(a[q], reversed);
    }
    Clean32<4>(low);
    Clean32<R - 4>(high);
#pragma GCC unroll 8
    for (unsigned q = 0; q < R; ++q) sorted[q] = q < 4 ? low[q] : high[q - 4];
  }
}

// The points of a list along the order of their keys, up to and including the first of the
// least error, keeping each that is strictly better than all before it.
template <unsigned R>
struct RankedStairs {
  alignas(64) uint64_t stair[8 * R + 8];
  // The last word of each point (its parameter and mode), by place, in whole registers of 16.
  static constexpr unsigned kLastWords = R <= 2 ? 16 : R <= 4 ? 32 : 64;
  alignas(64) uint32_t last[kLastWords];
  unsigned steps = 0;
  bool fits = true;

  RankedStairs(const MakeCandidate* list, unsigned count) {
    const int32_t* words = reinterpret_cast<const int32_t*>(list);
    // The (rate, error) pair of point i of eight as one word: error low, rate high.
    const __m512i pair_index = _mm512_setr_epi32(1, 0, 4, 3, 7, 6, 10, 9, 13, 12, 16, 15, 19, 18, 22, 21);
    const __m512i last_index = _mm512_setr_epi32(2, 5, 8, 11, 14, 17, 20, 23, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i ones = _mm512_set1_epi64(-1);
    __m512i key[R], all_pairs = _mm512_setzero_si512(), lasts[kLastWords / 8];
#pragma GCC unroll 8
    for (unsigned r = R; r < kLastWords / 8; ++r) lasts[r] = _mm512_setzero_si512();
#pragma GCC unroll 8
    for (unsigned r = 0; r < R; ++r) {
      // Eight points are 24 words; the last register's loads stop at the list's end.
      __m512i low, high;
      if (r + 1 < R) {
        low = _mm512_loadu_si512(words + 24 * r);
        high = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 24 * r + 16)));
      } else {
        const unsigned left = 3 * count - 24 * r;
        low = _mm512_maskz_loadu_epi32(__mmask16(_bzhi_u32(0xFFFF, left)), words + 24 * r);
        high = _mm512_maskz_loadu_epi32(__mmask16(_bzhi_u32(0xFF, left < 16 ? 0 : left - 16)), words + 24 * r + 16);
      }
      __m512i pairs = _mm512_permutex2var_epi32(low, pair_index, high);
      lasts[r] = _mm512_permutex2var_epi32(low, last_index, high);
      all_pairs = _mm512_or_si512(all_pairs, pairs);
      __m512i place = _mm512_add_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_epi64(8 * r));
      __m512i k = _mm512_or_si512(_mm512_slli_epi64(_mm512_srli_epi64(pairs, 32), kRateShift),
                                  _mm512_srli_epi64(_mm512_slli_epi64(pairs, 32), 32 - kErrorShift));
      k = _mm512_or_si512(k, place);
      const __m512i past = _mm512_or_si512(_mm512_set1_epi64(int64_t(kPast)), place);
      key[r] = _mm512_mask_mov_epi64(past, _mm512_cmplt_epu64_mask(place, _mm512_set1_epi64(count)), k);
    }
#pragma GCC unroll 4
    for (unsigned q = 0; q < kLastWords / 16; ++q)
      _mm512_store_si512(last + 16 * q, _mm512_inserti64x4(lasts[2 * q], _mm512_castsi512_si256(lasts[2 * q + 1]), 1));
    if (_mm512_test_epi64_mask(all_pairs, _mm512_set1_epi64(int64_t(~uint64_t(0) << (32 + kRateBits))))) {
      fits = false;
      return;
    }
    __m512i sorted[R];
    SortKeys<R>(key, sorted);
    // A point is on the staircase when its error is below the least error before it: the
    // least so far runs along the lanes in three steps, and from register to register.
    const __m512i last_lane = _mm512_set1_epi64(7);
    __m512i before_all = ones;
#pragma GCC unroll 8
    for (unsigned r = 0; r < R; ++r) {
      const __m512i s = sorted[r];
      const __m512i e = _mm512_and_si512(s, _mm512_set1_epi64(int64_t(kErrorBits)));
      __m512i least = _mm512_min_epu64(e, _mm512_alignr_epi64(e, ones, 7));
      least = _mm512_min_epu64(least, _mm512_alignr_epi64(least, ones, 6));
      least = _mm512_min_epu64(least, _mm512_alignr_epi64(least, ones, 4));
      least = _mm512_min_epu64(least, _mm512_permutexvar_epi64(last_lane, before_all));
      const __mmask8 kept = _mm512_cmplt_epu64_mask(e, _mm512_alignr_epi64(least, before_all, 7));
      _mm512_storeu_si512(stair + steps, _mm512_maskz_compress_epi64(kept, s));
      steps += unsigned(__builtin_popcount(kept));
      before_all = least;
    }
  }
};

// The points of the keys moved to the front of the list, in the keys' order. The rate and error
// of each point come from its key, its last word (parameter and mode) from the table of the
// list's last words by place; the points of eight keys are 24 words, stored with the mask of
// the list's length.
template <unsigned kLastWords>
inline __m512i LastWords(const uint32_t* last, __m512i k) {
  const __m512i place = _mm512_castsi256_si512(_mm512_cvtepi64_epi32(_mm512_and_si512(k, _mm512_set1_epi64(63))));
  const __m512i low = _mm512_load_si512(last);
  if constexpr (kLastWords == 16) {
    return _mm512_permutexvar_epi32(place, low);
  } else {
    const __m512i first = _mm512_permutex2var_epi32(low, place, _mm512_load_si512(last + 16));
    if constexpr (kLastWords == 32) return first;
    const __m512i second = _mm512_permutex2var_epi32(_mm512_load_si512(last + 32), place, _mm512_load_si512(last + 48));
    return _mm512_mask_mov_epi32(first, _mm512_test_epi32_mask(place, _mm512_set1_epi32(32)), second);
  }
}
// The list has room for `room` points from `words` on: with room for eight, the register's
// points are stored whole, the points past the n kept ones in places that are not kept, so that
// a reader of the kept points takes them from one store each (as it cannot from masked ones).
inline void StoreEight(int32_t* words, __m512i k, __m512i last, unsigned n, unsigned room) {
  // Rate low, error high in each 64-bit lane.
  const __m512i pair =
      _mm512_or_si512(_mm512_srli_epi64(k, kRateShift), _mm512_slli_epi64(_mm512_srli_epi64(k, kErrorShift), 32));
  const __m512i low_index = _mm512_setr_epi32(0, 1, 16, 2, 3, 17, 4, 5, 18, 6, 7, 19, 8, 9, 20, 10);
  const __m512i high_index = _mm512_setr_epi32(11, 21, 12, 13, 22, 14, 15, 23, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i low = _mm512_permutex2var_epi32(pair, low_index, last);
  const __m512i high = _mm512_permutex2var_epi32(pair, high_index, last);
  if (room >= 8) {
    _mm512_storeu_si512(words, low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + 16), _mm512_castsi512_si256(high));
    return;
  }
  const unsigned left = 3 * std::min(n, 8u);
  _mm512_mask_storeu_epi32(words, __mmask16(_bzhi_u32(0xFFFF, left)), low);
  _mm512_mask_storeu_epi32(words + 16, __mmask16(_bzhi_u32(0xFF, left < 16 ? 0 : left - 16)), high);
}
template <unsigned kLastWords>
unsigned Put(MakeCandidate* list, unsigned count, const uint32_t* last, const uint64_t* keys, unsigned n) {
  int32_t* words = reinterpret_cast<int32_t*>(list);
  for (unsigned r = 0; 8 * r < n; ++r) {
    const __m512i k = _mm512_loadu_si512(keys + 8 * r);
    StoreEight(words + 24 * r, k, LastWords<kLastWords>(last, k), n - 8 * r, count - 8 * r);
  }
  return n;
}
template <unsigned kLastWords>
unsigned PutTwo(MakeCandidate* list, unsigned count, const uint32_t* last, __m512i k0, __m512i k1, unsigned n) {
  int32_t* words = reinterpret_cast<int32_t*>(list);
  StoreEight(words, k0, LastWords<kLastWords>(last, k0), n, count);
  if (n > 8) StoreEight(words + 24, k1, LastWords<kLastWords>(last, k1), n - 8, count - 8);
  return n;
}

// The lower hull of a staircase of at most 16 points, in two registers: every point strictly
// above the chord of its two neighbours is dropped, in passes until none is. Such a point lies
// above a chord of two others, so off the hull; the points left are convex, and points on a
// chord stay, as the walk's ties to the nearer point keep them. The products are those of the
// walk below.
template <unsigned kLastWords>
unsigned HullOfSixteen(MakeCandidate* list, unsigned count, const uint32_t* last, const uint64_t* stair,
                       unsigned steps) {
  __m512i k0 = _mm512_maskz_loadu_epi64(__mmask8(_bzhi_u32(0xFF, steps)), stair);
  __m512i k1 = _mm512_maskz_loadu_epi64(__mmask8(_bzhi_u32(0xFF, steps < 8 ? 0 : steps - 8)), stair + 8);
  auto above = [](__m512i a, __m512i b, __m512i c) {
    const __m512i ra = _mm512_srli_epi64(a, kRateShift), rb = _mm512_srli_epi64(b, kRateShift);
    const __m512i rc = _mm512_srli_epi64(c, kRateShift);
    const __m512i ea = _mm512_srli_epi64(a, kErrorShift), eb = _mm512_srli_epi64(b, kErrorShift);
    const __m512i ec = _mm512_srli_epi64(c, kErrorShift);
    const __m512i ac = _mm512_mul_epu32(_mm512_sub_epi64(ea, ec), _mm512_sub_epi64(rb, ra));
    const __m512i ab = _mm512_mul_epu32(_mm512_sub_epi64(ea, eb), _mm512_sub_epi64(rc, ra));
    return unsigned(_mm512_cmpgt_epu64_mask(ac, ab));
  };
  const __m512i iota = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  unsigned n = steps;
  while (n > 2) {
    const unsigned interior = (1u << (n - 1)) - 2;
    const unsigned drop = (above(_mm512_alignr_epi64(k0, k0, 7), k0, _mm512_alignr_epi64(k1, k0, 1)) |
                           above(_mm512_alignr_epi64(k1, k0, 7), k1, _mm512_alignr_epi64(k1, k1, 1)) << 8) &
                          interior;
    if (!drop) break;
    const unsigned keep = ~drop & ((1u << n) - 1), low = unsigned(__builtin_popcount(keep & 0xFF));
    const __m512i c0 = _mm512_maskz_compress_epi64(__mmask8(keep), k0);
    const __m512i c1 = _mm512_maskz_compress_epi64(__mmask8(keep >> 8), k1);
    const __m512i index0 =
        _mm512_mask_add_epi64(iota, __mmask8(~_bzhi_u32(0xFF, low)), iota, _mm512_set1_epi64(8 - low));
    k0 = _mm512_permutex2var_epi64(c0, index0, c1);
    k1 = _mm512_permutex2var_epi64(c0, _mm512_add_epi64(iota, _mm512_set1_epi64(16 - low)), c1);
    n -= unsigned(__builtin_popcount(drop));
  }
  return PutTwo<kLastWords>(list, count, last, k0, k1, n);
}

// Of the points c taken in turn, the one of the steepest slope from each point a of a register
// (the first on ties); only the lanes of points a before c take part. It starts from a slope of
// 0, below every real one, to the last point.
struct Steepest {
  __m512i d_rate = _mm512_set1_epi64(1), d_error = _mm512_setzero_si512(), point;
  explicit Steepest(unsigned last) : point(_mm512_set1_epi64(last)) {}
  void take(__m512i rate_a, __m512i error_a, const uint64_t* rate, const uint64_t* error, unsigned c, unsigned first) {
    const __m512i r = _mm512_sub_epi64(_mm512_set1_epi64(int64_t(rate[c])), rate_a);
    const __m512i e = _mm512_sub_epi64(error_a, _mm512_set1_epi64(int64_t(error[c])));
    const __mmask8 later = __mmask8(_bzhi_u32(0xFF, c - first));
    const __mmask8 steeper =
        _mm512_mask_cmpgt_epu64_mask(later, _mm512_mul_epu32(e, d_rate), _mm512_mul_epu32(d_error, r));
    d_rate = _mm512_mask_mov_epi64(d_rate, steeper, r);
    d_error = _mm512_mask_mov_epi64(d_error, steeper, e);
    point = _mm512_mask_mov_epi64(point, steeper, _mm512_set1_epi64(c));
  }
};

// Along the staircase, the next point of the hull from each point a is the one after it of
// the steepest slope, ties to the nearer: eight points a to a register take every later point
// c in turn, comparing slopes by their cross products (differences of rates below 2^25 and
// of errors below 2^32, products below 2^57); the hull follows the next points from the
// first to the last.
template <unsigned R>
unsigned LowerHullOf(MakeCandidate* list, unsigned count) {
  RankedStairs<R> s(list, count);
  if (!s.fits) return LowerHullSorted(list, count);
  const unsigned steps = s.steps;
  constexpr unsigned kLastWords = RankedStairs<R>::kLastWords;
  if (steps <= 16) return HullOfSixteen<kLastWords>(list, count, s.last, s.stair, steps);
  // Rates, and errors in the low 32 bits (the products take only those).
  alignas(64) uint64_t rate[8 * R], error[8 * R];
  alignas(64) uint8_t next[8 * R];
  for (unsigned r = 0; 8 * r < steps; ++r) {
    const __m512i k = _mm512_load_si512(s.stair + 8 * r);
    _mm512_store_si512(rate + 8 * r, _mm512_srli_epi64(k, kRateShift));
    _mm512_store_si512(error + 8 * r, _mm512_srli_epi64(k, kErrorShift));
  }
  for (unsigned r = 0; 8 * r + 1 < steps; ++r) {
    const __m512i rate_a = _mm512_load_si512(rate + 8 * r), error_a = _mm512_load_si512(error + 8 * r);
    // Two searches, of the even and of the odd points c, keep the products' latencies apart.
    Steepest even(steps - 1), odd(steps - 1);
    unsigned c = 8 * r + 1;
    for (; c + 1 < steps; c += 2) {
      even.take(rate_a, error_a, rate, error, c, 8 * r);
      odd.take(rate_a, error_a, rate, error, c + 1, 8 * r);
    }
    if (c < steps) even.take(rate_a, error_a, rate, error, c, 8 * r);
    // Of the two, the steeper; on equal slopes the nearer.
    const __m512i odd_side = _mm512_mul_epu32(odd.d_error, even.d_rate);
    const __m512i even_side = _mm512_mul_epu32(even.d_error, odd.d_rate);
    const __mmask8 take_odd =
        _mm512_cmpgt_epu64_mask(odd_side, even_side) |
        (_mm512_cmpeq_epi64_mask(odd_side, even_side) & _mm512_cmplt_epu64_mask(odd.point, even.point));
    const __m512i best = _mm512_mask_mov_epi64(even.point, take_odd, odd.point);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(next + 8 * r), _mm512_cvtepi64_epi8(best));
  }
  uint64_t hull[kMakeRankedHullPoints];
  unsigned kept = 0;
  for (unsigned i = 0;; i = next[i]) {
    hull[kept++] = s.stair[i];
    if (i == steps - 1) break;
  }
  return Put<kLastWords>(list, count, s.last, hull, kept);
}

template <unsigned R>
unsigned StaircaseOf(MakeCandidate* list, unsigned count) {
  RankedStairs<R> s(list, count);
  if (!s.fits) return StaircaseSorted(list, count);
  return Put<RankedStairs<R>::kLastWords>(list, count, s.last, s.stair, s.steps);
}

// The routines by the registers the keys fill.
constexpr MakeHullRoutine kLowerHulls[] = {LowerHullOf<1>, LowerHullOf<2>, LowerHullOf<3>, LowerHullOf<4>,
                                           LowerHullOf<5>, LowerHullOf<6>, LowerHullOf<7>, LowerHullOf<8>};
constexpr MakeHullRoutine kStaircases[] = {StaircaseOf<1>, StaircaseOf<2>, StaircaseOf<3>, StaircaseOf<4>,
                                           StaircaseOf<5>, StaircaseOf<6>, StaircaseOf<7>, StaircaseOf<8>};

}  // namespace

unsigned LowerHullRankedAvx512(MakeCandidate* list, unsigned count) {
  if (count == 0) return 0;
  if (count > kMakeRankedHullPoints) return LowerHullSorted(list, count);
  return kLowerHulls[(count - 1) / 8](list, count);
}

unsigned StaircaseRankedAvx512(MakeCandidate* list, unsigned count) {
  if (count == 0) return 0;
  if (count > kMakeRankedHullPoints) return StaircaseSorted(list, count);
  return kStaircases[(count - 1) / 8](list, count);
}
