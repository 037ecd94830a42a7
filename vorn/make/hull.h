// Lists of (rate, error) coding choices and the hulls the allocation walks.
#pragma once

#include <cstdint>
#include <span>

struct MakeCandidate {
  uint32_t rate;   // 1/256 bit
  uint32_t error;  // sum of squared pixel differences
  uint16_t parameter;
  uint8_t mode;
};

// Moves the points of the lower convex hull to the front, in order of increasing rate, and
// returns their count: from the cheapest point (ties: lower error), each next point is the
// one of steepest error decrease per rate, ties to the smaller rate step, until the least
// error is reached. Slopes are compared exactly, by integer cross-multiplication.
unsigned LowerHull(MakeCandidate* list, unsigned count);
// Moves the non-dominated points to the front, in order of increasing rate (each next point
// the cheapest that is strictly dearer and strictly better), stopping after a point with
// error 0; keeps non-convex points. Returns their count.
unsigned Staircase(MakeCandidate* list, unsigned count);

// The ways of finding them (util/routine_list.h): the plain routines pick each next point by
// a search of the points left; the others sort the points once, by rate, then error, then
// place in the list, and take the hull in one pass along that order. Both give the same
// points at the front (what lies after them is not kept).
unsigned LowerHullPlain(MakeCandidate* list, unsigned count);
unsigned StaircasePlain(MakeCandidate* list, unsigned count);
unsigned LowerHullSorted(MakeCandidate* list, unsigned count);
unsigned StaircaseSorted(MakeCandidate* list, unsigned count);
// hull_avx2.cpp, compiled for AVX2: for lists of up to 64 points whose rates are below 2^25,
// the sort is by ranks, counted in registers (other lists go to the sorted routine).
unsigned LowerHullRankedAvx2(MakeCandidate* list, unsigned count);
unsigned StaircaseRankedAvx2(MakeCandidate* list, unsigned count);
// hull_avx512.cpp, compiled for AVX-512: the same keys eight to a register, sorted in
// registers (by a network up to 32 keys, by ranks beyond), the staircase taken along the
// order in registers; the staircase routine stops there.
unsigned LowerHullRankedAvx512(MakeCandidate* list, unsigned count);
unsigned StaircaseRankedAvx512(MakeCandidate* list, unsigned count);
constexpr unsigned kMakeRankedHullPoints = 64;
using MakeHullRoutine = unsigned (*)(MakeCandidate* list, unsigned count);
struct MakeHullEntry {
  const char* name;
  MakeHullRoutine lower, staircase;
  uint32_t needs;
};
std::span<const MakeHullEntry> MakeHullList();

// Keeps at most `limit` points (limit >= 2): the first, the last, and points spread evenly
// between. Returns the new count.
unsigned ThinHull(unsigned count, MakeCandidate* list, unsigned limit);
