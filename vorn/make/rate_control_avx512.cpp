// The rate control's counts with 64 values a step: this file is compiled for AVX-512. A step's
// values are tested at once and those counted are packed together into a buffer, which is
// then counted straight through into four histograms in turn, so that no count waits on the
// bits of a mask; the plain walks finish what is left of a range.
#include <immintrin.h>

#include <cstring>

#include "vorn/make/rate_control.h"

namespace {

// Steps packed before the buffer is counted: the buffer stays in the first-level cache.
constexpr size_t kStepsPerBuffer = 64;

struct Histograms {
  uint32_t counts[4][256];
  Histograms() { std::memset(counts, 0, sizeof counts); }
  // Counts every value of `values`, eight a load.
  void add_all(const uint8_t* values, size_t n) {
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      uint64_t x;
      std::memcpy(&x, values + k, 8);
      ++counts[0][x & 255];
      ++counts[1][(x >> 8) & 255];
      ++counts[2][(x >> 16) & 255];
      ++counts[3][(x >> 24) & 255];
      ++counts[0][(x >> 32) & 255];
      ++counts[1][(x >> 40) & 255];
      ++counts[2][(x >> 48) & 255];
      ++counts[3][x >> 56];
    }
    for (; k < n; ++k) ++counts[k & 3][values[k]];
  }
  void into(MakeValueCounts* out) const {
    for (unsigned v = 0; v < 256; ++v) out->counts[v] += counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
  }
};

inline __m512i Load(const uint8_t* p) { return _mm512_loadu_si512(p); }

// The lanes of `a` and `b` that differ by more than `limit`.
inline __mmask64 FartherThan(__m512i a, __m512i b, int limit) {
  const __m512i distance = _mm512_sub_epi8(_mm512_max_epu8(a, b), _mm512_min_epu8(a, b));
  return _mm512_cmpgt_epu8_mask(distance, _mm512_set1_epi8(char(limit)));
}

// Counts the values of the whole steps of [i, to) that `select(i)` picks: a buffer of packed
// values at a time. Returns where the whole steps end; adds the values counted to `counted`.
template <class Select>
size_t CountSelected(const uint8_t* plane, size_t i, size_t to, Histograms& h, uint64_t* counted, Select select) {
  alignas(64) uint8_t packed[kStepsPerBuffer * 64];
  while (i + 64 <= to) {
    size_t n = 0;
    for (size_t s = 0; s < kStepsPerBuffer && i + 64 <= to; ++s, i += 64) {
      const __mmask64 mask = select(i);
      // The whole register is stored; the next step's values overwrite what lies past the count.
      _mm512_storeu_si512(packed + n, _mm512_maskz_compress_epi8(mask, Load(plane + i)));
      n += size_t(_mm_popcnt_u64(mask));
    }
    h.add_all(packed, n);
    *counted += n;
  }
  return i;
}

}  // namespace

void CountComplexityValuesAvx512(const uint8_t* plane, const uint8_t* previous, size_t from, size_t to,
                                 MakeValueCounts* out) {
  // Every value of a key frame counts: with nothing to test, the AVX2 walk is as fast.
  if (!previous) return CountComplexityValuesAvx2(plane, previous, from, to, out);
  if (from >= to) return;
  Histograms h;
  uint64_t counted = 0;
  const size_t i = CountSelected(plane, from, to, h, &counted,
                                 [&](size_t at) { return FartherThan(Load(plane + at), Load(previous + at), 2); });
  h.into(out);
  out->total += counted;
  CountComplexityValuesPlain(plane, previous, i, to, out);
}

void CountColourChangesAvx512(const uint8_t* plane, const uint8_t* reference, size_t from, size_t to,
                              MakeValueCounts* out) {
  if (from >= to) return;
  // The first value of a plane has no value before it: the plain walk takes it.
  if (from == 0) {
    CountColourChangesPlain(plane, reference, 0, 1, out);
    from = 1;
  }
  Histograms h;
  uint64_t counted = 0;
  size_t i;
  if (reference) {
    i = CountSelected(plane, from, to, h, &counted, [&](size_t at) {
      const __m512i v = Load(plane + at);
      return _mm512_mask_cmpneq_epi8_mask(FartherThan(v, Load(reference + at), 1), v, Load(plane + at - 1));
    });
  } else {
    i = CountSelected(plane, from, to, h, &counted,
                      [&](size_t at) { return _mm512_cmpneq_epi8_mask(Load(plane + at), Load(plane + at - 1)); });
  }
  h.into(out);
  out->total += counted;
  CountColourChangesPlain(plane, reference, i, to, out);
}
