/*
 * Chooses the row routines every frame copy uses and stores them in the shared blit state.
 * VornChooseConverter settles the feature word and row kernels, then asks each selector in list
 * order until one accepts the surface type. An accepting selector writes the layout and offset
 * words and hands its routine set to VornInstallRoutines. VornSelectScaleRoutines then adapts that
 * set to the scaling mode, swapping in the doubler or a wrapper that emits each row twice, one
 * step apart.
 */
#include "vorn/present/converter_select.h"

#include "util/cpu_features.h"
#include "vorn/present/frame_blit.h"
#include "vorn/present/row_converters.h"
#include "vorn/present32/plain_converters.h"
#include "vorn/present32/planar_yuv.h"

namespace {
// A nonzero word replaces detection in every later choice until it is set back to 0.
uint32_t g_fixed_features = 0;

// Reads the word VornChooseConverter stores before walking the selectors, so a selector called
// before the first choice sees 0 and declines.
bool HasSimd() { return VornBlitStateRef().features & kCpuMmx; }
const VornChannelLayout& SimdLayout(uint32_t type) { return kVornSimdLayouts[type]; }

// The fast family's routines for each kind of surface.
constexpr VornRowRoutines kSimdRgb32Alpha{.converter = VornSimdRowRgb32Alpha,
                                          .finisher = VornSimdRowCopy32,
                                          .doubler = VornSimdRowDouble32,
                                          .bytes_per_pixel = 4,
                                          .size_class = 2,
                                          .finisher_needed = 0,
                                          .reads_alpha = 1};
// 24-bit output converts 32-bit pixels into the scratch row and packs them to three bytes from
// there, hence finisher_needed.
constexpr VornRowRoutines kSimdRgb24{.converter = VornSimdRowRgb32,
                                     .finisher = VornSimdRowPack24,
                                     .doubler = VornSimdRowPack24Double,
                                     .bytes_per_pixel = 3,
                                     .size_class = 2,
                                     .finisher_needed = 1,
                                     .reads_alpha = 0};
constexpr VornRowRoutines kSimdRgb32{.converter = VornSimdRowRgb32,
                                     .finisher = VornSimdRowCopy32,
                                     .doubler = VornSimdRowDouble32,
                                     .bytes_per_pixel = 4,
                                     .size_class = 2,
                                     .finisher_needed = 0,
                                     .reads_alpha = 0};
constexpr VornRowRoutines kSimdRgb16Alpha{.converter = VornSimdRowRgb16Alpha,
                                          .finisher = VornSimdRowCopy16,
                                          .doubler = VornSimdRowDouble16,
                                          .bytes_per_pixel = 2,
                                          .size_class = 1,
                                          .finisher_needed = 0,
                                          .reads_alpha = 1};
constexpr VornRowRoutines kSimdRgb16{.converter = VornSimdRowRgb16,
                                     .finisher = VornSimdRowCopy16,
                                     .doubler = VornSimdRowDouble16,
                                     .bytes_per_pixel = 2,
                                     .size_class = 1,
                                     .finisher_needed = 0,
                                     .reads_alpha = 0};
// Packed YUV rows are written in place at 2 bytes per pixel; only the converter and the doubler
// differ from the UYVY set.
constexpr VornRowRoutines kSimdYuy2{.converter = VornSimdRowYuy2,
                                    .finisher = VornSimdRowCopyPacked,
                                    .doubler = VornSimdRowYuy2Double,
                                    .bytes_per_pixel = 2,
                                    .size_class = 1,
                                    .finisher_needed = 0,
                                    .reads_alpha = 0};
constexpr VornRowRoutines kSimdUyvy{.converter = VornSimdRowUyvy,
                                    .finisher = VornSimdRowCopyPacked,
                                    .doubler = VornSimdRowUyvyDouble,
                                    .bytes_per_pixel = 2,
                                    .size_class = 1,
                                    .finisher_needed = 0,
                                    .reads_alpha = 0};
constexpr VornRowRoutines kSimdRgb8{.converter = VornSimdRowRgb8,
                                    .finisher = VornSimdRowCopy8,
                                    .doubler = VornSimdRowDouble8,
                                    .bytes_per_pixel = 1,
                                    .size_class = 0,
                                    .finisher_needed = 0,
                                    .reads_alpha = 0};
}  // namespace

