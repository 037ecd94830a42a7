// The scan-run passes worked out by what each pass changes: a pass only reforms the runs
// that the threshold before it stopped, and the runs they swallow, and keeps the rest.
#include <emmintrin.h>

#include <algorithm>
#include <bit>

#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/make/block_analysis.h"

namespace {

// The median of each run that can start at each scan position, by length, for all 64 starts
// at once: lane s of a register holds start s, and the values of the runs from each start are
// kept sorted by insertion through a chain of min and max, one new value a step. median[l][s]
// is the median of walk[s .. s + l] (walk padded past 64).
void RunMedians(const uint8_t* walk, uint8_t median[16][64]) {
  for (unsigned c = 0; c < 64; c += 16) {
    __m128i sorted[16];
    sorted[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(walk + c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(median[0] + c), sorted[0]);
#pragma GCC unroll 16
    for (unsigned k = 1; k < 16; ++k) {
      __m128i carry = _mm_loadu_si128(reinterpret_cast<const __m128i*>(walk + c + k));
#pragma GCC unroll 16
      for (unsigned j = 0; j < k; ++j) {
        __m128i low = _mm_min_epu8(sorted[j], carry);
        carry = _mm_max_epu8(sorted[j], carry);
        sorted[j] = low;
      }
      sorted[k] = carry;
      unsigned h = (k + 1) / 2;
      __m128i m = sorted[h];
      if (k & 1) {  // an even length: the mean of the middle two, rounded down
        __m128i a = sorted[h - 1], b = sorted[h];
        m = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(median[k] + c), m);
    }
  }
}

// The range of walk[s .. s + k] for k from 0 to 15, one register a start: the running maximum
// of the values and of their complements in four steps each.
inline __m128i PrefixMaximum(__m128i v) {
  v = _mm_max_epu8(v, _mm_slli_si128(v, 1));
  v = _mm_max_epu8(v, _mm_slli_si128(v, 2));
  v = _mm_max_epu8(v, _mm_slli_si128(v, 4));
  return _mm_max_epu8(v, _mm_slli_si128(v, 8));
}
inline __m128i PrefixRange(const uint8_t* values) {
  const __m128i ones = _mm_set1_epi8(-1);
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
  __m128i high = PrefixMaximum(v), low = _mm_xor_si128(PrefixMaximum(_mm_xor_si128(v, ones)), ones);
  return _mm_sub_epi8(high, low);
}

// Every run start remembers the run of the last pass there: its length, median, the range of
// the pixel that ended it (kNoStop when the run ended at its greatest length or at the last
// pixel) and its error. The run from a start at threshold t is the longest (at most 16 pixels,
// not past the last) whose range is within t: its length comes from the table of ranges by
// start, its median from the table of medians. A pass at threshold t walks the runs of the
// pass before; a run that still stops at a pixel of range above t is formed again just as it
// was, so only the runs whose stop is t or less are formed again, with the runs after them
// until one ends where a kept run starts. The error of a run of one value m over scan
// positions [a, b) against the area is 4 m^2 (b - a) - 2 m (the sum of the area pixels under
// it) + (their sum of squares), from prefix sums along the walk; the segments the writer
// would cut come from the bits that mark each pixel equal to its successor.
class ScanRunPasses {
 public:
  ScanRunPasses(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch) {
    const uint8_t* order = VornScanPatterns[pattern & 15].data();
    sum_[0] = 0;
    squares_[0] = 0;
    for (unsigned i = 0; i < 64; ++i) {
      unsigned p = order[i];
      walk_[i] = reduced[p];
      const uint8_t* a = area + ptrdiff_t(p / 8) * 2 * pitch + p % 8 * 2;
      uint32_t s = 0, q = 0;
      for (uint32_t c : {uint32_t(a[0]), uint32_t(a[1]), uint32_t(a[pitch]), uint32_t(a[pitch + 1])}) {
        s += c;
        q += c * c;
      }
      sum_[i + 1] = sum_[i] + s;
      squares_[i + 1] = squares_[i] + q;
    }
    std::fill(walk_ + 64, walk_ + sizeof walk_, uint8_t(0));
    for (unsigned s = 0; s < 64; ++s) _mm_store_si128(reinterpret_cast<__m128i*>(range_[s]), PrefixRange(walk_ + s));
    RunMedians(walk_, median_);
    // Before the first pass: one run at 0 that is formed afresh.
    starts_ = 1;
    stopped_ = 1;
    std::fill(stop_at_, stop_at_ + 64, kNoStop);
  }

  struct Pass {
    unsigned next;   // the smallest break, 256 when none
    uint32_t error;  // of the smoothed block at double size against the area
    uint64_t equal;  // bit i: smoothed pixel i equals pixel i + 1 (bit 63 clear)
  };
  Pass pass(unsigned threshold) {
    const __m128i t = _mm_set1_epi8(char(threshold));
    for (uint64_t todo = stopped_; todo;) {
      unsigned from = unsigned(__builtin_ctzll(todo));
      unsigned to = reform(from, threshold, t);
      todo &= to < 64 ? ~uint64_t(0) << to : 0;
    }
    // The smallest stop, and the runs that stop there (the ones the next pass forms again).
    const __m128i* stops = reinterpret_cast<const __m128i*>(stop_at_);
    __m128i least = stops[0];
    for (int i = 1; i < 8; ++i) least = _mm_min_epi16(least, stops[i]);
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, 0x4E));
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, 0xB1));
    least = _mm_min_epi16(least, _mm_shufflelo_epi16(least, 0xB1));
    least = _mm_shuffle_epi32(least, 0);
    unsigned next = unsigned(_mm_cvtsi128_si32(least) & 0xFFFF);
    stopped_ = 0;
    for (int i = 0; i < 4; ++i) {
      __m128i at = _mm_packs_epi16(_mm_cmpeq_epi16(stops[2 * i], least), _mm_cmpeq_epi16(stops[2 * i + 1], least));
      stopped_ |= uint64_t(unsigned(_mm_movemask_epi8(at))) << (16 * i);
    }
    if (next == kNoStop) stopped_ = 0;
    return {next == kNoStop ? 256u : next, error_, equal_};
  }

 private:
  // Forms the runs from start `from` on, until one ends at 64 or where a run of the pass
  // before starts that this threshold keeps; returns where the last one ends. `t` holds the
  // threshold in every byte.
  unsigned reform(unsigned from, unsigned threshold, __m128i t) {
    unsigned start = from;
    for (;;) {
      // The first length whose range passes the threshold, within the 16 values and the walk.
      __m128i ranges = _mm_load_si128(reinterpret_cast<const __m128i*>(range_[start]));
      unsigned within = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(ranges, t), _mm_setzero_si128())));
      unsigned length = std::min(unsigned(__builtin_ctz(~within)), 64 - start);
      int16_t stop = length < 16 && start + length < 64 ? int16_t(range_[start][length]) : kNoStop;
      unsigned end = start + length;
      // The runs of the pass before that start within this one are gone.
      uint64_t below_end = end < 64 ? (uint64_t(1) << end) - 1 : ~uint64_t(0);
      uint64_t covered = starts_ & below_end & (~uint64_t(0) << start);
      for (uint64_t bits = covered; bits; bits &= bits - 1) {
        unsigned c = unsigned(__builtin_ctzll(bits));
        error_ -= error_at_[c];
        stop_at_[c] = kNoStop;
      }
      stop_at_[start] = stop;
      starts_ = (starts_ & ~covered) | uint64_t(1) << start;
      uint8_t median = median_[length - 1][start];
      length_at_[start] = uint8_t(length);
      median_at_[start] = median;
      int64_t m = median;
      error_at_[start] = uint32_t(4 * m * m * length - 2 * m * int64_t(sum_[end] - sum_[start]) +
                                  int64_t(squares_[end] - squares_[start]));
      error_ += error_at_[start];
      start = end;
      if (end == 64 || ((starts_ >> end & 1) && stop_at_[end] > int(threshold))) break;
    }
    mark_equal(from, start);
    return start;
  }

  // Sets the equal-successor bits from the pixel before `from` to the pixel before `to` for
  // the runs that start in [from, to).
  void mark_equal(unsigned from, unsigned to) {
    unsigned low = from == 0 ? 0 : from - 1;
    uint64_t span = (to - low == 64 ? ~uint64_t(0) : ((uint64_t(1) << (to - low)) - 1)) << low;
    equal_ &= ~span;
    int previous = -1;
    if (from > 0) previous = median_at_[63 - __builtin_clzll(starts_ & ((uint64_t(1) << from) - 1))];
    for (uint64_t bits = starts_ & span & (~uint64_t(0) << from); bits; bits &= bits - 1) {
      unsigned s = unsigned(__builtin_ctzll(bits));
      equal_ |= ((uint64_t(1) << (length_at_[s] - 1)) - 1) << s;
      if (previous == int(median_at_[s])) equal_ |= uint64_t(1) << (s - 1);
      previous = median_at_[s];
    }
    if (to < 64 && previous == int(median_at_[to])) equal_ |= uint64_t(1) << (to - 1);
  }

  static constexpr int16_t kNoStop = 0x7FFF;
  alignas(16) uint8_t walk_[80];
  alignas(16) uint8_t range_[64][16];
  alignas(16) uint8_t median_[16][64];
  uint32_t sum_[65], squares_[65];
  uint64_t starts_;   // the runs of the last pass
  uint64_t stopped_;  // those of them that the next pass forms again
  uint64_t equal_ = 0;
  uint32_t error_ = 0;
  uint32_t error_at_[64] = {};
  uint8_t length_at_[64], median_at_[64];
  // The stop of each run of the last pass at its start, kNoStop elsewhere and for none.
  alignas(16) int16_t stop_at_[64];
};

