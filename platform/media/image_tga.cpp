// Targa: colour-mapped (8-bit indices into a map of 15-, 16-, 24- or 32-bit entries),
// true-colour (15/16-bit 5-5-5, 24 and 32 bits with the alpha of the attribute bits) and
// gray pictures, plain or run-length coded, from either origin and either side.
#include <algorithm>
#include <cstring>

#include "platform/media/image_codec.h"
#include "platform/media/pixel_fields.h"
#include "util/byte_order.h"

namespace kit {

namespace {

struct TgaHeader {
  uint32_t id_length = 0, map_type = 0, type = 0;
  uint32_t map_first = 0, map_length = 0, map_bits = 0;
  uint32_t width = 0, height = 0, bits = 0, descriptor = 0;
  // Types 9, 10 and 11 are the run-length forms; the low three bits give the kind of picture (1
  // mapped, 2 true colour, 3 gray), and ReadHeader checks both types of each kind.
  bool run_length() const { return type >= 9; }
  uint32_t base_type() const { return type & 7; }
  uint32_t alpha_bits() const { return descriptor & 15; }
};

const media::PixelFields kTga555 = media::PixelFields::Rgb555().Scaled();

uint32_t BytesOf(uint32_t bits) { return (bits + 7) / 8; }

bool ReadHeader(const uint8_t* data, size_t size, TgaHeader* h) {
  if (size < 18) return false;
  h->id_length = data[0];
  h->map_type = data[1];
  h->type = data[2];
  h->map_first = load_le16(data + 3);
  h->map_length = load_le16(data + 5);
  h->map_bits = data[7];
  h->width = load_le16(data + 12);
  h->height = load_le16(data + 14);
  h->bits = data[16];
  h->descriptor = data[17];
  if (h->map_type > 1) return false;
  if (h->map_type == 1 && h->map_bits != 15 && h->map_bits != 16 && h->map_bits != 24 && h->map_bits != 32)
    return false;
  switch (h->base_type()) {
    case 1: return (h->type == 1 || h->type == 9) && h->map_type == 1 && h->bits == 8;
    case 2:
      return (h->type == 2 || h->type == 10) && (h->bits == 15 || h->bits == 16 || h->bits == 24 || h->bits == 32);
    case 3: return (h->type == 3 || h->type == 11) && h->bits == 8;
    default: return false;
  }
}

// Entries of 15 or 16 bits are read as one little-endian word through kTga555; wider entries give
// their first three bytes as blue, green, red, so a 32-bit entry's fourth byte is dropped.
void MapEntryToBgr(const uint8_t* e, uint32_t bits, uint8_t* bgr) {
  if (bits <= 16) {
    kTga555.ToBgr(load_le16(e), bgr);
  } else {
    std::memcpy(bgr, e, 3);
  }
}

}  // namespace

bool TgaProbe(const uint8_t* data, size_t size, KitImageInfo* info) {
  TgaHeader h;
  if (!ReadHeader(data, size, &h)) return false;
  info->width = h.width;
  info->height = h.height;
  info->bits_per_pixel = h.bits == 32 ? 24 : h.bits == 15 ? 16 : h.bits;
  info->alpha_bits = h.alpha_bits();
  return true;
}

bool TgaDecode(const uint8_t* data, size_t size, KitPicture* p) {
  TgaHeader h;
  if (!ReadHeader(data, size, &h)) return false;
  const bool mapped = h.base_type() == 1, gray = h.base_type() == 3;
  if (!p->Allocate(h.width, h.height, mapped || gray ? 8 : 24)) return false;
  ByteCursor c(data, size);
  c.seek(18);
  if (!c.skip(h.id_length)) return false;
  if (h.map_type == 1) {
    const uint32_t entry = BytesOf(h.map_bits);
    // The whole map must be present before any entry is read, so 300 entries of 3 bytes need 900
    // remaining bytes.
    if (uint64_t(entry) * h.map_length > c.remaining()) return false;
    for (uint32_t i = 0; i < h.map_length; ++i) {
      const uint32_t index = h.map_first + i;
      // Entries past index 255, and every entry of a picture that is not colour-mapped, are
      // stepped over unused.
      if (mapped && index < 256) {
        uint8_t bgr[3];
        MapEntryToBgr(c.here() + size_t(i) * entry, h.map_bits, bgr);
        p->SetColour(index, bgr[2], bgr[1], bgr[0]);
      }
    }
    c.skip(size_t(entry) * h.map_length);
    // The count reaches the last entry set, capped at 256: first 0 and length 300 give 256.
    if (mapped) p->colour_count = std::min<uint32_t>(256, h.map_first + h.map_length);
  }
  if (gray) p->GrayColours(256);
  // Pixels in file order, whole picture, then placed by the origin.
  const uint32_t bpp = BytesOf(h.bits);
  const size_t count = size_t(h.width) * h.height;
  std::vector<uint8_t> raw(count * bpp);
  if (!h.run_length()) {
    if (!c.bytes(raw.data(), raw.size())) return false;
  } else {
    size_t done = 0;
    while (done < count) {
      uint8_t head = 0;
      if (!c.u8(&head)) return false;
      // The low seven bits hold the count less one, and the top bit picks repeat or literal: 0x83
      // repeats one pixel four times, while 0x03 copies four pixels. A packet reaching past the
      // last pixel is cut short. Packets may cross rows, because the whole picture is decoded as
      // one sequence.
      const size_t n = std::min<size_t>((head & 0x7F) + 1u, count - done);
      if (head & 0x80) {
        if (bpp > c.remaining()) return false;
        for (size_t i = 0; i < n; ++i) std::memcpy(&raw[(done + i) * bpp], c.here(), bpp);
        c.skip(bpp);
      } else if (!c.bytes(&raw[done * bpp], n * bpp)) {
        return false;
      }
      done += n;
    }
  }
  const bool top = (h.descriptor & 0x20) != 0, right_to_left = (h.descriptor & 0x10) != 0;
  // Alpha starts opaque and takes each pixel's fourth byte, only for 32-bit pixels whose
  // descriptor gives attribute bits; 16-bit pixels keep no alpha.
  const bool alpha = h.bits == 32 && h.alpha_bits() > 0;
  if (alpha) p->alpha.assign(count, 255);
  for (uint32_t fy = 0; fy < h.height; ++fy) {
    // Without descriptor bit 0x20 the first file row is the bottom one, so row 0 of a 100-row
    // picture goes to y 99; bit 0x10 mirrors columns the same way.
    const uint32_t y = top ? fy : h.height - 1 - fy;
    uint8_t* row = p->Row(y);
    for (uint32_t fx = 0; fx < h.width; ++fx) {
      const uint32_t x = right_to_left ? h.width - 1 - fx : fx;
      const uint8_t* s = &raw[(size_t(fy) * h.width + fx) * bpp];
      if (mapped || gray) {
        row[x] = s[0];
      } else if (bpp == 2) {
        kTga555.ToBgr(load_le16(s), row + 3 * x);
      } else {
        std::memcpy(row + 3 * x, s, 3);
        if (alpha) p->alpha[size_t(y) * h.width + x] = s[3];
      }
    }
  }
  return true;
}

bool TgaWrite(const KitImageDescriptor& image, int option, std::vector<uint8_t>* out) {
  if (image.width > 65535 || image.height > 65535) return false;
  out->assign(18, 0);
  uint8_t* h = out->data();
  // Type 10, the run-length form, is written for option 1 and type 2 otherwise; no ID or map is
  // written, and the descriptor byte stays 0.
  h[2] = option == 1 ? 10 : 2;
  store_le16(h + 12, uint16_t(image.width));
  store_le16(h + 14, uint16_t(image.height));
  h[16] = 24;
  // Bottom-left origin: the descriptor's rows go out as they lie in memory.
  std::vector<uint8_t> row(size_t(image.width) * 3);
  for (uint32_t y = 0; y < image.height; ++y) {
    ImageRowBgr(image, image.height - 1 - y, row.data());
    if (option != 1) {
      out->insert(out->end(), row.begin(), row.end());
      continue;
    }
    for (uint32_t x = 0; x < image.width;) {
      uint32_t run = 1;
      while (x + run < image.width && run < 128 && std::memcmp(&row[3 * (x + run)], &row[3 * x], 3) == 0) ++run;
      if (run > 1) {
        out->push_back(uint8_t(0x80 | (run - 1)));
        out->insert(out->end(), row.data() + 3 * x, row.data() + 3 * x + 3);
        x += run;
        continue;
      }
      // A literal packet up to the next run of at least two.
      uint32_t n = 1;
      // A literal packet stops before a pair of equal pixels so that the pair can start a run:
      // pixels A B C C give literal packet 0x01 with A and B, then 0x81 with C.
      while (x + n < image.width && n < 128 &&
             !(x + n + 1 < image.width && std::memcmp(&row[3 * (x + n)], &row[3 * (x + n + 1)], 3) == 0))
        ++n;
      out->push_back(uint8_t(n - 1));
      out->insert(out->end(), row.data() + 3 * x, row.data() + 3 * (x + n));
      x += n;
    }
  }
  return true;
}

}  // namespace kit
