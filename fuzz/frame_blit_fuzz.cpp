// The frame copy with arbitrary surface types, modes, rectangles, flags, masks and plane bytes,
// into guarded surfaces of exactly the shown size, compared byte for byte (guards included)
// with the copy's model: any difference aborts with the case that shows it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/frame_blit_model.h"
#include "vorn/decode/movie.h"
#include "vorn/present/surface_types.h"

namespace {

// Copies input bytes over `bytes` while they last; the rest become `fill`.
void Take(std::vector<uint8_t>& bytes, size_t count, const uint8_t*& data, size_t& size, uint8_t fill) {
  for (size_t i = 0; i < count && i < bytes.size(); ++i) {
    if (size) {
      bytes[i] = *data++;
      --size;
    } else {
      bytes[i] = fill;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  blit_test::Case c;
  c.type = data[0] & 15;
  c.mode = data[1] % 7;
  // Bit 0 of byte 7 asks for rows up to 320 pixels, long enough for the widest SIMD rounds;
  // bit 1 keeps the SSE2 kernels where the processor has AVX2.
  uint32_t width = 1 + ((data[7] & 1) ? data[4] + 64u : data[4] % 64u), height = 1 + data[5] % 48u;
  c.x = data[2] % width;
  c.y = data[3] % height;
  c.w = 1 + (data[4] + data[2]) % (width - c.x);
  c.rows = 1 + (data[5] + data[3]) % (height - c.y);
  uint32_t extra = data[6];
  c.flags = ((extra & 1) ? VornCopyGrayOnly : 0) | ((extra & 2) ? VornCopySwappedChroma : 0) |
            ((extra & 4) ? VornCopyWithAlpha : 0);
  bool alpha = extra & 8, tight = extra & 128;
  c.plain = extra & 16;
  c.changed_only = extra & 32;
  c.bottom_up = extra & 64;
  c.no_avx2 = data[7] & 2;
  data += 8, size -= 8;

  blit_test::Frame f(width, height, alpha, 0);
  for (std::vector<uint8_t>* plane : {&f.luma, &f.cr, &f.cb, &f.alpha}) Take(*plane, plane->size(), data, size, 0);

  uint32_t shown_w, shown_h;
  VornShownSize(c.mode, width, height, &shown_w, &shown_h);
  blit_test::Mask m(width, shown_h, 0);
  Take(m.bytes, m.geometry.size, data, size, 0);

  // Tight pitches may be odd: an odd YV12 pitch gives chroma rows a column short.
  uint32_t row_bytes = shown_w * kSurfaceBytesPerPixel[c.type];
  blit_test::Surface s(c.type, c.mode, width, height, ptrdiff_t(tight ? row_bytes : (row_bytes + 1) & ~1u));
  std::string difference = blit_test::FirstDifference(c, f, m, s);
  if (!difference.empty()) {
    std::fprintf(stderr, "frame copy and model differ: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
