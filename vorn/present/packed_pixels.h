// Byte orders of the packed YUV types, shared by both converter families.
#pragma once

#include <cstdint>

// A lone pixel carries V at odd x and U at even x.
template <bool kUyvy>
inline void VornPutPackedSingle(uint8_t* d, uint8_t y, uint8_t cb, uint8_t cr, uint32_t x) {
  uint8_t c = (x & 1) ? cr : cb;
  d[kUyvy ? 1 : 0] = y;
  d[kUyvy ? 0 : 1] = c;
}

// YUY2: Y0 U Y1 V; UYVY: U Y0 V Y1.
template <bool kUyvy>
inline void VornPutPackedPair(uint8_t* d, uint8_t y0, uint8_t y1, uint8_t cb, uint8_t cr) {
  if (kUyvy) {
    d[0] = cb, d[1] = y0, d[2] = cr, d[3] = y1;
  } else {
    d[0] = y0, d[1] = cb, d[2] = y1, d[3] = cr;
  }
}
