// The scan-run passes with 32-byte registers: this file is compiled for AVX2. A pass works
// out where the run from every start ends, a compare a length for all starts, and then follows
// the chain of runs from the first pixel, one load a run, taking each run's median and stop
// from tables by length and start.
#include <immintrin.h>

#include <algorithm>

#include "vorn/decode/lanes_avx2.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/make/block_analysis.h"
#include "vorn/make/bytes_avx2.h"
#include "vorn/make/scan_run_medians.h"
#include "vorn/make/scan_run_pair.h"
#include "vorn/make/scan_run_rates.h"

namespace {

// 32 byte lanes, for the medians of the runs.
struct Bytes32 {
  __m256i v;
  static Bytes32 Load(const uint8_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
};
inline Bytes32 Min(Bytes32 a, Bytes32 b) { return {_mm256_min_epu8(a.v, b.v)}; }
inline Bytes32 Max(Bytes32 a, Bytes32 b) { return {_mm256_max_epu8(a.v, b.v)}; }
inline Bytes32 MeanDown(Bytes32 a, Bytes32 b) { return {MeanDownBytes(a.v, b.v)}; }

inline __m256i LanesFrom(int first) {
  return _mm256_add_epi8(_mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                          22, 23, 24, 25, 26, 27, 28, 29, 30, 31),
                         _mm256_set1_epi8(char(first)));
}

// What every pass reads: the walk, the range and the median of walk[s .. s + k] by k and s
// (the ranges 255 past the walk), the stop of the run of each length from each start (the range
// of one pixel more, less one; 255, none, for a run of 16 or one that reaches the last pixel),
// and the area under the walk (twice the sum of the 2x2 pixels under each walk pixel, and the
// sum of the squares of all).
struct ScanRunTables {
  alignas(32) uint8_t walk[96];
  alignas(32) uint8_t median[16][64];
  alignas(32) int16_t twice_sum[64];
  alignas(32) uint8_t range[15][64];  // [k - 1][s]: the range of walk[s .. s + k], 255 past the walk
  alignas(32) uint8_t stop[16][64];   // [k][s]: the stop of the run of k + 1 pixels from s
  uint32_t squares;

  ScanRunTables(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch) {
    const uint8_t* order = VornScanPatterns[pattern & 15].data();
    for (unsigned i = 0; i < 64; ++i) walk[i] = reduced[order[i]];
    std::fill(walk + 64, walk + sizeof walk, uint8_t(0));
    // The running maximum and minimum from each start.
    for (unsigned c = 0; c < 64; c += 32) {
      __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(walk + c)), low = high;
      for (unsigned k = 1; k < 16; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(walk + c + k));
        high = _mm256_max_epu8(high, v);
        low = _mm256_min_epu8(low, v);
        // Past the walk: lanes c + i with c + i + k > 63.
        const __m256i past =
            _mm256_cmpgt_epi8(_mm256_add_epi8(LanesFrom(int(c)), _mm256_set1_epi8(char(k))), _mm256_set1_epi8(63));
        _mm256_store_si256(reinterpret_cast<__m256i*>(range[k - 1] + c),
                           _mm256_or_si256(_mm256_sub_epi8(high, low), past));
        _mm256_store_si256(reinterpret_cast<__m256i*>(stop[k - 1] + c),
                           _mm256_or_si256(_mm256_sub_epi8(_mm256_sub_epi8(high, low), _mm256_set1_epi8(1)), past));
      }
    }
    std::fill(stop[15], stop[15] + 64, uint8_t(255));
    for (unsigned c = 0; c < 64; c += 32)
      ScanRunMedians<Bytes32>(
          walk + c, [&](unsigned k, Bytes32 m) { _mm256_store_si256(reinterpret_cast<__m256i*>(median[k] + c), m.v); });
    // The sums of the 2x2 pixels under each reduced pixel, row by row, and the squares.
    alignas(32) int16_t cell_sum[64];
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i sum_of_squares = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r) {
      const __m256i top = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(area + 2 * r * pitch)));
      const __m256i bottom =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(area + (2 * r + 1) * pitch)));
      const __m256i pairs = _mm256_madd_epi16(_mm256_add_epi16(top, bottom), ones);
      sum_of_squares = _mm256_add_epi32(
          sum_of_squares, _mm256_add_epi32(_mm256_madd_epi16(top, top), _mm256_madd_epi16(bottom, bottom)));
      const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
      _mm_store_si128(reinterpret_cast<__m128i*>(cell_sum + 8 * r), packed);
    }
    squares = SumOfLanes(sum_of_squares);
    for (unsigned i = 0; i < 64; ++i) twice_sum[i] = int16_t(2 * cell_sum[order[i]]);
  }
};

