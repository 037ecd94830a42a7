#include "vorn/make/block_shapes.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "util/cpu_features.h"
#include "util/routine_list.h"
#include "vorn/decode/plane_tables.h"

namespace {

constexpr MakeErrorEntry kErrors[] = {
    {"plain", BlockError, DoubledError, 0},
    {"avx2", BlockErrorAvx2, DoubledErrorAvx2, kCpuSse2 | kCpuAvx2},
};

}  // namespace

namespace {

// How often each value occurs (n at most 256), and a bit for every value present, so that the
// values can be visited in ascending order without looking at the absent ones. The counts
// are bytes, which halves the counters to clear: only a value that is all 256 wraps to 0.
struct ValueCounts {
  uint8_t count[256] = {};
  uint64_t present[4] = {};
  ValueCounts(const uint8_t* values, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      ++count[values[i]];
      present[values[i] >> 6] |= uint64_t(1) << (values[i] & 63);
    }
  }
  // Calls each(value, count) in ascending order until it returns false.
  template <class Each>
  void visit(Each each) const {
    for (unsigned w = 0; w < 4; ++w)
      for (uint64_t bits = present[w]; bits; bits &= bits - 1) {
        unsigned v = 64 * w + unsigned(__builtin_ctzll(bits));
        if (!each(v, count[v] ? unsigned(count[v]) : 256u)) return;
      }
  }
};

}  // namespace

void SortValues(const uint8_t* values, unsigned n, uint8_t* sorted) {
  if (n <= 16) {  // runs: insertion is cheaper than clearing 256 counters
    for (unsigned i = 0; i < n; ++i) {
      uint8_t v = values[i];
      unsigned j = i;
      for (; j > 0 && sorted[j - 1] > v; --j) sorted[j] = sorted[j - 1];
      sorted[j] = v;
    }
    return;
  }
  // Each value's copies go out eight at a time, most often in one store.
  uint8_t out[256 + 8];
  unsigned at = 0;
  ValueCounts(values, n).visit([&](unsigned v, unsigned c) {
    uint64_t eight = uint64_t(v) * 0x0101010101010101u;
    for (unsigned k = 0; k < c; k += 8) std::memcpy(out + at + k, &eight, 8);
    at += c;
    return true;
  });
  std::memcpy(sorted, out, n);
}

void MiddleValues(const uint8_t* values, unsigned n, uint8_t* low, uint8_t* high) {
  // The first value whose running count passes n / 2 - 1 is the lower one; the upper one is
  // the same value when its count reaches past n / 2 too, else the next value present.
  unsigned below = 0;
  bool have_low = false;
  ValueCounts(values, n).visit([&](unsigned v, unsigned c) {
    below += c;
    if (!have_low && below > n / 2 - 1) {
      *low = uint8_t(v);
      have_low = true;
    }
    if (below <= n / 2) return true;
    *high = uint8_t(v);
    return false;
  });
}

bool TwoColourSplit(const uint8_t s[64], uint8_t* lower, uint8_t* upper) {
  unsigned i = 1;
  while (i < 64 && s[i] == s[0]) ++i;
  if (i == 64) return false;
  // Prefix sums make each split's cost a few look-ups. Both colours are a value s[a] or the
  // mean of s[a] and s[a + 1] rounded down; the values before index a (or a + 1) are no
  // greater than it and the others no smaller, which is all the sums need (values equal to
  // the colour add nothing on either side).
  uint32_t prefix[65];
  prefix[0] = 0;
  for (unsigned j = 0; j < 64; ++j) prefix[j + 1] = prefix[j] + s[j];
  struct Colour {
    unsigned value, rank;
  };
  auto value_at = [&](unsigned a) { return Colour{s[a], a}; };
  auto mean_at = [&](unsigned a) { return Colour{unsigned(s[a] + s[a + 1]) >> 1, a + 1}; };
  // Sum of |c - s[j]| over j in [from, to).
  auto distance = [&](Colour c, unsigned from, unsigned to) {
    if (from >= to) return 0u;
    unsigned mid = std::clamp<unsigned>(c.rank, from, to);
    return (c.value * (mid - from) - (prefix[mid] - prefix[from])) +
           ((prefix[to] - prefix[mid]) - c.value * (to - mid));
  };
  int previous_l = -1, previous_u = -1;
  uint32_t best = ~0u;
  for (; i < 64; ++i) {
    if (s[i] == s[i - 1]) continue;
    unsigned m = i + (63 - i) / 2;
    Colour l = i & 1 ? mean_at(i / 2) : value_at(i / 2);
    Colour u = i & 1 ? value_at(m) : mean_at(m);
    if (int(l.value) == previous_l && int(u.value) == previous_u) continue;
    previous_l = int(l.value);
    previous_u = int(u.value);
    uint32_t cost = distance(l, 0, i) + distance(u, i, 64);
    if (cost < best) {
      best = cost;
      *lower = uint8_t(l.value);
      *upper = uint8_t(u.value);
      if (cost == 0) break;
    }
  }
  return true;
}

