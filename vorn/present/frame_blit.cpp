#include "vorn/present/frame_blit.h"

#include <algorithm>
#include <cstring>

#include "util/cpu_features.h"
#include "vorn/present/row_converters.h"
#include "vorn/present32/planar_yuv.h"

namespace {

bool Interlaced(uint32_t mode) {
  return mode == VornScaleInterlaceHeight || mode == VornScaleInterlaceBoth || mode == VornScaleInterlaceOnly;
}

// Points the row fields at converted row `row`, the `index`-th of the copy.
void BeginRow(VornBlitContext* c, uint32_t index) {
  c->dest_row = c->destination_base + ptrdiff_t(index) * c->row_advance;
  c->luma_row = c->luma_plane + ptrdiff_t(c->row) * c->luma_pitch + c->x0;
  c->alpha_row = c->alpha_plane ? c->alpha_plane + ptrdiff_t(c->row) * c->luma_pitch + c->x0 : nullptr;
  if (c->gray) {
    c->cr_row = c->cb_row = c->neutral;
  } else {
    // One chroma row serves source rows 2k and 2k + 1.
    c->cr_row = c->cr_plane + ptrdiff_t(c->row / 2) * c->cr_pitch + c->x0 / 2;
    c->cb_row = c->cb_plane + ptrdiff_t(c->row / 2) * c->cb_pitch + c->x0 / 2;
  }
  if (c->planar_v_base) {
    uint32_t r = c->planar_first_row + index * c->planar_row_step;
    // A chroma row is written by the even luma row of its pair, or in the interlacing modes by
    // whichever of the pair is written; never beyond the rows the surface holds.
    c->planar_write = (c->planar_every_row || !(r & 1)) && r / 2 < c->planar_rows;
    if (c->planar_write) {
      ptrdiff_t at = ptrdiff_t(r / 2) * c->planar_pitch + c->planar_column;
      c->planar_v_row = c->planar_v_base + at;
      c->planar_u_row = c->planar_u_base + at;
    } else {
      c->planar_v_row = c->planar_u_row = nullptr;
    }
  }
}

// Points the pixel fields at source x within the current row.
void StartRun(VornBlitContext* c, uint32_t x, uint32_t dest_bytes) {
  uint32_t dx = x - c->x0;
  c->destination = c->dest_row + ptrdiff_t(dx) * dest_bytes;
  c->luma = c->luma_row + dx;
  c->alpha = c->alpha_row ? c->alpha_row + dx : nullptr;
  uint32_t chroma = x / 2 - c->x0 / 2;
  c->cr = c->gray ? c->neutral : c->cr_row + chroma;
  c->cb = c->gray ? c->neutral : c->cb_row + chroma;
  if (c->planar_write) {
    uint32_t at = c->planar_doubled ? dx : chroma;
    c->planar_v = c->planar_v_row + at;
    c->planar_u = c->planar_u_row + at;
  }
}

// Converts n pixels of the current row from source x, in chunks, through the scratch row when a
// finisher is in use.
void ConvertRun(VornBlitContext* c, const VornBlitState& s, uint32_t x, uint32_t n, uint8_t* scratch) {
  StartRun(c, x, s.dest_bytes_per_source_pixel);
  uint8_t* real = c->destination;
  uint32_t remaining = n;
  while (remaining) {
    if (c->gray) c->cr = c->cb = c->neutral;
    uint32_t m = std::min(remaining, c->chunk_limit);
    // A scratch row always starts with a whole pixel pair or a lone pixel of its own, so the
    // packed doublers never pair a lone odd-x pixel with its neighbour.
    if (s.finisher_needed && (x & 1) && remaining == n) m = 1;
    if (s.finisher_needed) c->destination = scratch;
    uint32_t done = m - s.active(c, m, x);
    if (s.finisher_needed) real = s.finisher(c, real, scratch, c->destination);
    if (!done) break;
    remaining -= done;
    x += done;
  }
}

// Where a YV12 surface lies: its first byte and its rows, and the destination row and column
// of the copy's first converted pixel.
struct PlanarPlace {
  uint8_t* base;
  uint32_t rows;
  uint32_t first_row, first_column;
};

// The place of a copy whose rectangle lies at its own place in a surface of `surface_height`
// rows, found back from its first destination byte.
PlanarPlace OwnPlace(uint8_t* destination, ptrdiff_t pitch, uint32_t surface_height, uint32_t source_x,
                     uint32_t source_y, uint32_t mode) {
  uint32_t px, py;
  VornShownPosition(mode, source_x, source_y, &px, &py);
  return {destination - (ptrdiff_t(py) * pitch + px), surface_height, py, px};
}

// YV12: the chroma planes follow the luma plane's rows. The luma rows and columns written stay
// inside the surface's rows and pitch. Bottom-up planar surfaces do not exist: false for them.
bool SetUpPlanarGeometry(VornBlitContext* c, const PlanarPlace& p, ptrdiff_t pitch, uint32_t mode) {
  if (pitch <= 0) return false;
  bool one_row_per_row = mode == VornScaleNone || mode == VornScaleDoubleWidth || mode == VornScaleForceNone;
  bool two_rows = mode == VornScaleDoubleHeight || mode == VornScaleDoubleBoth;
  c->planar_doubled = VornScaleDoublesWidth(mode);
  c->planar_every_row = Interlaced(mode);
  c->planar_row_step = one_row_per_row ? 1 : 2;
  c->planar_first_row = p.first_row;
  c->planar_pitch = pitch / 2;
  c->planar_rows = p.rows / 2;
  c->planar_column = p.first_column / 2;
  c->planar_v_base = p.base + pitch * ptrdiff_t(p.rows);
  c->planar_u_base = c->planar_v_base + ptrdiff_t(p.rows / 2) * c->planar_pitch;

  uint64_t last_row = uint64_t(p.first_row) + (two_rows ? 1 : 0);
  if (last_row >= p.rows || p.first_column >= uint64_t(pitch)) return false;
  uint32_t fit = uint32_t((p.rows - 1 - last_row) / c->planar_row_step + 1);
  c->end_row = std::min(c->end_row, c->first_row + fit);
  uint32_t per_pixel = c->planar_doubled ? 2 : 1;
  c->width = uint32_t(std::min<uint64_t>(c->width, (uint64_t(pitch) - p.first_column) / per_pixel));
  return c->width != 0;
}

void FinishCopy() {
  if (VornBlitStateRef().features & kCpuMmx) VornSimdDone();
}

}  // namespace

