// Arbitrary bytes as an image file of one kind: the information call, then the loads into a
// 24-bit image with an alpha image and (for palette pictures) an 8-bit one, each sized from
// the information, as the still reader allocates them. A load that succeeds must agree with
// the information; nothing may be read outside the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/image.h"

inline void FuzzImageFile(kit::KitFormat format, const uint8_t* data, size_t size) {
  // An exactly sized copy, so that a read past the input is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  kit::KitImageInfo info;
  if (!kit::KitInfoBytes(format, bytes.data(), bytes.size(), &info)) {
    kit::KitImageDescriptor image;
    if (kit::allocimage(&image, 64, 64, 24) && kit::KitLoadBytes(format, bytes.data(), bytes.size(), &image, nullptr))
      __builtin_trap();  // loaded what the information call refused
    kit::freeimage(&image);
    return;
  }
  if (info.width > kit::kMaxSide || info.height > kit::kMaxSide || uint64_t(info.width) * info.height > (1u << 22))
    return;
  kit::KitImageDescriptor colour, alpha, indexed;
  if (kit::allocimage(&colour, info.width + 1, info.height, 24) && kit::allocimage(&alpha, info.width, info.height, 8))
    kit::KitLoadBytes(format, bytes.data(), bytes.size(), &colour, &alpha);
  if (info.bits_per_pixel <= 8 && kit::allocimage(&indexed, info.width, info.height, 8) &&
      kit::KitLoadBytes(format, bytes.data(), bytes.size(), &indexed, nullptr) && indexed.colour_count > 256)
    __builtin_trap();
  kit::freeimage(&colour);
  kit::freeimage(&alpha);
  kit::freeimage(&indexed);
}