namespace {

void MiddleValues256(const uint8_t values[256], uint8_t* low, uint8_t* high) { MiddleValues(values, 256, low, high); }

void BlockPair(const uint8_t values[64], MakeBlockColours* out) {
  SortValues(values, 64, out->sorted);
  out->two_colour = TwoColourSplit(out->sorted, &out->lower, &out->upper);
}

void BlockColours(const uint8_t values[64], MakeBlockColours* out) {
  BlockPair(values, out);
  if (!out->two_colour) return;
  uint8_t shape[64];
  TwoColourShape(values, out->lower, out->upper, shape);
  out->two_colour_error = BlockError(shape, 8, values, 8);
}

constexpr MakeColourEntry kColours[] = {
    {"plain", BlockColours, BlockPair, MiddleValues256, 0},
    {"avx2", BlockColoursAvx2, BlockPairAvx2, MiddleValues256Avx2, kCpuSse2 | kCpuAvx2},
    {"avx512", BlockColoursAvx512, BlockPairAvx512, MiddleValues256Avx512, kCpuSse2 | kCpuAvx2 | kCpuAvx512},
};

}  // namespace

std::span<const MakeColourEntry> MakeColourList() { return kColours; }

const MakeColourEntry& MakeColoursFor(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeColourEntry>(kColours), features);
}

void ReduceAreaPlain(const uint8_t* area, ptrdiff_t pitch, uint8_t reduced[64]) {
  for (int r = 0; r < 8; ++r)
    for (int j = 0; j < 8; ++j) {
      const uint8_t* p = area + 2 * r * pitch + 2 * j;
      int a = p[0], b = p[1], c = p[pitch], d = p[pitch + 1];
      int low = std::max(std::min(a, d), std::min(b, c));
      int high = std::min(std::max(a, d), std::max(b, c));
      reduced[8 * r + j] = uint8_t((low + high) >> 1);
    }
}

namespace {

constexpr MakeReduceAreaEntry kReduceArea[] = {
    {"plain", ReduceAreaPlain, 0},
    {"avx2", ReduceAreaAvx2, kCpuSse2 | kCpuAvx2},
    {"avx512", ReduceAreaAvx512, kCpuSse2 | kCpuAvx2 | kCpuAvx512},
};

}  // namespace

std::span<const MakeReduceAreaEntry> MakeReduceAreaList() { return kReduceArea; }

void ReduceArea(const uint8_t* area, ptrdiff_t pitch, uint8_t reduced[64]) {
  VornChooseRoutine(std::span<const MakeReduceAreaEntry>(kReduceArea), CpuFeatures()).routine(area, pitch, reduced);
}

ScanRunSmoother::ScanRunSmoother(const uint8_t reduced[64], unsigned pattern) {
  const uint8_t* order = VornScanPatterns[pattern & 15].data();
  for (int i = 0; i < 64; ++i) walk_[i] = reduced[order[i]];
}

unsigned ScanRunSmoother::smooth(unsigned threshold, uint8_t smoothed[64]) {
  const uint8_t* v = walk_;
  unsigned smallest_break = 256;
  for (unsigned start = 0; start < 64;) {
    uint8_t* run = sorted_[start];
    unsigned length = kept_[start];
    // The run kept here lies within this threshold too: the new run is at least as long.
    if (length == 0 || unsigned(run[length - 1] - run[0]) > threshold) {
      run[0] = v[start];
      length = 1;
    }
    while (start + length < 64 && length < 16) {
      uint8_t x = v[start + length];
      unsigned range = unsigned(std::max(run[length - 1], x) - std::min(run[0], x));
      if (range > threshold) {
        smallest_break = std::min(smallest_break, range);
        break;
      }
      unsigned j = length++;
      for (; j > 0 && run[j - 1] > x; --j) run[j] = run[j - 1];
      run[j] = x;
    }
    kept_[start] = uint8_t(length);
    uint8_t median = length & 1 ? run[length / 2] : uint8_t((run[length / 2 - 1] + run[length / 2]) >> 1);
    std::fill(smoothed + start, smoothed + start + length, median);
    start += length;
  }
  return smallest_break;
}

unsigned SmoothScanRuns(const uint8_t reduced[64], unsigned pattern, unsigned threshold, uint8_t smoothed[64]) {
  return ScanRunSmoother(reduced, pattern).smooth(threshold, smoothed);
}

