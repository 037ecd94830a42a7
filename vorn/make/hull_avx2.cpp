// The lower hull of a short list with 64-bit lanes: this file is compiled for AVX2.
#include <immintrin.h>

#include <algorithm>

#include "vorn/make/hull.h"

// Each point's rate (below 2^25), error and place packed into one key below 2^63: the keys
// are then distinct and in the order of the sort by rate, error and place. A point's rank is
// the number of keys below its own, counted four keys to a register against every key in
// turn; the ranks put the keys in order, and the chain of the sorted routine runs along
// them, its products of differences within 64 bits.
unsigned LowerHullRankedAvx2(MakeCandidate* list, unsigned count) {
  if (count == 0) return 0;
  if (count > kMakeRankedHullPoints) return LowerHullSorted(list, count);
  constexpr unsigned error_shift = 6, rate_shift = 38;
  // Eight keys at a time (two registers), the places past the list above every key.
  alignas(32) int64_t key[kMakeRankedHullPoints];
  const unsigned padded = (count + 7) & ~7u;
  uint32_t rates = 0;
  for (unsigned i = 0; i < count; ++i) {
    rates |= list[i].rate;
    key[i] = int64_t(uint64_t(list[i].rate) << rate_shift | uint64_t(list[i].error) << error_shift | i);
  }
  if (rates >> (63 - rate_shift)) return LowerHullSorted(list, count);
  for (unsigned i = count; i < padded; ++i) key[i] = INT64_MAX;
  alignas(32) int64_t rank[kMakeRankedHullPoints];
  for (unsigned r = 0; r < padded; r += 8) {
    const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(key + r));
    const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(key + r + 4));
    __m256i low_rank = _mm256_setzero_si256(), high_rank = _mm256_setzero_si256();
    for (unsigned j = 0; j < count; ++j) {
      __m256i k = _mm256_set1_epi64x(key[j]);
      low_rank = _mm256_sub_epi64(low_rank, _mm256_cmpgt_epi64(low, k));
      high_rank = _mm256_sub_epi64(high_rank, _mm256_cmpgt_epi64(high, k));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(rank + r), low_rank);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rank + r + 4), high_rank);
  }
  int64_t sorted[kMakeRankedHullPoints];
  for (unsigned i = 0; i < count; ++i) sorted[rank[i]] = key[i];

  // Along the order, a point no better than one before it is never on the hull (the hull's
  // points grow strictly dearer and strictly better); the others form the staircase, which
  // ends at the first point of the least error. The chain runs along the staircase.
  const int64_t error_bits = (int64_t(1) << rate_shift) - 64;
  int64_t stair[kMakeRankedHullPoints];
  unsigned steps = 0;
  int64_t best = INT64_MAX;
  for (unsigned i = 0; i < count; ++i) {
    int64_t k = sorted[i], e = k & error_bits;
    stair[steps] = k;
    steps += e < best;
    best = std::min(best, e);
  }
  auto rate = [](int64_t k) { return k >> rate_shift; };
  auto error = [error_bits](int64_t k) { return k & error_bits; };
  // Errors stay shifted: both sides of the comparison scale alike, and the products stay
  // within 2^63.
  auto below = [&](int64_t a, int64_t b, int64_t c) {
    int64_t ab_rate = rate(b) - rate(a), ac_rate = rate(c) - rate(a);
    int64_t ab_error = error(a) - error(b), ac_error = error(a) - error(c);
    return ac_error * ab_rate > ab_error * ac_rate;
  };
  unsigned kept = 1;
  for (unsigned i = 1; i < steps; ++i) {
    int64_t c = stair[i];
    while (kept >= 2 && below(stair[kept - 2], stair[kept - 1], c)) --kept;
    stair[kept++] = c;
  }
  MakeCandidate points[kMakeRankedHullPoints];
  for (unsigned i = 0; i < kept; ++i) points[i] = list[stair[i] & 63];
  std::copy(points, points + kept, list);
  return kept;
}
