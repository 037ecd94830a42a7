// Arbitrary bytes as two Video 1 frames, the second drawn over the first (the layout of
// testing_support::Video1FuzzInput: depth and width, height, the first frame's length). Whatever is
// drawn is a picture every block of which the test encoder codes exactly again, and the coded
// picture draws back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/video1.h"
#include "testing/video1_encoder.h"
#include "util/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t bits = data[0] & 0x80 ? 16 : 8, width = 1 + (data[0] & 0x7Fu), height = 1 + (data[1] & 0x7Fu);
  const size_t pitch = (size_t(width) * bits / 8 + 3) & ~size_t(3);
  const size_t first = std::min<size_t>(load_le16(data + 2), size - 4);
  // Each frame in a block of its exact size, so that a read past it is caught.
  const std::vector<uint8_t> a(data + 4, data + 4 + first), b(data + 4 + first, data + size);
  std::vector<uint8_t> canvas(pitch * height, 0);
  media::DrawVideo1(a.data(), a.size(), bits, width, height, canvas.data(), pitch);
  media::DrawVideo1(b.data(), b.size(), bits, width, height, canvas.data(), pitch);

  testing_support::Video1Picture picture{width, height, bits, std::vector<uint16_t>(size_t(width) * height)};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      picture.at(x, y) = bits == 8 ? canvas[y * pitch + x] : load_le16(&canvas[y * pitch + 2 * x]);
  std::vector<uint8_t> coded;
  if (!testing_support::EncodeVideo1(picture, {}, &coded)) __builtin_trap();
  std::vector<uint8_t> again(pitch * height, 0);
  if (!media::DrawVideo1(coded.data(), coded.size(), bits, width, height, again.data(), pitch)) __builtin_trap();
  if (again != canvas) __builtin_trap();
  return 0;
}
