#include "vorn/make/hull.h"

#include <algorithm>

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

unsigned LowerHull(MakeCandidate* list, unsigned count) {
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

unsigned Staircase(MakeCandidate* list, unsigned count) {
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

unsigned ThinHull(unsigned count, MakeCandidate* list, unsigned limit) {
  if (count <= limit) return count;
  // Indexes rise strictly (the step is at least 1), so every point is read before it can be
  // overwritten.
  for (unsigned j = 1; j < limit; ++j) list[j] = list[j * (count - 1) / (limit - 1)];
  return limit;
}
