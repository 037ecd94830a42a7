// What each image format's code gives the kit: a probe of the headers, a decoder into one
// plain picture, and a writer from a descriptor into bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/media/image.h"

namespace kit {

// A decoded picture, rows top-down and tightly packed: 8 bits (palette indices, `colours`
// holding blue, green, red, 0 for `colour_count` entries) or 24 bits (blue, green, red).
struct KitPicture {
  uint32_t width = 0, height = 0;
  uint32_t bits = 0;
  std::vector<uint8_t> pixels;
  std::array<uint8_t, 1024> colours{};
  uint32_t colour_count = 0;
  std::vector<uint8_t> alpha;  // width x height bytes, or empty

  // Sizes the pixel rows (cleared) for sides 1..kMaxSide; false otherwise.
  bool Allocate(uint32_t w, uint32_t h, uint32_t b);
  uint8_t* Row(uint32_t y) { return pixels.data() + size_t(y) * RowBytes(); }
  size_t RowBytes() const { return size_t(width) * (bits / 8); }
  // A gray ramp of `levels` entries (2..256) from black to white.
  void GrayColours(uint32_t levels);
  void SetColour(uint32_t i, uint8_t r, uint8_t g, uint8_t b) {
    colours[i * 4] = b;
    colours[i * 4 + 1] = g;
    colours[i * 4 + 2] = r;
    colours[i * 4 + 3] = 0;
  }
};

struct KitCodec {
  bool (*probe)(const uint8_t* data, size_t size, KitImageInfo* info);
  bool (*decode)(const uint8_t* data, size_t size, KitPicture* picture);
  // Writes the image; false when the image's depth is not one the format takes.
  bool (*write)(const KitImageDescriptor& image, int option, std::vector<uint8_t>* out);
};

const KitCodec& CodecOf(KitFormat format);

// Bytes a library reads front to back, never past their end.
struct MemoryInput {
  const uint8_t* data;
  size_t size;
  size_t pos;
  // Copies up to `n` bytes; the result counts what was copied.
  size_t Read(void* out, size_t n) {
    const size_t count = n < size - pos ? n : size - pos;
    if (count) std::memcpy(out, data + pos, count);
    pos += count;
    return count;
  }
};

// Unpacks `count` pixels of `bits` (1, 2 or 4) each, most significant first, into bytes.
void UnpackBits(const uint8_t* src, uint32_t bits, uint32_t count, uint8_t* dst);

#define KIT_CODEC(name)                                                     \
  bool name##Probe(const uint8_t* data, size_t size, KitImageInfo* info);   \
  bool name##Decode(const uint8_t* data, size_t size, KitPicture* picture); \
  bool name##Write(const KitImageDescriptor& image, int option, std::vector<uint8_t>* out);
KIT_CODEC(Bmp)
KIT_CODEC(Pcx)
KIT_CODEC(Tga)
KIT_CODEC(Png)
KIT_CODEC(Jpeg)
KIT_CODEC(Tiff)
KIT_CODEC(Gif)
#undef KIT_CODEC

}  // namespace kit