namespace {

// The source planes and their pitches; false when a plane the copy reads is missing.
bool SetUpSources(VornBlitContext* c, const VornPlaneSlot* planes, uint32_t copy_flags, bool reads_alpha) {
  const VornPlaneSlot& luma_slot = planes[VornPlaneLuma];
  const VornPlaneSlot& alpha_slot = planes[VornPlaneAlpha];
  // Without an alpha plane there is nothing to trade places with.
  bool with_alpha = (copy_flags & VornCopyWithAlpha) && alpha_slot.pixels;
  bool swapped = copy_flags & VornCopySwappedChroma;
  const VornPlaneSlot& cr_slot = planes[swapped ? VornPlaneCb : VornPlaneCr];
  const VornPlaneSlot& cb_slot = planes[swapped ? VornPlaneCr : VornPlaneCb];
  c->gray = (copy_flags & VornCopyGrayOnly) ? 1 : 0;
  c->luma_plane = with_alpha ? alpha_slot.pixels : luma_slot.pixels;
  c->alpha_plane = with_alpha ? luma_slot.pixels : alpha_slot.pixels;
  if (!c->luma_plane || (reads_alpha && !c->alpha_plane)) return false;
  if (!c->gray && (!cr_slot.pixels || !cb_slot.pixels)) return false;
  c->luma_pitch = luma_slot.pitch;
  c->cr_pitch = c->gray ? 0 : cr_slot.pitch;
  c->cb_pitch = c->gray ? 0 : cb_slot.pitch;
  c->cr_plane = cr_slot.pixels;
  c->cb_plane = cb_slot.pixels;
  return true;
}

// The rows the scaling mode converts and where each one goes; false when there are none.
bool SetUpRows(VornBlitContext* c, ptrdiff_t pitch, uint32_t source_y, uint32_t rows, uint32_t mode) {
  c->pitch = pitch;
  c->step = pitch;
  uint32_t first = source_y, count = rows;
  if (mode == VornScaleInterlaceOnly) {
    c->luma_pitch *= 2, c->cr_pitch *= 2, c->cb_pitch *= 2, c->step *= 2;
    first = source_y / 2;
    count = rows / 2;
    if (!count) return false;
  }
  if (mode == VornScaleInterlaceHeight || mode == VornScaleInterlaceBoth) c->step *= 2;
  bool two_rows = mode == VornScaleDoubleHeight || mode == VornScaleDoubleBoth;
  c->row_advance = two_rows ? 2 * c->step : c->step;
  c->row = c->first_row = first;
  c->end_row = first + count;
  return true;
}

}  // namespace