// Order matters: each alpha selector precedes the general one that also accepts its types, and the
// fast family precedes the plain one. The walk stops at the null slot after 13 selectors.
const VornConverterSelector VornConverterSelectors[14] = {
    VornSelectSimdTrueColorAlpha,  VornSelectSimdTrueColor,
    VornSelectSimdHighColorAlpha,  VornSelectSimdHighColor,
    VornSelectSimdPackedYuv,       VornSelectSimdRgb8,
    VornSelectPlainTrueColorAlpha, VornSelectPlainTrueColor,
    VornSelectPlainHighColorAlpha, VornSelectPlainHighColor,
    VornSelectPlainPackedYuv,      VornSelectPlanarYuv,
    VornSelectPlainRgb8,           nullptr,
};

void VornUseFixedFeatureWord(uint32_t word) { g_fixed_features = word; }

void VornChooseConverter(uint32_t copy_flags, uint32_t alpha_present) {
  VornBlitState& s = VornBlitStateRef();
  // The feature word is set before the walk, since the fast selectors test it through HasSimd.
  uint32_t features = g_fixed_features ? g_fixed_features : CpuFeaturesSetUp();
  s.features = features;
  g_vorn_row_kernels = &VornRowKernelsFor(features);
  for (const VornConverterSelector* sel = VornConverterSelectors; *sel; ++sel)
    if ((*sel)(copy_flags, alpha_present)) return;
  // Only active is cleared: Prepare then returns false, while the other fields keep the previous
  // choice.
  s.active = nullptr;
}

// Must follow VornInstallRoutines: it reads the installed converter, doubler and size and
// overwrites finisher, so a second call without reinstalling would store a wrapper as
// saved_finisher.
void VornSelectScaleRoutines(uint32_t copy_flags) {
  VornBlitState& s = VornBlitStateRef();
  uint32_t mode = VornScaleModeOf(copy_flags);
  // Width doubling always goes through the scratch row and the doubler; 2-byte pixels, for
  // example, then take 4 destination bytes per source pixel.
  if (VornScaleDoublesWidth(mode)) {
    s.finisher = s.doubler;
    s.finisher_needed = 1;
    s.dest_bytes_per_source_pixel = 2 * s.bytes_per_pixel;
  } else {
    s.dest_bytes_per_source_pixel = s.bytes_per_pixel;
  }
  s.active = s.converter;
  // When both dimensions double, the doubler runs twice, on the destination row and one step
  // lower.
  if (mode == VornScaleDoubleBoth) {
    s.finisher = VornRowDoubleTwice;
  } else if (mode == VornScaleDoubleHeight) {
    // Double height with a finisher repeats the finish of the scratch row; without one, the
    // converter itself runs twice.
    if (s.finisher_needed) {
      s.saved_finisher = s.finisher;
      s.finisher = VornRowFinishTwice;
    } else {
      s.active = VornRowConvertTwice;
    }
  }
}

void VornInstallRoutines(const VornRowRoutines& routines, uint32_t copy_flags) {
  VornBlitState& s = VornBlitStateRef();
  s.converter = routines.converter;
  s.finisher = routines.finisher;
  s.doubler = routines.doubler;
  s.saved_finisher = nullptr;
  s.bytes_per_pixel = routines.bytes_per_pixel;
  s.size_class = routines.size_class;
  s.finisher_needed = routines.finisher_needed;
  s.reads_alpha = routines.reads_alpha;
  VornSelectScaleRoutines(copy_flags);
}

uint8_t* VornRowDoubleTwice(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end) {
  VornRowFinisher doubler = VornBlitStateRef().doubler;
  // The first call's end is returned so the caller's next chunk continues on the upper row; the
  // lower copy reuses the same scratch span.
  uint8_t* next = doubler(ctx, destination, start, end);
  doubler(ctx, destination + ctx->step, start, end);
  return next;
}

uint8_t* VornRowFinishTwice(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end) {
  VornRowFinisher finisher = VornBlitStateRef().saved_finisher;
  // As VornRowDoubleTwice, but with the finisher saved before the wrapper took its place.
  uint8_t* next = finisher(ctx, destination, start, end);
  finisher(ctx, destination + ctx->step, start, end);
  return next;
}

