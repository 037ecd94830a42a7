// Block shapes that the analysis prices and the plane writer codes: one definition each, so
// that an estimate and the bits written cannot disagree. Blocks are 64 bytes, row by row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/routine_list.h"

// The values in ascending order (n at most 256).
void SortValues(const uint8_t* values, unsigned n, uint8_t* sorted);
// Of n values (n even, 2 to 256), the two middle ones of their ascending order: sorted[n / 2 -
// 1] and sorted[n / 2], found from the counts of the values without sorting them.
void MiddleValues(const uint8_t* values, unsigned n, uint8_t* low, uint8_t* high);

// The best pair of colours for 64 sorted values: false when all are equal.
bool TwoColourSplit(const uint8_t sorted[64], uint8_t* lower, uint8_t* upper);
// The colour a pixel takes: the lower one only when strictly nearer. The distances are bytes,
// so that a loop over a block's pixels compiles to byte lanes.
inline uint8_t TwoColourPick(uint8_t p, uint8_t lower, uint8_t upper) {
  uint8_t dl = uint8_t(std::max(p, lower) - std::min(p, lower)), du = uint8_t(std::max(p, upper) - std::min(p, upper));
  return dl < du ? lower : upper;
}
// The two-colour block of 64 pixels. The pointers must not overlap: so told, the compiler takes
// the pixels 16 to a register at -O2 too, where it would otherwise keep a branch a pixel.
inline void TwoColourShape(const uint8_t* __restrict block, uint8_t lower, uint8_t upper, uint8_t* __restrict out) {
  for (int i = 0; i < 64; ++i) out[i] = TwoColourPick(block[i], lower, upper);
}

// The colour routines of the candidates (util/routine_list.h): plain ones made of the routines
// above, for the lengths the candidates take (64 values to sort, 256 to take the middle of),
// then AVX2 ones (block_colours_avx2.cpp, compiled for AVX2) and AVX-512 ones. The first gives
// the colours of a block of 64 values below; the fast routines keep the values and the sorted
// values in registers for the split and for the error of the two colours. The second gives the
// pair (two_colour, lower and upper) without its error, for callers that measure the two
// colours against other values; it fills `sorted` too, as its scratch.
struct MakeBlockColours {
  uint8_t sorted[64];
  bool two_colour;  // the split found a pair (the values are not all equal)
  uint8_t lower, upper;
  uint32_t two_colour_error;  // of the two-colour block (TwoColourShape) against the values
};
struct MakeColourEntry {
  const char* name;
  void (*block_colours)(const uint8_t values[64], MakeBlockColours* out);
  void (*block_pair)(const uint8_t values[64], MakeBlockColours* out);
  void (*middle256)(const uint8_t values[256], uint8_t* low, uint8_t* high);
  uint32_t needs;
};
std::span<const MakeColourEntry> MakeColourList();
const MakeColourEntry& MakeColoursFor(uint32_t features);
void BlockColoursAvx2(const uint8_t values[64], MakeBlockColours* out);
void BlockPairAvx2(const uint8_t values[64], MakeBlockColours* out);
void MiddleValues256Avx2(const uint8_t values[256], uint8_t* low, uint8_t* high);
// block_colours_avx512.cpp, compiled for AVX-512.
void BlockColoursAvx512(const uint8_t values[64], MakeBlockColours* out);
void BlockPairAvx512(const uint8_t values[64], MakeBlockColours* out);
void MiddleValues256Avx512(const uint8_t values[256], uint8_t* low, uint8_t* high);

// A 16x16 area reduced to 8x8: each pixel the mean of the two middle values of the 2x2
// pixels it covers, by the routine the processor-feature word chooses from the list below.
void ReduceArea(const uint8_t* area, ptrdiff_t pitch, uint8_t reduced[64]);
// The ways of reducing it (util/routine_list.h): the plain one pixel by pixel, the others
// (block_shapes_avx2.cpp, compiled for AVX2, and block_shapes_avx512.cpp, for AVX-512) 16 and
// 32 pixels to a register.
using MakeReduceAreaRoutine = void (*)(const uint8_t* area, ptrdiff_t pitch, uint8_t reduced[64]);
void ReduceAreaPlain(const uint8_t* area, ptrdiff_t pitch, uint8_t reduced[64]);
void ReduceAreaAvx2(const uint8_t* area, ptrdiff_t pitch, uint8_t reduced[64]);
void ReduceAreaAvx512(const uint8_t* area, ptrdiff_t pitch, uint8_t reduced[64]);
using MakeReduceAreaEntry = VornRoutineEntry<MakeReduceAreaRoutine>;
std::span<const MakeReduceAreaEntry> MakeReduceAreaList();

