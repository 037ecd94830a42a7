#include "media/input/pixel_stages.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "util/aligned_alloc.h"

namespace {

struct AlignedDeleter {
  void operator()(uint32_t* p) const { AlignedFree(p); }
};
using ScratchRows = std::unique_ptr<uint32_t[], AlignedDeleter>;

// `rows` rows of `width` work pixels for a stage that needs source rows beside its output.
ScratchRows MakeScratch(uint32_t width, uint32_t rows) {
  return ScratchRows(static_cast<uint32_t*>(AlignedAlloc(size_t(width) * rows * 4)));
}

// Runs `op` on every pixel of the frame, fetched straight into the destination.
template <typename Op>
bool MapPixels(const PixelFrame& f, uint32_t* dest, size_t dest_pixels, Op op) {
  if (!PixelStageFits(f, dest, dest_pixels)) return false;
  for (uint32_t y = 0; y < f.height; ++y) {
    uint32_t* row = dest + size_t(y) * f.width;
    FetchPixelRow(f, y, row);
    for (uint32_t x = 0; x < f.width; ++x) row[x] = op(row[x]);
  }
  return true;
}

// A mapping of colour channel values; alpha passes unchanged.
using ChannelTable = std::array<uint8_t, 256>;
bool MapColours(const PixelFrame& f, const ChannelTable& t, uint32_t* dest, size_t dest_pixels) {
  return MapPixels(f, dest, dest_pixels, [&t](uint32_t p) {
    return MakePixel(t[PixelRed(p)], t[PixelGreen(p)], t[PixelBlue(p)], PixelAlpha(p));
  });
}

// Per channel (a + b) / 2, all four channels.
uint32_t Average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) & 0xFEFEFEFEu) >> 1); }
// Per channel (3 x kept + other) / 4, all four channels.
uint32_t Mix(uint32_t kept, uint32_t other) {
  uint32_t p = 0;
  for (uint32_t s = 0; s < 32; s += 8) p |= ((((kept >> s) & 0xFF) * 3 + ((other >> s) & 0xFF)) / 4) << s;
  return p;
}

}  // namespace

ResamplePlan PlanResampling(const ResampleSizes& z) {
  ResamplePlan plan{};
  if (!z.source_width || !z.source_height || !z.scaled_width || !z.scaled_height) return plan;
  // How much the scaling alone changes a side, in 1/256 percent.
  const auto change = [](uint32_t scaled, uint32_t source) {
    const uint64_t d = scaled > source ? scaled - source : source - scaled;
    return d * kShrinkWhole / source;
  };
  uint32_t sx = std::min(z.shrink & 0xFFFF, kShrinkWhole), sy = std::min(z.shrink >> 16, kShrinkWhole);
  if (change(z.scaled_width, z.source_width) >= sx) sx = 0;
  if (z.deinterlace_mode == kDeinterlaceBlend && sy < kShrinkHalf) sy = kShrinkHalf;
  if (change(z.scaled_height, z.source_height) >= sy) sy = 0;
  plan.shrink_x = sx;
  plan.shrink_y = sy;
  const auto step = [](uint32_t fw, uint32_t fh, uint32_t tw, uint32_t th) {
    return ResampleStep{fw != tw || fh != th, fw, fh, tw, th};
  };
  if (sx == 0 && sy == 0) {
    plan.first = step(z.source_width, z.source_height, z.scaled_width, z.scaled_height);
    return plan;
  }
  const auto shrunk = [](uint32_t side, uint32_t s) {
    return std::max<uint32_t>(1, uint32_t(uint64_t(side) * (kShrinkWhole - s) / kShrinkWhole));
  };
  const uint32_t iw = shrunk(z.scaled_width, sx), ih = shrunk(z.scaled_height, sy);
  plan.first = step(z.source_width, z.source_height, iw, ih);
  plan.second = step(iw, ih, z.scaled_width, z.scaled_height);
  return plan;
}

bool PremultiplyStage(const PixelFrame& f, uint32_t* dest, size_t dest_pixels) {
  return MapPixels(f, dest, dest_pixels, PremultiplyPixel);
}

bool GammaStage(const PixelFrame& f, float gamma, uint32_t* dest, size_t dest_pixels) {
  ChannelTable t;
  for (uint32_t c = 0; c < 256; ++c) {
    const double v = std::nearbyint(std::pow(c / 255.0, double(gamma)) * 255.0);
    t[c] = v > 254 ? uint8_t(255) : !(v > 0) ? uint8_t(0) : uint8_t(v);
  }
  return MapColours(f, t, dest, dest_pixels);
}

