#include "vorn/present/converter_select.h"

#include "util/cpu_features.h"
#include "vorn/present/frame_blit.h"
#include "vorn/present/row_converters.h"
#include "vorn/present32/plain_converters.h"
#include "vorn/present32/planar_yuv.h"

namespace {
uint32_t g_fixed_features = 0;

bool HasSimd() { return VornBlitStateRef().features & kCpuMmx; }
const VornChannelLayout& SimdLayout(uint32_t type) { return kVornSimdLayouts[type]; }
}  // namespace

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
  uint32_t features = g_fixed_features;
  if (!features) {
    features = CpuFeatures();
    if (!features) features = VornControlPlatformFeatures(0, 0);
  }
  s.features = features;
  for (const VornConverterSelector* sel = VornConverterSelectors; *sel; ++sel)
    if ((*sel)(copy_flags, alpha_present)) return;
  s.active = nullptr;
}

void VornSelectScaleRoutines(uint32_t copy_flags) {
  VornBlitState& s = VornBlitStateRef();
  uint32_t mode = VornScaleModeOf(copy_flags);
  if (VornScaleDoublesWidth(mode)) {
    s.finisher = s.doubler;
    s.finisher_needed = 1;
    s.dest_bytes_per_source_pixel = 2 * s.bytes_per_pixel;
  } else {
    s.dest_bytes_per_source_pixel = s.bytes_per_pixel;
  }
  s.active = s.converter;
  if (mode == VornScaleDoubleBoth) {
    s.finisher = VornRowDoubleTwice;
  } else if (mode == VornScaleDoubleHeight) {
    if (s.finisher_needed) {
      s.saved_finisher = s.finisher;
      s.finisher = VornRowFinishTwice;
    } else {
      s.active = VornRowConvertTwice;
    }
  }
}

void VornInstallRoutines(VornRowRoutine converter, VornRowFinisher finisher, VornRowFinisher doubler,
                         uint32_t bytes_per_pixel, uint32_t size_class, uint32_t finisher_needed, uint32_t reads_alpha,
                         uint32_t copy_flags) {
  VornBlitState& s = VornBlitStateRef();
  s.converter = converter;
  s.finisher = finisher;
  s.doubler = doubler;
  s.saved_finisher = nullptr;
  s.bytes_per_pixel = bytes_per_pixel;
  s.size_class = size_class;
  s.finisher_needed = finisher_needed;
  s.reads_alpha = reads_alpha;
  VornSelectScaleRoutines(copy_flags);
}

uint8_t* VornRowDoubleTwice(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end) {
  VornRowFinisher doubler = VornBlitStateRef().doubler;
  uint8_t* next = doubler(ctx, destination, start, end);
  doubler(ctx, destination + ctx->step, start, end);
  return next;
}

uint8_t* VornRowFinishTwice(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end) {
  VornRowFinisher finisher = VornBlitStateRef().saved_finisher;
  uint8_t* next = finisher(ctx, destination, start, end);
  finisher(ctx, destination + ctx->step, start, end);
  return next;
}

uint32_t VornRowConvertTwice(VornBlitContext* ctx, uint32_t count, uint32_t x) {
  VornRowRoutine converter = VornBlitStateRef().converter;
  VornBlitContext start = *ctx;
  converter(ctx, count, x);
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
  ctx->planar_write = 0;
  uint32_t left = converter(ctx, count, x);
  ctx->destination = destination;
  ctx->planar_v = planar_v;
  ctx->planar_u = planar_u;
  ctx->planar_write = start.planar_write;
  ctx->luma = luma, ctx->cr = cr, ctx->cb = cb, ctx->alpha = alpha;
  return left;
}

uint32_t VornSelectSimdTrueColorAlpha(uint32_t copy_flags, uint32_t alpha_present) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  if (!HasSimd() || !alpha_present || (type != FmtRgba32 && type != FmtRgba32Swapped)) return 0;
  VornSetLayout(SimdLayout(type));
  VornWriteUnbiasedOffsets();
  VornInstallRoutines(VornSimdRowRgb32Alpha, VornSimdRowCopy32, VornSimdRowDouble32, 4, 2, 0, 1, copy_flags);
  return 1;
}

uint32_t VornSelectSimdTrueColor(uint32_t copy_flags, uint32_t) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  if (!HasSimd() || type < FmtRgb24 || type > FmtRgba32Swapped) return 0;
  VornSetLayout(SimdLayout(type));
  VornWriteUnbiasedOffsets();
  VornInstallTrueColor(copy_flags, VornSimdRowRgb32, VornSimdRowPack24, VornSimdRowPack24Double, VornSimdRowCopy32,
                       VornSimdRowDouble32);
  return 1;
}

void VornInstallTrueColor(uint32_t copy_flags, VornRowRoutine converter, VornRowFinisher pack24,
                          VornRowFinisher pack24_double, VornRowFinisher copy32, VornRowFinisher double32) {
  if (VornSurfaceTypeOfFlags(copy_flags) <= FmtRgb24Swapped)
    VornInstallRoutines(converter, pack24, pack24_double, 3, 2, 1, 0, copy_flags);
  else
    VornInstallRoutines(converter, copy32, double32, 4, 2, 0, 0, copy_flags);
}

uint32_t VornSelectSimdHighColorAlpha(uint32_t copy_flags, uint32_t alpha_present) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  if (!HasSimd() || !alpha_present || (type != FmtRgba4444 && type != FmtRgba5551)) return 0;
  VornSetLayoutCoefficients(SimdLayout(type));
  VornInstallRoutines(VornSimdRowRgb16Alpha, VornSimdRowCopy16, VornSimdRowDouble16, 2, 1, 0, 1, copy_flags);
  return 1;
}

uint32_t VornSelectSimdHighColor(uint32_t copy_flags, uint32_t) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  if (!HasSimd() || type < FmtRgba4444 || type > FmtRgb664) return 0;
  VornSetLayoutCoefficients(SimdLayout(type));
  VornInstallRoutines(VornSimdRowRgb16, VornSimdRowCopy16, VornSimdRowDouble16, 2, 1, 0, 0, copy_flags);
  return 1;
}

uint32_t VornSelectSimdPackedYuv(uint32_t copy_flags, uint32_t) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  if (!HasSimd() || (type != FmtYuy2 && type != FmtUyvy)) return 0;
  if (type == FmtYuy2)
    VornInstallRoutines(VornSimdRowYuy2, VornSimdRowCopyPacked, VornSimdRowYuy2Double, 2, 1, 0, 0, copy_flags);
  else
    VornInstallRoutines(VornSimdRowUyvy, VornSimdRowCopyPacked, VornSimdRowUyvyDouble, 2, 1, 0, 0, copy_flags);
  return 1;
}

uint32_t VornSelectSimdRgb8(uint32_t copy_flags, uint32_t) {
  if (!HasSimd() || VornSurfaceTypeOfFlags(copy_flags) != FmtRgb8) return 0;
  VornSetLayoutCoefficients(SimdLayout(FmtRgb8));
  VornInstallRoutines(VornSimdRowRgb8, VornSimdRowCopy8, VornSimdRowDouble8, 1, 0, 0, 0, copy_flags);
  return 1;
}
