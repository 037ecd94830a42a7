// The reference of the fast converters' colour arithmetic, on one pixel. Every fast routine must
// give exactly these results; the lead and tail pixels of the fast converters use it directly.
#pragma once

#include <cstdint>

#include "vorn/present/blit_state.h"

constexpr int16_t kVornLumaFactor = 0x4A89;
constexpr int16_t kVornChromaFactor = 0x6810;
constexpr uint16_t kVornSaturationBias = 0x7000;

// A pixel's channels in 0-4095: 8-bit intensities with 4 fraction bits.
struct VornRgb12 {
  uint16_t r, g, b;
};

// The colour arithmetic, written once for every lane type (one 16-bit lane here, eight for
// SSE2, sixteen for AVX2), so that the reference and the fast kernels cannot drift apart. V
// holds 16-bit lanes that wrap and needs +, -, ShiftLeft<n>(V), MulHigh(V, V) (the high half
// of the signed product), AddSaturate(V, V) (signed), SubtractSaturate(V, V) (unsigned) and
// Splat(V, uint16_t). Inputs are the bytes as lanes; offsets are each channel's offset word.
template <class V>
struct VornRgbLanes {
  V r, g, b;
};
template <class V>
constexpr VornRgbLanes<V> VornYuvToRgbLanes(V y, V cb, V cr, V red_offset, V green_offset, V blue_offset) {
  const V chroma_factor = Splat(y, uint16_t(kVornChromaFactor));
  V yy = MulHigh(ShiftLeft<6>(y), Splat(y, uint16_t(kVornLumaFactor)));
  V u = MulHigh(ShiftLeft<4>(cb), chroma_factor);
  V v = MulHigh(ShiftLeft<5>(cr), chroma_factor);
  // Byte inputs never get near the limits of the 16-bit lanes.
  V r = yy + (v + v);
  V g = (yy - u) - v;
  V b = yy + (ShiftLeft<2>(u) + u);
  // Plus the offset with signed saturation, then the bias off with a floor at 0.
  const V bias = Splat(y, kVornSaturationBias);
  return {SubtractSaturate(AddSaturate(r, red_offset), bias), SubtractSaturate(AddSaturate(g, green_offset), bias),
          SubtractSaturate(AddSaturate(b, blue_offset), bias)};
}

// One 16-bit lane: the reference the fast kernels are checked against.
struct VornLane16 {
  uint16_t v;
};
constexpr VornLane16 operator+(VornLane16 a, VornLane16 b) { return {uint16_t(a.v + b.v)}; }
constexpr VornLane16 operator-(VornLane16 a, VornLane16 b) { return {uint16_t(a.v - b.v)}; }
template <int n>
constexpr VornLane16 ShiftLeft(VornLane16 a) {
  return {uint16_t(a.v << n)};
}
// Floor of the signed product / 65536.
constexpr VornLane16 MulHigh(VornLane16 a, VornLane16 b) {
  return {uint16_t((int32_t(int16_t(a.v)) * int32_t(int16_t(b.v))) >> 16)};
}
constexpr VornLane16 AddSaturate(VornLane16 a, VornLane16 b) {
  int32_t s = int32_t(int16_t(a.v)) + int32_t(int16_t(b.v));
  return {uint16_t(s > 32767 ? 32767 : s < -32768 ? -32768 : s)};
}
constexpr VornLane16 SubtractSaturate(VornLane16 a, VornLane16 b) { return {uint16_t(a.v > b.v ? a.v - b.v : 0)}; }
constexpr VornLane16 Splat(VornLane16, uint16_t value) { return {value}; }

constexpr VornRgb12 VornYuvToRgb12(uint8_t luma, uint8_t cb, uint8_t cr, uint16_t red_offset, uint16_t green_offset,
                                   uint16_t blue_offset) {
  VornRgbLanes<VornLane16> c =
      VornYuvToRgbLanes<VornLane16>({luma}, {cb}, {cr}, {red_offset}, {green_offset}, {blue_offset});
  return {c.r.v, c.g.v, c.b.v};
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
