// Copying a rectangle of decoded planes into a caller's surface: every row, or only the 16x16
// blocks the change mask marks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/decode/movie.h"
#include "vorn/present/blit_state.h"

// Per-copy state handed to every row routine. The row routines read and advance fields
// destination to alpha (and the planar ones for YV12); the loops set them at each run's start.
struct VornBlitContext {
  uint8_t* destination;   // next byte written (the scratch row while a finisher is in use)
  const uint8_t* luma;    // next luma byte (alpha plane's with VornCopyWithAlpha)
  const uint8_t* cr;      // next Cr byte (the neutral row in gray copies)
  const uint8_t* cb;      // next Cb byte
  const uint8_t* alpha;   // next alpha byte (luma plane's with VornCopyWithAlpha)
  uint8_t* planar_v;      // YV12: next byte of the V plane
  uint8_t* planar_u;      // YV12: next byte of the U plane
  uint8_t* planar_v_row;  // YV12: the V plane at this row's first pixel
  uint8_t* planar_u_row;
  ptrdiff_t step;           // bytes from one destination row to the next written (twice the pitch in modes 2, 5, 6)
  uint32_t row;             // current source row (halved in mode 6)
  uint32_t end_row;         // first row not converted
  uint32_t chunk_limit;     // most pixels per row-routine call
  uint32_t planar_write;    // YV12: this row writes its chroma row
  uint32_t planar_doubled;  // YV12: every byte written twice
  ptrdiff_t pitch;          // the destination pitch passed in
  ptrdiff_t row_advance;    // from one converted row's first destination byte to the next one's

  // Start of the current row at the rectangle's left edge.
  uint8_t* dest_row;
  const uint8_t* luma_row;
  const uint8_t* alpha_row;
  const uint8_t* cr_row;
  const uint8_t* cb_row;

  // Plane geometry (pitches doubled in mode 6) and the rectangle.
  const uint8_t* luma_plane;
  const uint8_t* alpha_plane;
  const uint8_t* cr_plane;
  const uint8_t* cb_plane;
  ptrdiff_t luma_pitch, cr_pitch, cb_pitch;
  uint32_t x0, width, first_row;
  uint32_t gray;
  const uint8_t* neutral;  // 128s fed as chroma in gray copies

  // YV12 destination geometry: the destination luma row of the first converted row, its step
  // per converted row, the chroma planes and their pitch, the chroma rows the surface holds.
  uint32_t planar_first_row, planar_row_step, planar_rows;
  uint8_t* planar_v_base;
  uint8_t* planar_u_base;
  ptrdiff_t planar_pitch;
  uint32_t planar_column;  // chroma column of the rectangle's left edge
  uint32_t planar_every_row;

  uint8_t* destination_base;  // the destination passed in
};

constexpr uint32_t kVornScratchBytes = 512;
constexpr uint32_t kVornNeutralBytes = 256;

// Fills `ctx` for a copy; returns false when the copy must write nothing.
bool VornBlitPrepare(VornBlitContext* ctx, uint8_t* destination, ptrdiff_t pitch, uint32_t surface_height,
                     const VornPlaneSlot* planes, uint32_t source_x, uint32_t source_y, uint32_t width, uint32_t rows,
                     uint32_t copy_flags, uint8_t* neutral_chroma);

// The destination addresses the destination position of source pixel (source x, source y);
// the caller offsets it, and flips it for bottom-up surfaces (negative pitch). `planes` is one
// plane set (luma, Cr, Cb, alpha). Surface height is used only for YV12, which also needs the
// rectangle to lie at its own place in a surface of the shown size (the chroma planes are found
// from that) and a positive pitch.
void VornBlitAllRows(uint8_t* destination, ptrdiff_t pitch, uint32_t surface_height, const VornPlaneSlot* planes,
                     uint32_t source_x, uint32_t source_y, uint32_t width, uint32_t rows, uint32_t copy_flags);

// As VornBlitAllRows, converting only the 16x16 source blocks whose change-mask byte is nonzero.
void VornBlitChangedBlocks(uint8_t* destination, ptrdiff_t pitch, uint32_t surface_height, const uint8_t* mask,
                           uint32_t mask_pitch, const VornPlaneSlot* planes, uint32_t source_x, uint32_t source_y,
                           uint32_t width, uint32_t rows, uint32_t copy_flags);

// As the two above for a copy given its whole surface: the surface's first row (`surface`,
// `pitch`, `surface_rows` rows) and the position (x, y) in it where source pixel (source x,
// source y) lands. A YV12 copy may so lie anywhere in its surface: its chroma planes are found
// from the surface itself, and the rows and columns it writes stay inside the surface.
void VornBlitAllRowsAt(uint8_t* surface, ptrdiff_t pitch, uint32_t surface_rows, uint32_t x, uint32_t y,
                       const VornPlaneSlot* planes, uint32_t source_x, uint32_t source_y, uint32_t width, uint32_t rows,
                       uint32_t copy_flags);
void VornBlitChangedBlocksAt(uint8_t* surface, ptrdiff_t pitch, uint32_t surface_rows, uint32_t x, uint32_t y,
                             const uint8_t* mask, uint32_t mask_pitch, const VornPlaneSlot* planes, uint32_t source_x,
                             uint32_t source_y, uint32_t width, uint32_t rows, uint32_t copy_flags);