namespace {

bool Prepare(VornBlitContext* c, uint8_t* destination, ptrdiff_t pitch, const PlanarPlace* place,
             const VornPlaneSlot* planes, uint32_t source_x, uint32_t source_y, uint32_t width, uint32_t rows,
             uint32_t copy_flags, uint8_t* neutral_chroma) {
  const VornBlitState& s = VornBlitStateRef();
  *c = VornBlitContext{};
  if (!s.active || !width || !rows || !destination || !planes) return false;
  uint32_t mode = VornScaleModeOf(copy_flags);
  if (!SetUpSources(c, planes, copy_flags, s.reads_alpha) || !SetUpRows(c, pitch, source_y, rows, mode)) return false;
  c->x0 = source_x;
  c->width = width;
  c->destination_base = destination;
  c->neutral = neutral_chroma;

  c->chunk_limit = s.finisher_needed ? kVornScratchBytes >> s.size_class : 0xFFFFFFFFu;
  if (c->gray) {
    c->chunk_limit = std::min(s.finisher_needed ? c->chunk_limit : kVornNeutralBytes, width);
    std::memset(neutral_chroma, 128, kVornNeutralBytes);
  }

  if (VornSurfaceTypeOfFlags(copy_flags) == FmtYv12 && !SetUpPlanarGeometry(c, *place, pitch, mode)) return false;

  if (c->first_row & 1) VornExchangeDitherPhases();
  return true;
}

// The first destination byte of a copy placed in its surface, with the YV12 place.
uint8_t* PlaceInSurface(uint8_t* surface, ptrdiff_t pitch, uint32_t surface_rows, uint32_t x, uint32_t y,
                        uint32_t copy_flags, PlanarPlace* place) {
  *place = {surface, surface_rows, y, x};
  return surface + ptrdiff_t(y) * pitch +
         ptrdiff_t(uint64_t(x) * kSurfaceBytesPerPixel[VornSurfaceTypeOfFlags(copy_flags)]);
}

void CopyAllRows(VornBlitContext& c, uint32_t source_x) {
  alignas(32) uint8_t scratch[kVornScratchBytes];
  const VornBlitState& s = VornBlitStateRef();
  for (uint32_t index = 0; c.row < c.end_row; ++c.row, ++index) {
    BeginRow(&c, index);
    ConvertRun(&c, s, source_x, c.width, scratch);
    VornExchangeDitherPhases();
  }
  FinishCopy();
}

// The block kernel that does what the active converter does on whole, aligned 16-pixel blocks
// written straight to the surface; null when the copy must take the general walk.
VornBlockKernel BlockKernelFor(const VornBlitContext& c, const VornBlitState& s, uint32_t source_x, bool* alpha) {
  if (s.finisher_needed || c.gray || c.planar_v_base || (source_x & 15)) return nullptr;
  const VornRowKernels& k = VornActiveRowKernels();
  *alpha = s.active == VornSimdRowRgb32Alpha || s.active == VornSimdRowRgb16Alpha;
  if ((s.active == VornSimdRowRgb32 || s.active == VornSimdRowRgb32Alpha) && s.dest_bytes_per_source_pixel == 4)
    return k.rgb32_blocks;
  if ((s.active == VornSimdRowRgb16 || s.active == VornSimdRowRgb16Alpha) && s.dest_bytes_per_source_pixel == 2)
    return k.rgb16_blocks;
  if (s.dest_bytes_per_source_pixel == 2 && s.active == VornSimdRowYuy2) return k.yuy2_blocks;
  if (s.dest_bytes_per_source_pixel == 2 && s.active == VornSimdRowUyvy) return k.uyvy_blocks;
  return nullptr;
}

// Whether a YV12 copy's rows are plain byte copies of whole, aligned 16-pixel blocks (no
// doubling, no gray chroma), which the changed-block copy then copies block by block.
bool PlanarBlocksFor(const VornBlitContext& c, const VornBlitState& s, uint32_t source_x) {
  return c.planar_v_base && !c.gray && !(source_x & 15) && s.active == VornPlanarRowCopy;
}

// The marked blocks of the current YV12 row (by first chroma column): 16 luma bytes each, and 8
// bytes of each chroma plane on the rows that write chroma. A whole block's chroma always fits
// the chroma row: the copy's width was cut to the luma row, which holds twice the chroma row's
// columns.
void CopyPlanarBlocks(const VornBlitContext& c, const uint32_t* columns, uint32_t count) {
  for (uint32_t n = 0; n < count; ++n) {
    const size_t at = columns[n];
    std::memcpy(c.dest_row + 2 * at, c.luma_row + 2 * at, 16);
    if (c.planar_write) {
      std::memcpy(c.planar_v_row + at, c.cr_row + at, 8);
      std::memcpy(c.planar_u_row + at, c.cb_row + at, 8);
    }
  }
}

constexpr uint32_t kMaxBlocks = 4096;  // rows up to 65536 pixels take the block kernels

// The first chroma columns (8 i) of the blocks i < `blocks` whose mask byte is nonzero, in
// order; returns how many. Eight mask bytes are tested at a time, and only the marked ones are
// visited, without a branch per block.
uint32_t MarkedColumns(const uint8_t* m, uint32_t blocks, uint32_t* columns) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  uint32_t count = 0, i = 0;
  for (; i + 8 <= blocks; i += 8) {
    uint64_t bytes;
    std::memcpy(&bytes, m + i, 8);
    // The top bit of each nonzero byte.
    for (uint64_t nonzero = (((bytes & kLow7) + kLow7) | bytes) & ~kLow7; nonzero; nonzero &= nonzero - 1)
      columns[count++] = 8 * (i + uint32_t(__builtin_ctzll(nonzero)) / 8);
  }
  for (; i < blocks; ++i) {
    columns[count] = 8 * i;
    count += m[i] != 0;
  }
  return count;
}