// 64 bytes in two registers.
struct Walk64 {
  __m256i half[2];
};
// Bit i: byte i of a equals byte i of b.
inline uint64_t EqualBits(const Walk64& a, const Walk64& b) {
  return uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a.half[0], b.half[0])))) |
         uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a.half[1], b.half[1])))) << 32;
}
// The least byte of w.
inline unsigned LeastByte(const Walk64& w) {
  const __m256i m = _mm256_min_epu8(w.half[0], w.half[1]);
  __m128i x = _mm_min_epu8(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  x = _mm_min_epu8(x, _mm_srli_epi16(x, 8));
  return unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(x))) & 0xFFFF;
}

// The passes of one walk. A run from start x at threshold t is the longest (at most 16
// pixels, not past the last) whose range is within t; its stop is the range of one pixel more.
// A pass works out where the run from every start ends, a compare a length for all starts,
// and then follows the chain of runs from the first pixel, one load a run: each run's median
// is written over the 16 bytes from its start (the runs after it write over what passes its
// end), and the least stop of the chain is the smallest break.
class ScanRunPasses {
 public:
  explicit ScanRunPasses(const ScanRunTables& tables) : tables_(tables) {}

  struct Pass {
    unsigned next;   // the smallest break, 256 when none
    uint32_t error;  // of the smoothed block at double size against the area
    uint64_t equal;  // bit i: smoothed pixel i equals pixel i + 1 (bit 63 clear)
  };
  // Whether no 16 pixels of the walk in a row are equal: then the pass at threshold 0 takes its
  // runs from the stretches of equal values (first()).
  bool first_is_stretches() const {
    const uint64_t equal = EqualBits(Walk(), After(Walk())) & ~(uint64_t(1) << 63);
    // Bit i: pixels i to i + 15 are equal.
    uint64_t sixteen = equal & equal >> 1;
    sixteen &= sixteen >> 2;
    sixteen &= sixteen >> 4;
    sixteen &= sixteen >> 7;
    return sixteen == 0;
  }
  // The pass at threshold 0 of a walk without 16 equal pixels in a row: its runs are the
  // stretches of equal values, shorter than 16, so its smoothed walk is the walk, and its
  // smallest break the least difference of a pixel and the next where they differ.
  Pass first() const {
    const Walk64 walk = Walk(), after = After(walk);
    const uint64_t equal = EqualBits(walk, after) & ~(uint64_t(1) << 63);
    Walk64 stops;
    for (int h = 0; h < 2; ++h) {
      const __m256i step =
          _mm256_sub_epi8(_mm256_max_epu8(walk.half[h], after.half[h]), _mm256_min_epu8(walk.half[h], after.half[h]));
      stops.half[h] = _mm256_sub_epi8(step, _mm256_set1_epi8(1));
    }
    stops.half[1] = _mm256_or_si256(stops.half[1], _mm256_setr_epi64x(0, 0, 0, int64_t(0xFF) << 56));
    return {LeastByte(stops) + 1, Error(walk), equal};
  }
  // A pass at the threshold the one before returned.
  Pass pass(unsigned threshold) {
    Ends(threshold);
    unsigned x = 0, least = 255;
    while (x < 64) Run(&x, &least);
    return Smoothed(least);
  }
  // The passes of two walks at once, their chains of runs followed side by side in one loop
  // (each run waits on the run before of its own chain only) until the shorter ends.
  static void Both(ScanRunPasses& a, unsigned a_threshold, ScanRunPasses& b, unsigned b_threshold, Pass out[2]) {
    a.Ends(a_threshold);
    b.Ends(b_threshold);
    unsigned a_x = 0, a_least = 255, b_x = 0, b_least = 255;
    while (a_x < 64 && b_x < 64) {
      a.Run(&a_x, &a_least);
      b.Run(&b_x, &b_least);
    }
    while (a_x < 64) a.Run(&a_x, &a_least);
    while (b_x < 64) b.Run(&b_x, &b_least);
    out[0] = a.Smoothed(a_least);
    out[1] = b.Smoothed(b_least);
  }

