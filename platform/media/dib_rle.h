// Run-length coded bitmap rows (RLE8 and RLE4) drawn into a canvas of one index byte per
// pixel, rows bottom-up as the codes count them. Pixels the codes skip (deltas, early line
// ends) keep what the canvas held; codes that reach outside the picture draw nothing there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

void DrawDibRle(const uint8_t* data, size_t size, uint32_t bits, uint32_t width, uint32_t height, uint8_t* canvas);

}  // namespace media
