/*
 * Gives the pipeline's stages a fetch routine per depth and the checks they make before reading a
 * frame. PixelFrameValid refuses frames whose depth, palette, size or row layout cannot be read.
 * PixelFrameExtent turns a frame's pitch, which may be negative, into its lowest byte and byte
 * span. PixelStageFits uses both to require a destination that holds every pixel and lies apart
 * from the source. FetchPixelRow then widens one row of a valid frame.
 */
#include "media/input/pixel_fetch.h"

#include <cstring>

#include "util/checked_size.h"

// Palette depths without a palette get an empty fetcher; 16, 24 and 32 bits keep the palette
// pointer, which their routines ignore.
PixelFetcher MakePixelFetcher(uint32_t bits, const uint8_t* palette, bool premultiply) {
  switch (bits) {
    case 4: return palette ? PixelFetcher{FetchPixel4, palette} : PixelFetcher{};
    case 8: return palette ? PixelFetcher{FetchPixel8, palette} : PixelFetcher{};
    case 16: return {FetchPixel16, palette};
    case 24: return {FetchPixel24, palette};
    case 32: return {premultiply ? FetchPixel32Premultiplied : FetchPixel32, palette};
    default: return {};
  }
}

namespace {

// Negating in unsigned arithmetic keeps the most negative pitch from overflowing.
uint64_t Magnitude(ptrdiff_t pitch) { return pitch < 0 ? uint64_t(0) - uint64_t(pitch) : uint64_t(pitch); }

// The bytes the frame's rows span, false when that does not fit in 64 bits.
bool SpannedBytes(const PixelFrame& f, uint64_t* bytes) {
  // The span is (height - 1) rows of pitch plus one row's own bytes: three 2-pixel 24-bit rows of
  // pitch -8 give 2 * 8 + 6 = 22.
  uint64_t between;
  return checked_mul(uint64_t(f.height - 1), Magnitude(f.pitch), &between) &&
         checked_add(between, PixelRowBytes(f.bits, f.width), bytes);
}

}  // namespace

bool PixelFrameValid(const PixelFrame& f) {
  if (!f.top || f.width == 0 || f.height == 0 || !PixelDepthKnown(f.bits)) return false;
  if (f.bits <= 8 && !f.palette) return false;
  // A single row has no next row to overlap, so its pitch goes unchecked.
  if (f.height > 1 && Magnitude(f.pitch) < PixelRowBytes(f.bits, f.width)) return false;
  uint64_t bytes;
  return SpannedBytes(f, &bytes) && bytes <= uint64_t(PTRDIFF_MAX);
}

ByteExtent PixelFrameExtent(const PixelFrame& f) {
  uint64_t bytes = 0;
  SpannedBytes(f, &bytes);
  const uint8_t* low = f.top;
  // With a negative pitch the top row is highest in memory, so the lowest byte is the bottom row's
  // start.
  if (f.pitch < 0) low -= uint64_t(f.height - 1) * Magnitude(f.pitch);
  return {low, bytes};
}

bool PixelStageFits(const PixelFrame& f, const uint32_t* dest, size_t pixels) {
  if (!dest || !PixelFrameValid(f)) return false;
  if (uint64_t(f.width) * f.height > pixels) return false;
  // The destination's part that the stage writes must lie apart from every byte it reads.
  const ByteExtent from = PixelFrameExtent(f);
  const uintptr_t src_low = uintptr_t(from.low), src_high = src_low + from.bytes;
  const uintptr_t dst_low = uintptr_t(dest), dst_high = dst_low + uint64_t(f.width) * f.height * 4;
  // The ranges are half-open, so a destination that ends exactly where the source begins still
  // fits.
  return dst_high <= src_low || src_high <= dst_low;
}

void FetchPixelRow(const PixelFrame& f, uint32_t y, uint32_t* out) {
  const uint8_t* row = f.top + ptrdiff_t(y) * f.pitch;
  const uint32_t w = f.width;
  switch (f.bits) {
    case 4:
      for (uint32_t i = 0; i < w; ++i) out[i] = FetchPixel4(row, i, f.palette);
      break;
    case 8:
      for (uint32_t i = 0; i < w; ++i) out[i] = FetchPixel8(row, i, f.palette);
      break;
    case 16:
      for (uint32_t i = 0; i < w; ++i) out[i] = FetchPixel16(row, i, nullptr);
      break;
    case 24:
      for (uint32_t i = 0; i < w; ++i) out[i] = FetchPixel24(row, i, nullptr);
      break;
    // 32-bit rows are copied as stored, never premultiplied.
    case 32: std::memcpy(out, row, size_t(w) * 4); break;
    default: break;
  }
}
