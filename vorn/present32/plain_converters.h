// Converters for processors without SIMD: integer arithmetic and look-up tables only, in whole
// 8-bit steps.
#pragma once

#include <cstdint>

#include "vorn/present/blit_state.h"
#include "vorn/present/row_converters.h"

struct VornPlainTables {
  uint8_t luma[256];   // L: black below 16, white from 235
  int8_t chroma[256];  // K: (c - 128) x 0.405, floored
  bool base_built;
  // Rebuilt when the layout's key changes.
  struct Key {
    uint32_t red_shift, green_shift, blue_shift, max_drop;
    bool byte_tables;
    bool operator==(const Key&) const = default;
  } key;
  bool layout_built;
  uint8_t red[256], green[256], blue[256];  // the 8-bit layout: each channel's bits in place
  uint32_t shared[256];                     // other layouts: s >> max drop
  uint32_t dither_step;                     // 1 << max drop
  uint32_t layout_builds;                   // how often the layout tables were built
};

VornPlainTables& VornPlainTablesRef();
// Builds the luma and chroma tables once and the layout tables for the stored channel layout
// when its key differs from the last build.
void VornBuildPlainTables();
void VornResetPlainTablesForTest();

// Clamped look-ups: sums outside 0-255 count as 0 or 255.
inline uint32_t VornPlainClamp(int32_t s) { return s < 0 ? 0u : s > 255 ? 255u : uint32_t(s); }

uint32_t VornSelectPlainTrueColorAlpha(uint32_t copy_flags, uint32_t alpha_present);
uint32_t VornSelectPlainTrueColor(uint32_t copy_flags, uint32_t alpha_present);
uint32_t VornSelectPlainHighColorAlpha(uint32_t copy_flags, uint32_t alpha_present);
uint32_t VornSelectPlainHighColor(uint32_t copy_flags, uint32_t alpha_present);
uint32_t VornSelectPlainPackedYuv(uint32_t copy_flags, uint32_t alpha_present);
uint32_t VornSelectPlainRgb8(uint32_t copy_flags, uint32_t alpha_present);

uint32_t VornPlainRowRgb16(VornBlitContext* ctx, uint32_t count, uint32_t x);
uint32_t VornPlainRowRgb16Alpha(VornBlitContext* ctx, uint32_t count, uint32_t x);
uint32_t VornPlainRowRgb8(VornBlitContext* ctx, uint32_t count, uint32_t x);
uint32_t VornPlainRowRgb32(VornBlitContext* ctx, uint32_t count, uint32_t x);
uint32_t VornPlainRowRgb32Alpha(VornBlitContext* ctx, uint32_t count, uint32_t x);
uint32_t VornPlainRowYuy2(VornBlitContext* ctx, uint32_t count, uint32_t x);
uint32_t VornPlainRowUyvy(VornBlitContext* ctx, uint32_t count, uint32_t x);

inline constexpr VornRowFinisher VornPlainRowCopy8 = VornRowCopy;
inline constexpr VornRowFinisher VornPlainRowCopy16 = VornRowCopy;
inline constexpr VornRowFinisher VornPlainRowCopy32 = VornRowCopy;
inline constexpr VornRowFinisher VornPlainRowCopyPacked = VornRowCopy;
uint8_t* VornPlainRowDouble8(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornPlainRowDouble16(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornPlainRowDouble32(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornPlainRowPack24(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornPlainRowPack24Double(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornPlainRowYuy2Double(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornPlainRowUyvyDouble(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
