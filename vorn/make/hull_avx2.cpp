// The lower hull and the staircase of a short list with 64-bit lanes: this file is compiled for
// AVX2.
#include <immintrin.h>

#include <algorithm>

#include "vorn/make/hull.h"

namespace {

// Each point's rate (below 2^25), error and place packed into one key below 2^63: the keys
// are then distinct and in the order of the sort by rate, error and place.
constexpr unsigned kErrorShift = 6, kRateShift = 38;
constexpr int64_t kErrorBits = (int64_t(1) << kRateShift) - 64;

// The staircase of up to 64 points: along the order of their keys, each point strictly better
// than all before it, which ends at the first point of the least error. A point's rank is the
// number of keys below its own, counted four keys to a register against every key in turn; the
// ranks put the keys in order. False when a rate does not fit the key.
struct RankedStairs {
  int64_t stair[kMakeRankedHullPoints];
  unsigned steps = 0;

  bool take(const MakeCandidate* list, unsigned count) {
    // Sixteen keys at a time (four registers), the places past the list above every key.
    alignas(32) int64_t key[kMakeRankedHullPoints];
    const unsigned padded = (count + 15) & ~15u;
    uint32_t rates = 0;
    for (unsigned i = 0; i < count; ++i) {
      rates |= list[i].rate;
      key[i] = int64_t(uint64_t(list[i].rate) << kRateShift | uint64_t(list[i].error) << kErrorShift | i);
    }
    if (rates >> (63 - kRateShift)) return false;
    for (unsigned i = count; i < padded; ++i) key[i] = INT64_MAX;
    alignas(32) int64_t rank[kMakeRankedHullPoints];
    for (unsigned r = 0; r < padded; r += 16) {
      const __m256i* at = reinterpret_cast<const __m256i*>(key + r);
      const __m256i k0 = _mm256_load_si256(at), k1 = _mm256_load_si256(at + 1);
      const __m256i k2 = _mm256_load_si256(at + 2), k3 = _mm256_load_si256(at + 3);
      __m256i r0 = _mm256_setzero_si256(), r1 = r0, r2 = r0, r3 = r0;
      for (unsigned j = 0; j < count; ++j) {
        const __m256i k = _mm256_set1_epi64x(key[j]);
        r0 = _mm256_sub_epi64(r0, _mm256_cmpgt_epi64(k0, k));
        r1 = _mm256_sub_epi64(r1, _mm256_cmpgt_epi64(k1, k));
        r2 = _mm256_sub_epi64(r2, _mm256_cmpgt_epi64(k2, k));
        r3 = _mm256_sub_epi64(r3, _mm256_cmpgt_epi64(k3, k));
      }
      __m256i* out = reinterpret_cast<__m256i*>(rank + r);
      _mm256_store_si256(out, r0);
      _mm256_store_si256(out + 1, r1);
      _mm256_store_si256(out + 2, r2);
      _mm256_store_si256(out + 3, r3);
    }
    int64_t sorted[kMakeRankedHullPoints];
    for (unsigned i = 0; i < count; ++i) sorted[rank[i]] = key[i];
    // The least error so far runs along the two halves of the order at once, each half keeping
    // its points below its own least before them. The second half's points so kept fall in
    // error; those below the first half's least too, the last of them, follow its points.
    const unsigned half = count / 2;
    int64_t best = INT64_MAX, best_late = INT64_MAX;
    unsigned n = 0, late = 0;
    int64_t later[kMakeRankedHullPoints / 2];
    auto step_late = [&](int64_t k) {
      const int64_t e = k & kErrorBits;
      later[late] = k;
      late += e < best_late;
      best_late = std::min(best_late, e);
    };
    for (unsigned i = 0; i < half; ++i) {
      const int64_t k = sorted[i], e = k & kErrorBits;
      stair[n] = k;
      n += e < best;
      best = std::min(best, e);
      step_late(sorted[half + i]);
    }
    if (count & 1) step_late(sorted[count - 1]);
    unsigned from = 0;
    while (from < late && (later[from] & kErrorBits) >= best) ++from;
    for (; from < late; ++from) stair[n++] = later[from];
    steps = n;
    return true;
  }
};

// The points of the keys `keys[0..n)` moved to the front of the list, in that order: gathered
// apart, then copied back 32 bytes at a time, the last 32 bytes ending with the last point.
unsigned Put(MakeCandidate* list, const int64_t* keys, unsigned n) {
  MakeCandidate points[kMakeRankedHullPoints];
  for (unsigned i = 0; i < n; ++i) points[i] = list[keys[i] & 63];
  const unsigned bytes = unsigned(sizeof(MakeCandidate)) * n;
  if (bytes < 32) {
    std::copy(points, points + n, list);
    return n;
  }
  char* to = reinterpret_cast<char*>(list);
  const char* from = reinterpret_cast<const char*>(points);
  for (unsigned b = 0; b + 32 < bytes; b += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + b),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + b)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + bytes - 32),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + bytes - 32)));
  return n;
}

}  // namespace

// A point no better than one before it in the order is never on the hull (the hull's points
// grow strictly dearer and strictly better), so the chain of the sorted routine runs along the
// staircase, its products of differences within 64 bits.
unsigned LowerHullRankedAvx2(MakeCandidate* list, unsigned count) {
  if (count == 0) return 0;
  if (count > kMakeRankedHullPoints) return LowerHullSorted(list, count);
  RankedStairs s;
  if (!s.take(list, count)) return LowerHullSorted(list, count);
  int64_t* stair = s.stair;
  auto rate = [](int64_t k) { return k >> kRateShift; };
  auto error = [](int64_t k) { return k & kErrorBits; };
  // Errors stay shifted: both sides of the comparison scale alike, and the products stay
  // within 2^63.
  auto below = [&](int64_t a, int64_t b, int64_t c) {
    int64_t ab_rate = rate(b) - rate(a), ac_rate = rate(c) - rate(a);
    int64_t ab_error = error(a) - error(b), ac_error = error(a) - error(c);
    return ac_error * ab_rate > ab_error * ac_rate;
  };
  // The chain keeps its last two points in registers.
  unsigned kept = 1;
  int64_t a = 0, b = stair[0];  // points kept - 2 and kept - 1
  for (unsigned i = 1; i < s.steps; ++i) {
    const int64_t c = stair[i];
    while (kept >= 2 && below(a, b, c)) {
      b = a;
      if (--kept >= 2) a = stair[kept - 2];
    }
    stair[kept++] = c;
    a = b;
    b = c;
  }
  return Put(list, stair, kept);
}

unsigned StaircaseRankedAvx2(MakeCandidate* list, unsigned count) {
  if (count == 0) return 0;
  if (count > kMakeRankedHullPoints) return StaircaseSorted(list, count);
  RankedStairs s;
  if (!s.take(list, count)) return StaircaseSorted(list, count);
  return Put(list, s.stair, s.steps);
}
