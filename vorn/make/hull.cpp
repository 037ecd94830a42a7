#include "vorn/make/hull.h"

#include <algorithm>

#include "util/cpu_features.h"
#include "util/routine_list.h"

namespace {

// Moves list[from] to list[to] (to <= from), the points between moving up by one.
void MoveTo(MakeCandidate* list, unsigned to, unsigned from) {
  MakeCandidate p = list[from];
  for (unsigned i = from; i > to; --i) list[i] = list[i - 1];
  list[to] = p;
}

// The cheapest point (ties: lower error; then the first) goes to the front.
void CheapestFirst(MakeCandidate* list, unsigned count) {
  unsigned best = 0;
  for (unsigned i = 1; i < count; ++i)
    if (list[i].rate < list[best].rate || (list[i].rate == list[best].rate && list[i].error < list[best].error))
      best = i;
  MoveTo(list, 0, best);
}

}  // namespace

unsigned LowerHullPlain(MakeCandidate* list, unsigned count) {
  if (count == 0) return 0;
  CheapestFirst(list, count);
  uint32_t least = list[0].error;
  for (unsigned i = 1; i < count; ++i) least = std::min(least, list[i].error);
  unsigned kept = 1, end = count;
  while (list[kept - 1].error != least) {
    const MakeCandidate p = list[kept - 1];
    // Drop the points that are not dearer and better, keeping the others in their order.
    unsigned live = kept;
    for (unsigned i = kept; i < end; ++i)
      if (list[i].rate > p.rate && list[i].error < p.error) list[live++] = list[i];
    end = live;
    if (end == kept) break;
    // Steepest slope de / dr; equal slopes go to the smaller dr. Both differences are below
    // 2^32, so the cross products fit in 64 bits.
    unsigned best = kept;
    uint64_t best_dr = list[kept].rate - p.rate, best_de = p.error - list[kept].error;
    for (unsigned i = kept + 1; i < end; ++i) {
      uint64_t dr = list[i].rate - p.rate, de = p.error - list[i].error;
      uint64_t lhs = de * best_dr, rhs = best_de * dr;
      if (lhs > rhs || (lhs == rhs && dr < best_dr)) {
        best = i;
        best_dr = dr;
        best_de = de;
      }
    }
    MoveTo(list, kept, best);
    ++kept;
  }
  return kept;
}

unsigned StaircasePlain(MakeCandidate* list, unsigned count) {
  if (count == 0) return 0;
  CheapestFirst(list, count);
  unsigned kept = 1, end = count;
  while (list[kept - 1].error != 0) {
    const MakeCandidate p = list[kept - 1];
    unsigned live = kept;
    for (unsigned i = kept; i < end; ++i)
      if (list[i].rate >= p.rate && list[i].error <= p.error) list[live++] = list[i];
    end = live;
    unsigned best = end;
    for (unsigned i = kept; i < end; ++i) {
      if (list[i].rate <= p.rate || list[i].error >= p.error) continue;
      if (best == end || list[i].rate < list[best].rate ||
          (list[i].rate == list[best].rate && list[i].error < list[best].error))
        best = i;
    }
    if (best == end) break;
    MoveTo(list, kept, best);
    ++kept;
  }
  return kept;
}

namespace {

// The points of a list in order of rate, then error, then place: each point's key holds its
// rate above its error, and the keys are sorted with their places beside them by a stable
// sort, so that equal keys keep the order of the list.
constexpr unsigned kMaxHullPoints = 512;

inline uint32_t KeyRate(uint64_t k) { return uint32_t(k >> 32); }
inline uint32_t KeyError(uint64_t k) { return uint32_t(k); }

struct SortedPoints {
  uint64_t key[kMaxHullPoints];
  uint16_t index[kMaxHullPoints];
  SortedPoints(const MakeCandidate* list, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      uint64_t k = uint64_t(list[i].rate) << 32 | list[i].error;
      unsigned j = i;
      for (; j > 0 && key[j - 1] > k; --j) {
        key[j] = key[j - 1];
        index[j] = index[j - 1];
      }
      key[j] = k;
      index[j] = uint16_t(i);
    }
  }
  // Puts the first n points (the kept ones) at the front of the list, in this order.
  unsigned put(MakeCandidate* list, unsigned n) const {
    MakeCandidate kept[kMaxHullPoints];
    for (unsigned i = 0; i < n; ++i) kept[i] = list[index[i]];
    std::copy(kept, kept + n, list);
    return n;
  }
  void keep(unsigned at, unsigned from) {
    key[at] = key[from];
    index[at] = index[from];
  }
};

}  // namespace

