// PCX: run-length coded planes of 1, 2, 4 or 8 bits; palette pictures of up to 8 bits in all
// (the 16-colour header palette, black and white for 1 bit, the 256-colour table at the end
// for 8 bits) and 24-bit pictures in three planes of 8 bits (a fourth plane is dropped).
#include <cstring>

#include "platform/media/image_codec.h"
#include "util/byte_order.h"

namespace kit {

namespace {

constexpr size_t kHeaderBytes = 128;

struct PcxHeader {
  uint32_t width = 0, height = 0;
  uint32_t bits = 0, planes = 0, bytes_per_line = 0;
  bool run_length = false;
};

// Only a first byte of 0x0A and an encoding byte of 0 (plain) or 1 (run-length) are accepted. The
// corners are inclusive, so xmin 0 and xmax 639 give a width of 640.
bool ReadHeader(const uint8_t* data, size_t size, PcxHeader* h) {
  if (size < kHeaderBytes || data[0] != 0x0A || data[2] > 1) return false;
  const uint16_t xmin = load_le16(data + 4), ymin = load_le16(data + 6);
  const uint16_t xmax = load_le16(data + 8), ymax = load_le16(data + 10);
  if (xmax < xmin || ymax < ymin) return false;
  h->width = uint32_t(xmax - xmin) + 1;
  h->height = uint32_t(ymax - ymin) + 1;
  h->bits = data[3];
  h->planes = data[65];
  h->bytes_per_line = load_le16(data + 66);
  h->run_length = data[2] == 1;
  const bool palette =
      (h->bits == 1 || h->bits == 2 || h->bits == 4 || h->bits == 8) && h->planes >= 1 && h->planes * h->bits <= 8;
  const bool colour = h->bits == 8 && (h->planes == 3 || h->planes == 4);
  if (!palette && !colour) return false;
  // Each plane's line must cover the whole width: 640 pixels of 1 bit need at least 80 bytes per
  // line.
  return uint64_t(h->bytes_per_line) * 8 >= uint64_t(h->width) * h->bits;
}

}  // namespace

bool PcxProbe(const uint8_t* data, size_t size, KitImageInfo* info) {
  PcxHeader h;
  if (!ReadHeader(data, size, &h)) return false;
  info->width = h.width;
  info->height = h.height;
  info->bits_per_pixel = h.planes >= 3 && h.bits == 8 ? 24 : h.bits * h.planes;
  return true;
}

bool PcxDecode(const uint8_t* data, size_t size, KitPicture* p) {
  PcxHeader h;
  if (!ReadHeader(data, size, &h)) return false;
  const bool colour = h.bits == 8 && h.planes >= 3;
  if (!p->Allocate(h.width, h.height, colour ? 24 : 8)) return false;
  const size_t line = size_t(h.bytes_per_line) * h.planes;
  std::vector<uint8_t> scan(line);
  ByteCursor c(data + kHeaderBytes, size - kHeaderBytes);
  std::vector<uint8_t> plane(h.width);
  // A run may carry on from one line into the next.
  uint8_t run_value = 0;
  uint32_t run_left = 0;
  for (uint32_t y = 0; y < h.height; ++y) {
    for (size_t i = 0; i < line; ++i) {
      if (!h.run_length) {
        if (!c.u8(&scan[i])) return false;
        continue;
      }
      if (run_left == 0) {
        uint8_t b = 0;
        if (!c.u8(&b)) return false;
        // A byte with both top bits set is a count in its low six bits, followed by the value to
        // repeat: 0xC3 0x55 gives three bytes of 0x55. Any other byte stands for itself once.
        if ((b & 0xC0) == 0xC0) {
          run_left = b & 0x3F;
          if (!c.u8(&run_value)) return false;
        } else {
          run_value = b;
          run_left = 1;
        }
        if (run_left == 0) {
          // When i is 0 the decrement wraps and the loop's increment brings it back, so the same
          // position waits for the next code byte.
          --i;  // an empty run carries nothing
          continue;
        }
      }
      scan[i] = run_value;
      --run_left;
    }
    uint8_t* row = p->Row(y);
    if (colour) {
      for (uint32_t x = 0; x < h.width; ++x)
        for (int ch = 0; ch < 3; ++ch) row[3 * x + 2 - ch] = scan[size_t(ch) * h.bytes_per_line + x];
      continue;
    }
    std::memset(row, 0, h.width);
    for (uint32_t pl = 0; pl < h.planes; ++pl) {
      const uint8_t* src = scan.data() + size_t(pl) * h.bytes_per_line;
      if (h.bits == 8) {
        std::memcpy(plane.data(), src, h.width);
      } else {
        UnpackBits(src, h.bits, h.width, plane.data());
      }
      // Each plane supplies the bits above those of the earlier planes: with four 1-bit planes, a
      // pixel set in planes 0 and 2 gets index 5.
      for (uint32_t x = 0; x < h.width; ++x) row[x] = uint8_t(row[x] | (plane[x] << (pl * h.bits)));
    }
  }
  if (colour) return true;
  const uint32_t depth = h.bits * h.planes;
  if (depth == 1) {
    p->SetColour(0, 0, 0, 0);
    p->SetColour(1, 255, 255, 255);
    p->colour_count = 2;
  } else if (depth <= 4) {
    // Entries come from the header's 16-colour table at bytes 16 to 63, three bytes each; a 2-bit
    // picture uses its first 4.
    for (uint32_t i = 0; i < (1u << depth); ++i) p->SetColour(i, data[16 + 3 * i], data[17 + 3 * i], data[18 + 3 * i]);
    p->colour_count = 1u << depth;
  } else if (depth == 8 && size >= kHeaderBytes + 769 && data[size - 769] == 0x0C) {
    const uint8_t* t = data + size - 768;
    for (uint32_t i = 0; i < 256; ++i) p->SetColour(i, t[3 * i], t[3 * i + 1], t[3 * i + 2]);
    p->colour_count = 256;
  } else {
    p->GrayColours(1u << depth);
  }
  return true;
}

namespace {

void PutRuns(const uint8_t* src, size_t n, std::vector<uint8_t>* out) {
  for (size_t i = 0; i < n;) {
    size_t run = 1;
    while (i + run < n && run < 63 && src[i + run] == src[i]) ++run;
    // A lone byte with both top bits set also needs a count, so 0xC5 goes out as 0xC1 0xC5;
    // written bare, it would read back as a count.
    if (run > 1 || (src[i] & 0xC0) == 0xC0) out->push_back(uint8_t(0xC0 | run));
    out->push_back(src[i]);
    i += run;
  }
}

}  // namespace

bool PcxWrite(const KitImageDescriptor& image, int, std::vector<uint8_t>* out) {
  if (image.bits != 8 || image.width > 65535 || image.height > 65535) return false;
  out->assign(kHeaderBytes, 0);
  uint8_t* h = out->data();
  // Lines are padded to an even length, width 5 giving 6 bytes, and the padding stays zero because
  // only width bytes are copied in.
  const uint32_t bpl = (image.width + 1) & ~1u;
  h[0] = 0x0A;
  h[1] = 5;
  h[2] = 1;
  h[3] = 8;
  store_le16(h + 8, uint16_t(image.width - 1));
  store_le16(h + 10, uint16_t(image.height - 1));
  store_le16(h + 12, 72);
  store_le16(h + 14, 72);
  h[65] = 1;
  store_le16(h + 66, uint16_t(bpl));
  store_le16(h + 68, 1);
  std::vector<uint8_t> line(bpl, 0);
  for (uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(line.data(), ImageRowTopDown(image, y), image.width);
    // Runs end at each line end and hold at most 63 bytes, the largest six-bit count.
    PutRuns(line.data(), bpl, out);
  }
  out->push_back(0x0C);
  for (uint32_t i = 0; i < 256; ++i) {
    // Colours are four bytes each, with red at offset 2 and blue at 0; the table goes out red,
    // green, blue.
    out->push_back(image.colours[4 * i + 2]);
    out->push_back(image.colours[4 * i + 1]);
    out->push_back(image.colours[4 * i]);
  }
  return true;
}

}  // namespace kit