 private:
  // The run of the chain from x: its median over the 16 bytes from x, its stop into `least`,
  // and x to its end.
  void Run(unsigned* x, unsigned* least) {
    const unsigned end = end_[*x], k = end - *x - 1;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(smoothed_ + *x), _mm_set1_epi8(char(tables_.median[k][*x])));
    *least = std::min(*least, unsigned(tables_.stop[k][*x]));
    *x = end;
  }
  // The pass whose chain of runs wrote the smoothed walk, `least` its least stop.
  Pass Smoothed(unsigned least) const {
    Walk64 smoothed;
    for (int h = 0; h < 2; ++h)
      smoothed.half[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(smoothed_ + 32 * h));
    return {least + 1, Error(smoothed), EqualBits(smoothed, After(smoothed)) & ~(uint64_t(1) << 63)};
  }

  // Where the run from each start ends at the threshold: one pixel past it for every length
  // whose range is within the threshold, and not past the last pixel.
  void Ends(unsigned threshold) {
    const __m256i t = _mm256_set1_epi8(char(threshold));
    for (int h = 0; h < 2; ++h) {
      __m256i end = LanesFrom(32 * h + 1);
      for (unsigned k = 0; k < 15; ++k) {
        const __m256i ranges = _mm256_load_si256(reinterpret_cast<const __m256i*>(tables_.range[k] + 32 * h));
        end = _mm256_sub_epi8(end, _mm256_cmpeq_epi8(_mm256_subs_epu8(ranges, t), _mm256_setzero_si256()));
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(end_ + 32 * h), _mm256_min_epu8(end, _mm256_set1_epi8(64)));
    }
  }

  Walk64 Walk() const {
    return {{_mm256_load_si256(reinterpret_cast<const __m256i*>(tables_.walk)),
             _mm256_load_si256(reinterpret_cast<const __m256i*>(tables_.walk + 32))}};
  }
  // Each byte the one after it (0 after the last).
  static Walk64 After(const Walk64& w) {
    return {{_mm256_alignr_epi8(_mm256_permute2x128_si256(w.half[0], w.half[1], 0x21), w.half[0], 1),
             _mm256_alignr_epi8(_mm256_permute2x128_si256(w.half[1], w.half[1], 0x81), w.half[1], 1)}};
  }

  // The error of a smoothed walk at double size against the area.
  uint32_t Error(const Walk64& smoothed) const {
    __m256i error = _mm256_setzero_si256();
    for (int h = 0; h < 2; ++h)
      for (int q = 0; q < 2; ++q) {
        const __m128i bytes =
            q ? _mm256_extracti128_si256(smoothed.half[h], 1) : _mm256_castsi256_si128(smoothed.half[h]);
        const __m256i m = _mm256_cvtepu8_epi16(bytes);
        const __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(tables_.twice_sum + 32 * h + 16 * q));
        error = _mm256_add_epi32(error, _mm256_madd_epi16(m, _mm256_sub_epi16(_mm256_slli_epi16(m, 2), s)));
      }
    return tables_.squares + SumOfLanes(error);
  }

  const ScanRunTables& tables_;
  alignas(32) uint8_t end_[64];
  alignas(32) uint8_t smoothed_[80];  // the medians of a pass's runs, 16 bytes from each start
};