unsigned ChooseScanPatternPlain(const uint8_t reduced[64]) {
  unsigned best = 0;
  uint32_t best_score = ~0u;
  for (unsigned p = 0; p < 16; ++p) {
    const uint8_t* order = VornScanPatterns[p].data();
    uint32_t score = 1;
    for (int i = 1; i < 64; ++i) {
      int d = int(reduced[order[i]]) - int(reduced[order[i - 1]]);
      score += uint32_t(d * d) + (d != 0);
    }
    if (score < best_score) {
      best_score = score;
      best = p;
    }
  }
  return best;
}

namespace {

// The steps of all the walks, each pair of neighbouring positions once: most pairs are steps
// of several patterns (a row, a column, a diagonal), so each is priced once.
struct ScanSteps {
  unsigned count = 0;
  uint8_t from[16 * 63], to[16 * 63];
  uint16_t step[16][63];  // pattern p's i-th step
  ScanSteps() {
    uint16_t seen[64][64];
    for (auto& row : seen) std::fill(row, row + 64, uint16_t(0xFFFF));
    for (unsigned p = 0; p < 16; ++p) {
      const uint8_t* order = VornScanPatterns[p].data();
      for (unsigned i = 1; i < 64; ++i) {
        uint8_t a = std::min(order[i - 1], order[i]), b = std::max(order[i - 1], order[i]);
        if (seen[a][b] == 0xFFFF) {
          from[count] = a;
          to[count] = b;
          seen[a][b] = uint16_t(count++);
        }
        step[p][i - 1] = seen[a][b];
      }
    }
  }
};

}  // namespace

unsigned ChooseScanPatternBySteps(const uint8_t reduced[64]) {
  static const ScanSteps steps;
  uint32_t price[16 * 63];
  for (unsigned e = 0; e < steps.count; ++e) {
    int d = int(reduced[steps.from[e]]) - int(reduced[steps.to[e]]);
    price[e] = uint32_t(d * d) + (d != 0);
  }
  unsigned best = 0;
  uint32_t best_score = ~0u;
  for (unsigned p = 0; p < 16; ++p) {
    uint32_t score = 1;
    for (unsigned i = 0; i < 63; ++i) score += price[steps.step[p][i]];
    if (score < best_score) {
      best_score = score;
      best = p;
    }
  }
  return best;
}

namespace {

// The steps of each walk by the distance d between the raster positions they join: for the
// distances most steps have (1, 8, 9, 7 and 5), a pattern's steps from position a are bits
// of 0/1 masks over 8 positions, where the prices of all 64 pairs (a, a + d) are summed with
// the mask in registers; the few other steps are priced one by one.
constexpr unsigned kFamilyDistances[] = {1, 8, 9, 7, 5};
constexpr unsigned kFamilies = sizeof kFamilyDistances / sizeof kFamilyDistances[0];
struct ScanFamilies {
  struct Chunk {
    alignas(16) int16_t mask[8];
    uint8_t family, at;  // the prices of positions 8 at to 8 at + 7 at that distance
  };
  struct Pattern {
    Chunk chunk[64];
    unsigned chunks = 0, masked = 0, others = 0;
    uint8_t from[63], to[63];  // the other steps
  };
  Pattern pattern[16];
  ScanFamilies() {
    for (unsigned p = 0; p < 16; ++p) {
      const uint8_t* order = VornScanPatterns[p].data();
      Pattern& w = pattern[p];
      for (unsigned i = 1; i < 64; ++i) {
        unsigned a = std::min(order[i - 1], order[i]), b = std::max(order[i - 1], order[i]);
        const unsigned* f = std::find(kFamilyDistances, kFamilyDistances + kFamilies, b - a);
        if (f == kFamilyDistances + kFamilies) {
          w.from[w.others] = uint8_t(a);
          w.to[w.others++] = uint8_t(b);
          continue;
        }
        uint8_t family = uint8_t(f - kFamilyDistances), at = uint8_t(a / 8);
        unsigned c = 0;
        while (c < w.chunks && (w.chunk[c].family != family || w.chunk[c].at != at)) ++c;
        if (c == w.chunks) w.chunk[w.chunks++] = Chunk{{}, family, at};
        w.chunk[c].mask[a % 8] = 1;
        ++w.masked;
      }
    }
  }
};

inline uint32_t StepPrice(int a, int b) { return uint32_t((a - b) * (a - b)) + (a != b); }

}  // namespace

