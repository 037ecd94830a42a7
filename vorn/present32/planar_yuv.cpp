#include "vorn/present32/planar_yuv.h"

#include <cstring>

#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"

uint32_t VornSelectPlanarYuv(uint32_t copy_flags, uint32_t) {
  if (VornSurfaceTypeOfFlags(copy_flags) != FmtYv12) return 0;
  VornBlitState& s = VornBlitStateRef();
  uint32_t mode = VornScaleModeOf(copy_flags);
  bool doubled = VornScaleDoublesWidth(mode);
  s.bytes_per_pixel = 1;
  s.finisher = s.doubler = s.saved_finisher = nullptr;
  s.finisher_needed = 0;
  s.size_class = 0;
  s.reads_alpha = 0;
  s.dest_bytes_per_source_pixel = doubled ? 2 : 1;
  s.converter = doubled ? VornPlanarRowCopyDouble : VornPlanarRowCopy;
  s.active = (mode == VornScaleDoubleHeight || mode == VornScaleDoubleBoth) ? VornRowConvertTwice : s.converter;
  return 1;
}

void VornByteDouble(uint8_t* d, const uint8_t* s, uint32_t count) {
  for (; count >= 8; count -= 8, s += 8, d += 16)
    for (int i = 0; i < 8; ++i) d[2 * i] = d[2 * i + 1] = s[i];
  for (uint32_t tail = 4; tail; tail >>= 1) {
    if (count & tail) {
      for (uint32_t i = 0; i < tail; ++i) d[2 * i] = d[2 * i + 1] = s[i];
      s += tail, d += 2 * tail;
    }
  }
}

namespace {

// The chroma columns [x / 2, (x + n - 1) / 2] hold the chroma of source pixels x .. x + n - 1;
// the sources move on to the column of pixel x + n, so that a later call at an odd x rereads
// the column it shares with this one.
uint32_t ChromaAdvance(uint32_t x, uint32_t n) { return (x + n) / 2 - x / 2; }

// At most the bytes left in the destination chroma row from the planar position on: with an odd
// pitch a chroma row holds one column fewer than an odd-width luma row needs.
uint32_t ChromaRoom(const VornBlitContext* c, uint32_t wanted) {
  ptrdiff_t column = ptrdiff_t(c->planar_column) + (c->planar_v - c->planar_v_row);
  ptrdiff_t room = c->planar_pitch - column;
  return room <= 0 ? 0 : room < ptrdiff_t(wanted) ? uint32_t(room) : wanted;
}

// n destination chroma bytes for source pixels x .. x + n - 1 of a width-doubled row: each
// destination chroma byte covers one source pixel.
void DoubleChroma(uint8_t* d, const uint8_t* s, uint32_t x, uint32_t n) {
  if (!n) return;
  uint32_t j = 0;
  if (x & 1) d[j++] = *s++;
  uint32_t whole = (n - j) / 2;
  VornByteDouble(d + j, s, whole);
  j += 2 * whole;
  if (j < n) d[j] = s[whole];
}

}  // namespace

uint32_t VornPlanarRowCopy(VornBlitContext* c, uint32_t n, uint32_t x) {
  std::memcpy(c->destination, c->luma, n);
  c->destination += n;
  c->luma += n;
  uint32_t advance = ChromaAdvance(x, n);
  if (c->planar_write) {
    uint32_t k = ChromaRoom(c, (x + n - 1) / 2 - x / 2 + 1);
    std::memcpy(c->planar_v, c->cr, k);
    std::memcpy(c->planar_u, c->cb, k);
    c->planar_v += advance;
    c->planar_u += advance;
  }
  c->cr += advance;
  c->cb += advance;
  return 0;
}

uint32_t VornPlanarRowCopyDouble(VornBlitContext* c, uint32_t n, uint32_t x) {
  VornByteDouble(c->destination, c->luma, n);
  c->destination += 2 * n;
  c->luma += n;
  if (c->planar_write) {
    uint32_t k = ChromaRoom(c, n);
    DoubleChroma(c->planar_v, c->cr, x, k);
    DoubleChroma(c->planar_u, c->cb, x, k);
    c->planar_v += n;
    c->planar_u += n;
  }
  uint32_t advance = ChromaAdvance(x, n);
  c->cr += advance;
  c->cb += advance;
  return 0;
}