// The reduced block walked in the order of scan pattern `pattern` and cut into runs whose
// values lie within `threshold` of each other (at most 16 pixels); each run becomes its
// median. `smoothed` receives the values in scan order. Returns the smallest range that
// ended a run, or 256 when none did.
unsigned SmoothScanRuns(const uint8_t reduced[64], unsigned pattern, unsigned threshold, uint8_t smoothed[64]);
// The same for a series of thresholds over one reduced block: the walk is taken once, and
// every run start keeps the sorted values of the last run formed there, so that a run formed
// again at a higher threshold only adds the values it grows by.
class ScanRunSmoother {
 public:
  ScanRunSmoother(const uint8_t reduced[64], unsigned pattern);
  unsigned smooth(unsigned threshold, uint8_t smoothed[64]);

 private:
  uint8_t walk_[64];
  uint8_t kept_[64] = {};  // values sorted at each start (0: none yet)
  uint8_t sorted_[64][16];
};
// The scan pattern whose walk has the smallest sum of squared steps (plus the count of
// nonzero steps); the first on ties. By the routine the processor-feature word chooses.
unsigned ChooseScanPattern(const uint8_t reduced[64]);
// The ways of choosing it (util/routine_list.h): the plain one walks every pattern; the
// second prices each step between neighbours once and sums the prices along each walk; the
// third prices the pairs a fixed distance apart in registers and sums them under each walk's
// masks; the fourth (block_shapes_avx2.cpp, compiled for AVX2) takes each walk half a walk
// to a register by byte look-ups, and the fifth (block_shapes_avx512.cpp, compiled for
// AVX-512) whole in a register by byte permutes.
unsigned ChooseScanPatternPlain(const uint8_t reduced[64]);
unsigned ChooseScanPatternBySteps(const uint8_t reduced[64]);
unsigned ChooseScanPatternByFamilies(const uint8_t reduced[64]);
unsigned ChooseScanPatternAvx2(const uint8_t reduced[64]);
unsigned ChooseScanPatternAvx512(const uint8_t reduced[64]);
using MakeScanPatternEntry = VornRoutineEntry<unsigned (*)(const uint8_t reduced[64])>;
std::span<const MakeScanPatternEntry> MakeScanPatternList();

// How the plane writer cuts 64 values in scan order: runs of up to 16 equal values (one
// colour each) and stretches of up to 16 values each different from its successor (one
// colour per pixel); a stretch that reaches the 63rd pixel with room left takes the 64th too;
// a 64th pixel left alone is one colour with no run.
struct ScanSegment {
  uint8_t start, length;
  bool equal;
};
struct ScanSegments {
  ScanSegment segment[64];
  unsigned count;
  bool lone_last;
};
void SegmentScanRuns(const uint8_t values[64], ScanSegments* out);

// Sum of squared differences of two 8x8 blocks, and of an 8x8 block shown at double size
// against a 16x16 area: the plain routines, the reference of the list below.
uint32_t BlockError(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch);
uint32_t DoubledError(const uint8_t block[64], const uint8_t* area, ptrdiff_t pitch);

// The error routines by processor extension (util/routine_list.h).
using MakeBlockErrorRoutine = uint32_t (*)(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch);
using MakeDoubledErrorRoutine = uint32_t (*)(const uint8_t block[64], const uint8_t* area, ptrdiff_t pitch);
struct MakeErrorEntry {
  const char* name;
  MakeBlockErrorRoutine block;
  MakeDoubledErrorRoutine doubled;
  uint32_t needs;
};
std::span<const MakeErrorEntry> MakeErrorList();
const MakeErrorEntry& MakeErrorsFor(uint32_t features);
// block_shapes_avx2.cpp, compiled for AVX2.
uint32_t BlockErrorAvx2(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch);
uint32_t DoubledErrorAvx2(const uint8_t block[64], const uint8_t* area, ptrdiff_t pitch);
