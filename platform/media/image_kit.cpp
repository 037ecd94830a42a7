// The kit's entry points: descriptors, whole-file reads and writes, and the copy of a
// decoded picture into a caller's image.
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "platform/media/image_codec.h"
#include "platform/media/media_file.h"

namespace kit {

namespace {

// The side limit for caller descriptors, separate from kMaxSide, which bounds decoded pictures.
constexpr uint32_t kMaxDescriptorSide = 65536;

// Indexed by the numeric value of KitFormat, so the order must match the enum and the names in
// KitFormatName.
const KitCodec kCodecs[] = {
    {BmpProbe, BmpDecode, BmpWrite},    {GifProbe, GifDecode, GifWrite}, {TiffProbe, TiffDecode, TiffWrite},
    {JpegProbe, JpegDecode, JpegWrite}, {TgaProbe, TgaDecode, TgaWrite}, {PngProbe, PngDecode, PngWrite},
    {PcxProbe, PcxDecode, PcxWrite},
};

void ClearImage(KitImageDescriptor* image) {
  // Clears pitch times height bytes, padding included; a null image or null pixels is ignored.
  if (image && image->pixels) std::memset(image->pixels, 0, size_t(image->pitch) * image->height);
}

bool FitsImage(const KitImageDescriptor* image, const KitPicture& p) {
  // The descriptor may be larger than the picture; only the picture's area is written.
  return image && image->pixels && image->width >= p.width && image->height >= p.height;
}

bool CopyIntoImage(const KitPicture& p, KitImageDescriptor* image, KitImageDescriptor* alpha) {
  if (!FitsImage(image, p)) return false;
  // An 8-bit target takes only 8-bit pictures, along with their whole colour table. A 24-bit
  // target takes either depth.
  if (image->bits == 8) {
    if (p.bits != 8) return false;
    std::memcpy(image->colours, p.colours.data(), sizeof image->colours);
    image->colour_count = p.colour_count;
  } else if (image->bits != 24) {
    return false;
  }
  // An alpha target must be 8 bits and at least as large as the picture.
  if (alpha && (alpha->bits != 8 || !FitsImage(alpha, p))) return false;
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* src = p.pixels.data() + size_t(y) * p.RowBytes();
    // Descriptors store rows bottom-up, so picture row 0 goes to the descriptor's last row; with a
    // height of 7 it lands in row 6.
    uint8_t* dst = image->pixels + size_t(image->height - 1 - y) * image->pitch;
    if (image->bits == p.bits) {
      std::memcpy(dst, src, p.RowBytes());
    } else {
      // Each index is expanded to the first three bytes of its colour entry.
      for (uint32_t x = 0; x < p.width; ++x) std::memcpy(dst + 3 * x, &p.colours[size_t(src[x]) * 4], 3);
    }
    if (alpha) {
      uint8_t* a = alpha->pixels + size_t(alpha->height - 1 - y) * alpha->pitch;
      if (p.alpha.empty()) {
        // A picture without an alpha plane is fully opaque.
        std::memset(a, 255, p.width);
      } else {
        std::memcpy(a, p.alpha.data() + size_t(y) * p.width, p.width);
      }
    }
  }
  return true;
}

}  // namespace

// format must be one of the seven enumerators in the table.
const KitCodec& CodecOf(KitFormat format) { return kCodecs[static_cast<int>(format)]; }

const char* KitFormatName(KitFormat format) {
  static const char* const kNames[] = {"bmp", "gif", "tiff", "jpeg", "tga", "png", "pcx"};
  return kNames[static_cast<int>(format)];
}

// Pixels are zeroed and packed without row padding; 19 x 7 at 24 bits takes 399 bytes.
bool KitPicture::Allocate(uint32_t w, uint32_t h, uint32_t b) {
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || (b != 8 && b != 24)) return false;
  width = w;
  height = h;
  bits = b;
  pixels.assign(size_t(w) * h * (b / 8), 0);
  return true;
}

// levels must be at least 2 because of the division. For example, 4 levels give 0, 85, 170, 255.
void KitPicture::GrayColours(uint32_t levels) {
  for (uint32_t i = 0; i < levels; ++i) {
    const auto v = uint8_t(i * 255 / (levels - 1));
    SetColour(i, v, v, v);
  }
  colour_count = levels;
}

// bits must divide 8, and the first pixel sits in the most significant bits. With bits 2, the byte
// 0xB4 unpacks to 2, 3, 1, 0.
void UnpackBits(const uint8_t* src, uint32_t bits, uint32_t count, uint8_t* dst) {
  const uint32_t per_byte = 8 / bits;
  const auto mask = uint8_t((1u << bits) - 1);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t shift = 8 - bits * (i % per_byte + 1);
    dst[i] = uint8_t((src[i / per_byte] >> shift) & mask);
  }
}

