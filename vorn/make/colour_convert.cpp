/*
 * Turns packed 32-bit little-endian pixels (alpha in the top byte, then red, green, blue) into a
 * luma plane, an optional alpha plane and two chroma planes at half width and half height, then
 * fills each plane out to its padded size by repeating its edges. ConvertFrameRows picks a row
 * routine pair from the CPU features on each call and runs it over a range of row pairs, so a
 * frame can be converted in bands. ExtendFramePlanes must run only after every band is written, as
 * ConvertFrameToPlanes does. A null cr skips chroma, and a null alpha skips alpha.
 */
#include "vorn/make/colour_convert.h"

#include <cstring>

#include "util/byte_order.h"
#include "util/cpu_features.h"
#include "util/routine_list.h"

namespace {

// Repeats the last value of each row up to the padded width, then the last row down to the
// padded height.
void Extend(uint8_t* plane, uint32_t width, uint32_t height, uint32_t padded_width, uint32_t padded_height) {
  // Needs width and height of at least 1, since row[width - 1] and row height - 1 are read, and
  // padded sizes no smaller than the real ones.
  for (uint32_t r = 0; r < height; ++r) {
    uint8_t* row = plane + size_t(r) * padded_width;
    std::memset(row + width, row[width - 1], padded_width - width);
  }
  for (uint32_t r = height; r < padded_height; ++r)
    std::memcpy(plane + size_t(r) * padded_width, plane + size_t(height - 1) * padded_width, padded_width);
}

// Each entry pairs a luma and a chroma row routine with the CPU feature bits it needs; the plain
// pair needs none.
constexpr MakeColourRowsEntry kRows[] = {
    {"plain", MakeLumaRowPlain, MakeChromaRowPlain, 0},
    {"avx2", MakeLumaRowAvx2, MakeChromaRowAvx2, kCpuSse2 | kCpuAvx2},
    {"avx512", MakeLumaRowAvx512, MakeChromaRowAvx512, kCpuSse2 | kCpuAvx2 | kCpuAvx512},
};

}  // namespace

void MakeLumaRowPlain(const uint8_t* pixels, uint32_t from, uint32_t width, uint8_t* y, uint8_t* alpha) {
  for (uint32_t j = from; j < width; ++j) {
    uint32_t p = load_le32(pixels + 4 * size_t(j));
    y[j] = LumaOf((p >> 16) & 255, (p >> 8) & 255, p & 255);
    if (alpha) alpha[j] = uint8_t(p >> 24);
  }
}

void MakeChromaRowPlain(const uint8_t* top, const uint8_t* bottom, uint32_t from, uint32_t width, uint8_t* cr,
                        uint8_t* cb) {
  // One chroma sample per column pair: with width 5, j runs 0 to 2, and for j = 2 c1 clamps to
  // column 4, so the lone column counts twice.
  for (uint32_t j = from; j < (width + 1) / 2; ++j) {
    uint32_t c0 = 2 * j, c1 = 2 * j + 1 < width ? 2 * j + 1 : 2 * j;
    uint32_t group[4] = {load_le32(top + 4 * c0), load_le32(top + 4 * c1), load_le32(bottom + 4 * c0),
                         load_le32(bottom + 4 * c1)};
    // The four pixels' channel sums reach at most 4 * 255 = 1020; CrOf and CbOf take the sums, not
    // the averages.
    int32_t r4 = 0, g4 = 0, b4 = 0;
    for (uint32_t p : group) {
      r4 += int32_t((p >> 16) & 255);
      g4 += int32_t((p >> 8) & 255);
      b4 += int32_t(p & 255);
    }
    cr[j] = CrOf(r4, g4, b4);
    cb[j] = CbOf(r4, g4, b4);
  }
}

std::span<const MakeColourRowsEntry> MakeColourRowsList() { return kRows; }

const MakeColourRowsEntry& MakeColourRowsFor(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeColourRowsEntry>(kRows), features);
}

void ConvertFrameRows(uint8_t* y, uint8_t* cr, uint8_t* cb, uint8_t* alpha, const uint8_t* pixels, ptrdiff_t pitch,
                      uint32_t width, uint32_t height, uint32_t first_pair, uint32_t end_pair) {
  uint32_t lw = MakePaddedLuma(width), pcw = MakePaddedChroma(width);
  const MakeColourRowsEntry& rows = MakeColourRowsFor(CpuFeatures());
  // Pair p covers luma rows 2p and 2p + 1; the height check drops row 2p + 1 when height is odd
  // and p is the last pair.
  for (uint32_t r = 2 * first_pair; r < 2 * end_pair && r < height; ++r)
    rows.luma(pixels + ptrdiff_t(r) * pitch, 0, width, y + size_t(r) * lw, alpha ? alpha + size_t(r) * lw : nullptr);
  if (!cr) return;
  for (uint32_t r = first_pair; r < end_pair && r < (height + 1) / 2; ++r) {
    const uint8_t* top = pixels + ptrdiff_t(2 * r) * pitch;
    // With an odd height the last chroma row averages the top row with itself.
    const uint8_t* bottom = 2 * r + 1 < height ? top + pitch : top;
    rows.chroma(top, bottom, 0, width, cr + size_t(r) * pcw, cb + size_t(r) * pcw);
  }
}

void ExtendFramePlanes(uint8_t* y, uint8_t* cr, uint8_t* cb, uint8_t* alpha, uint32_t width, uint32_t height) {
  uint32_t lw = MakePaddedLuma(width), lh = MakePaddedLuma(height);
  uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  uint32_t pcw = MakePaddedChroma(width), pch = MakePaddedChroma(height);
  Extend(y, width, height, lw, lh);
  if (alpha) Extend(alpha, width, height, lw, lh);
  if (cr) {
    Extend(cr, cw, ch, pcw, pch);
    Extend(cb, cw, ch, pcw, pch);
  }
}

void ConvertFrameToPlanes(uint8_t* y, uint8_t* cr, uint8_t* cb, uint8_t* alpha, const uint8_t* pixels, ptrdiff_t pitch,
                          uint32_t width, uint32_t height) {
  ConvertFrameRows(y, cr, cb, alpha, pixels, pitch, width, height, 0, (height + 1) / 2);
  ExtendFramePlanes(y, cr, cb, alpha, width, height);
}