unsigned ChooseScanPatternByFamilies(const uint8_t reduced[64]) {
  static const ScanFamilies families;
  // The values widened, and each family's prices less 2^15 (a price is at most 255^2 + 1),
  // so that they multiply as signed 16-bit values.
  alignas(16) int16_t wide[64 + 16];
  alignas(16) int16_t price[kFamilies][64];
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), bias = _mm_set1_epi16(-32768);
  for (unsigned c = 0; c < 4; ++c) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reduced + 16 * c));
    _mm_store_si128(reinterpret_cast<__m128i*>(wide + 16 * c), _mm_unpacklo_epi8(v, zero));
    _mm_store_si128(reinterpret_cast<__m128i*>(wide + 16 * c + 8), _mm_unpackhi_epi8(v, zero));
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(wide + 64), zero);
  _mm_store_si128(reinterpret_cast<__m128i*>(wide + 72), zero);
  for (unsigned f = 0; f < kFamilies; ++f)
    for (unsigned c = 0; c < 8; ++c) {
      __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(wide + 8 * c));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + 8 * c + kFamilyDistances[f]));
      __m128i d = _mm_sub_epi16(a, b);
      __m128i p = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(d, d), one), _mm_cmpeq_epi16(d, zero));
      _mm_store_si128(reinterpret_cast<__m128i*>(price[f] + 8 * c), _mm_xor_si128(p, bias));
    }
  unsigned best = 0;
  uint32_t best_score = ~0u;
  for (unsigned p = 0; p < 16; ++p) {
    const ScanFamilies::Pattern& w = families.pattern[p];
    __m128i sum = zero;
    for (unsigned c = 0; c < w.chunks; ++c) {
      const ScanFamilies::Chunk& k = w.chunk[c];
      __m128i prices = _mm_load_si128(reinterpret_cast<const __m128i*>(price[k.family] + 8 * k.at));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(prices, _mm_load_si128(reinterpret_cast<const __m128i*>(k.mask))));
    }
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    uint32_t score = 1 + uint32_t(_mm_cvtsi128_si32(sum)) + 32768u * w.masked;
    for (unsigned i = 0; i < w.others; ++i) score += StepPrice(reduced[w.from[i]], reduced[w.to[i]]);
    if (score < best_score) {
      best_score = score;
      best = p;
    }
  }
  return best;
}

namespace {

constexpr MakeScanPatternEntry kScanPatternChoices[] = {
    {"plain", ChooseScanPatternPlain, 0},
    {"by steps", ChooseScanPatternBySteps, 0},
    {"by families", ChooseScanPatternByFamilies, 0},
    {"avx2", ChooseScanPatternAvx2, kCpuSse2 | kCpuAvx2},
    {"avx512", ChooseScanPatternAvx512, kCpuSse2 | kCpuAvx2 | kCpuAvx512},
};

}  // namespace

unsigned ChooseScanPattern(const uint8_t reduced[64]) {
  return VornChooseRoutine(std::span<const MakeScanPatternEntry>(kScanPatternChoices), CpuFeatures()).routine(reduced);
}

std::span<const MakeScanPatternEntry> MakeScanPatternList() { return kScanPatternChoices; }

void SegmentScanRuns(const uint8_t v[64], ScanSegments* out) {
  out->count = 0;
  out->lone_last = false;
  unsigned i = 0;
  while (i < 64) {
    if (i == 63) {
      out->lone_last = true;
      break;
    }
    unsigned length = 1;
    bool equal = v[i + 1] == v[i];
    if (equal) {
      while (i + length < 64 && length < 16 && v[i + length] == v[i]) ++length;
    } else {
      while (length < 16 && i + length < 64) {
        unsigned j = i + length;
        if (j == 63 || v[j] != v[j + 1]) {
          ++length;
          if (j == 63) break;
        } else {
          break;
        }
      }
    }
    out->segment[out->count++] = {uint8_t(i), uint8_t(length), equal};
    i += length;
  }
}

uint32_t BlockError(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch) {
  uint32_t sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int j = 0; j < 8; ++j) {
      int d = int(a[r * a_pitch + j]) - int(b[r * b_pitch + j]);
      sum += uint32_t(d * d);
    }
  return sum;
}

uint32_t DoubledError(const uint8_t block[64], const uint8_t* area, ptrdiff_t pitch) {
  uint32_t sum = 0;
  for (int r = 0; r < 16; ++r)
    for (int j = 0; j < 16; ++j) {
      int d = int(block[8 * (r / 2) + j / 2]) - int(area[r * pitch + j]);
      sum += uint32_t(d * d);
    }
  return sum;
}

std::span<const MakeErrorEntry> MakeErrorList() { return kErrors; }

const MakeErrorEntry& MakeErrorsFor(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeErrorEntry>(kErrors), features);
}
