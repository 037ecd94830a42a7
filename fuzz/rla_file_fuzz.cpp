// Arbitrary bytes as an RLA picture. Input with an RLA revision at offset 26 is the file
// itself; other input gets a header and a scanline table made from its first bytes (size,
// mattes, channel letters, row order, offsets spread over the rest), so that most runs reach
// the planes. The picture is decoded into a buffer of exactly the strip's size.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/memory_file.h"
#include "media/input/rla_reader.h"
#include "util/byte_order.h"

namespace {

std::vector<uint8_t> Plausible(const uint8_t* data, size_t size) {
  if (size >= kRLAHeaderBytes && data[26] == 0xFF && (data[27] == 0xFE || data[27] == 0xFD))
    return std::vector<uint8_t>(data, data + size);
  if (size < 8) return {};
  const uint32_t width = 1 + data[0] % 48, height = 1 + data[1] % 24;
  const bool bottom_up = data[2] & 1;
  const uint32_t letters = load_le16(data + 3) & 0x3FFF;
  std::vector<uint8_t> out(kRLAHeaderBytes + 4 * size_t(height));
  store_be16(&out[10], uint16_t(width - 1));
  store_be16(&out[bottom_up ? 14 : 12], uint16_t(height - 1));
  store_be16(&out[20], 3);
  store_be16(&out[22], uint16_t((data[2] >> 1) % 3));
  store_be16(&out[26], 0xFFFE);
  store_be16(&out[658], 8);
  store_be16(&out[662], 8);
  std::string text = "(";
  for (uint32_t bit = 0; bit < kRLAChannelCount; ++bit)
    if (letters & (1u << bit)) text += kRLAChannelLetters[bit];
  text += ")";
  std::memcpy(&out[400], text.data(), text.size());
  const uint8_t* rest = data + 5;
  const size_t left = size - 5;
  // Rows spread evenly over the rest, each moved by a few bytes from the rest's first bytes.
  const uint64_t start = out.size();
  for (uint32_t y = 0; y < height; ++y) {
    const uint64_t even = left * y / height;
    const uint64_t moved = even + (left > y ? rest[y] % 4 : 0);
    store_be32(&out[kRLAHeaderBytes + 4 * size_t(y)], uint32_t(start + (moved < left ? moved : even)));
  }
  out.insert(out.end(), rest, rest + left);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file = Plausible(data, size);
  if (file.empty()) return 0;
  const MemoryFile memory(file);
  if (!memory.ok()) return 0;
  RLAReader* r = RLAOpen(memory.name());
  if (!r) return 0;
  if (r->strip_width > 4 * kRLAMaxSide || r->height > kRLAMaxSide ||
      r->strip_width != r->width * (r->strip_width / r->width))
    __builtin_trap();
  // An exactly sized buffer, so that a write past the strip is caught.
  std::vector<uint8_t> picture(size_t(r->strip_width) * 4 * r->height);
  RLARead(picture.data(), int32_t(r->strip_width * 4), r);
  RLAClose(r);
  return 0;
}
