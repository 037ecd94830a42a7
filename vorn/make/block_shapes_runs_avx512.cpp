// The scan-run passes with 64-byte registers: this file is compiled for AVX-512. One register
// holds the whole walk, so a pass works out the run from every start at once, and the chain
// of runs from the first pixel by doubling.

#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/make/block_analysis.h"
#include "vorn/make/bytes_avx512.h"
#include "vorn/make/scan_run_medians.h"
#include "vorn/make/scan_run_pair.h"
#include "vorn/make/scan_run_rates.h"

namespace {

// 64 byte lanes, for the medians of the runs.
struct Bytes64 {
  __m512i v;
  static Bytes64 Load(const uint8_t* p) { return {_mm512_loadu_si512(p)}; }
};
inline Bytes64 Min(Bytes64 a, Bytes64 b) { return {_mm512_min_epu8(a.v, b.v)}; }
inline Bytes64 Max(Bytes64 a, Bytes64 b) { return {_mm512_max_epu8(a.v, b.v)}; }
inline Bytes64 MeanDown(Bytes64 a, Bytes64 b) { return {MeanDownBytes(a.v, b.v)}; }

// Each start's run at a threshold is one pixel longer for every length whose range is within
// it (ranges only grow with the length), so the lengths of all 64 runs, their stops and their
// medians come from one compare a length. The runs of a pass are the chain of runs from pixel
// 0; it is never walked run by run. By doubling, the end of the 1st, 2nd, 4th, ... 32nd run
// after the one from each start, and the least stop over the next 1, 2, 4, ... 64 runs from
// each start, come from a permute each: the least over 64 runs from pixel 0 is the smallest
// break of the pass (the doublings past 8 and 16 runs are taken only when the chain from pixel
// 0 has more runs than that). The run ends only grow with the start, so the start of the
// chain's run that holds pixel p is found by jumping from pixel 0 by 32, 16, ... 1 runs
// wherever the jump does not pass p; each pixel of the smoothed walk is that run's median. The
// next threshold waits for no scalar value, so the passes follow one another without a branch
// a run. The error
// of the smoothed block at double size against the area is the sum over the walk of
// 4 m^2 - 2 m s + q (m the smoothed pixel, s and q the sum and the sum of squares of the 2x2
// area pixels under it).
class ScanRunTables {
 public:
  ScanRunTables(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch) {
    const uint8_t* order = reinterpret_cast<const uint8_t(*)[64]>(&VornScanPatterns)[pattern & 15];
    const __m512i walk = _mm512_permutexvar_epi8(_mm512_loadu_si512(order), _mm512_loadu_si512(reduced));
    _mm512_store_si512(walk_, walk);
    _mm512_store_si512(walk_ + 64, _mm512_setzero_si512());
    Area(order, area, pitch);
    Medians();
    Ranges();
    uint64_t sixteen = _mm512_cmpeq_epi8_mask(walk, _mm512_loadu_si512(walk_ + 1)) & ~(uint64_t(1) << 63);
    sixteen &= sixteen >> 1;  // bit i: pixels i to i + 15 are equal
    sixteen &= sixteen >> 2;
    sixteen &= sixteen >> 4;
    sixteen &= sixteen >> 7;
    first_is_stretches_ = sixteen == 0;
  }

