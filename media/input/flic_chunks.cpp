#include "media/input/flic_chunks.h"

#include <algorithm>

#include "util/byte_order.h"

namespace {

// Writes rows of the canvas, clipped to its width and height; positions may lie anywhere.
class Painter {
 public:
  explicit Painter(const FlicCanvas& canvas) : c_(canvas) {}

  void fill(uint64_t x, uint64_t y, uint64_t n, uint8_t value) const {
    if (uint8_t* row = at(x, y, &n)) std::fill(row, row + n, value);
  }
  void copy(uint64_t x, uint64_t y, const uint8_t* from, uint64_t n) const {
    if (uint8_t* row = at(x, y, &n)) std::copy(from, from + n, row);
  }
  // `pairs` times the two bytes `pair`.
  void fill_pairs(uint64_t x, uint64_t y, uint64_t pairs, const uint8_t pair[2]) const {
    uint64_t n = 2 * pairs;
    if (uint8_t* row = at(x, y, &n))
      for (uint64_t i = 0; i < n; ++i) row[i] = pair[i & 1];
  }
  uint32_t width() const { return c_.width; }
  uint32_t height() const { return c_.height; }

 private:
  // The first pixel to write, with `n` cut to what the row holds from x on; null when
  // nothing of the stretch lies inside the canvas.
  uint8_t* at(uint64_t x, uint64_t y, uint64_t* n) const {
    if (y >= c_.height || x >= c_.width || *n == 0) return nullptr;
    *n = std::min<uint64_t>(*n, c_.width - x);
    return c_.pixels + y * c_.pitch + x;
  }

