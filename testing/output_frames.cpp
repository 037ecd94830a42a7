/*
 * Builds deterministic gradient test frames along with the expected BGR and index copies, and
 * turns top-down rows into bottom-up bitmap rows padded to 4 bytes.
 */
#include "testing/output_frames.h"

namespace testing_support {

OutputFrame MakeOutputFrame(bool is32, uint32_t w, uint32_t h, uint32_t pitch, uint32_t seed) {
  OutputFrame f;
  const size_t pixel = is32 ? 4 : 1;
  // Every byte starts as 0xEE, and bytes past the width keep it, so a writer that copies beyond
  // the width shows the mark in its output.
  f.pixels.assign(size_t(pitch) * pixel * h, 0xEE);
  if (!is32) {
    f.palette.resize(768);
    for (size_t i = 0; i < 256; ++i) {
      f.palette[3 * i] = uint8_t(i);
      f.palette[3 * i + 1] = uint8_t(255 - i);
      // Only blue depends on the seed; for example, seed 1 and index 10 give (5 + 40) & 0xFF = 45.
      f.palette[3 * i + 2] = uint8_t((i / 2 + seed * 40) & 0xFF);
    }
  }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f.pixels[(size_t(y) * pitch + x) * pixel];
      const auto v = uint8_t((x * 5 + y * 3 + seed * 17) & 0xFF);
      if (is32) {
        p[0] = v;
        p[1] = uint8_t(255 - v);
        p[2] = uint8_t(y * 8 + seed);
        p[3] = 0x5A;
        f.bgr.insert(f.bgr.end(), {p[0], p[1], p[2]});
      } else {
        p[0] = v;
        f.indices.push_back(v);
        // The palette is stored red, green, blue, so the expected bytes are read back in reverse
        // order.
        f.bgr.insert(f.bgr.end(), {f.palette[3 * v + 2], f.palette[3 * v + 1], f.palette[3 * v]});
      }
    }
  return f;
}

std::vector<uint8_t> BottomUpRows(const std::vector<uint8_t>& top_down, uint32_t row_bytes, uint32_t rows) {
  // The stride rounds up to a multiple of 4; for example, 9 row bytes give (9 + 3) & ~3 = 12.
  const size_t stride = (size_t(row_bytes) + 3) & ~size_t(3);
  std::vector<uint8_t> out(stride * rows, 0);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < row_bytes; ++x) out[(rows - 1 - y) * stride + x] = top_down[size_t(y) * row_bytes + x];
  return out;
}

}  // namespace testing_support
