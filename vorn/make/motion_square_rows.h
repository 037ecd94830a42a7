// The walk down a stripe of columns that the fast fills of the square sums share
// (motion_search_avx2.cpp, motion_search_avx512.cpp), over whatever vector of 16-bit lanes
// their instructions take.
#pragma once

#include <cstdint>

// Hands store(y, sums) the square sums of rows first_row to last - 1 of the stripe (last at
// most the plane's height - 3, first_row below it), from fours(r), the sums of 4 bytes along
// row r at the stripe's columns: the sums of 4 such rows down, kept as the stripe moves down a
// row, the new row's in and those of the row 4 above out.
template <class Vector, class Fours, class Add, class Sub, class Store>
inline void MakeRollMotionSquares(uint32_t first_row, uint32_t last, Fours fours, Add add, Sub sub, Store store) {
  Vector ring[4];  // the sums of row r in ring[r % 4]
  for (uint32_t r = first_row; r < first_row + 4; ++r) ring[r & 3] = fours(r);
  Vector sum = add(add(ring[0], ring[1]), add(ring[2], ring[3]));
  for (uint32_t y = first_row;;) {
    store(y, sum);
    if (++y == last) return;
    const Vector next = fours(y + 3);
    sum = add(sub(sum, ring[(y - 1) & 3]), next);
    ring[(y - 1) & 3] = next;
  }
}
