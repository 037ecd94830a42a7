// The reference of the fast converters' colour arithmetic, on one pixel. Every fast routine must
// give exactly these results; the lead and tail pixels of the fast converters use it directly.
#pragma once

#include <cstdint>

#include "vorn/present/blit_state.h"

constexpr int16_t kVornLumaFactor = 0x4A89;
constexpr int16_t kVornChromaFactor = 0x6810;
constexpr uint16_t kVornSaturationBias = 0x7000;

// High half of a signed 16 x 16 bit product (floor of product / 65536).
constexpr int16_t VornMulHigh(int16_t a, int16_t b) { return int16_t((int32_t(a) * int32_t(b)) >> 16); }

// Channel sum plus its offset with signed saturation, then 0x7000 off with unsigned saturation.
constexpr uint16_t VornSaturateChannel(int16_t value, uint16_t offset) {
  int32_t s = int32_t(value) + int32_t(int16_t(offset));
  if (s > 32767) s = 32767;
  if (s < -32768) s = -32768;
  uint16_t u = uint16_t(s);
  return u > kVornSaturationBias ? uint16_t(u - kVornSaturationBias) : 0;
}

// A pixel's channels in 0-4095: 8-bit intensities with 4 fraction bits.
struct VornRgb12 {
  uint16_t r, g, b;
};

constexpr VornRgb12 VornYuvToRgb12(uint8_t luma, uint8_t cb, uint8_t cr, uint16_t red_offset, uint16_t green_offset,
                                   uint16_t blue_offset) {
  int16_t y = VornMulHigh(int16_t(luma << 6), kVornLumaFactor);
  int16_t u = VornMulHigh(int16_t(cb << 4), kVornChromaFactor);
  int16_t v = VornMulHigh(int16_t(cr << 5), kVornChromaFactor);
  // 16-bit lanes wrap; byte inputs never get near the limits.
  int16_t r = int16_t(uint16_t(y) + 2u * uint16_t(v));
  int16_t g = int16_t(uint16_t(y) - uint16_t(u) - uint16_t(v));
  int16_t b = int16_t(uint16_t(y) + 5u * uint16_t(u));
  return {VornSaturateChannel(r, red_offset), VornSaturateChannel(g, green_offset),
          VornSaturateChannel(b, blue_offset)};
}

// The pixel of a 24- or 32-bit type: channels >> 4 at their byte positions (green at bit 8),
// `alpha` at bit 24.
constexpr uint32_t VornPackTrueColor(VornRgb12 c, const VornChannelLayout& l, uint32_t alpha) {
  return uint32_t(c.r >> 4) << l.red_position | uint32_t(c.g >> 4) << 8 | uint32_t(c.b >> 4) << l.blue_position |
         alpha << 24;
}

// The pixel of an 8- or 16-bit type; `alpha` is the alpha input byte or 0 for none.
constexpr uint32_t VornPackHighColor(VornRgb12 c, const VornChannelLayout& l, uint32_t alpha) {
  return uint32_t(c.r >> l.red_drop) << l.red_position | uint32_t(c.g >> l.green_drop) << l.green_position |
         uint32_t(c.b >> l.blue_drop) << l.blue_position | (alpha >> l.alpha_drop) << l.alpha_position;
}

// One pixel with the current phase's offsets for its x parity.
inline VornRgb12 VornConvertPixel(const VornBlitState& s, uint8_t luma, uint8_t cb, uint8_t cr, uint32_t x) {
  return VornYuvToRgb12(luma, cb, cr, VornCurrentOffset(s, VornChannelRed, x),
                        VornCurrentOffset(s, VornChannelGreen, x), VornCurrentOffset(s, VornChannelBlue, x));
}
