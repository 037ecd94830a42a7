// Colour channels packed into 16- or 32-bit pixels by masks, widened to 8 bits by repeating
// their bits (a 5-bit 31 becomes 255, 16 becomes 132; bitmaps are read so) or, scaled, as
// v x 255 / (2^bits - 1) truncated (16 becomes 131; Targa files are read so).
#pragma once

#include <cstdint>

namespace media {

class PixelFields {
 public:
  static PixelFields FromMasks(uint32_t red, uint32_t green, uint32_t blue) {
    PixelFields f;
    f.Set(0, red);
    f.Set(1, green);
    f.Set(2, blue);
    return f;
  }
  static PixelFields FromMasks(const uint32_t masks[3]) { return FromMasks(masks[0], masks[1], masks[2]); }
  static PixelFields Rgb555() { return FromMasks(0x7C00, 0x03E0, 0x001F); }
  static PixelFields Rgb565() { return FromMasks(0xF800, 0x07E0, 0x001F); }

  PixelFields Scaled() const {
    PixelFields f = *this;
    f.scaled_ = true;
    return f;
  }

  // Blue, green, red.
  void ToBgr(uint32_t pixel, uint8_t* bgr) const {
    bgr[0] = Channel(pixel, 2);
    bgr[1] = Channel(pixel, 1);
    bgr[2] = Channel(pixel, 0);
  }
  uint8_t Channel(uint32_t pixel, int c) const {
    const uint32_t v = (pixel & mask_[c]) >> shift_[c];
    if (scaled_ && width_[c] > 0 && width_[c] < 8) return uint8_t(v * 255 / ((1u << width_[c]) - 1));
    return Widen(v, width_[c]);
  }

  static uint8_t Widen(uint32_t v, uint32_t width) {
    if (width == 0) return 0;
    if (width >= 8) return uint8_t(v >> (width - 8));
    uint32_t r = 0;
    for (int shift = int(8 - width); shift > -int(width); shift -= int(width))
      r |= shift >= 0 ? v << shift : v >> -shift;
    return uint8_t(r);
  }

 private:
  void Set(int c, uint32_t mask) {
    mask_[c] = mask;
    shift_[c] = mask ? uint32_t(__builtin_ctz(mask)) : 0;
    const uint32_t m = mask ? mask >> shift_[c] : 0;
    // Only the contiguous low run of the mask counts; stray bits above it are ignored.
    width_[c] = m == 0xFFFFFFFFu ? 32 : m ? uint32_t(__builtin_ctz(~m)) : 0;
    mask_[c] = width_[c] >= 32 ? mask : ((1u << width_[c]) - 1) << shift_[c];
  }
  uint32_t mask_[3] = {}, shift_[3] = {}, width_[3] = {};
  bool scaled_ = false;
};

}  // namespace media