  struct Pass {
    __m512i least;   // the smallest break less one in every byte, 255 when none
    __m512i error;   // its lanes add up to the error of the smoothed block at double size, less `squares`
    uint64_t equal;  // bit i: smoothed pixel i equals pixel i + 1 (bit 63 clear)
  };
  // The pass at the threshold in every byte of `t`. A run from s reaches k + 1 pixels while the
  // range of those is within the threshold; the ranges grow with k, so those above it are the
  // last ones: the run's length is 16 less their count, its stop the least of them and its
  // median that of the length before the first of them, taken from the longest down in two
  // halves that meet at 8 pixels, for shorter chains. A run has no stop when no range is above
  // the threshold (it has 16 pixels) or when it reaches the last pixel: past the walk the
  // ranges are 255, above every threshold but the last (at which the length is cut at the last
  // pixel), and the stops none.
  Pass pass(__m512i t) const {
    const __m512i one = _mm512_set1_epi8(1), end = _mm512_set1_epi8(64), none = _mm512_set1_epi8(-1);
    __m512i count[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    __m512i stop[4] = {none, none, none, none};
    __m512i long_median = _mm512_load_si512(median_ + 64 * 15), short_median = _mm512_load_si512(median_ + 64 * 7);
    __mmask64 beyond_8 = 0;
#pragma GCC unroll 15
    for (unsigned k = 15; k >= 1; --k) {
      const __mmask64 beyond = _mm512_cmpgt_epu8_mask(_mm512_load_si512(range_ + 64 * (k - 1)), t);
      count[k % 4] = _mm512_mask_add_epi8(count[k % 4], beyond, count[k % 4], one);
      stop[k % 4] = _mm512_mask_min_epu8(stop[k % 4], beyond, stop[k % 4], _mm512_load_si512(stop_ + 64 * (k - 1)));
      if (k > 8)
        long_median = _mm512_mask_mov_epi8(long_median, beyond, _mm512_load_si512(median_ + 64 * (k - 1)));
      else if (k < 8)
        short_median = _mm512_mask_mov_epi8(short_median, beyond, _mm512_load_si512(median_ + 64 * (k - 1)));
      else
        beyond_8 = beyond;
    }
    const __m512i median = _mm512_mask_mov_epi8(long_median, beyond_8, short_median);
    const __m512i above = _mm512_add_epi8(_mm512_add_epi8(count[0], count[1]), _mm512_add_epi8(count[2], count[3]));
    // jump[j][s]: where the 2^j-th run after the one from s ends (64 past the last pixel).
    __m512i jump[6];
    jump[0] = _mm512_min_epu8(_mm512_sub_epi8(_mm512_add_epi8(Lanes(), _mm512_set1_epi8(16)), above), end);
    __m512i least = _mm512_min_epu8(_mm512_min_epu8(stop[0], stop[1]), _mm512_min_epu8(stop[2], stop[3]));
    auto level = [&](int j) {
      least = _mm512_min_epu8(least, _mm512_permutex2var_epi8(least, jump[j], none));
      if (j < 5) jump[j + 1] = _mm512_permutex2var_epi8(jump[j], jump[j], end);
    };
    // Whether the 2^j-th run from pixel 0 ends before the last pixel, so that the chain has more.
    auto ends_before = [&](int j) { return (_mm_cvtsi128_si32(_mm512_castsi512_si128(jump[j])) & 255) != 64; };
    level(0);
    level(1);
    level(2);
    // Past 8 and 16 runs only when the chain from pixel 0 has more (most walks have fewer at
    // every threshold but the first few, and fewer at each threshold than at the one before).
    const bool over_8 = ends_before(3), over_16 = over_8 && (level(3), ends_before(4));
    if (over_16) {
      level(4);
      level(5);
    }
    // The start of the run that holds each pixel.
    __m512i at = _mm512_setzero_si512();
    auto lift = [&](int j) {
      const __m512i to = _mm512_permutexvar_epi8(at, jump[j]);
      at = _mm512_mask_mov_epi8(at, _mm512_cmple_epu8_mask(to, Lanes()), to);
    };
    if (over_16) {
      lift(5);
      lift(4);
    }
    if (over_8) lift(3);
    lift(2);
    lift(1);
    lift(0);
    const __m512i smoothed = _mm512_permutexvar_epi8(at, median);
    const __m512i after = _mm512_permutexvar_epi8(_mm512_add_epi8(Lanes(), one), smoothed);
    const uint64_t equal = _mm512_cmpeq_epi8_mask(smoothed, after);
    return {_mm512_broadcastb_epi8(_mm512_castsi512_si128(least)), Error(smoothed), equal & ~(uint64_t(1) << 63)};
  }
  // The pass at threshold 0 when no 16 pixels of the walk in a row are equal: its runs are the
  // stretches of equal values, shorter than 16, so its smoothed walk is the walk, and its
  // smallest break the least step between neighbours that differ. (A run of 16 has no stop,
  // and a longer stretch is cut into runs of 16.)
  bool first_is_stretches() const { return first_is_stretches_; }
  Pass first() const {
    const __m512i walk = _mm512_load_si512(walk_), after = _mm512_loadu_si512(walk_ + 1);
    const uint64_t equal = _mm512_cmpeq_epi8_mask(walk, after) & ~(uint64_t(1) << 63);
    const __m512i none = _mm512_set1_epi8(-1);
    const __m512i step = _mm512_sub_epi8(_mm512_max_epu8(walk, after), _mm512_min_epu8(walk, after));
    __m512i least = _mm512_mask_sub_epi8(none, ~equal & ~(uint64_t(1) << 63), step, _mm512_set1_epi8(1));
    least = _mm512_min_epu8(least, _mm512_shuffle_i64x2(least, least, 0x4E));
    least = _mm512_min_epu8(least, _mm512_shuffle_i64x2(least, least, 0xB1));
    least = _mm512_min_epu8(least, _mm512_shuffle_epi32(least, _MM_PERM_BADC));
    least = _mm512_min_epu8(least, _mm512_shuffle_epi32(least, _MM_PERM_CDAB));
    least = _mm512_min_epu8(least, _mm512_srli_epi32(least, 16));
    least = _mm512_min_epu8(least, _mm512_srli_epi16(least, 8));
    return {_mm512_broadcastb_epi8(_mm512_castsi512_si128(least)), Error(walk), equal};
  }
  // The sum of the squares of the area pixels.
  uint32_t squares() const { return squares_; }

 private:
  // The lanes whose sum is the error of the smoothed walk at double size, less the squares.
  __m512i Error(__m512i smoothed) const {
    const __m512i low = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(smoothed));
    const __m512i high = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(smoothed, 1));
    const __m512i error =
        _mm512_dpwssd_epi32(_mm512_setzero_si512(), low, _mm512_sub_epi16(_mm512_slli_epi16(low, 2), twice_sum_[0]));
    return _mm512_dpwssd_epi32(error, high, _mm512_sub_epi16(_mm512_slli_epi16(high, 2), twice_sum_[1]));
  }
  // The lanes whose run can reach k pixels past its start.
  static __mmask64 Valid(unsigned k) { return ~uint64_t(0) >> k; }
  static __m512i Lanes() {
    return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
                           40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
                           17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  }

