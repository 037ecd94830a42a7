// Decodes of image files by ImageMagick, Pillow and djpeg, and by the kit, as plain RGB(A)
// rows, for comparing the kit with independent readers and writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/image.h"

namespace interop {

struct Rgb {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;    // 3 bytes per pixel, top-down
  std::vector<uint8_t> alpha;  // 1 byte per pixel when asked for
};

// `convert file[0] -depth 8 rgba:-` (with its size from `identify`).
bool MagickDecode(const std::string& file, Rgb* out);
// Pillow's first frame converted to RGBA.
bool PillowDecode(const std::string& file, Rgb* out);
// djpeg's PNM output.
bool DjpegDecode(const std::string& file, Rgb* out);

// The kit's load: through an 8-bit image and its colour table when the file's depth is 8 or
// less (checked against the 24-bit load of the same file), else a 24-bit image; with
// `alpha`, through the alpha loader.
bool KitDecode(kit::KitFormat format, const std::string& file, bool alpha, Rgb* out, std::string* why);

// Empty when equal; else where and how they first differ. With `tolerance`, channels may
// differ by that much.
std::string Compare(const Rgb& ours, const Rgb& theirs, bool alpha, int tolerance = 0);
double Psnr(const Rgb& a, const Rgb& b);

// A 37 x 23 test picture with steps, gradients and a few flat areas, as a binary PPM.
std::vector<uint8_t> TestPicturePpm(uint32_t width = 37, uint32_t height = 23);
// A descriptor holding the same picture, 24-bit, or 8-bit over a 256-colour table.
void TestPictureImage(kit::KitImageDescriptor* image, uint32_t bits, uint32_t width = 37, uint32_t height = 23);

constexpr const char* kPython = "/usr/bin/python3";
bool HavePillow();

}  // namespace interop
