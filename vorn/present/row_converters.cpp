/*
 * Converts one run of decoded luma, chroma and optional alpha into 32-bit, 16-bit, 8-bit, YUY2 or
 * UYVY destination pixels for the blit loops. Each exported row routine splits its count in three
 * parts. The first VornSimdLead(count, x) pixels go through the per-pixel reference arithmetic via
 * the shared pair walk. Then whole groups of 8 pixels go to the active kernel table. Any remainder
 * under 8 is left unconverted, and its size is returned to the caller. The kernel tables are the
 * reference, SSE2 and AVX2 entries of kKernels, and one is picked from CPU feature bits through
 * VornChooseRoutine.
 */
#include "vorn/present/row_converters.h"

#include <cstring>

#include "util/cpu_features.h"
#include "util/routine_list.h"

#include "vorn/present/frame_blit.h"
#include "vorn/present/packed_pixels.h"
#include "vorn/present/pixel_pairs.h"
#include "vorn/present/row_simd.h"
#include "vorn/present/yuv_to_rgb.h"

namespace {

// How each converter writes one pixel; all but the packed ones through the reference arithmetic.
struct Rgb32Pixel {
  static constexpr uint32_t kBytes = 4;
  static void put(const VornBlitState& s, uint8_t* d, uint8_t y, uint8_t cb, uint8_t cr, uint8_t a, uint32_t x) {
    // The absolute x is passed to VornConvertPixel along with the samples, and the alpha byte goes
    // only to the packing step.
    uint32_t p = VornPackTrueColor(VornConvertPixel(s, y, cb, cr, x), s.layout, a);
    std::memcpy(d, &p, 4);
  }
  static void groups(const VornRowKernels& k, uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                     const uint8_t* a, uint32_t n, const VornBlitState& s) {
    k.rgb32(d, y, cb, cr, a, n, s);
  }
};
struct Rgb16Pixel {
  static constexpr uint32_t kBytes = 2;
  static void put(const VornBlitState& s, uint8_t* d, uint8_t y, uint8_t cb, uint8_t cr, uint8_t a, uint32_t x) {
    uint16_t p = uint16_t(VornPackHighColor(VornConvertPixel(s, y, cb, cr, x), s.layout, a));
    std::memcpy(d, &p, 2);
  }
  static void groups(const VornRowKernels& k, uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                     const uint8_t* a, uint32_t n, const VornBlitState& s) {
    k.rgb16(d, y, cb, cr, a, n, s);
  }
};
struct Rgb8Pixel {
  static constexpr uint32_t kBytes = 1;
  static void put(const VornBlitState& s, uint8_t* d, uint8_t y, uint8_t cb, uint8_t cr, uint8_t a, uint32_t x) {
    *d = uint8_t(VornPackHighColor(VornConvertPixel(s, y, cb, cr, x), s.layout, a));
  }
  static void groups(const VornRowKernels& k, uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                     const uint8_t* a, uint32_t n, const VornBlitState& s) {
    k.rgb8(d, y, cb, cr, a, n, s);
  }
};
// The packed types place plane bytes: each pixel gets its luma and its own chroma byte.
template <bool kUyvy>
struct PackedPixel {
  static constexpr uint32_t kBytes = 2;
  // The state and alpha are ignored: packed output is plane bytes placed as they are, with no
  // colour conversion.
  static void put(const VornBlitState&, uint8_t* d, uint8_t y, uint8_t cb, uint8_t cr, uint8_t, uint32_t x) {
    VornPutPackedPixel<kUyvy>(d, y, cb, cr, x);
  }
  static void groups(const VornRowKernels& k, uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                     const uint8_t*, uint32_t n, const VornBlitState&) {
    (kUyvy ? k.uyvy : k.yuy2)(d, y, cb, cr, n);
  }
};

// The lead pixels, singly or in pairs, with the reference arithmetic; out of line, since a row
// of whole groups (the common case) has none.
template <class Pixel, bool kAlpha>
[[gnu::noinline]] void ConvertLead(VornBlitContext* ctx, const VornBlitState& s, uint32_t lead, uint32_t x) {
  // The lead may be odd, in which case the walk converts a lone pixel first and then pairs that
  // share one chroma sample.
  VornWalkPixelPairs<Pixel::kBytes, kAlpha>(
      ctx, lead, x, [&s](uint8_t* d, uint8_t y, uint8_t cb, uint8_t cr, uint8_t a, uint32_t px) {
        Pixel::put(s, d, y, cb, cr, a, px);
      });
}

template <class Pixel, bool kAlpha>
uint32_t ConvertColourRow(VornBlitContext* ctx, uint32_t count, uint32_t x) {
  const VornBlitState& s = VornBlitStateRef();
  // The lead is converted before any group, so the kernels start at the position VornSimdLead
  // chose from count and x.
  uint32_t lead = VornSimdLead(count, x);
  if (lead) ConvertLead<Pixel, kAlpha>(ctx, s, lead, x);
  uint32_t rest = count - lead;
  // Fewer than 8 pixels left means no kernel call, and the context stays just past the lead
  // pixels.
  if (rest < 8) return rest;
  const VornRowKernels& kernels = VornActiveRowKernels();
  // For example, count 21 with lead 3 gives rest 18 and 2 groups (16 pixels); the routine returns
  // 2.
  uint32_t groups = rest / 8;
  uint8_t* d = ctx->destination;
  const uint8_t* y = ctx->luma;
  const uint8_t* cb = ctx->cb;
  const uint8_t* cr = ctx->cr;
  const uint8_t* a = kAlpha ? ctx->alpha : nullptr;
  // The context is moved past the groups before the kernel runs. Luma and alpha advance 8 bytes
  // per group, chroma 4, since one chroma byte serves two pixels.
  ctx->destination = d + groups * 8 * Pixel::kBytes;
  ctx->luma = y + groups * 8;
  ctx->cb = cb + groups * 4;
  ctx->cr = cr + groups * 4;
  if (kAlpha) ctx->alpha = a + groups * 8;
  Pixel::groups(kernels, d, y, cb, cr, a, groups, s);
  return rest & 7;
}

// --- The reference kernels: one pixel at a time ------------------------------------------
template <class Pixel>
void ColourKernelC(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a,
                   uint32_t groups, const VornBlitState& s) {
  // Here x is the pixel's index within the groups, so its parity matches the absolute x only when
  // the groups start at an even x.
  for (uint32_t i = 0; i < groups * 8; ++i)
    Pixel::put(s, d + i * Pixel::kBytes, y[i], cb[i / 2], cr[i / 2], a ? a[i] : 0, i);
}

template <bool kUyvy>
void PackedKernelC(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t groups) {
  // Pixel i takes chroma sample i/2, with Cb at even i and Cr at odd i, giving Y0 U Y1 V or U Y0 V
  // Y1 per pair.
  for (uint32_t i = 0; i < groups * 8; ++i) VornPutPackedPixel<kUyvy>(d + 2 * i, y[i], cb[i / 2], cr[i / 2], i);
}

}  // namespace