// The band of rows from the current one that share its mask row: every row of the copy up to
// the next mask row or the copy's end.
uint32_t BandRows(const VornBlitContext& c, uint32_t row_scale) {
  const uint32_t rows_per_mask_row = 16 / row_scale;
  const uint32_t band_end = (c.row / rows_per_mask_row + 1) * rows_per_mask_row;
  return std::min(band_end, c.end_row) - c.row;
}

void CopyChangedBlocks(VornBlitContext& c, const uint8_t* mask, uint32_t mask_pitch, uint32_t source_x,
                       uint32_t copy_flags) {
  alignas(32) uint8_t scratch[kVornScratchBytes];
  const VornBlitState& s = VornBlitStateRef();
  // A mask row covers 16 source rows; in mode 6 the row index is halved, the rows are not.
  const uint32_t row_scale = VornScaleModeOf(copy_flags) == VornScaleInterlaceOnly ? 2 : 1;
  bool alpha = false;
  VornBlockKernel blocks = BlockKernelFor(c, s, source_x, &alpha);
  const bool planar = !blocks && PlanarBlocksFor(c, s, source_x);
  const uint32_t whole = c.width / 16, tail = c.width & 15;
  if ((blocks || planar) && whole <= kMaxBlocks) {
    // The marked whole blocks of a mask row, found once for the band of rows it covers; a last
    // part block takes the general walk row by row.
    uint32_t columns[kMaxBlocks];
    while (c.row < c.end_row) {
      const uint32_t rows = BandRows(c, row_scale);
      const uint8_t* m = mask + size_t(c.row * row_scale / 16) * mask_pitch + source_x / 16;
      const uint32_t count = MarkedColumns(m, whole, columns);
      const bool tail_marked = tail && m[whole];
      if (!planar && count) {
        BeginRow(&c, c.row - c.first_row);
        const VornBlockBand band{c.dest_row,   c.row_advance, c.luma_row, alpha ? c.alpha_row : nullptr,
                                 c.luma_pitch, c.cb_row,      c.cr_row,   c.cb_pitch,
                                 c.cr_pitch,   c.row,         rows,       columns,
                                 count};
        blocks(band, s);
      }
      // The rows one by one for what the band kernel leaves, keeping the dither phase of each.
      for (uint32_t k = 0; k < rows; ++k, ++c.row) {
        if (planar || tail_marked) {
          BeginRow(&c, c.row - c.first_row);
          if (planar) CopyPlanarBlocks(c, columns, count);
          if (tail_marked) ConvertRun(&c, s, source_x + 16 * whole, tail, scratch);
        }
        VornExchangeDitherPhases();
      }
    }
    FinishCopy();
    return;
  }
  const uint32_t lead = std::min((0u - source_x) & 15u, c.width);
  for (uint32_t index = 0; c.row < c.end_row; ++c.row, ++index) {
    BeginRow(&c, index);
    const uint8_t* m = mask + size_t(c.row * row_scale / 16) * mask_pitch + source_x / 16;
    uint32_t x = source_x, remaining = c.width, run_x = 0, run_n = 0;
    // The row's pieces: the leading part up to a block edge, whole blocks, then what is left.
    for (uint32_t piece = 0; remaining; ++piece) {
      uint32_t n = (piece == 0 && lead) ? lead : std::min(remaining, 16u);
      if (m[piece]) {
        if (!run_n) run_x = x;
        run_n += n;
      } else if (run_n) {
        ConvertRun(&c, s, run_x, run_n, scratch);
        run_n = 0;
      }
      x += n;
      remaining -= n;
    }
    if (run_n) ConvertRun(&c, s, run_x, run_n, scratch);
    VornExchangeDitherPhases();
  }
  FinishCopy();
}

}  // namespace