unsigned LowerHullSorted(MakeCandidate* list, unsigned count) {
  if (count == 0) return 0;
  if (count > kMaxHullPoints) return LowerHullPlain(list, count);
  SortedPoints s(list, count);
  uint32_t least = list[0].error;
  for (unsigned i = 1; i < count; ++i) least = std::min(least, list[i].error);
  // Of the points of one rate only the first in order can be taken: the others are worse by
  // error, or the same point later in the list. The walk ends at the first point of the least
  // error. Along the rest, a chain keeps each point unless the next lies strictly below the
  // line from the point before it, which is where the steepest step from that point would
  // pass it by; on a tie of slopes the nearer point is the next, so points on a line stay.
  // Differences of rates and errors are within 2^32, their products within 2^64. The chain
  // overwrites the points it has passed.
  unsigned kept = 1;
  auto below = [](uint64_t a, uint64_t b, uint64_t c) {
    __int128 abr = int64_t(KeyRate(b)) - int64_t(KeyRate(a)), acr = int64_t(KeyRate(c)) - int64_t(KeyRate(a));
    __int128 abe = int64_t(KeyError(a)) - int64_t(KeyError(b)), ace = int64_t(KeyError(a)) - int64_t(KeyError(c));
    return ace * abr > abe * acr;
  };
  if (KeyError(s.key[0]) != least) {
    for (unsigned i = 1; i < count; ++i) {
      uint64_t c = s.key[i];
      if (KeyRate(c) == KeyRate(s.key[kept - 1])) continue;
      while (kept >= 2 && below(s.key[kept - 2], s.key[kept - 1], c)) --kept;
      s.keep(kept++, i);
      if (KeyError(c) == least) break;
    }
  }
  return s.put(list, kept);
}

unsigned StaircaseSorted(MakeCandidate* list, unsigned count) {
  if (count == 0) return 0;
  if (count > kMaxHullPoints) return StaircasePlain(list, count);
  SortedPoints s(list, count);
  // Along the order, the next point is the first strictly dearer and strictly better.
  unsigned kept = 1;
  for (unsigned i = 1; i < count && KeyError(s.key[kept - 1]) != 0; ++i) {
    uint64_t p = s.key[kept - 1];
    if (KeyRate(s.key[i]) > KeyRate(p) && KeyError(s.key[i]) < KeyError(p)) s.keep(kept++, i);
  }
  return s.put(list, kept);
}

namespace {

constexpr MakeHullEntry kHulls[] = {
    {"plain", LowerHullPlain, StaircasePlain, 0},
    {"sorted", LowerHullSorted, StaircaseSorted, 0},
    {"ranked", LowerHullRankedAvx2, StaircaseRankedAvx2, kCpuSse2 | kCpuAvx2},
    {"avx512", LowerHullRankedAvx512, StaircaseRankedAvx512, kCpuSse2 | kCpuAvx2 | kCpuAvx512},
};

}  // namespace

// Short lists, such as a block's: the ranks where the processor has AVX2, else the plain
// search (the sort by insertion costs more than the searches it saves on them).
unsigned LowerHull(MakeCandidate* list, unsigned count) {
  if (count > 48) return LowerHullSorted(list, count);
  const MakeHullEntry& e = VornChooseRoutine(std::span<const MakeHullEntry>(kHulls), CpuFeatures());
  return (e.needs ? e.lower : LowerHullPlain)(list, count);
}
unsigned Staircase(MakeCandidate* list, unsigned count) {
  const MakeHullEntry& e = VornChooseRoutine(std::span<const MakeHullEntry>(kHulls), CpuFeatures());
  return (e.needs ? e.staircase : StaircaseSorted)(list, count);
}

std::span<const MakeHullEntry> MakeHullList() { return kHulls; }

unsigned ThinHull(unsigned count, MakeCandidate* list, unsigned limit) {
  if (count <= limit) return count;
  // Indexes rise strictly (the step is at least 1), so every point is read before it can be
  // overwritten.
  for (unsigned j = 1; j < limit; ++j) list[j] = list[j * (count - 1) / (limit - 1)];
  return limit;
}