namespace {
// Each entry holds a name, the feature bits it needs, five row kernels, and four block kernels.
// The 32-bit block kernel is wrapped with 4 bytes per pixel and the 16-bit one with 2.
constexpr VornRowKernels kKernels[] = {
    {"c", 0, ColourKernelC<Rgb32Pixel>, ColourKernelC<Rgb16Pixel>, ColourKernelC<Rgb8Pixel>, PackedKernelC<false>,
     PackedKernelC<true>, VornBlocksOfGroups<ColourKernelC<Rgb32Pixel>, 4>,
     VornBlocksOfGroups<ColourKernelC<Rgb16Pixel>, 2>, VornBlocksOfPackedGroups<PackedKernelC<false>>,
     VornBlocksOfPackedGroups<PackedKernelC<true>>},
    {"sse2", kCpuSse2, vorn_simd::Rgb32Sse2, vorn_simd::Rgb16Sse2, vorn_simd::Rgb8Sse2, vorn_simd::Yuy2Sse2,
     vorn_simd::UyvySse2, VornBlocksOfGroups<vorn_simd::Rgb32Sse2, 4>, VornBlocksOfGroups<vorn_simd::Rgb16Sse2, 2>,
     VornBlocksOfPackedGroups<vorn_simd::Yuy2Sse2>, VornBlocksOfPackedGroups<vorn_simd::UyvySse2>},
    // The 8-bit and packed row kernels gain nothing from the wider registers: they keep SSE2.
    {"avx2", kCpuSse2 | kCpuAvx2, vorn_simd::Rgb32Avx2, vorn_simd::Rgb16Avx2, vorn_simd::Rgb8Sse2, vorn_simd::Yuy2Sse2,
     vorn_simd::UyvySse2, vorn_simd::Rgb32BlocksAvx2, vorn_simd::Rgb16BlocksAvx2, vorn_simd::Yuy2BlocksAvx2,
     vorn_simd::UyvyBlocksAvx2},
};
}  // namespace

