// Surface pixel formats and the copy-flag vocabulary of the presentation code.
#pragma once

#include <cstdint>

#include "vorn/present/copy_flags.h"

// Bits 0-3 of the copy flags: the target pixel format.
enum SurfaceType : uint32_t {
  FmtRgb8 = 0,           // 3-3-2, red in bits 0-2
  FmtRgb24 = 1,          // bytes blue, green, red
  FmtRgb24Swapped = 2,   // bytes red, green, blue
  FmtRgb32 = 3,          // red 0xFF0000, top byte 0
  FmtRgb32Swapped = 4,   // red 0x0000FF, top byte 0
  FmtRgba32 = 5,         // as FmtRgb32 with alpha in the top byte
  FmtRgba32Swapped = 6,  // as FmtRgb32Swapped with alpha in the top byte
  FmtRgba4444 = 7,
  FmtRgba5551 = 8,
  FmtRgb555 = 9,
  FmtRgb565 = 10,
  FmtRgb655 = 11,
  FmtRgb664 = 12,
  FmtYuy2 = 13,  // Y0 U Y1 V per pixel pair
  FmtUyvy = 14,  // U Y0 V Y1 per pixel pair
  FmtYv12 = 15,  // planar: luma, then V (Cr), then U (Cb)
};
constexpr uint32_t kSurfaceTypeCount = 16;

constexpr uint32_t VornSurfaceTypeOfFlags(uint32_t copy_flags) { return copy_flags & kVornSurfaceTypeMask; }

// The copy-flag names of the presentation code for the bits the movie shares.
constexpr uint32_t VornCopyGrayOnly = VornCopyGray;  // same bit as VornOpenGrayOnly

// Destination bytes per pixel of each type (YV12: its luma plane).
constexpr uint8_t kSurfaceBytesPerPixel[kSurfaceTypeCount] = {1, 3, 3, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1};

constexpr bool VornSurfaceHasAlpha(uint32_t type) { return type >= FmtRgba32 && type <= FmtRgba5551; }

// Where each channel's lowest bit lands in the pixel and how many bits of the channel value are
// dropped. The fast converters work on 12-bit channels, the plain-integer ones on 8-bit channels.
struct VornChannelLayout {
  uint8_t alpha_position, alpha_drop;
  uint8_t red_position, red_drop;
  uint8_t green_position, green_drop;
  uint8_t blue_position, blue_drop;
  bool operator==(const VornChannelLayout&) const = default;
};

// The layout of each RGB type for the fast converters (types 13-15 have none).
extern const VornChannelLayout kVornSimdLayouts[13];
// The layout of each RGB type for the plain-integer converters.
extern const VornChannelLayout kVornPlainLayouts[13];

// A display surface's pixel format as the display reports it.
struct VornPixelFormatDesc {
  uint32_t fourcc;  // 0 for RGB formats
  uint32_t rgb_bit_count;
  uint32_t red_mask, green_mask, blue_mask, alpha_mask;
};

constexpr uint32_t VornFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// The SurfaceType of a pixel format, or -1 for a null format or one no converter writes.
int VornSurfaceTypeOfFormat(const VornPixelFormatDesc* format);

// What probing a 1x1 bitmap compatible with the desktop reported.
struct VornDibProbe {
  bool created;     // the bitmap could be made
  bool bit_fields;  // compression BI_BITFIELDS
  uint32_t red_mask;
};
// The SurfaceType of the display buffer's DIB section for a display whose bytes-per-pixel class
// is `bpp_class`, with its three colour masks (red, green, blue) in `masks`. The probe is only
// consulted below class 3.
uint32_t VornDibFormatFor(uint32_t bpp_class, const VornDibProbe& probe, uint32_t masks[3]);
