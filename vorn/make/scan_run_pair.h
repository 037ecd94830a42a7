// One area's scan-run passes, and two areas' side by side, for the scan-run routines that follow
// each walk's passes as one chain (block_shapes_runs_avx2.cpp, block_shapes_runs_avx512.cpp).
#pragma once

#include "vorn/make/block_analysis.h"

// Chain (a type of the caller's file) is made from one area's reduced block, pattern, area,
// pitch and list; step() takes its next pass alone and is false after the last;
// Chain::StepBoth(a, b, &more_a, &more_b) takes the next passes of two chains, neither at its
// first, each flag false after that chain's last; finish(model) lists the rates and returns the
// count.

// One area's passes, one after another: returns their count.
template <class Chain>
unsigned ScanRunsAlone(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch,
                       const MakeRateModel& model, MakeCandidate* list) {
  Chain chain(reduced, pattern, area, pitch, list);
  while (chain.step()) {
  }
  return chain.finish(model);
}

// Two areas' passes: each pass waits on the pass before of its own walk only, so that two
// walks' passes taken together hide each other's waits.
template <class Chain>
void ScanRunPair(const MakeScanRunArea (&areas)[2], const MakeRateModel& model, unsigned counts[2]) {
  Chain a(areas[0].reduced, areas[0].pattern, areas[0].area, areas[0].pitch, areas[0].list);
  Chain b(areas[1].reduced, areas[1].pattern, areas[1].area, areas[1].pitch, areas[1].list);
  bool more_a = a.step(), more_b = b.step();
  while (more_a && more_b) Chain::StepBoth(a, b, &more_a, &more_b);
  while (more_a) more_a = a.step();
  while (more_b) more_b = b.step();
  counts[0] = a.finish(model);
  counts[1] = b.finish(model);
}