// Four walks' bits, one to a 64-bit lane, for their rates (scan_run_rates.h): the bits are
// counted by bytes, which add up byte by byte, and the bytes of each lane summed at the end.
struct Words4 {
  __m256i v;
  static Words4 All(uint64_t c) { return {_mm256_set1_epi64x(int64_t(c))}; }
};
inline Words4 operator&(Words4 a, Words4 b) { return {_mm256_and_si256(a.v, b.v)}; }
inline Words4 operator|(Words4 a, Words4 b) { return {_mm256_or_si256(a.v, b.v)}; }
inline Words4 operator~(Words4 a) { return {_mm256_xor_si256(a.v, _mm256_set1_epi64x(-1))}; }
inline Words4 operator<<(Words4 a, int n) { return {_mm256_slli_epi64(a.v, n)}; }
inline Words4 operator>>(Words4 a, int n) { return {_mm256_srli_epi64(a.v, n)}; }
inline Words4 operator+(Words4 a, Words4 b) { return {_mm256_add_epi64(a.v, b.v)}; }
inline Words4 operator-(Words4 a, Words4 b) { return {_mm256_sub_epi64(a.v, b.v)}; }
inline Words4 Times(Words4 a, uint32_t m) { return {_mm256_mul_epu32(a.v, _mm256_set1_epi64x(m))}; }
inline Words4 Count(Words4 a) {
  const __m256i fives = _mm256_set1_epi8(0x55), threes = _mm256_set1_epi8(0x33), fifteens = _mm256_set1_epi8(0x0F);
  __m256i x = _mm256_sub_epi8(a.v, _mm256_and_si256(_mm256_srli_epi64(a.v, 1), fives));
  x = _mm256_add_epi8(_mm256_and_si256(x, threes), _mm256_and_si256(_mm256_srli_epi64(x, 2), threes));
  return {_mm256_and_si256(_mm256_add_epi8(x, _mm256_srli_epi64(x, 4)), fifteens)};
}
inline Words4 Plus(Words4 a, Words4 b) { return {_mm256_add_epi8(a.v, b.v)}; }
inline Words4 Total(Words4 a) { return {_mm256_sad_epu8(a.v, _mm256_setzero_si256())}; }
// 1, 17, 33 or 49 leading ones: the top 2, 18, 34 or 50 bits are ones but the last.
inline Words4 Lone(Words4 a) {
  __m256i lone = _mm256_setzero_si256();
  for (int j = 0; j < 4; ++j) {
    const __m256i top = _mm256_set1_epi64x(int64_t(~uint64_t(0) << (62 - 16 * j)));
    const __m256i ones = _mm256_set1_epi64x(int64_t(~uint64_t(0) << (63 - 16 * j)));
    lone = _mm256_or_si256(lone, _mm256_cmpeq_epi64(_mm256_and_si256(a.v, top), ones));
  }
  return {_mm256_and_si256(lone, _mm256_set1_epi64x(1))};
}

// The rates of four walks, one to a 64-bit lane of `equal`.
__m128i SegmentRates(__m256i equal, const uint32_t* v) {
  const __m256i rates = ScanRunRates(Words4{equal}, v).v;
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(rates, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
}

// The passes of one walk, each at the threshold the one before returned; the rates come last,
// four passes at a time.
class ScanRunChain {
 public:
  ScanRunChain(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch, MakeCandidate* list)
      : tables_(reduced, pattern, area, pitch),
        passes_(tables_),
        list_(list),
        pattern_(pattern & 15),
        stretches_(passes_.first_is_stretches()) {}

  // Takes the next pass; false when it was the last.
  bool step() { return Keep(t_ || !stretches_ ? passes_.pass(t_) : passes_.first()); }
  // The next passes of two chains, neither at its first; false for a chain whose pass was
  // its last.
  static void StepBoth(ScanRunChain& a, ScanRunChain& b, bool* more_a, bool* more_b) {
    ScanRunPasses::Pass p[2];
    ScanRunPasses::Both(a.passes_, a.t_, b.passes_, b.t_, p);
    *more_a = a.Keep(p[0]);
    *more_b = b.Keep(p[1]);
  }
  // After the last pass: the rates; returns the count.
  unsigned finish(const MakeRateModel& model) {
    const unsigned n = n_;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(equal_ + n), _mm256_setzero_si256());
    for (unsigned i = 0; i < n; i += 4) {
      alignas(16) uint32_t rate[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(rate),
                      SegmentRates(_mm256_load_si256(reinterpret_cast<const __m256i*>(equal_ + i)), model.value));
      for (unsigned j = 0; j < 4 && i + j < n; ++j) list_[i + j].rate = rate[j];
    }
    return n;
  }

 private:
  bool Keep(const ScanRunPasses::Pass& p) {
    list_[n_].error = p.error;
    list_[n_].parameter = uint16_t(pattern_ * 256 + t_);
    list_[n_].mode = BlockScanRuns;
    equal_[n_++] = p.equal;
    t_ = p.next;
    return t_ < 256;
  }

  const ScanRunTables tables_;
  ScanRunPasses passes_;
  MakeCandidate* const list_;
  const unsigned pattern_;
  const bool stretches_;
  unsigned n_ = 0, t_ = 0;
  alignas(32) uint64_t equal_[256 + 4];
};

}  // namespace

unsigned ScanRunCandidatesAvx2(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch,
                               const MakeRateModel& model, MakeCandidate* list) {
  return ScanRunsAlone<ScanRunChain>(reduced, pattern, area, pitch, model, list);
}

void ScanRunPairAvx2(const MakeScanRunArea (&areas)[2], const MakeRateModel& model, unsigned counts[2]) {
  ScanRunPair<ScanRunChain>(areas, model, counts);
}
