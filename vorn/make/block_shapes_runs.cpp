// The scan-run passes worked out by what each pass changes: a pass only reforms the runs
// that the threshold before it stopped, and the runs they swallow, and keeps the rest.
#include <emmintrin.h>

#include <algorithm>
#include <bit>

#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/make/block_analysis.h"
#include "vorn/make/scan_run_medians.h"
#include "vorn/make/scan_run_rates.h"

namespace {

// Sixteen byte lanes, for the medians of the runs.
struct Bytes16 {
  __m128i v;
  static Bytes16 Load(const uint8_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
};
inline Bytes16 Min(Bytes16 a, Bytes16 b) { return {_mm_min_epu8(a.v, b.v)}; }
inline Bytes16 Max(Bytes16 a, Bytes16 b) { return {_mm_max_epu8(a.v, b.v)}; }
inline Bytes16 MeanDown(Bytes16 a, Bytes16 b) {
  return {_mm_sub_epi8(_mm_avg_epu8(a.v, b.v), _mm_and_si128(_mm_xor_si128(a.v, b.v), _mm_set1_epi8(1)))};
}

// The median of each run that can start at each scan position, by length, for all 64 starts
// at once, sixteen starts to a register: median[l][s] is the median of walk[s .. s + l] (walk
// padded past 64).
void RunMedians(const uint8_t* walk, uint8_t median[16][64]) {
  for (unsigned c = 0; c < 64; c += 16)
    ScanRunMedians<Bytes16>(
        walk + c, [&](unsigned k, Bytes16 m) { _mm_storeu_si128(reinterpret_cast<__m128i*>(median[k] + c), m.v); });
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

// A pass keeps the smoothed walk and, at every run start, the range of the pixel that ended
// the run (kNoStop when the run ended at its greatest length or at the last pixel), and
// kCovered at the other positions. The run from a start at threshold t is the longest (at
// most 16 pixels, not past the last) whose range is within t: its length comes from the
// table of ranges by start, its median from the table of medians. A pass at threshold t walks
// the runs of the pass before; a run that still stops at a pixel of range above t is formed
// again just as it was, so only the runs whose stop is t or less are formed again, with the
// runs after them until one ends where a kept run starts. The error of the smoothed block at
// double size against the area is the sum over the walk of 4 m^2 - 2 m s + q, m the smoothed
// pixel, s and q the sum and the sum of squares of the 2x2 area pixels under it; the segments
// the writer would cut come from the bits that mark each pixel equal to its successor.
class ScanRunPasses {
 public:
  ScanRunPasses(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch) {
    // The sums of the 2x2 pixels under each reduced pixel, row by row, and the sum of the
    // squares of all.
    alignas(16) int16_t cell_sum[64];
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    __m128i squares = zero;
    for (int r = 0; r < 8; ++r) {
      __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(area + 2 * r * pitch));
      __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(area + (2 * r + 1) * pitch));
      __m128i sums[2];
      for (int half = 0; half < 2; ++half) {
        __m128i a = half ? _mm_unpackhi_epi8(top, zero) : _mm_unpacklo_epi8(top, zero);
        __m128i b = half ? _mm_unpackhi_epi8(bottom, zero) : _mm_unpacklo_epi8(bottom, zero);
        sums[half] = _mm_madd_epi16(_mm_add_epi16(a, b), ones);
        squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, b)));
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(cell_sum + 8 * r), _mm_packs_epi32(sums[0], sums[1]));
    }
    squares_ = SumOfLanes(squares);
    const uint8_t* order = VornScanPatterns[pattern & 15].data();
    for (unsigned i = 0; i < 64; ++i) {
      unsigned p = order[i];
      walk_[i] = reduced[p];
      twice_sum_[i] = int16_t(2 * cell_sum[p]);
    }
    std::fill(walk_ + 64, walk_ + sizeof walk_, uint8_t(0));
    for (unsigned s = 0; s < 64; ++s) _mm_store_si128(reinterpret_cast<__m128i*>(range_[s]), PrefixRange(walk_ + s));
    RunMedians(walk_, median_);
    // Before the first pass: one run at 0, formed afresh up to the last pixel.
    stopped_ = 1;
    std::fill(stop_at_, stop_at_ + sizeof stop_at_ / sizeof stop_at_[0], kCovered);
    std::fill(smoothed_, smoothed_ + sizeof smoothed_, uint8_t(0));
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
    if (next < 256)
      for (int i = 0; i < 4; ++i) {
        __m128i at = _mm_packs_epi16(_mm_cmpeq_epi16(stops[2 * i], least), _mm_cmpeq_epi16(stops[2 * i + 1], least));
        stopped_ |= uint64_t(unsigned(_mm_movemask_epi8(at))) << (16 * i);
      }
    // The error and the equal-successor bits of the smoothed walk.
    const __m128i zero = _mm_setzero_si128();
    __m128i error = zero;
    uint64_t equal = 0;
    for (int i = 0; i < 4; ++i) {
      __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(smoothed_ + 16 * i));
      __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(smoothed_ + 16 * i + 1));
      equal |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(m, after)))) << (16 * i);
      const __m128i* s = reinterpret_cast<const __m128i*>(twice_sum_ + 16 * i);
      __m128i low = _mm_unpacklo_epi8(m, zero), high = _mm_unpackhi_epi8(m, zero);
      error = _mm_add_epi32(error, _mm_madd_epi16(low, _mm_sub_epi16(_mm_slli_epi16(low, 2), s[0])));
      error = _mm_add_epi32(error, _mm_madd_epi16(high, _mm_sub_epi16(_mm_slli_epi16(high, 2), s[1])));
    }
    return {next < 256 ? next : 256u, squares_ + SumOfLanes(error), equal & ~(uint64_t(1) << 63)};
  }

 private:
  // Forms the runs from start `from` on, until one ends at 64 or where a run of the pass
  // before starts that this threshold keeps; returns where the last one ends. `t` holds the
  // threshold in every byte.
  unsigned reform(unsigned from, unsigned threshold, __m128i t) {
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i low_lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), covered = _mm_set1_epi16(kCovered);
    unsigned start = from;
    for (;;) {
      // The first length whose range passes the threshold, within the 16 values and the walk.
      __m128i ranges = _mm_load_si128(reinterpret_cast<const __m128i*>(range_[start]));
      unsigned within = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(ranges, t), _mm_setzero_si128())));
      unsigned length = std::min(unsigned(__builtin_ctz(~within)), 64 - start);
      int16_t stop = length < 16 && start + length < 64 ? int16_t(range_[start][length]) : kNoStop;
      // The run's pixels take its median, and its positions after the first are covered.
      __m128i in_run = _mm_cmpgt_epi8(_mm_set1_epi8(char(length)), lanes);
      __m128i* smoothed = reinterpret_cast<__m128i*>(smoothed_ + start);
      __m128i median = _mm_set1_epi8(char(median_[length - 1][start]));
      _mm_storeu_si128(smoothed, Select(in_run, median, _mm_loadu_si128(smoothed)));
      __m128i* stops = reinterpret_cast<__m128i*>(stop_at_ + start);
      __m128i lengths = _mm_set1_epi16(int16_t(length));
      _mm_storeu_si128(stops, Select(_mm_cmpgt_epi16(lengths, low_lanes), covered, _mm_loadu_si128(stops)));
      _mm_storeu_si128(stops + 1, Select(_mm_cmpgt_epi16(lengths, _mm_add_epi16(low_lanes, _mm_set1_epi16(8))), covered,
                                         _mm_loadu_si128(stops + 1)));
      stop_at_[start] = stop;
      start += length;
      if (start == 64) break;
      int kept = stop_at_[start];
      if (kept > int(threshold) && kept != kCovered) break;
    }
    return start;
  }

  static inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  }
  static inline uint32_t SumOfLanes(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(v));
  }

  static constexpr int16_t kNoStop = 0x7FFE, kCovered = 0x7FFF;
  alignas(16) uint8_t walk_[80];
  alignas(16) uint8_t range_[64][16];
  alignas(16) uint8_t median_[16][64];
  alignas(16) int16_t twice_sum_[64];  // twice the sum of the area pixels under each walk pixel
  uint32_t squares_;                   // the sum of the squares of the area pixels
  uint64_t stopped_;                   // the runs that the next pass forms again
  alignas(16) uint8_t smoothed_[80];
  // The stop of each run of the last pass at its start, kCovered elsewhere.
  alignas(16) int16_t stop_at_[80];
};