// y counts from the top. 24-bit rows are copied as they are, and 8-bit rows go through the colour
// table.
void ImageRowBgr(const KitImageDescriptor& image, uint32_t y, uint8_t* bgr) {
  const uint8_t* row = ImageRowTopDown(image, y);
  if (image.bits == 24) {
    std::memcpy(bgr, row, size_t(image.width) * 3);
    return;
  }
  for (uint32_t x = 0; x < image.width; ++x) std::memcpy(bgr + 3 * x, &image.colours[size_t(row[x]) * 4], 3);
}

int ImageKitInit() { return 1; }

bool allocimage(KitImageDescriptor* image, uint32_t width, uint32_t height, uint32_t bits) {
  if (!image) return false;
  // The old pixels are freed first, so a refused request leaves the descriptor empty.
  freeimage(image);
  if (width == 0 || height == 0 || width > kMaxDescriptorSide || height > kMaxDescriptorSide ||
      (bits != 8 && bits != 24))
    return false;
  // Rows are padded to a multiple of 4 bytes: width 5 gives a pitch of 16 at 24 bits and 8 at 8
  // bits.
  const uint32_t pitch = ((width * (bits / 8)) + 3) & ~3u;
  auto* pixels = static_cast<uint8_t*>(std::calloc(size_t(pitch) * height, 1));
  if (!pixels) return false;
  image->pixels = pixels;
  image->width = width;
  image->height = height;
  image->bits = bits;
  image->pitch = pitch;
  image->colour_count = 0;
  std::memset(image->colours, 0, sizeof image->colours);
  return true;
}

void freeimage(KitImageDescriptor* image) {
  if (!image) return;
  std::free(image->pixels);
  *image = KitImageDescriptor{};
}

bool KitInfoBytes(KitFormat format, const uint8_t* data, size_t size, KitImageInfo* info) {
  KitImageInfo found;
  // A zero side is refused whatever the codec reports, and info is written only on success.
  if (!CodecOf(format).probe(data, size, &found) || found.width == 0 || found.height == 0) return false;
  // A frame count of zero becomes one.
  if (found.frame_count == 0) found.frame_count = 1;
  *info = found;
  return true;
}

bool KitInfo(KitFormat format, const char* name, KitImageInfo* info) {
  std::vector<uint8_t> bytes;
  return media::ReadWholeFile(name, &bytes) && KitInfoBytes(format, bytes.data(), bytes.size(), info);
}

// Returns 0 when the file cannot be read or probed as GIF.
uint32_t ImageKitGifFrameCount(const char* name) {
  KitImageInfo info;
  return KitInfo(KitFormat::kGif, name, &info) ? info.frame_count : 0;
}

bool KitLoadBytes(KitFormat format, const uint8_t* data, size_t size, KitImageDescriptor* image,
                  KitImageDescriptor* alpha) {
  // Both targets are cleared before decoding and again on any failure, so a refused load leaves
  // zeroed pixels.
  ClearImage(image);
  ClearImage(alpha);
  KitPicture picture;
  if (CodecOf(format).decode(data, size, &picture) && CopyIntoImage(picture, image, alpha)) return true;
  ClearImage(image);
  ClearImage(alpha);
  return false;
}

bool KitLoad(KitFormat format, const char* name, KitImageDescriptor* image, KitImageDescriptor* alpha) {
  std::vector<uint8_t> bytes;
  // A read failure clears the targets just as a failed decode would.
  if (!media::ReadWholeFile(name, &bytes)) {
    ClearImage(image);
    ClearImage(alpha);
    return false;
  }
  return KitLoadBytes(format, bytes.data(), bytes.size(), image, alpha);
}

int KitWriteBytes(KitFormat format, const KitImageDescriptor& image, int option, std::vector<uint8_t>* out) {
  // Each codec writes into an emptied vector. The result is 0 on success and 1 on failure.
  out->clear();
  if (!image.pixels || image.width == 0 || image.height == 0 || (image.bits != 8 && image.bits != 24)) return 1;
  return CodecOf(format).write(image, option, out) ? 0 : 1;
}

int KitWrite(KitFormat format, const char* name, const KitImageDescriptor& image, int option) {
  std::vector<uint8_t> bytes;
  if (KitWriteBytes(format, image, option, &bytes) != 0) return 1;
  // The file is written only when encoding succeeded.
  return media::WriteWholeFile(name, bytes) ? 0 : 1;
}

}  // namespace kit