uint32_t VornRowConvertTwice(VornBlitContext* ctx, uint32_t count, uint32_t x) {
  VornRowRoutine converter = VornBlitStateRef().converter;
  // The snapshot is taken before the first pass, which advances the destination and source
  // pointers in ctx.
  VornBlitContext start = *ctx;
  converter(ctx, count, x);
  // The pointers left by the first pass are kept so the next chunk continues from them.
  uint8_t* destination = ctx->destination;
  uint8_t* planar_v = ctx->planar_v;
  uint8_t* planar_u = ctx->planar_u;
  const uint8_t* luma = ctx->luma;
  const uint8_t* cr = ctx->cr;
  const uint8_t* cb = ctx->cb;
  const uint8_t* alpha = ctx->alpha;
  // The second row, one step lower, is a YV12 surface's odd luma row: its chroma row is written.
  ctx->destination = start.destination + ctx->step;
  ctx->luma = start.luma;
  ctx->cr = start.cr;
  ctx->cb = start.cb;
  ctx->alpha = start.alpha;
  // The second pass writes no chroma planes; only the first pass writes them.
  ctx->planar_write = 0;
  // Both passes get the same count and x; the second pass's leftover is returned.
  uint32_t left = converter(ctx, count, x);
  // Restoring the first pass's pointers and planar_write leaves ctx as it would be after one
  // ordinary conversion.
  ctx->destination = destination;
  ctx->planar_v = planar_v;
  ctx->planar_u = planar_u;
  ctx->planar_write = start.planar_write;
  ctx->luma = luma, ctx->cr = cr, ctx->cb = cb, ctx->alpha = alpha;
  return left;
}

uint32_t VornSelectSimdTrueColorAlpha(uint32_t copy_flags, uint32_t alpha_present) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  // Accepts only when alpha is present and the type is RGBA32; otherwise VornSelectSimdTrueColor,
  // next in the list, may take the type without alpha.
  if (!HasSimd() || !alpha_present || (type != FmtRgba32 && type != FmtRgba32Swapped)) return 0;
  VornSetLayout(SimdLayout(type));
  // True-colour rows get plain base offsets in every lane, so the phase exchanges between rows
  // change nothing.
  VornWriteUnbiasedOffsets();
  VornInstallRoutines(kSimdRgb32Alpha, copy_flags);
  return 1;
}

uint32_t VornSelectSimdTrueColor(uint32_t copy_flags, uint32_t) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  // Accepts every type from FmtRgb24 to FmtRgba32Swapped, including the RGBA32 ones the alpha
  // selector declined.
  if (!HasSimd() || type < FmtRgb24 || type > FmtRgba32Swapped) return 0;
  VornSetLayout(SimdLayout(type));
  VornWriteUnbiasedOffsets();
  VornInstallTrueColor(copy_flags, kSimdRgb24, kSimdRgb32);
  return 1;
}

void VornInstallTrueColor(uint32_t copy_flags, const VornRowRoutines& rgb24, const VornRowRoutines& rgb32) {
  // Types up to FmtRgb24Swapped take the packed 24-bit set; the rest of the range takes the 32-bit
  // set.
  VornInstallRoutines(VornSurfaceTypeOfFlags(copy_flags) <= FmtRgb24Swapped ? rgb24 : rgb32, copy_flags);
}

uint32_t VornSelectSimdHighColorAlpha(uint32_t copy_flags, uint32_t alpha_present) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  if (!HasSimd() || !alpha_present || (type != FmtRgba4444 && type != FmtRgba5551)) return 0;
  // Dithered offsets are written only when this layout differs from the stored one; otherwise the
  // words stay as the last choice and copies left them.
  VornSetLayoutCoefficients(SimdLayout(type));
  VornInstallRoutines(kSimdRgb16Alpha, copy_flags);
  return 1;
}

uint32_t VornSelectSimdHighColor(uint32_t copy_flags, uint32_t) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  if (!HasSimd() || type < FmtRgba4444 || type > FmtRgb664) return 0;
  VornSetLayoutCoefficients(SimdLayout(type));
  VornInstallRoutines(kSimdRgb16, copy_flags);
  return 1;
}

uint32_t VornSelectSimdPackedYuv(uint32_t copy_flags, uint32_t) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  if (!HasSimd() || (type != FmtYuy2 && type != FmtUyvy)) return 0;
  // Packed YUV leaves the layout and offset words untouched.
  VornInstallRoutines(type == FmtYuy2 ? kSimdYuy2 : kSimdUyvy, copy_flags);
  return 1;
}

uint32_t VornSelectSimdRgb8(uint32_t copy_flags, uint32_t) {
  if (!HasSimd() || VornSurfaceTypeOfFlags(copy_flags) != FmtRgb8) return 0;
  VornSetLayoutCoefficients(SimdLayout(FmtRgb8));
  VornInstallRoutines(kSimdRgb8, copy_flags);
  return 1;
}
