// The medians of the scan runs from a register's worth of starts, written once for the lane
// widths of the scan-run routines (block_shapes_runs.cpp, block_shapes_runs_avx512.cpp).
#pragma once

#include <cstdint>

// Calls row(k, m) for k from 0 to 15, m holding in the lane of each start s the median of
// walk[s .. s + k] (the mean of the middle two, rounded down, for an even count): the values
// of the runs from every start are kept sorted by insertion through a chain of min and max,
// one new value a step. Bytes (a lane type of the caller's file) needs Bytes::Load(p), the
// bytes from p, and Min, Max and MeanDown of two registers, lane by lane; `walk` is read up to
// 15 bytes past the register.
template <class Bytes, class Row>
inline void ScanRunMedians(const uint8_t* walk, Row row) {
  Bytes sorted[16];
  sorted[0] = Bytes::Load(walk);
  row(0u, sorted[0]);
#pragma GCC unroll 16
  for (unsigned k = 1; k < 16; ++k) {
    Bytes carry = Bytes::Load(walk + k);
#pragma GCC unroll 16
    for (unsigned j = 0; j < k; ++j) {
      Bytes low = Min(sorted[j], carry);
      carry = Max(sorted[j], carry);
      sorted[j] = low;
    }
    sorted[k] = carry;
    unsigned h = (k + 1) / 2;
    row(k, k & 1 ? MeanDown(sorted[h - 1], sorted[h]) : sorted[h]);
  }
}
