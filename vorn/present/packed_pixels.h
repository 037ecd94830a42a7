// Byte order of the packed YUV types, shared by both converter families.
#pragma once

#include <cstdint>

// One pixel's two bytes: its luma and its own chroma byte, U (Cb) at even x and V (Cr) at odd
// x, so that a pair reads Y0 U Y1 V (YUY2) or U Y0 V Y1 (UYVY) and a lone pixel carries V at
// odd x and U at even x.
template <bool kUyvy>
inline void VornPutPackedPixel(uint8_t* d, uint8_t y, uint8_t cb, uint8_t cr, uint32_t x) {
  uint8_t c = (x & 1) ? cr : cb;
  d[kUyvy ? 1 : 0] = y;
  d[kUyvy ? 0 : 1] = c;
}
