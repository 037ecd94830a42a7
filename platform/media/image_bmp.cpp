// Windows bitmaps: 1-, 2-, 4- and 8-bit palette rows (plain, RLE8, RLE4), 16-bit 5-5-5 and
// bit-field rows, 24 and 32 bits; bottom-up or top-down; the 12-byte core header and the
// 40- to 124-byte info headers.
#include <algorithm>
#include <cstring>

#include "platform/media/dib_rle.h"
#include "platform/media/image_codec.h"
#include "platform/media/pixel_fields.h"
#include "util/byte_order.h"

namespace kit {

namespace {

// Compression codes from the info header.
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

struct BmpHeader {
  uint32_t pixel_offset = 0;
  uint32_t header_size = 0;
  // Kept 64-bit so that negating the most negative 32-bit height still fits.
  int64_t width = 0, height = 0;
  bool top_down = false;
  uint32_t bits = 0, compression = 0, colours_used = 0;
  uint32_t masks[3] = {};
  size_t table_offset = 0;
  // 4 bytes per colour-table entry, 3 for the 12-byte core header.
  uint32_t table_entry = 4;
};

bool ReadHeader(const uint8_t* data, size_t size, BmpHeader* h) {
  ByteCursor c(data, size);
  uint16_t magic = 0, planes = 0, bits = 0;
  uint32_t file_size = 0, reserved = 0;
  // The 14-byte file header: "BM" read little-endian as 0x4D42, file size, reserved, pixel data
  // offset; then the info header's size.
  if (!c.le16(&magic) || magic != 0x4D42 || !c.le32(&file_size) || !c.le32(&reserved) || !c.le32(&h->pixel_offset) ||
      !c.le32(&h->header_size))
    return false;
  // The core header has 16-bit unsigned sides, so it is never top-down.
  if (h->header_size == 12) {
    uint16_t w = 0, hh = 0;
    if (!c.le16(&w) || !c.le16(&hh) || !c.le16(&planes) || !c.le16(&bits)) return false;
    h->width = w;
    h->height = hh;
    h->table_entry = 3;
  } else if (h->header_size >= 40 && h->header_size <= 124) {
    uint32_t w = 0, hh = 0, image_size = 0, xres = 0, yres = 0, important = 0;
    if (!c.le32(&w) || !c.le32(&hh) || !c.le16(&planes) || !c.le16(&bits) || !c.le32(&h->compression) ||
        !c.le32(&image_size) || !c.le32(&xres) || !c.le32(&yres) || !c.le32(&h->colours_used) || !c.le32(&important))
      return false;
    // Signed sides; a negative height marks top-down rows.
    h->width = int32_t(w);
    h->height = int32_t(hh);
    const bool fields = h->compression == kBitFields || h->compression == kAlphaBitFields;
    // Masks sit inside the larger headers and behind the 40-byte one.
    if (fields && (!c.le32(&h->masks[0]) || !c.le32(&h->masks[1]) || !c.le32(&h->masks[2]))) return false;
  } else {
    return false;
  }
  h->bits = bits;
  if (h->height < 0) {
    h->top_down = true;
    h->height = -h->height;
  }
  h->table_offset = 14 + size_t(h->header_size);
  // After a 40-byte header the masks follow it: 12 bytes for three masks, 16 with alpha. The table
  // then starts at 14 + 40 + 12 = 66.
  if (h->header_size == 40 && (h->compression == kBitFields || h->compression == kAlphaBitFields))
    h->table_offset += h->compression == kBitFields ? 12 : 16;
  // RLE8 is accepted only at 8 bits, RLE4 only at 4 bits, and 24 bits only plain.
  switch (h->bits) {
    case 1:
    case 2:
    case 4:
    case 8:
      return h->compression == kRgb || (h->compression == kRle8 && h->bits == 8) ||
             (h->compression == kRle4 && h->bits == 4);
    case 16:
    case 32: return h->compression == kRgb || h->compression == kBitFields || h->compression == kAlphaBitFields;
    case 24: return h->compression == kRgb;
    default: return false;
  }
}

}  // namespace

bool BmpProbe(const uint8_t* data, size_t size, KitImageInfo* info) {
  BmpHeader h;
  if (!ReadHeader(data, size, &h) || h.width <= 0 || h.height <= 0) return false;
  info->width = uint32_t(h.width);
  info->height = uint32_t(h.height);
  info->bits_per_pixel = h.bits;
  return true;
}

bool BmpDecode(const uint8_t* data, size_t size, KitPicture* p) {
  BmpHeader h;
  if (!ReadHeader(data, size, &h) || h.width <= 0 || h.height <= 0 || h.width > kMaxSide || h.height > kMaxSide)
    return false;
  const auto w = uint32_t(h.width), hh = uint32_t(h.height);
  // Depths up to 8 decode to palette indices; deeper ones decode to 24-bit blue, green, red.
  if (!p->Allocate(w, hh, h.bits <= 8 ? 8 : 24)) return false;
  if (h.bits <= 8) {
    const uint32_t max = 1u << h.bits;
    // A count of 0, or one above 2^bits, means the full table.
    uint32_t n = h.colours_used == 0 || h.colours_used > max ? max : h.colours_used;
    // The table never reaches into the pixels or past the file.
    const size_t table_end = std::min<size_t>(size, h.pixel_offset > h.table_offset ? h.pixel_offset : size);
    if (h.table_offset >= table_end) return false;
    // Example: table at 54, pixels at 1078, 4-byte entries give room for 256.
    n = uint32_t(std::min<size_t>(n, (table_end - h.table_offset) / h.table_entry));
    if (n == 0) return false;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = data + h.table_offset + size_t(i) * h.table_entry;
      p->SetColour(i, e[2], e[1], e[0]);
    }
    p->colour_count = n;
  }
  if (h.pixel_offset >= size) return false;
  ByteCursor pixels(data + h.pixel_offset, size - h.pixel_offset);
  if (h.compression == kRle8 || h.compression == kRle4) {
    // RLE data is taken only bottom-up.
    if (h.top_down) return false;
    // The decoder draws into a zeroed canvas whose row 0 is the bottom, so undrawn pixels stay
    // index 0.
    std::vector<uint8_t> canvas(size_t(w) * hh, 0);
    media::DrawDibRle(pixels.here(), pixels.remaining(), h.bits, w, hh, canvas.data());
    for (uint32_t y = 0; y < hh; ++y) std::memcpy(p->Row(hh - 1 - y), canvas.data() + size_t(y) * w, w);
    return true;
  }
  // Rows are padded to 4 bytes: width 3 at 24 bits gives 72 bits, rounded to 96, which is 12
  // bytes.
  const uint64_t row_bytes = ((uint64_t(w) * h.bits + 31) / 32) * 4;
  // Every row must lie inside the file before any is copied.
  if (row_bytes * hh > pixels.remaining()) return false;
  media::PixelFields fields =
      h.bits == 16 ? media::PixelFields::Rgb555() : media::PixelFields::FromMasks(0xFF0000, 0xFF00, 0xFF);
  if (h.compression == kBitFields || h.compression == kAlphaBitFields) fields = media::PixelFields::FromMasks(h.masks);
  for (uint32_t row = 0; row < hh; ++row) {
    const uint8_t* src = pixels.here() + row * row_bytes;
    // Bottom-up files fill the picture from its last row.
    uint8_t* dst = p->Row(h.top_down ? row : hh - 1 - row);
    switch (h.bits) {
      case 1:
      case 2:
      case 4: UnpackBits(src, h.bits, w, dst); break;
      case 8: std::memcpy(dst, src, w); break;
      case 24: std::memcpy(dst, src, size_t(w) * 3); break;
      case 16:
        for (uint32_t x = 0; x < w; ++x) fields.ToBgr(load_le16(src + 2 * x), dst + 3 * x);
        break;
      case 32:
        for (uint32_t x = 0; x < w; ++x) fields.ToBgr(load_le32(src + 4 * x), dst + 3 * x);
        break;
    }
  }
  return true;
}