const VornRowKernels* g_vorn_row_kernels = nullptr;

std::span<const VornRowKernels> VornRowKernelList() { return kKernels; }

const VornRowKernels& VornRowKernelsFor(uint32_t features) {
  // The table and the feature bits are handed to VornChooseRoutine, which returns the entry to
  // use.
  return VornChooseRoutine(std::span<const VornRowKernels>(kKernels), features);
}

// This path is out of line and cold: it chooses kernels from the CPU's detected features on each
// call.
[[gnu::noinline, gnu::cold]] const VornRowKernels& VornRowKernelsBeforeAnyChoice() {
  return VornRowKernelsFor(CpuFeatures());
}

// Each exported routine converts up to count pixels from source x and returns how many remain. The
// alpha variants also read and advance ctx->alpha.
uint32_t VornSimdRowRgb32(VornBlitContext* ctx, uint32_t count, uint32_t x) {
  return ConvertColourRow<Rgb32Pixel, false>(ctx, count, x);
}
uint32_t VornSimdRowRgb32Alpha(VornBlitContext* ctx, uint32_t count, uint32_t x) {
  return ConvertColourRow<Rgb32Pixel, true>(ctx, count, x);
}
uint32_t VornSimdRowRgb16(VornBlitContext* ctx, uint32_t count, uint32_t x) {
  return ConvertColourRow<Rgb16Pixel, false>(ctx, count, x);
}
uint32_t VornSimdRowRgb16Alpha(VornBlitContext* ctx, uint32_t count, uint32_t x) {
  return ConvertColourRow<Rgb16Pixel, true>(ctx, count, x);
}
uint32_t VornSimdRowRgb8(VornBlitContext* ctx, uint32_t count, uint32_t x) {
  return ConvertColourRow<Rgb8Pixel, false>(ctx, count, x);
}
uint32_t VornSimdRowYuy2(VornBlitContext* ctx, uint32_t count, uint32_t x) {
  return ConvertColourRow<PackedPixel<false>, false>(ctx, count, x);
}
uint32_t VornSimdRowUyvy(VornBlitContext* ctx, uint32_t count, uint32_t x) {
  return ConvertColourRow<PackedPixel<true>, false>(ctx, count, x);
}

uint8_t* VornRowCopy(VornBlitContext*, uint8_t* destination, const uint8_t* start, const uint8_t* end) {
  // end must not precede start, and the destination must have room for n bytes that do not overlap
  // the source.
  size_t n = size_t(end - start);
  std::memcpy(destination, start, n);
  return destination + n;
}