// Bit i of each: bits i to i + 15 (i + 16, i + 31, i + 32, i + 47, i + 48) of x are all set.
struct Stretches {
  uint64_t at16, at17, at32, at33, at48, at49;
  explicit Stretches(uint64_t x) {
    uint64_t two = x & x >> 1, four = two & two >> 2, eight = four & four >> 4;
    at16 = eight & eight >> 8;
    at17 = at16 & at16 >> 1;
    at32 = at16 & at16 >> 16;
    at33 = at17 & at17 >> 16;
    at48 = at32 & at16 >> 32;
    at49 = at33 & at17 >> 32;
  }
};
// The number of stretches of set bits.
inline unsigned Groups(uint64_t x) { return unsigned(__builtin_popcountll(x & ~(x << 1))); }

// The rate of the segments the writer cuts from the equal-successor bits (SegmentScanRuns),
// counted from the bits: n equal pixels make one run up to 16 and one more from 18, 34 and
// 50, and when n is 17, 33 or 49 their last pixel is left over to the pixels that differ
// from both neighbours; a group of m of those makes a stretch of colours up to 16 and one
// more from 17, 33 and 49. A group that ends the walk and leaves its last pixel alone (m is
// 1, 17, 33 or 49) codes that pixel as one colour with no run.
uint32_t SegmentRate(uint64_t equal, const uint32_t* v) {
  const Stretches same(equal);
  uint64_t firsts = equal & ~(equal << 1);
  unsigned runs = Groups(equal) + Groups(same.at17) + Groups(same.at33) + Groups(same.at49);
  uint64_t left_over = (firsts & same.at16 & ~same.at17) << 16 | (firsts & same.at32 & ~same.at33) << 32 |
                       (firsts & same.at48 & ~same.at49) << 48;
  uint64_t single = (~equal & ~(equal << 1)) | left_over;
  const Stretches apart(single);
  unsigned stretches = Groups(single) + Groups(apart.at17) + Groups(apart.at33) + Groups(apart.at49);
  unsigned colours = runs + unsigned(__builtin_popcountll(single));
  bool lone = std::countl_one(single) % 16 == 1;
  return kMakeQuantiserBits + (runs + stretches - lone) * (v[SlotRuns] + 256) + colours * v[SlotColourCost];
}

}  // namespace

unsigned ScanRunCandidatesByRuns(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch,
                                 const MakeRateModel& model, MakeCandidate* list) {
  ScanRunPasses passes(reduced, pattern, area, pitch);
  unsigned n = 0;
  for (unsigned t = 0; t < 256;) {
    ScanRunPasses::Pass p = passes.pass(t);
    list[n++] = {SegmentRate(p.equal, model.value), p.error, uint16_t((pattern & 15) * 256 + t), BlockScanRuns};
    t = p.next;
  }
  return n;
}