// The option is ignored, and rows are always written plain.
bool BmpWrite(const KitImageDescriptor& image, int, std::vector<uint8_t>* out) {
  // 256 entries of 4 bytes for 8-bit images.
  const uint32_t table = image.bits == 8 ? 1024 : 0;
  const uint64_t pixels = uint64_t(image.pitch) * image.height;
  // 54 is the 14-byte file header plus the 40-byte info header.
  const uint64_t total = 54 + table + pixels;
  // The total must fit in the header's positive 32-bit size.
  if (total > 0x7FFFFFFF) return false;
  out->assign(size_t(total), 0);
  uint8_t* b = out->data();
  b[0] = 'B';
  b[1] = 'M';
  store_le32(b + 2, uint32_t(total));
  store_le32(b + 10, 54 + table);
  store_le32(b + 14, 40);
  store_le32(b + 18, image.width);
  // A positive height marks bottom-up rows.
  store_le32(b + 22, image.height);
  store_le16(b + 26, 1);
  store_le16(b + 28, uint16_t(image.bits));
  store_le32(b + 34, uint32_t(pixels));
  if (table) {
    // The colours-used field declares all 256 entries.
    store_le32(b + 46, 256);
    for (uint32_t i = 0; i < 256; ++i) {
      // Copies blue, green and red; the fourth byte is written as 0.
      std::memcpy(b + 54 + 4 * i, image.colours + 4 * i, 3);
      b[54 + 4 * i + 3] = 0;
    }
  }
  // The descriptor's rows are a bitmap's rows already: bottom-up, padded to 4 bytes.
  std::memcpy(b + 54 + table, image.pixels, size_t(pixels));
  return true;
}

}  // namespace kit