  // Twice the sums of the 2x2 area pixels under each walk pixel, and the sum of the squares of
  // all the area pixels.
  void Area(const uint8_t* order, const uint8_t* area, ptrdiff_t pitch) {
    __m512i rows[2][2];  // [half][top, bottom]: four rows each, one to a 128-bit lane
    for (int h = 0; h < 2; ++h)
      for (int b = 0; b < 2; ++b) rows[h][b] = EveryOtherRow(area + (8 * h + b) * pitch, pitch);
    const __m512i ones = _mm512_set1_epi8(1);
    __m512i cells[2], squares = _mm512_setzero_si512();
    for (int h = 0; h < 2; ++h) {
      cells[h] = _mm512_add_epi16(_mm512_maddubs_epi16(rows[h][0], ones), _mm512_maddubs_epi16(rows[h][1], ones));
      for (int b = 0; b < 2; ++b) {
        __m512i low = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(rows[h][b]));
        __m512i high = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(rows[h][b], 1));
        squares = _mm512_dpwssd_epi32(squares, low, low);
        squares = _mm512_dpwssd_epi32(squares, high, high);
      }
    }
    squares_ = uint32_t(_mm512_reduce_add_epi32(squares));
    for (int h = 0; h < 2; ++h) {
      __m512i index = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(order + 32 * h)));
      twice_sum_[h] = _mm512_slli_epi16(_mm512_permutex2var_epi16(cells[0], index, cells[1]), 1);
    }
  }

  // The median of the run of each length from each start, all 64 starts at once; past the
  // walk a row repeats the one before.
  void Medians() {
    Bytes64 last{};
    ScanRunMedians<Bytes64>(walk_, [&](unsigned k, Bytes64 m) {
      last.v = _mm512_mask_mov_epi8(last.v, Valid(k), m.v);
      _mm512_store_si512(median_ + 64 * k, last.v);
    });
  }

  // The range of the run of each length from each start, by the running maximum and minimum,
  // and 255 past the walk; the stop of a run is the range of one pixel more, kept less one, and
  // 255, none, past the walk.
  void Ranges() {
    __m512i high = _mm512_load_si512(walk_), low = high;
    const __m512i none = _mm512_set1_epi8(-1), one = _mm512_set1_epi8(1);
#pragma GCC unroll 15
    for (unsigned k = 1; k < 16; ++k) {
      __m512i v = _mm512_loadu_si512(walk_ + k);
      high = _mm512_max_epu8(high, v);
      low = _mm512_min_epu8(low, v);
      const __m512i range = _mm512_sub_epi8(high, low);
      _mm512_store_si512(range_ + 64 * (k - 1), _mm512_mask_mov_epi8(none, Valid(k), range));
      _mm512_store_si512(stop_ + 64 * (k - 1), _mm512_mask_sub_epi8(none, Valid(k), range, one));
    }
  }

  alignas(64) uint8_t walk_[128];
  alignas(64) uint8_t range_[15 * 64];   // [n - 1][s]: the range of the n + 1 pixels from s
  alignas(64) uint8_t stop_[15 * 64];    // [n - 1][s]: the same less one (the stop of the run of n pixels)
  alignas(64) uint8_t median_[16 * 64];  // [n - 1][s]: the median of the run of n pixels from s
  __m512i twice_sum_[2];                 // twice the area sums under each walk pixel
  uint32_t squares_;
  bool first_is_stretches_;
};

