// An encoder of Video 1 frames for tests: every block coded exactly, in the smallest form that
// holds it, and blocks that equal the previous frame skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// A picture as the decoder draws it: rows bottom-up, a palette index (8 bits) or a 5-5-5 word
// (16 bits) per pixel.
struct Video1Picture {
  uint32_t width = 0, height = 0, bits = 8;
  std::vector<uint16_t> pixels;  // width x height
  uint16_t& at(uint32_t x, uint32_t y) { return pixels[size_t(y) * width + x]; }
  uint16_t at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

// How many blocks a frame coded in each form.
struct Video1Forms {
  uint32_t skipped = 0, skip_codes = 0, one_colour = 0, two_colours = 0, eight_colours = 0;
};

struct Video1EncodeOptions {
  const Video1Picture* previous = nullptr;  // blocks equal to it are skipped
  bool end_word = false;                    // a zero word after the last block
  bool no_one_colour = false;               // one-colour blocks coded with two colours
};

// Codes the whole blocks of `picture` (pixels outside them are not coded). False when a block
// has more than two colours in a 2x2 quarter: no form holds it exactly.
bool EncodeVideo1(const Video1Picture& picture, const Video1EncodeOptions& options, std::vector<uint8_t>* out,
                  Video1Forms* forms = nullptr);

// The input of the Video 1 fuzz target: the depth with the width (1 to 128), the height (1 to
// 128), the first frame's length, then two frames, the second drawn over the first.
std::vector<uint8_t> Video1FuzzInput(uint32_t bits, uint32_t width, uint32_t height, const std::vector<uint8_t>& first,
                                     const std::vector<uint8_t>& second = {});

}  // namespace testing_support
