// The scan-run passes worked out by what each pass changes: a pass only reforms the runs
// that the threshold before it stopped, and the runs they swallow, and keeps the rest.
#include <emmintrin.h>

#include <algorithm>

#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/make/block_analysis.h"

namespace {

// Puts x into the first `length` values of `run` (ascending, length below 16), after the
// values no greater than it, in one register: each value stays, moves up one place, or gives
// way to x.
inline void Insert(uint8_t run[16], unsigned length, uint8_t x) {
  const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i values = _mm_load_si128(reinterpret_cast<const __m128i*>(run));
  __m128i xs = _mm_set1_epi8(char(x));
  __m128i stay =
      _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(values, xs), xs), _mm_cmplt_epi8(lanes, _mm_set1_epi8(char(length))));
  // Lanes past x's place: the lane below does not stay (lane 0 always stays or takes x).
  __m128i moved = _mm_andnot_si128(_mm_slli_si128(stay, 1), _mm_cmpgt_epi8(lanes, _mm_setzero_si128()));
  __m128i upper = _mm_or_si128(_mm_and_si128(moved, _mm_slli_si128(values, 1)), _mm_andnot_si128(moved, xs));
  _mm_store_si128(reinterpret_cast<__m128i*>(run),
                  _mm_or_si128(_mm_and_si128(stay, values), _mm_andnot_si128(stay, upper)));
}

// Every run start remembers the last run formed there: its sorted values, range, median and
// the range of the pixel that ended it (kNoBreak when the run ended at its greatest length or
// at the last pixel). A pass at threshold t walks the runs of the pass before; a run that
// lies within t and still stops at a pixel of range above t is formed again just as it was,
// so only the runs whose stop is t or less are formed again (growing from what is kept), with
// the runs after them until one ends where a kept run starts. The pass keeps, for each start
// of its runs, the run's stop and its error, so that the threshold after it and the error of
// the smoothed block come from the runs that changed. The error of a run of one value m over
// scan positions [a, b) against the area is 4 m^2 (b - a) - 2 m (the sum of the area pixels
// under it) + (their sum of squares), from prefix sums along the walk; the segments the
// writer would cut come from the bits that mark each pixel equal to its successor.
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
    // Before the first pass: one run at 0 that is formed afresh (it keeps nothing).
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
    for (uint64_t todo = stopped_; todo;) {
      unsigned from = unsigned(__builtin_ctzll(todo));
      unsigned to = reform(from, threshold);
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
  static constexpr uint16_t kNoBreak = 0xFFFF;
  struct Run {
    uint8_t length = 0, low = 0, high = 0, median = 0;
    uint16_t stop = kNoBreak;
  };

  // Forms the runs from start `from` on, until one ends at 64 or where a run of the pass
  // before starts that this threshold keeps; returns where the last one ends.
  unsigned reform(unsigned from, unsigned threshold) {
    unsigned start = from;
    for (;;) {
      Run& r = runs_[start];
      uint8_t* run = sorted_[start];
      bool whole = r.length != 0 && unsigned(r.high - r.low) <= threshold;
      if (!whole) {
        run[0] = r.low = r.high = walk_[start];
        r.length = 1;
      }
      if (!whole || r.stop <= threshold) {
        r.stop = kNoBreak;
        while (start + r.length < 64 && r.length < 16) {
          uint8_t x = walk_[start + r.length];
          unsigned range = unsigned(std::max(r.high, x) - std::min(r.low, x));
          if (range > threshold) {
            r.stop = uint16_t(range);
            break;
          }
          Insert(run, r.length++, x);
          r.low = std::min(r.low, x);
          r.high = std::max(r.high, x);
        }
        unsigned h = r.length / 2u;
        r.median = r.length & 1 ? run[h] : uint8_t((run[h - 1] + run[h]) >> 1);
      }
      unsigned end = start + r.length;
      // The runs of the pass before that start within this one are gone.
      uint64_t below_end = end < 64 ? (uint64_t(1) << end) - 1 : ~uint64_t(0);
      uint64_t covered = starts_ & below_end & (~uint64_t(0) << start);
      for (uint64_t bits = covered; bits; bits &= bits - 1) {
        unsigned c = unsigned(__builtin_ctzll(bits));
        error_ -= error_at_[c];
        stop_at_[c] = kNoStop;
      }
      stop_at_[start] = r.stop == kNoBreak ? kNoStop : int16_t(r.stop);
      starts_ = (starts_ & ~covered) | uint64_t(1) << start;
      int64_t m = r.median;
      error_at_[start] = uint32_t(4 * m * m * r.length - 2 * m * int64_t(sum_[end] - sum_[start]) +
                                  int64_t(squares_[end] - squares_[start]));
      error_ += error_at_[start];
      start = end;
      if (end == 64 || ((starts_ >> end & 1) && runs_[end].stop > threshold)) break;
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
    if (from > 0) previous = runs_[63 - __builtin_clzll(starts_ & ((uint64_t(1) << from) - 1))].median;
    for (uint64_t bits = starts_ & span & (~uint64_t(0) << from); bits; bits &= bits - 1) {
      unsigned s = unsigned(__builtin_ctzll(bits));
      const Run& r = runs_[s];
      equal_ |= ((uint64_t(1) << (r.length - 1)) - 1) << s;
      if (previous == int(r.median)) equal_ |= uint64_t(1) << (s - 1);
      previous = r.median;
    }
    if (to < 64 && previous == int(runs_[to].median)) equal_ |= uint64_t(1) << (to - 1);
  }

  uint8_t walk_[64];
  uint32_t sum_[65], squares_[65];
  Run runs_[64];
  alignas(16) uint8_t sorted_[64][16];
  uint64_t starts_;   // the runs of the last pass
  uint64_t stopped_;  // those of them that the next pass forms again
  uint64_t equal_ = 0;
  uint32_t error_ = 0;
  uint32_t error_at_[64] = {};
  // The stop of each run of the last pass at its start, kNoStop elsewhere and for none.
  static constexpr int16_t kNoStop = 0x7FFF;
  alignas(16) int16_t stop_at_[64];
};

// The rate of the segments the writer cuts from the equal-successor bits (SegmentScanRuns).
uint32_t SegmentRate(uint64_t equal, const uint32_t* v) {
  uint32_t rate = kMakeQuantiserBits;
  unsigned i = 0;
  while (i < 63) {
    unsigned length;
    if (equal >> i & 1) {
      length = std::min(1u + unsigned(__builtin_ctzll(~(equal >> i))), 16u);
      rate += v[SlotRuns] + 256 + v[SlotColourCost];
    } else {
      uint64_t rest = equal >> (i + 1);
      unsigned zeros = rest ? unsigned(__builtin_ctzll(rest)) : 64u;
      length = std::min({1u + zeros, 16u, 64u - i});
      rate += v[SlotRuns] + 256 + v[SlotColourCost] * length;
    }
    i += length;
  }
  if (i == 63) rate += v[SlotColourCost];  // a last pixel left alone
  return rate;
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
