// Still image files in the imaging kit's place: information, loading and writing of BMP,
// PCX and TGA (our own code) and PNG, JPEG, TIFF and GIF (libpng, libjpeg-turbo, libtiff,
// giflib). Every call answers with a result; no library error escapes as a jump or an
// exception, and no byte outside the file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kit {

// Picture sides every loader accepts; information calls report larger sides as they are.
constexpr uint32_t kMaxSide = 8192;

enum class KitFormat { kBmp, kGif, kTiff, kJpeg, kTga, kPng, kPcx };
// "bmp", "gif", "tiff", "jpeg", "tga", "png", "pcx".
const char* KitFormatName(KitFormat format);

// What an information call tells about a file without decoding it.
struct KitImageInfo {
  uint32_t width = 0, height = 0;
  // The colour depth a load delivers before the caller normalises it (1..8 palette or gray,
  // 16, 24 or 32 colour); alpha is counted apart.
  uint32_t bits_per_pixel = 0;
  uint32_t bits_per_sample = 0;    // TIFF
  uint32_t samples_per_pixel = 0;  // TIFF
  uint32_t photometric = 0;        // TIFF
  uint32_t alpha_bits = 0;         // TGA: the attribute bits; TIFF: 8 with an alpha sample
  int32_t frame_type = -1;         // JPEG: n of the SOFn marker (0 baseline, 2 progressive, ...)
  uint32_t frame_count = 0;        // GIF: images in the file; every other kind 1
};

// The image descriptor: rows bottom-up, each `pitch` bytes (width x bits / 8 rounded up to
// a multiple of 4), 256 colour table entries of blue, green, red and 0, and the count of
// entries in use.
struct KitImageDescriptor {
  uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
  uint32_t bits = 0;  // 8 or 24
  uint32_t pitch = 0;
  uint32_t colour_count = 0;
  uint8_t colours[256 * 4] = {};
};

// Row y counted from the top.
inline uint8_t* ImageRowTopDown(const KitImageDescriptor& image, uint32_t y) {
  return image.pixels + size_t(image.height - 1 - y) * image.pitch;
}
// Row y counted from the top as 24-bit blue, green, red (8-bit images through their colour
// table); `bgr` holds width x 3 bytes.
void ImageRowBgr(const KitImageDescriptor& image, uint32_t y, uint8_t* bgr);

// Returns 1 when the kit is ready.
int ImageKitInit();

// A cleared image of 8 or 24 bits; false (descriptor left empty) for sides of 0, more than
// 65536, other depths or no memory. Frees what the descriptor held before.
bool allocimage(KitImageDescriptor* image, uint32_t width, uint32_t height, uint32_t bits);
void freeimage(KitImageDescriptor* image);

// Information from the file's headers; false when the file is not of the kind, is damaged
// or has a side of 0.
bool KitInfo(KitFormat format, const char* name, KitImageInfo* info);
bool KitInfoBytes(KitFormat format, const uint8_t* data, size_t size, KitImageInfo* info);

// Loads the file into an image the caller allocated: 8 bits for palette and gray pictures
// (the colour table and count filled), 24 bits for any picture (palette pictures looked up).
// The picture fills the image's top-left corner; the image must be at least as large. With
// `alpha` (an 8-bit image of the picture's size or larger) the alpha of a TGA 32 or of a TIFF
// RGBA or gray+alpha picture is delivered too (255 where the file has none). False on any
// failure; the image then holds zeros.
bool KitLoad(KitFormat format, const char* name, KitImageDescriptor* image, KitImageDescriptor* alpha);
bool KitLoadBytes(KitFormat format, const uint8_t* data, size_t size, KitImageDescriptor* image,
                  KitImageDescriptor* alpha);