bool VornBlitPrepare(VornBlitContext* c, uint8_t* destination, ptrdiff_t pitch, uint32_t surface_height,
                     const VornPlaneSlot* planes, uint32_t source_x, uint32_t source_y, uint32_t width, uint32_t rows,
                     uint32_t copy_flags, uint8_t* neutral_chroma) {
  const PlanarPlace place =
      OwnPlace(destination, pitch, surface_height, source_x, source_y, VornScaleModeOf(copy_flags));
  return Prepare(c, destination, pitch, &place, planes, source_x, source_y, width, rows, copy_flags, neutral_chroma);
}

void VornBlitAllRows(uint8_t* destination, ptrdiff_t pitch, uint32_t surface_height, const VornPlaneSlot* planes,
                     uint32_t source_x, uint32_t source_y, uint32_t width, uint32_t rows, uint32_t copy_flags) {
  alignas(32) uint8_t neutral[kVornNeutralBytes];
  VornBlitContext c;
  if (VornBlitPrepare(&c, destination, pitch, surface_height, planes, source_x, source_y, width, rows, copy_flags,
                      neutral))
    CopyAllRows(c, source_x);
}

void VornBlitChangedBlocks(uint8_t* destination, ptrdiff_t pitch, uint32_t surface_height, const uint8_t* mask,
                           uint32_t mask_pitch, const VornPlaneSlot* planes, uint32_t source_x, uint32_t source_y,
                           uint32_t width, uint32_t rows, uint32_t copy_flags) {
  alignas(32) uint8_t neutral[kVornNeutralBytes];
  VornBlitContext c;
  if (mask && VornBlitPrepare(&c, destination, pitch, surface_height, planes, source_x, source_y, width, rows,
                              copy_flags, neutral))
    CopyChangedBlocks(c, mask, mask_pitch, source_x, copy_flags);
}

void VornBlitAllRowsAt(uint8_t* surface, ptrdiff_t pitch, uint32_t surface_rows, uint32_t x, uint32_t y,
                       const VornPlaneSlot* planes, uint32_t source_x, uint32_t source_y, uint32_t width, uint32_t rows,
                       uint32_t copy_flags) {
  alignas(32) uint8_t neutral[kVornNeutralBytes];
  VornBlitContext c;
  PlanarPlace place;
  uint8_t* destination = PlaceInSurface(surface, pitch, surface_rows, x, y, copy_flags, &place);
  if (surface && Prepare(&c, destination, pitch, &place, planes, source_x, source_y, width, rows, copy_flags, neutral))
    CopyAllRows(c, source_x);
}

void VornBlitChangedBlocksAt(uint8_t* surface, ptrdiff_t pitch, uint32_t surface_rows, uint32_t x, uint32_t y,
                             const uint8_t* mask, uint32_t mask_pitch, const VornPlaneSlot* planes, uint32_t source_x,
                             uint32_t source_y, uint32_t width, uint32_t rows, uint32_t copy_flags) {
  alignas(32) uint8_t neutral[kVornNeutralBytes];
  VornBlitContext c;
  PlanarPlace place;
  uint8_t* destination = PlaceInSurface(surface, pitch, surface_rows, x, y, copy_flags, &place);
  if (surface && mask &&
      Prepare(&c, destination, pitch, &place, planes, source_x, source_y, width, rows, copy_flags, neutral))
    CopyChangedBlocks(c, mask, mask_pitch, source_x, copy_flags);
}
