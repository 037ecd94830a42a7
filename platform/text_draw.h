// Text drawing of the display hosts and the window services: one fixed-pitch face (DejaVu
// Sans Mono at 11 points, one bit per pixel) drawn into 32-bit pixels, the same on every
// display back end, so that what a window shows can be compared with a drawing made here.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

struct PixelCanvas {
  uint32_t* pixels = nullptr;  // 0x00RRGGBB, row by row
  int32_t width = 0, height = 0;
};

int32_t TextCellWidth();
int32_t TextCellHeight();
int32_t TextAscent();
int32_t TextWidth(std::string_view text);
// Fills a rectangle of the canvas, clipped to it.
void FillPixels(const PixelCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t rgb);
// Draws `text` with its cells' top-left corner at (x, top); bytes without a glyph show as '?'.
void DrawText(const PixelCanvas& canvas, int32_t x, int32_t top, std::string_view text, uint32_t rgb);

}  // namespace plat
