// The motion search of inter frames: for one 8x8 block, the first offset in the visiting
// order (0, 1, ... up, then from the most negative up to -1; rows outside, columns inside)
// whose sum of absolute differences against the reference is the smallest. Every routine of
// the list gives that same offset; the plain one abandons an offset as soon as it cannot win,
// the others compute sums whole with the processor's sum-of-differences instructions (the
// bounded ones only those of offsets whose lower bound, from the sums of the 4x4 squares of
// the block and of the reference, can still win). The AVX-512 one makes the reference's
// square sums of its window itself, as cheaply as it would read them; the AVX2 one reads them
// from the plane of them below, made once before the search, since its instructions take
// longer to make them than to sum the offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/routine_list.h"

struct MakeMotionWindow {
  const uint8_t* source;     // the block's first pixel
  const uint8_t* reference;  // the same place in the reference plane
  ptrdiff_t pitch;           // of both planes
  int dx_low, dx_high;       // offsets that keep the block inside the plane (low <= 0 <= high)
  int dy_low, dy_high;
  // The reference's square sums (below) at the block's first pixel, same pitch, for the
  // routines that read them (MakeMotionSearchEntry::squares); else null.
  const uint16_t* squares;
};
struct MakeMotionOffset {
  int8_t dx, dy;
};
using MakeMotionSearchRoutine = MakeMotionOffset (*)(const MakeMotionWindow& window);

MakeMotionOffset MakeMotionSearchPlain(const MakeMotionWindow& window);
// motion_search_avx2.cpp, compiled for AVX2.
MakeMotionOffset MakeMotionSearchAvx2(const MakeMotionWindow& window);
MakeMotionOffset MakeMotionSearchMultiSumAvx2(const MakeMotionWindow& window);
MakeMotionOffset MakeMotionSearchBoundedAvx2(const MakeMotionWindow& window);
// motion_search_avx512.cpp, compiled for AVX-512.
MakeMotionOffset MakeMotionSearchBoundedAvx512(const MakeMotionWindow& window);

struct MakeMotionSearchEntry {
  const char* name;
  MakeMotionSearchRoutine routine;
  uint32_t needs;  // CpuFeatures bits the processor must have
  bool squares;    // reads the reference's square sums
};
std::span<const MakeMotionSearchEntry> MakeMotionSearchList();
MakeMotionSearchRoutine MakeMotionSearchFor(uint32_t features);
// Whether the routine the feature word chooses reads the square sums.
bool MakeMotionSearchReadsSquares(uint32_t features);

// The square sums of a plane (width x height, width and height multiples of 8, no gaps): at
// each pixel the sum of the 4x4 square whose top-left pixel it is, in the plane's layout, 0
// where the square leaves the plane, then kMakeMotionSquarePadding entries of 0, which reads
// of the lanes past a window's last offset may reach. A neighbourhood of some 20 blocks takes
// each square's sum.
constexpr size_t kMakeMotionSquarePadding = 64;
inline size_t MakeMotionSquareCount(uint32_t width, uint32_t height) {
  return size_t(width) * height + kMakeMotionSquarePadding;
}
// Fills the entries of rows first_row to end_row - 1 (and the padding with the last row), so
// that bands of rows may be filled in any order, on any thread.
using MakeMotionSquaresRoutine = void (*)(const uint8_t* plane, uint32_t width, uint32_t height, uint32_t first_row,
                                          uint32_t end_row, uint16_t* squares);
void MakeMotionSquaresPlain(const uint8_t* plane, uint32_t width, uint32_t height, uint32_t first_row, uint32_t end_row,
                            uint16_t* squares);
void MakeMotionSquaresAvx2(const uint8_t* plane, uint32_t width, uint32_t height, uint32_t first_row, uint32_t end_row,
                           uint16_t* squares);
using MakeMotionSquaresEntry = VornRoutineEntry<MakeMotionSquaresRoutine>;
std::span<const MakeMotionSquaresEntry> MakeMotionSquaresList();
MakeMotionSquaresRoutine MakeMotionSquaresFor(uint32_t features);

// Offsets from low to high (low <= 0 <= high) in the visiting order; returns their count.
unsigned MakeVisitingOrder(int low, int high, int* out);
