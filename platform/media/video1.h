// Video 1 frames ('MSVC', 'CRAM'): the picture in 4x4 blocks, block rows from the bottom of the
// picture up, each block's pixels row by row from its bottom row, left to right. Each block
// opens with a little-endian word: a skip code (0x8400 to 0x87FF: that many blocks, this one
// included, keep the previous frame), one colour for the whole block, or 16 flags, one per
// pixel with the first pixel in bit 0, that choose between two colours for the whole block or
// two colours for each 2x2 quarter ("8 colours"). Palettised (8-bit) and 5-5-5 (16-bit) forms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

// Whether a bitmap header's compression names Video 1.
bool IsVideo1Compression(uint32_t compression);

// Draws one coded frame over `canvas`, which holds the previous frame: rows bottom-up, `pitch`
// bytes apart, a palette index per pixel for `bits` 8, a 5-5-5 word for `bits` 16. Only whole
// blocks are coded: pixels right of the last whole block column or above the last whole block
// row keep what the canvas held. False when `bits` is neither 8 nor 16 or the data ends before
// every block is coded; the blocks drawn until then stay drawn, the others keep the canvas.
bool DrawVideo1(const uint8_t* data, size_t size, uint32_t bits, uint32_t width, uint32_t height, uint8_t* canvas,
                size_t pitch);

}  // namespace media