// Eight walks' bits, one to a 64-bit lane, for their rates (scan_run_rates.h).
struct Words8 {
  __m512i v;
  static Words8 All(uint64_t c) { return {_mm512_set1_epi64(int64_t(c))}; }
};
inline Words8 operator&(Words8 a, Words8 b) { return {_mm512_and_si512(a.v, b.v)}; }
inline Words8 operator|(Words8 a, Words8 b) { return {_mm512_or_si512(a.v, b.v)}; }
inline Words8 operator~(Words8 a) { return {_mm512_ternarylogic_epi64(a.v, a.v, a.v, 0x55)}; }
inline Words8 operator<<(Words8 a, int n) { return {_mm512_slli_epi64(a.v, unsigned(n))}; }
inline Words8 operator>>(Words8 a, int n) { return {_mm512_srli_epi64(a.v, unsigned(n))}; }
inline Words8 operator+(Words8 a, Words8 b) { return {_mm512_add_epi64(a.v, b.v)}; }
inline Words8 operator-(Words8 a, Words8 b) { return {_mm512_sub_epi64(a.v, b.v)}; }
inline Words8 Times(Words8 a, uint32_t m) { return {_mm512_mul_epu32(a.v, _mm512_set1_epi64(m))}; }
inline Words8 Count(Words8 a) { return {_mm512_popcnt_epi64(a.v)}; }
inline Words8 Plus(Words8 a, Words8 b) { return {_mm512_add_epi64(a.v, b.v)}; }
inline Words8 Total(Words8 a) { return a; }
inline Words8 Lone(Words8 a) {
  const __m512i top = _mm512_lzcnt_epi64(_mm512_ternarylogic_epi64(a.v, a.v, a.v, 0x55));
  const __mmask8 lone = _mm512_cmpeq_epi64_mask(_mm512_and_si512(top, _mm512_set1_epi64(15)), _mm512_set1_epi64(1));
  return {_mm512_maskz_mov_epi64(lone, _mm512_set1_epi64(1))};
}