// Writers. `option`: BMP 0 (plain rows); JPEG the quality 1..100; TGA 1 run-length coded,
// 0 plain; TIFF 1 LZW, 0 none; PNG 0 plain, 1 interlaced; PCX and GIF none. BMP, TIFF and PNG
// write 8- and 24-bit images; JPEG and TGA write 24 bits (8-bit images through their colour
// table); PCX and GIF write 8-bit images only. Return 0 when written, nonzero on failure.
int KitWrite(KitFormat format, const char* name, const KitImageDescriptor& image, int option);
int KitWriteBytes(KitFormat format, const KitImageDescriptor& image, int option, std::vector<uint8_t>* out);

// The kit's entry points under the names its callers use.
inline bool bmpinfo(const char* n, KitImageInfo* i) { return KitInfo(KitFormat::kBmp, n, i); }
inline bool gifinfo(const char* n, KitImageInfo* i) { return KitInfo(KitFormat::kGif, n, i); }
inline bool tiffinfo(const char* n, KitImageInfo* i) { return KitInfo(KitFormat::kTiff, n, i); }
inline bool jpeginfo(const char* n, KitImageInfo* i) { return KitInfo(KitFormat::kJpeg, n, i); }
inline bool tgainfo(const char* n, KitImageInfo* i) { return KitInfo(KitFormat::kTga, n, i); }
inline bool ImageKitPngInfo(const char* n, KitImageInfo* i) { return KitInfo(KitFormat::kPng, n, i); }
inline bool pcxinfo(const char* n, KitImageInfo* i) { return KitInfo(KitFormat::kPcx, n, i); }
// Images in a GIF file; 0 when it is not one.
uint32_t ImageKitGifFrameCount(const char* name);

inline bool loadbmp(const char* n, KitImageDescriptor* d) { return KitLoad(KitFormat::kBmp, n, d, nullptr); }
inline bool loadgif(const char* n, KitImageDescriptor* d) { return KitLoad(KitFormat::kGif, n, d, nullptr); }
inline bool loadtif(const char* n, KitImageDescriptor* d) { return KitLoad(KitFormat::kTiff, n, d, nullptr); }
inline bool loadjpg(const char* n, KitImageDescriptor* d) { return KitLoad(KitFormat::kJpeg, n, d, nullptr); }
inline bool loadtga(const char* n, KitImageDescriptor* d) { return KitLoad(KitFormat::kTga, n, d, nullptr); }
inline bool ImageKitPngLoad(const char* n, KitImageDescriptor* d) { return KitLoad(KitFormat::kPng, n, d, nullptr); }
inline bool loadpcx(const char* n, KitImageDescriptor* d) { return KitLoad(KitFormat::kPcx, n, d, nullptr); }
inline bool ImageKitTgaLoadWithAlpha(const char* n, KitImageDescriptor* d, KitImageDescriptor* a) {
  return KitLoad(KitFormat::kTga, n, d, a);
}
inline bool ImageKitTiffLoadWithAlpha(const char* n, KitImageDescriptor* d, KitImageDescriptor* a) {
  return KitLoad(KitFormat::kTiff, n, d, a);
}

inline int ImageKitWriteBmp(const char* n, const KitImageDescriptor& d, int o) {
  return KitWrite(KitFormat::kBmp, n, d, o);
}
inline int ImageKitWriteJpeg(const char* n, const KitImageDescriptor& d, int level) {
  return KitWrite(KitFormat::kJpeg, n, d, level);
}
inline int ImageKitWriteTga(const char* n, const KitImageDescriptor& d, int o) {
  return KitWrite(KitFormat::kTga, n, d, o);
}
inline int ImageKitWriteTiff(const char* n, const KitImageDescriptor& d, int o) {
  return KitWrite(KitFormat::kTiff, n, d, o);
}
inline int ImageKitWritePcx(const char* n, const KitImageDescriptor& d) { return KitWrite(KitFormat::kPcx, n, d, 0); }
inline int ImageKitWriteGif(const char* n, const KitImageDescriptor& d) { return KitWrite(KitFormat::kGif, n, d, 0); }
inline int ImageKitWritePng(const char* n, const KitImageDescriptor& d, int o) {
  return KitWrite(KitFormat::kPng, n, d, o);
}

}  // namespace kit
