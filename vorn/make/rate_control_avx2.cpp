// The rate control's counts with 32 values a step: this file is compiled for AVX2. A step's
// values are tested at once, and those counted go into four histograms in turn; the plain
// walks finish what is left of a range.
#include <immintrin.h>

#include <cstring>

#include "vorn/make/rate_control.h"

namespace {

// Four histograms, added to a count's at the end.
struct Histograms {
  uint32_t counts[4][256];
  Histograms() { std::memset(counts, 0, sizeof counts); }
  // Counts the values of `values` whose bits are set in `mask`.
  void add(const uint8_t values[32], uint32_t mask) {
    while (mask) {
      const unsigned k = unsigned(__builtin_ctz(mask));
      ++counts[k & 3][values[k]];
      mask &= mask - 1;
    }
  }
  void add_all(const uint8_t values[32]) {
    for (unsigned k = 0; k < 32; k += 4) {
      ++counts[0][values[k]];
      ++counts[1][values[k + 1]];
      ++counts[2][values[k + 2]];
      ++counts[3][values[k + 3]];
    }
  }
  void into(MakeValueCounts* out) const {
    for (unsigned v = 0; v < 256; ++v) out->counts[v] += counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
  }
};

inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The bits of the values of `a` and `b` that differ by more than `limit`.
inline uint32_t FartherThan(__m256i a, __m256i b, int limit) {
  const __m256i distance = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
  const __m256i within =
      _mm256_cmpeq_epi8(_mm256_subs_epu8(distance, _mm256_set1_epi8(char(limit))), _mm256_setzero_si256());
  return ~uint32_t(_mm256_movemask_epi8(within));
}

}  // namespace

void CountComplexityValuesAvx2(const uint8_t* plane, const uint8_t* previous, size_t from, size_t to,
                               MakeValueCounts* out) {
  Histograms h;
  size_t i = from;
  uint64_t counted = 0;
  for (; i + 32 <= to; i += 32) {
    if (!previous) {
      h.add_all(plane + i);
      counted += 32;
      continue;
    }
    const uint32_t mask = FartherThan(Load(plane + i), Load(previous + i), 2);
    h.add(plane + i, mask);
    counted += unsigned(__builtin_popcount(mask));
  }
  h.into(out);
  out->total += counted;
  CountComplexityValuesPlain(plane, previous, i, to, out);
}

void CountColourChangesAvx2(const uint8_t* plane, const uint8_t* reference, size_t from, size_t to,
                            MakeValueCounts* out) {
  if (from >= to) return;
  // The first value of a plane has no value before it: the plain walk takes it.
  if (from == 0) {
    CountColourChangesPlain(plane, reference, 0, 1, out);
    from = 1;
  }
  Histograms h;
  size_t i = from;
  uint64_t counted = 0;
  for (; i + 32 <= to; i += 32) {
    const __m256i v = Load(plane + i);
    uint32_t mask = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, Load(plane + i - 1))));
    if (reference) mask &= FartherThan(v, Load(reference + i), 1);
    h.add(plane + i, mask);
    counted += unsigned(__builtin_popcount(mask));
  }
  h.into(out);
  out->total += counted;
  CountColourChangesPlain(plane, reference, i, to, out);
}
