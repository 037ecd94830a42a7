// The motion search of inter frames: for one 8x8 block, the first offset in the visiting
// order (0, 1, ... up, then from the most negative up to -1; rows outside, columns inside)
// whose sum of absolute differences against the reference is the smallest. Every routine of
// the list gives that same offset; the plain one abandons an offset as soon as it cannot win,
// the others compute sums whole with the processor's sum-of-differences instructions (the
// bounded one only those of offsets whose lower bound from block sums can still win).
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

using MakeMotionSearchEntry = VornRoutineEntry<MakeMotionSearchRoutine>;
std::span<const MakeMotionSearchEntry> MakeMotionSearchList();
MakeMotionSearchRoutine MakeMotionSearchFor(uint32_t features);

// Offsets from low to high (low <= 0 <= high) in the visiting order; returns their count.
unsigned MakeVisitingOrder(int low, int high, int* out);
