// The medians of the scan runs from a register's worth of starts, written once for the lane
// widths of the scan-run routines (block_shapes_runs.cpp, block_shapes_runs_avx2.cpp,
// block_shapes_runs_avx512.cpp).
#pragma once

#include <algorithm>
#include <cstdint>

// Calls row(k, m) for k from 0 to 15, m holding in the lane of each start s the median of
// walk[s .. s + k] (the mean of the middle two, rounded down, for an even count). The values
// of the runs from every start are kept sorted as each new one comes in: a value's rank after
// it is the greater of the value one rank lower and the lesser of the value at that rank and
// the new one, so that every rank comes from two registers of the step before. Only the ranks
// that a later median can still take are kept: never more than the 9 lowest (the median of 16
// values takes ranks 7 and 8, and a rank only rises), and after 9 values, one fewer at the
// bottom at each step (a rank of the step before is wanted only for itself or the one above).
// Bytes (a lane type of the caller's file) needs Bytes::Load(p), the bytes from p, and Min,
// Max and MeanDown of two registers, lane by lane; `walk` is read up to 15 bytes past the
// register.
template <class Bytes, class Row>
inline void ScanRunMedians(const uint8_t* walk, Row row) {
  Bytes sorted[9];
  sorted[0] = Bytes::Load(walk);
  row(0u, sorted[0]);
#pragma GCC unroll 15
  for (unsigned k = 1; k < 16; ++k) {
    const Bytes value = Bytes::Load(walk + k);
    const unsigned low = k > 8 ? k - 8 : 0, high = std::min(k, 8u);
    Bytes next[9];
#pragma GCC unroll 9
    for (unsigned r = low; r <= high; ++r)
      next[r] = r == 0   ? Min(sorted[0], value)
                : r == k ? Max(sorted[k - 1], value)
                         : Max(sorted[r - 1], Min(sorted[r], value));
#pragma GCC unroll 9
    for (unsigned r = low; r <= high; ++r) sorted[r] = next[r];
    const unsigned h = (k + 1) / 2;
    row(k, k & 1 ? MeanDown(sorted[h - 1], sorted[h]) : sorted[h]);
  }
}