// The rates of eight walks, one to a 64-bit lane of `equal`.
__m256i SegmentRates(__m512i equal, const uint32_t* v) {
  return _mm512_cvtepi64_epi32(ScanRunRates(Words8{equal}, v).v);
}

// The passes of one walk, each next threshold from the pass before: the errors are summed
// sixteen passes at a time, the rates eight at a time after the last.
class ScanRunChain {
 public:
  ScanRunChain(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch, MakeCandidate* list)
      : tables_(reduced, pattern, area, pitch), list_(list), pattern_(pattern & 15) {}

  // Takes the next pass; false when it was the last. Out of line: two of them inlined side by
  // side run out of registers.
  [[gnu::noinline]] bool step() {
    const ScanRunTables::Pass p = n_ || !tables_.first_is_stretches() ? tables_.pass(t_) : tables_.first();
    errors_[n_ % 16] = p.error;
    list_[n_].parameter = uint16_t(pattern_ * 256 + unsigned(_mm_cvtsi128_si32(_mm512_castsi512_si128(t_)) & 255));
    list_[n_].mode = BlockScanRuns;
    equal_[n_++] = p.equal;
    if ((_mm_cvtsi128_si32(_mm512_castsi512_si128(p.least)) & 255) == 255) return false;
    if (n_ % 16 == 0) SumErrors(n_ - 16, 16);
    t_ = _mm512_add_epi8(p.least, _mm512_set1_epi8(1));
    return true;
  }
  // The next passes of two chains, taken one after the other: neither waits for the other.
  static void StepBoth(ScanRunChain& a, ScanRunChain& b, bool* more_a, bool* more_b) {
    *more_a = a.step();
    *more_b = b.step();
  }
  // After the last pass: the errors not yet summed and the rates; returns the count.
  unsigned finish(const MakeRateModel& model) {
    const unsigned n = n_;
    SumErrors((n - 1) & ~15u, n - ((n - 1) & ~15u));
    _mm512_storeu_si512(equal_ + n, _mm512_setzero_si512());
    for (unsigned i = 0; i < n; i += 8) {
      alignas(32) uint32_t rate[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(rate), SegmentRates(_mm512_load_si512(equal_ + i), model.value));
      for (unsigned j = 0; j < 8 && i + j < n; ++j) list_[i + j].rate = rate[j];
    }
    return n;
  }

 private:
  void SumErrors(unsigned from, unsigned count) {
    alignas(64) uint32_t sums[16];
    _mm512_store_si512(sums, _mm512_add_epi32(SumsOfLanes16(errors_), _mm512_set1_epi32(int(tables_.squares()))));
    for (unsigned j = 0; j < count; ++j) list_[from + j].error = sums[j];
  }

  const ScanRunTables tables_;
  MakeCandidate* const list_;
  const unsigned pattern_;
  unsigned n_ = 0;
  __m512i t_ = _mm512_setzero_si512();
  __m512i errors_[16];
  alignas(64) uint64_t equal_[256 + 8];
};

}  // namespace

unsigned ScanRunCandidatesAvx512(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch,
                                 const MakeRateModel& model, MakeCandidate* list) {
  return ScanRunsAlone<ScanRunChain>(reduced, pattern, area, pitch, model, list);
}

void ScanRunPairAvx512(const MakeScanRunArea (&areas)[2], const MakeRateModel& model, unsigned counts[2]) {
  ScanRunPair<ScanRunChain>(areas, model, counts);
}
