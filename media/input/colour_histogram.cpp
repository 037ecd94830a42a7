#include "media/input/colour_histogram.h"

#include <algorithm>
#include <cstring>

#include "util/aligned_alloc.h"

bool ColourHistogram::MakeCleared() {
  if (!counts) {
    counts = static_cast<uint32_t*>(AlignedAlloc(kBytes));
    if (!counts) return false;
  }
  std::memset(counts, 0, kBytes);
  counted = 0;
  return true;
}

void ColourHistogram::Free() {
  AlignedFree(counts);
  counts = nullptr;
  counted = 0;
}

void ColourHistogram::Add(uint32_t key, uint64_t n) {
  uint32_t& c = counts[key & (kEntries - 1)];
  c = uint32_t(std::min<uint64_t>(uint64_t(c) + std::min<uint64_t>(n, UINT32_MAX), UINT32_MAX));
  counted = counted + n < counted ? UINT64_MAX : counted + n;
}

namespace {

// Counts every pixel of the window through `key_of(row, x)`. While the pixels counted in all
// stay below the counters' limit no counter can reach it, so the plain increment serves.
template <class KeyOf>
void CountPixels(ColourHistogram& h, const PixelFrame& f, KeyOf key_of) {
  const uint64_t pixels = uint64_t(f.width) * f.height;
  const uint8_t* row = f.top;
  if (h.counted <= UINT32_MAX && pixels <= UINT32_MAX - h.counted) {
    for (uint32_t y = 0; y < f.height; ++y, row += f.pitch)
      for (uint32_t x = 0; x < f.width; ++x) ++h.counts[key_of(row, x)];
  } else {
    for (uint32_t y = 0; y < f.height; ++y, row += f.pitch)
      for (uint32_t x = 0; x < f.width; ++x) {
        uint32_t& c = h.counts[key_of(row, x)];
        c += c != UINT32_MAX;
      }
  }
  h.counted = h.counted + pixels < h.counted ? UINT64_MAX : h.counted + pixels;
}

// Palette depths count each index of the window first and then add each index's count to its
// colour's counter: the same sums, without a palette lookup per pixel.
template <class IndexOf>
void CountIndices(ColourHistogram& h, const PixelFrame& f, IndexOf index_of) {
  std::array<uint64_t, 256> uses{};
  const uint8_t* row = f.top;
  for (uint32_t y = 0; y < f.height; ++y, row += f.pitch)
    for (uint32_t x = 0; x < f.width; ++x) ++uses[index_of(row, x)];
  for (uint32_t i = 0; i < 256; ++i)
    if (uses[i]) {
      const uint8_t* c = f.palette + 3 * i;
      h.Add(ColourKeyOfPixel(MakePixel(c[0], c[1], c[2], 0)), uses[i]);
    }
}

}  // namespace

bool PaletteFrameViewValid(const PaletteFrameView& v) {
  const PixelFrame& f = v.window;
  if (f.width > v.canvas_width || f.height > v.canvas_height) return false;
  if (f.width == 0 || f.height == 0) return PixelDepthKnown(f.bits);
  return PixelFrameValid(f);
}

bool CountFrameColours(ColourHistogram& h, const PaletteFrameView& v) {
  if (!h.counts || !PaletteFrameViewValid(v)) return false;
  const PixelFrame& f = v.window;
  if (f.width && f.height) {
    // The deeper depths through their fetchers: 5-5-5 channels come shifted left by 3, so
    // that their top 6 bits are each 5-bit channel doubled.
    switch (f.bits) {
      case 4: CountIndices(h, f, PaletteIndex4); break;
      case 8: CountIndices(h, f, [](const uint8_t* row, uint32_t x) { return uint32_t(row[x]); }); break;
      case 16:
        CountPixels(h, f,
                    [](const uint8_t* row, uint32_t x) { return ColourKeyOfPixel(FetchPixel16(row, x, nullptr)); });
        break;
      case 24:
        CountPixels(h, f,
                    [](const uint8_t* row, uint32_t x) { return ColourKeyOfPixel(FetchPixel24(row, x, nullptr)); });
        break;
      case 32:
        CountPixels(h, f,
                    [](const uint8_t* row, uint32_t x) { return ColourKeyOfPixel(FetchPixel32(row, x, nullptr)); });
        break;
    }
  }
  const uint64_t blank = uint64_t(v.canvas_width) * v.canvas_height - uint64_t(f.width) * f.height;
  if (blank) h.Add(ColourKey(0, 0, 0), blank);
  return true;
}

PaletteUsage CountPaletteUsage(const ScreenFrame& s) {
  PaletteUsage uses{};
  if (!s.pixels || s.width == 0 || s.height == 0) return uses;
  if (s.pitch >= ptrdiff_t(s.width)) {
    const uint8_t* row = s.pixels;
    for (uint32_t y = 0; y < s.height; ++y, row += s.pitch)
      for (uint32_t x = 0; x < s.width; ++x) ++uses[row[x]];
  } else {
    const uint64_t n = uint64_t(s.width) * s.height;
    for (uint64_t i = 0; i < n; ++i) ++uses[s.pixels[i]];
  }
  return uses;
}