bool ThresholdStage(const PixelFrame& f, uint32_t threshold, uint32_t* dest, size_t dest_pixels) {
  return MapPixels(f, dest, dest_pixels, [threshold](uint32_t p) {
    const bool dark = PixelRed(p) <= threshold && PixelGreen(p) <= threshold && PixelBlue(p) <= threshold;
    return dark ? p & 0xFF000000u : p;
  });
}

bool LevelsStage(const PixelFrame& f, uint32_t levels, uint32_t* dest, size_t dest_pixels) {
  const uint32_t b = levels < 128 ? levels : 128;
  ChannelTable t;
  for (uint32_t c = 0; c < 256; ++c) t[c] = uint8_t(c + b >= 255 ? 255 : c <= b ? 0 : (c - b) * 255 / (255 - 2 * b));
  return MapColours(f, t, dest, dest_pixels);
}

bool BrightnessStage(const PixelFrame& f, int32_t percent, uint32_t* dest, size_t dest_pixels) {
  ChannelTable t;
  for (int64_t c = 0; c < 256; ++c) {
    const int64_t v = int64_t(percent) * c / 100;
    t[size_t(c)] = uint8_t(v > 254 ? 255 : v <= 0 ? 0 : v);
  }
  return MapColours(f, t, dest, dest_pixels);
}

bool UnpremultiplyStage(const PixelFrame& f, uint32_t* dest, size_t dest_pixels) {
  return MapPixels(f, dest, dest_pixels, [](uint32_t p) {
    const uint32_t a = PixelAlpha(p);
    if (a == 0) return p;
    const auto channel = [a](uint32_t c) { return c >= a ? 255u : c * 255 / a; };
    return MakePixel(channel(PixelRed(p)), channel(PixelGreen(p)), channel(PixelBlue(p)), a);
  });
}

bool DeinterlaceStage(const PixelFrame& f, uint32_t mode, uint32_t* dest, size_t dest_pixels) {
  const uint32_t field = mode & kDeinterlaceFieldMask;
  if ((field != kDeinterlaceEven && field != kDeinterlaceOdd) || !PixelStageFits(f, dest, dest_pixels)) return false;
  const uint32_t w = f.width, h = f.height;
  const auto row = [dest, w](uint32_t y) { return dest + size_t(y) * w; };
  if (h < 2) {
    FetchPixelRow(f, 0, dest);
    return true;
  }
  const bool blend = (mode & kDeinterlaceBlend) != 0;
  ScratchRows other;
  if (blend && !(other = MakeScratch(w, 1))) return false;
  const uint32_t first = field == kDeinterlaceOdd ? 1 : 0;
  const uint32_t kept = (h - first + 1) / 2;
  // Kept row i (blended with its neighbour of the other field) into output row 2i.
  const auto take = [&](uint32_t i) {
    const uint32_t y = first + 2 * i;
    uint32_t* out = row(2 * i);
    FetchPixelRow(f, y, out);
    if (!blend) return;
    // The even field's last row of an odd height has no row below: the one above serves.
    const uint32_t neighbour = field == kDeinterlaceOdd || y + 1 == h ? y - 1 : y + 1;
    FetchPixelRow(f, neighbour, other.get());
    for (uint32_t x = 0; x < w; ++x) out[x] = Mix(out[x], other[x]);
  };
  take(0);
  for (uint32_t i = 1; i < kept; ++i) {
    take(i);
    const uint32_t *above = row(2 * i - 2), *below = row(2 * i);
    uint32_t* between = row(2 * i - 1);
    for (uint32_t x = 0; x < w; ++x) between[x] = Average(above[x], below[x]);
  }
  for (uint32_t y = 2 * kept - 1; y < h; ++y) std::memcpy(row(y), row(2 * kept - 2), size_t(w) * 4);
  return true;
}

uint32_t MedianOfNeighbourhood(const uint8_t* values) {
  uint32_t s[5] = {251, 252, 253, 254, 255};
  for (uint32_t k = 0; k < 9; ++k) {
    const uint32_t v = values[k];
    if (v >= s[4]) continue;
    uint32_t at = 4;
    for (; at > 0 && s[at - 1] > v; --at) s[at] = s[at - 1];
    s[at] = v;
    if (s[4] == 0) break;  // nothing smaller can come
  }
  return s[4];
}

