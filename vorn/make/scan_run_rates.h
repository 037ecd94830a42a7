// The rates of smoothed scan-run walks from the bits that mark each pixel equal to its
// successor, written once for the lane types of the scan-run routines (block_shapes_runs.cpp
// and its AVX2 and AVX-512 files), one walk to a 64-bit lane.
#pragma once

#include <cstdint>

#include "vorn/make/block_analysis.h"

// The rate of the segments the writer cuts (SegmentScanRuns) from the equal-successor bits of
// each lane (bit 63 clear), counted from the bits: n equal pixels make one run up to 16 and
// one more from 18, 34 and 50, and when n is 17, 33 or 49 their last pixel is left over to
// the pixels that differ from both neighbours; a group of m of those makes a stretch of
// colours up to 16 and one more from 17, 33 and 49. A group that ends the walk and leaves its
// last pixel alone (m is 1, 17, 33 or 49) codes that pixel as one colour with no run.
//
// Words (a lane type of the caller's file) needs &, |, ~, and << and >> by a constant, lane by
// lane; + and - of whole lanes, Times(w, m) (each lane times m, both below 2^32) and
// Words::All(c); Count(w), the set bits of each lane in a form that Plus adds up (up to 64 in
// a lane) and Total turns into whole lanes; and Lone(w), 1 in the lanes whose leading ones
// number 1, 17, 33 or 49 and 0 in the others.
template <class Words>
inline Words ScanRunRates(Words equal, const uint32_t* v) {
  // Bit i of each: bits i to i + 15 (i + 16, i + 31, i + 32, i + 47, i + 48) of x are all set.
  struct Stretches {
    Words at16, at17, at32, at33, at48, at49;
    explicit Stretches(Words x) {
      const Words two = x & x >> 1, four = two & two >> 2, eight = four & four >> 4;
      at16 = eight & eight >> 8;
      at17 = at16 & at16 >> 1;
      at32 = at16 & at16 >> 16;
      at33 = at17 & at17 >> 16;
      at48 = at32 & at16 >> 32;
      at49 = at33 & at17 >> 32;
    }
  };
  // The first bits of the stretches of set bits, and how many there are in four words.
  auto firsts = [](Words x) { return x & ~(x << 1); };
  auto groups = [&](Words a, Words b, Words c, Words d) {
    return Plus(Plus(Count(firsts(a)), Count(firsts(b))), Plus(Count(firsts(c)), Count(firsts(d))));
  };
  const Stretches same(equal);
  const Words first = firsts(equal);
  const auto runs = groups(equal, same.at17, same.at33, same.at49);
  const Words left_over = (first & same.at16 & ~same.at17) << 16 | (first & same.at32 & ~same.at33) << 32 |
                          (first & same.at48 & ~same.at49) << 48;
  const Words single = ~(equal | equal << 1) | left_over;
  const Stretches apart(single);
  const auto stretches = groups(single, apart.at17, apart.at33, apart.at49);
  const Words colours = Total(Plus(runs, Count(single)));
  const Words segments = Total(Plus(runs, stretches)) - Lone(single);
  return Times(segments, v[SlotRuns] + 256) + Times(colours, v[SlotColourCost]) + Words::All(kMakeQuantiserBits);
}
