// The frame copy with arbitrary surface types, modes, rectangles, flags, masks and plane bytes
// into surfaces of exactly the shown size: no write may leave them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/cpu_features.h"
#include "vorn/decode/movie.h"
#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t type = data[0] & 15, mode = data[1] % 7;
  // Bit 0 of byte 7 asks for rows up to 320 pixels, long enough for the widest SIMD rounds.
  uint32_t width = 1 + ((data[7] & 1) ? data[4] + 64u : data[4] % 64u), height = 1 + data[5] % 48;
  uint32_t x = data[2] % width, y = data[3] % height;
  uint32_t w = 1 + (data[4] + data[2]) % (width - x), rows = 1 + (data[5] + data[3]) % (height - y);
  uint32_t extra = data[6];
  uint32_t flags = type | VornScaleModeBits(mode) | ((extra & 1) ? VornCopyGrayOnly : 0) |
                   ((extra & 2) ? VornCopySwappedChroma : 0) | ((extra & 4) ? VornCopyWithAlpha : 0);
  bool alpha = extra & 8, plain = extra & 16, changed = extra & 32, bottom_up = extra & 64;
  data += 8, size -= 8;

  uint32_t luma_pitch = (width + 7) & ~7u;
  uint32_t chroma_pitch = ((((width + 1) / 2 + 7) & ~7u) + 15) & ~15u;
  std::vector<uint8_t> planes[4] = {std::vector<uint8_t>(size_t(luma_pitch) * height),
                                    std::vector<uint8_t>(size_t(chroma_pitch) * ((height + 1) / 2)),
                                    std::vector<uint8_t>(size_t(chroma_pitch) * ((height + 1) / 2)),
                                    std::vector<uint8_t>(alpha ? size_t(luma_pitch) * height : 0)};
  for (auto& p : planes)
    for (size_t i = 0; i < p.size() && size; ++i, ++data, --size) p[i] = *data;
  VornPlaneSlot slots[4] = {{1, planes[0].data(), luma_pitch},
                            {1, planes[1].data(), chroma_pitch},
                            {1, planes[2].data(), chroma_pitch},
                            {alpha, alpha ? planes[3].data() : nullptr, luma_pitch}};

  uint32_t shown_w, shown_h;
  VornShownSize(mode, width, height, &shown_w, &shown_h);
  static const uint8_t bytes_per_pixel[16] = {1, 3, 3, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1};
  // Tight pitches may be odd: an odd YV12 pitch gives chroma rows a column short.
  uint32_t row_bytes = shown_w * bytes_per_pixel[type];
  ptrdiff_t pitch = ptrdiff_t((extra & 128) ? row_bytes : (row_bytes + 1) & ~1u);
  size_t body = size_t(pitch) * shown_h;
  if (type == 15) body += 2 * size_t(shown_h / 2) * size_t(pitch / 2);
  std::vector<uint8_t> surface(body);
  uint32_t dest_row = VornScaleDoublesHeight(mode) ? 2 * y : y;
  uint32_t dest_col = VornScaleDoublesWidth(mode) ? 2 * x : x;
  if (bottom_up) dest_row = shown_h - 1 - dest_row;
  uint8_t* dest = surface.data() + size_t(dest_row) * size_t(pitch) + size_t(dest_col) * bytes_per_pixel[type];

  VornChangeMaskGeometry g = VornChangeMaskGeometryFor(width, shown_h);
  std::vector<uint8_t> mask(g.block_bytes());
  for (size_t i = 0; i < g.size && size; ++i, ++data, --size) mask[i] = *data;

  CpuFeaturesResetForTest();
  VornControlPlatformFeatures(0, plain ? kCpuMmx : 0);
  VornChooseConverter(flags, alpha);
  if (changed)
    VornBlitChangedBlocks(dest, bottom_up ? -pitch : pitch, shown_h, mask.data(), g.pitch, slots, x, y, w, rows, flags);
  else
    VornBlitAllRows(dest, bottom_up ? -pitch : pitch, shown_h, slots, x, y, w, rows, flags);
  return 0;
}
