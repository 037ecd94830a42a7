/*
 * Draws the built-in one-bit fixed-pitch face and filled rectangles into 32-bit canvases, clipping
 * every pixel to the canvas. A text's width is its byte count times the cell width.
 */
#include "platform/text_draw.h"

#include <algorithm>

#include "platform/text_font_data.h"

namespace plat {

int32_t TextCellWidth() { return text_font::kCellWidth; }
int32_t TextCellHeight() { return text_font::kCellHeight; }
int32_t TextAscent() { return text_font::kAscent; }
int32_t TextWidth(std::string_view text) { return int32_t(text.size()) * text_font::kCellWidth; }

void FillPixels(const PixelCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t rgb) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, canvas.width);
  bottom = std::min(bottom, canvas.height);
  // Rows are indexed as int64_t so y * width cannot overflow. An empty or inverted rectangle draws
  // nothing.
  for (int32_t y = top; y < bottom; ++y)
    std::fill(canvas.pixels + int64_t(y) * canvas.width + left, canvas.pixels + int64_t(y) * canvas.width + right, rgb);
}

void DrawText(const PixelCanvas& canvas, int32_t x, int32_t top, std::string_view text, uint32_t rgb) {
  for (char c : text) {
    auto code = static_cast<uint8_t>(c);
    // Bytes outside the glyph table's range draw as '?'.
    if (code < text_font::kFirst || code > text_font::kLast) code = '?';
    const uint8_t* glyph = text_font::kGlyphs[code - text_font::kFirst];
    for (int32_t row = 0; row < text_font::kCellHeight; ++row) {
      int32_t y = top + row;
      if (y < 0 || y >= canvas.height || glyph[row] == 0) continue;
      // Each glyph row is one byte with its most significant bit leftmost, so at most 8 columns
      // are drawn whatever the cell width.
      for (int32_t col = 0; col < text_font::kCellWidth && col < 8; ++col) {
        int32_t px = x + col;
        if (px < 0 || px >= canvas.width || (glyph[row] & (0x80u >> col)) == 0) continue;
        canvas.pixels[int64_t(y) * canvas.width + px] = rgb;
      }
    }
    x += text_font::kCellWidth;
  }
}

}  // namespace plat
