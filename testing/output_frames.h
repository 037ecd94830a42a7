// Frames as a front end hands them to the media output: rows a pitch apart (pixels for 32-bit
// frames, bytes for 8-bit ones) whose bytes past the width hold a mark that must never reach a
// file, with what the picture is for comparing what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

struct OutputFrame {
  std::vector<uint8_t> pixels;   // 32-bit: blue, green, red, a byte to ignore; 8-bit: indices
  std::vector<uint8_t> palette;  // 8-bit frames: 256 red, green, blue triples
  std::vector<uint8_t> bgr;      // the picture, top row first, 3 bytes a pixel
  std::vector<uint8_t> indices;  // 8-bit frames: the picture's indices, top row first
};

// A smooth picture (a JPEG keeps it close) that differs with `seed`, palette included.
OutputFrame MakeOutputFrame(bool is32, uint32_t width, uint32_t height, uint32_t pitch, uint32_t seed);

// `top_down` rows of `row_bytes` as a bottom-up bitmap with rows padded to 4 bytes.
std::vector<uint8_t> BottomUpRows(const std::vector<uint8_t>& top_down, uint32_t row_bytes, uint32_t rows);

}  // namespace testing_support