  FlicCanvas c_;
};

// Packets of a skip count, a colour count (0 standing for 256) and that many red, green,
// blue triples. A packet whose triples go past the data is not taken; entries past 255 are
// dropped and end the chunk.
void DecodePalette(ByteCursor c, bool six_bit, uint8_t palette[768]) {
  uint16_t packets;
  if (!c.le16(&packets)) return;
  uint32_t index = 0;
  for (uint32_t p = 0; p < packets; ++p) {
    uint8_t skip, count_byte;
    if (!c.u8(&skip) || !c.u8(&count_byte)) return;
    const uint32_t count = count_byte ? count_byte : 256;
    if (c.remaining() < 3u * count) return;
    index += skip;
    const uint8_t* rgb = c.here();
    for (uint32_t i = 0; i < count && index + i < 256; ++i)
      for (uint32_t k = 0; k < 3; ++k) {
        const uint8_t v = rgb[3 * i + k];
        palette[3 * (index + i) + k] = six_bit ? uint8_t((v & 63) * 4) : v;
      }
    c.skip(3u * count);
    index += count;
    if (index >= 256) return;
  }
}

// First line and line count, then per line a packet count and packets of a pixel skip and a
// signed size: n >= 0 literal pixels, or one pixel repeated -n times.
void DecodeLineDelta(ByteCursor c, const Painter& p) {
  uint16_t first, lines;
  if (!c.le16(&first) || !c.le16(&lines)) return;
  for (uint32_t i = 0; i < lines; ++i) {
    const uint64_t y = uint64_t(first) + i;
    if (y >= p.height()) return;
    uint8_t packets;
    if (!c.u8(&packets)) return;
    uint64_t x = 0;
    for (uint32_t k = 0; k < packets; ++k) {
      uint8_t skip, size_byte;
      if (!c.u8(&skip) || !c.u8(&size_byte)) return;
      x += skip;
      const int size = int8_t(size_byte);
      if (size >= 0) {
        if (c.remaining() < size_t(size)) return;
        p.copy(x, y, c.here(), uint64_t(size));
        c.skip(size_t(size));
        x += uint64_t(size);
      } else {
        uint8_t value;
        if (!c.u8(&value)) return;
        p.fill(x, y, uint64_t(-size), value);
        x += uint64_t(-size);
      }
    }
  }
}

// A count of coded lines; each line starts with words whose top two bits say what they are:
// 11 skips minus the word's value of lines, 10 gives the line's last pixel in its low byte,
// 00 is the packet count that ends the words. Packets: a byte skip and a signed count of
// pixel pairs, n > 0 literal pairs, or one pair repeated -n times.
void DecodeWordDelta(ByteCursor c, const Painter& p) {
  uint16_t lines;
  if (!c.le16(&lines)) return;
  uint64_t y = 0;
  for (uint32_t line = 0; line < lines; ++line) {
    uint16_t word;
    bool has_last = false;
    uint8_t last = 0;
    for (;;) {
      if (!c.le16(&word)) return;
      const uint16_t kind = word & 0xC000;
      if (kind == 0xC000) {
        y += 0x10000u - word;
      } else if (kind == 0x8000) {
        has_last = true;
        last = uint8_t(word);
      } else if (kind == 0x4000) {
        return;  // no such word in the format: the chunk is damaged
      } else {
        break;
      }
    }
    if (y >= p.height()) return;
    uint64_t x = 0;
    for (uint32_t k = 0; k < word; ++k) {
      uint8_t skip, count_byte;
      if (!c.u8(&skip) || !c.u8(&count_byte)) return;
      x += skip;
      const int count = int8_t(count_byte);
      if (count >= 0) {
        const size_t bytes = 2 * size_t(count);
        if (c.remaining() < bytes) return;
        p.copy(x, y, c.here(), bytes);
        c.skip(bytes);
        x += bytes;
      } else {
        uint8_t pair[2];
        if (!c.bytes(pair, 2)) return;
        p.fill_pairs(x, y, uint64_t(-count), pair);
        x += 2 * uint64_t(-count);
      }
    }
    if (has_last) p.fill(p.width() - 1, y, 1, last);
    ++y;
  }
}

// Per line a leading byte that is not used (it overflows on wide pictures), then packets
// until the line is covered: n > 0 and one pixel repeated n times, or -n literal pixels.
void DecodeByteRun(ByteCursor c, const Painter& p) {
  for (uint32_t y = 0; y < p.height(); ++y) {
    if (!c.skip(1)) return;
    uint64_t x = 0;
    while (x < p.width()) {
      uint8_t count_byte;
      if (!c.u8(&count_byte)) return;
      const int count = int8_t(count_byte);
      if (count >= 0) {
        uint8_t value;
        if (!c.u8(&value)) return;
        p.fill(x, y, uint64_t(count), value);
        x += uint64_t(count);
      } else {
        const size_t n = size_t(-count);
        if (c.remaining() < n) return;
        p.copy(x, y, c.here(), n);
        c.skip(n);
        x += n;
      }
    }
  }
}

// Width bytes per line, top line first; the lines the data holds whole are copied.
void DecodeCopy(ByteCursor c, const Painter& p) {
  for (uint32_t y = 0; y < p.height() && c.remaining() >= p.width(); ++y) {
    p.copy(0, y, c.here(), p.width());
    c.skip(p.width());
  }
}

}  // namespace

bool FlicDecodeFrameData(const uint8_t* data, size_t size, uint32_t chunks, const FlicCanvas& canvas,
                         uint8_t palette[768]) {
  const Painter painter(canvas);
  bool palette_changed = false;
  size_t pos = 0;
  for (uint32_t k = 0; k < chunks; ++k) {
    if (size - pos < kFlicChunkHeaderBytes) break;
    const uint32_t chunk_size = load_le32(data + pos);
    const uint16_t type = load_le16(data + pos + 4);
    if (chunk_size < kFlicChunkHeaderBytes || chunk_size > size - pos) break;
    const ByteCursor body(data + pos + kFlicChunkHeaderBytes, chunk_size - kFlicChunkHeaderBytes);
    switch (type) {
      case kFlicColor256:
      case kFlicColor64:
        DecodePalette(body, type == kFlicColor64, palette);
        palette_changed = true;
        break;
      case kFlicWordDelta: DecodeWordDelta(body, painter); break;
      case kFlicLineDelta: DecodeLineDelta(body, painter); break;
      case kFlicBlack:
        for (uint32_t y = 0; y < canvas.height; ++y) painter.fill(0, y, canvas.width, 0);
        break;
      case kFlicByteRun: DecodeByteRun(body, painter); break;
      case kFlicCopy: DecodeCopy(body, painter); break;
      default: break;
    }
    pos += chunk_size;
  }
  return palette_changed;
}