// One walk's bits, for its rate (scan_run_rates.h): the bits are counted by bytes, which add
// up byte by byte, and the bytes summed at the end; the baseline processor has no instruction
// for the count.
struct Word64 {
  uint64_t v;
  static Word64 All(uint64_t c) { return {c}; }
};
inline Word64 operator&(Word64 a, Word64 b) { return {a.v & b.v}; }
inline Word64 operator|(Word64 a, Word64 b) { return {a.v | b.v}; }
inline Word64 operator~(Word64 a) { return {~a.v}; }
inline Word64 operator<<(Word64 a, int n) { return {a.v << n}; }
inline Word64 operator>>(Word64 a, int n) { return {a.v >> n}; }
inline Word64 operator+(Word64 a, Word64 b) { return {a.v + b.v}; }
inline Word64 operator-(Word64 a, Word64 b) { return {a.v - b.v}; }
inline Word64 Times(Word64 a, uint32_t m) { return {a.v * m}; }
inline Word64 Count(Word64 a) {
  uint64_t x = a.v;
  x -= x >> 1 & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
  return {(x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu};
}
inline Word64 Plus(Word64 a, Word64 b) { return {a.v + b.v}; }
inline Word64 Total(Word64 a) { return {a.v * 0x0101010101010101u >> 56}; }
inline Word64 Lone(Word64 a) { return {std::countl_one(a.v) % 16 == 1}; }

// The rate of a smoothed walk (1024 and the segments the writer cuts, SegmentScanRuns) from
// the bits that mark each of its pixels equal to its successor (bit 63 clear).
uint32_t ScanSegmentRate(uint64_t equal, const uint32_t* v) { return uint32_t(ScanRunRates(Word64{equal}, v).v); }

}  // namespace

unsigned ScanRunCandidatesByRuns(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch,
                                 const MakeRateModel& model, MakeCandidate* list) {
  ScanRunPasses passes(reduced, pattern, area, pitch);
  unsigned n = 0;
  for (unsigned t = 0; t < 256;) {
    ScanRunPasses::Pass p = passes.pass(t);
    list[n++] = {ScanSegmentRate(p.equal, model.value), p.error, uint16_t((pattern & 15) * 256 + t), BlockScanRuns};
    t = p.next;
  }
  return n;
}
