// PNG through libpng: every colour type and depth, Adam7 interlacing. Palette and gray
// pictures come as 8-bit indices (gray as a ramp of its levels), colour as 24 bits; 16-bit
// samples are scaled to 8, alpha and transparency are dropped. libpng's errors jump back
// to the setjmp points here and become false.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "platform/media/image_codec.h"

namespace kit {

namespace {

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  if (static_cast<MemoryInput*>(png_get_io_ptr(png))->Read(out, n) != n) png_error(png, "read past the end");
}

void WarnNowhere(png_structp, png_const_charp) {}
void ErrorJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Owns the read structures, whatever way the reading ends.
class PngReader {
 public:
  PngReader(const uint8_t* data, size_t size) : in_{data, size, 0} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorJump, WarnNowhere);
    if (png_) info_ = png_create_info_struct(png_);
    if (!info_) return;
    png_set_read_fn(png_, &in_, ReadFromMemory);
    // The pictures need only the critical chunks and tRNS. libpng reads every other chunk it
    // knows whole into a buffer of the chunk's stated length, cleared first, so a damaged
    // length of a gigabyte costs a gigabyte before the read past the end is seen; skipped
    // chunks are read in small pieces and fail at the end of the bytes.
    static constexpr png_byte kUnused[] =
        "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0"
        "sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kUnused, int(sizeof kUnused / 5));
  }
  ~PngReader() {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  }
  bool ok() const { return info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  MemoryInput in_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

struct PngHeader {
  png_uint_32 width, height;
  int depth, colour_type, interlace;
};

// Only plain data lives between setjmp and the calls that may jump back to it.
bool ReadHeader(PngReader& r, PngHeader* h) {
  if (!r.ok() || setjmp(png_jmpbuf(r.png()))) return false;
  png_read_info(r.png(), r.info());
  png_get_IHDR(r.png(), r.info(), &h->width, &h->height, &h->depth, &h->colour_type, &h->interlace, nullptr, nullptr);
  return true;
}

bool ReadPalette(PngReader& r, png_colorp* palette, int* count) {
  if (setjmp(png_jmpbuf(r.png()))) return false;
  *count = 0;
  return png_get_PLTE(r.png(), r.info(), palette, count) != 0;
}

bool ReadRows(PngReader& r, const PngHeader& h, png_bytepp rows) {
  if (setjmp(png_jmpbuf(r.png()))) return false;
  png_structp png = r.png();
  if (h.depth < 8) png_set_packing(png);
  if (h.depth == 16) png_set_scale_16(png);
  if (h.colour_type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  if (h.colour_type & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, r.info());
  png_read_image(png, rows);
  return true;
}

uint32_t DeliveredBits(const PngHeader& h) {
  if (h.colour_type == PNG_COLOR_TYPE_PALETTE) return uint32_t(h.depth);
  if (h.colour_type & PNG_COLOR_MASK_COLOR) return 24;
  return h.depth >= 8 ? 8 : uint32_t(h.depth);
}

}  // namespace

bool PngProbe(const uint8_t* data, size_t size, KitImageInfo* info) {
  PngReader r(data, size);
  PngHeader h{};
  if (!ReadHeader(r, &h)) return false;
  info->width = h.width;
  info->height = h.height;
  info->bits_per_pixel = DeliveredBits(h);
  info->bits_per_sample = uint32_t(h.depth);
  return true;
}

bool PngDecode(const uint8_t* data, size_t size, KitPicture* p) {
  PngReader r(data, size);
  PngHeader h{};
  if (!ReadHeader(r, &h)) return false;
  const bool colour = (h.colour_type & PNG_COLOR_MASK_COLOR) && h.colour_type != PNG_COLOR_TYPE_PALETTE;
  if (!p->Allocate(h.width, h.height, colour ? 24 : 8)) return false;
  if (h.colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    if (!ReadPalette(r, &palette, &count) || count <= 0) return false;
    for (int i = 0; i < count && i < 256; ++i)
      p->SetColour(uint32_t(i), palette[i].red, palette[i].green, palette[i].blue);
    p->colour_count = uint32_t(count > 256 ? 256 : count);
  } else if (!colour) {
    p->GrayColours(h.depth >= 8 ? 256u : 1u << h.depth);
  }
  std::vector<png_bytep> rows(h.height);
  for (uint32_t y = 0; y < h.height; ++y) rows[y] = p->Row(y);
  return ReadRows(r, h, rows.data());
}

namespace {

void WriteToVector(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void FlushNothing(png_structp) {}

bool WriteRows(png_structp png, png_infop info, const KitImageDescriptor& image, int option, png_colorp palette,
               png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  const bool indexed = image.bits == 8;
  png_set_IHDR(png, info, image.width, image.height, 8, indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
               option == 1 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (indexed) png_set_PLTE(png, info, palette, 256);
  png_write_info(png, info);
  if (!indexed) png_set_bgr(png);
  png_set_interlace_handling(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

bool PngWrite(const KitImageDescriptor& image, int option, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorJump, WarnNowhere);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  bool ok = info != nullptr;
  std::vector<png_color> palette(256);
  for (uint32_t i = 0; i < 256; ++i)
    palette[i] = png_color{image.colours[4 * i + 2], image.colours[4 * i + 1], image.colours[4 * i]};
  std::vector<png_bytep> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(ImageRowTopDown(image, y));
  if (ok) {
    png_set_write_fn(png, out, WriteToVector, FlushNothing);
    ok = WriteRows(png, info, image, option, palette.data(), rows.data());
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return ok;
}

}  // namespace kit