namespace {

inline void Order(__m128i& a, __m128i& b) {
  const __m128i low = _mm_min_epu8(a, b);
  b = _mm_max_epu8(a, b);
  a = low;
}

// Filters the four inner pixels from x of a row, every channel at once: the five smallest of
// the nine values n1 <= ... <= n5 come from a sorting network, and the fifth smallest of them
// with the fixed values is min(n5, max(n4, 251), max(n3, 252), max(n2, 253), max(n1, 254)),
// the same value the selection gives.
void MedianFour(const uint32_t* above, const uint32_t* here, const uint32_t* below, uint32_t x, uint32_t* out) {
  const auto load = [x](const uint32_t* row, uint32_t dx) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1 + dx));
  };
  __m128i v[9] = {load(above, 0), load(above, 1), load(above, 2), load(here, 0), load(here, 1),
                  load(here, 2),  load(below, 0), load(below, 1), load(below, 2)};
  // A 25-comparator network that sorts nine values; the comparators whose results no longer
  // reach the five smallest are left out by the compiler.
  Order(v[0], v[3]), Order(v[1], v[7]), Order(v[2], v[5]), Order(v[4], v[8]);
  Order(v[0], v[7]), Order(v[2], v[4]), Order(v[3], v[8]), Order(v[5], v[6]);
  Order(v[0], v[2]), Order(v[1], v[3]), Order(v[4], v[5]), Order(v[7], v[8]);
  Order(v[1], v[4]), Order(v[3], v[6]), Order(v[5], v[7]);
  Order(v[0], v[1]), Order(v[2], v[4]), Order(v[3], v[5]), Order(v[6], v[8]);
  Order(v[2], v[3]), Order(v[4], v[5]), Order(v[6], v[7]);
  Order(v[1], v[2]), Order(v[3], v[4]), Order(v[5], v[6]);
  const auto fixed = [](int k) { return _mm_set1_epi8(char(k)); };
  __m128i r = _mm_min_epu8(v[4], _mm_max_epu8(v[3], fixed(251)));
  r = _mm_min_epu8(r, _mm_max_epu8(v[2], fixed(252)));
  r = _mm_min_epu8(r, _mm_max_epu8(v[1], fixed(253)));
  r = _mm_min_epu8(r, _mm_max_epu8(v[0], fixed(254)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), r);
}

uint32_t MedianOne(const uint32_t* above, const uint32_t* here, const uint32_t* below, uint32_t x) {
  const uint32_t n[9] = {above[x - 1], above[x],     above[x + 1], here[x - 1], here[x],
                         here[x + 1],  below[x - 1], below[x],     below[x + 1]};
  uint32_t p = 0;
  for (uint32_t s = 0; s < 32; s += 8) {
    uint8_t values[9];
    for (uint32_t k = 0; k < 9; ++k) values[k] = uint8_t(n[k] >> s);
    p |= MedianOfNeighbourhood(values) << s;
  }
  return p;
}

}  // namespace

void MedianRow(const uint32_t* above, const uint32_t* here, const uint32_t* below, uint32_t width, uint32_t* out,
               bool grouped) {
  out[0] = here[0];
  if (width < 2) return;
  out[width - 1] = here[width - 1];
  uint32_t x = 1;
  // Four pixels read up to x + 4, which must stay inside the row.
  if (grouped)
    for (; x + 4 < width; x += 4) MedianFour(above, here, below, x, out);
  for (; x + 1 < width; ++x) out[x] = MedianOne(above, here, below, x);
}

bool MedianStage(const PixelFrame& f, uint32_t* dest, size_t dest_pixels) {
  if (!PixelStageFits(f, dest, dest_pixels)) return false;
  const uint32_t w = f.width, h = f.height;
  if (h < 3 || w < 3) {  // no inner pixel: every row is an edge row or all edge pixels
    for (uint32_t y = 0; y < h; ++y) FetchPixelRow(f, y, dest + size_t(y) * w);
    return true;
  }
  ScratchRows ring = MakeScratch(w, 3);
  if (!ring) return false;
  const auto source = [&](uint32_t y) { return ring.get() + size_t(y % 3) * w; };
  const size_t row_bytes = size_t(w) * 4;
  FetchPixelRow(f, 0, source(0));
  FetchPixelRow(f, 1, source(1));
  std::memcpy(dest, source(0), row_bytes);
  for (uint32_t y = 1; y + 1 < h; ++y) {
    FetchPixelRow(f, y + 1, source(y + 1));
    MedianRow(source(y - 1), source(y), source(y + 1), w, dest + size_t(y) * w, true);
  }
  std::memcpy(dest + size_t(h - 1) * w, source(h - 1), row_bytes);
  return true;
}
