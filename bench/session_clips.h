// The synthetic 1280x720 clips the compression benchmarks share, as 32-bit BGRA frames:
// "texture" is a panning texture with a shape moving over it; "screen" is a screen capture
// (text in windows of flat colour, a scrolling pane and a moving pointer).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_clips {

constexpr uint32_t kWidth = 1280, kHeight = 720;

inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
  return 0xFF000000u | (r & 255) << 16 | (g & 255) << 8 | (b & 255);
}

inline void TextureFrame(uint32_t t, std::vector<uint32_t>* px) {
  const double cx = 200 + 6.0 * t, cy = 360 + 120 * std::sin(t * 0.05);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      double u = x + 3.0 * t, v = y + 1.0 * t;
      uint32_t r = uint32_t(128 + 60 * std::sin(u * 0.031) + 50 * std::cos(v * 0.047));
      uint32_t g = uint32_t(128 + 70 * std::sin((u + v) * 0.019));
      uint32_t b = (uint32_t(u) / 24 + uint32_t(v) / 24) % 2 ? 180 : 70;
      double dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy < 80 * 80) r = 230, g = 60, b = 40;
      (*px)[size_t(y) * kWidth + x] = Rgb(r, g, b);
    }
}

// Glyph-like strokes: a fixed pseudo-random pattern of 6x10 cells.
inline bool Ink(uint32_t x, uint32_t y, uint32_t line) {
  uint32_t cx = x / 7, cy = y % 12, h = (cx * 2654435761u) ^ (line * 40503u);
  if (cy >= 10 || x % 7 == 6 || (h >> 7) % 9 == 0) return false;
  return ((h >> (cy % 8 + (x % 7) * 3)) & 3) == 0;
}

inline void ScreenFrame(uint32_t t, std::vector<uint32_t>* px) {
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint32_t c = Rgb(58, 110, 165);                  // desktop
      if (y < 28) c = Rgb(40, 40, 48);                 // task bar
      if (x >= 60 && x < 700 && y >= 60 && y < 660) {  // an editor whose text scrolls
        c = Rgb(250, 250, 250);
        uint32_t line = (y - 60 + 2 * t) / 12;
        if (y < 84)
          c = Rgb(210, 210, 220);
        else if (x >= 70 && Ink(x - 70, y - 60 + 2 * t, line))
          c = Rgb(20, 20, 20);
      }
      if (x >= 740 && x < 1220 && y >= 100 && y < 420) {  // a still window with a table
        c = ((y - 100) / 20) % 2 ? Rgb(236, 240, 244) : Rgb(255, 255, 255);
        if ((x - 740) % 120 == 0)
          c = Rgb(180, 180, 180);
        else if (Ink(x - 740, y - 100, (y - 100) / 12 + 1000))
          c = Rgb(30, 30, 90);
      }
      uint32_t mx = 300 + (t * 5) % 700, my = 200 + (t * 3) % 300;  // the pointer
      if (x >= mx && x < mx + 12 && y >= my && y < my + 18 && x - mx <= (y - my)) c = Rgb(0, 0, 0);
      (*px)[size_t(y) * kWidth + x] = c;
    }
}

}  // namespace bench_clips
