/*
 * Reads the codes as byte pairs through a cursor: a nonzero first byte repeats one colour, a zero
 * first byte escapes to a line end, the picture end, a delta move or a literal run, and one lambda
 * clips each pixel write and advances x.
 */
#include "platform/media/dib_rle.h"

#include "util/byte_order.h"

namespace media {

void DrawDibRle(const uint8_t* data, size_t size, uint32_t bits, uint32_t width, uint32_t height, uint8_t* canvas) {
  ByteCursor c(data, size);
  uint64_t x = 0, y = 0;
  auto put = [&](uint8_t v) {
    if (x < width && y < height) canvas[y * width + x] = v;
    ++x;
  };
  auto nibble = [](const uint8_t* p, uint32_t i) { return uint8_t(i % 2 ? p[i / 2] & 15 : p[i / 2] >> 4); };
  uint8_t count = 0, value = 0;
  while (y < height && c.u8(&count) && c.u8(&value)) {
    if (count > 0) {
      for (uint32_t i = 0; i < count; ++i) put(bits == 8 ? value : nibble(&value, i % 2));
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      uint8_t dx = 0, dy = 0;
      if (!c.u8(&dx) || !c.u8(&dy)) return;
      x += dx;
      y += dy;
    } else {
      // A literal run of 5 RLE4 pixels takes 3 bytes, and the cursor then skips 4, because literal
      // runs are padded to an even byte count.
      const size_t bytes = bits == 8 ? value : (value + 1u) / 2;
      if (bytes > c.remaining()) return;
      const uint8_t* run = c.here();
      for (uint32_t i = 0; i < value; ++i) put(bits == 8 ? run[i] : nibble(run, i));
      c.skip(bytes + (bytes & 1));
    }
  }
}

}  // namespace media
