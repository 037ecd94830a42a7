// The fast row converters, finishers and doublers, and the group kernels they run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vorn/present/blit_state.h"

struct VornBlitContext;

// --- Converters (surface types in brackets) ----------------------------------------------
uint32_t VornSimdRowRgb16(VornBlitContext* ctx, uint32_t count, uint32_t x);       // 7-12, alpha bits 0
uint32_t VornSimdRowRgb16Alpha(VornBlitContext* ctx, uint32_t count, uint32_t x);  // 7, 8
uint32_t VornSimdRowRgb32(VornBlitContext* ctx, uint32_t count, uint32_t x);       // 1-6, top byte 0
uint32_t VornSimdRowRgb32Alpha(VornBlitContext* ctx, uint32_t count, uint32_t x);  // 5, 6
uint32_t VornSimdRowRgb8(VornBlitContext* ctx, uint32_t count, uint32_t x);        // 0
uint32_t VornSimdRowYuy2(VornBlitContext* ctx, uint32_t count, uint32_t x);        // 13
uint32_t VornSimdRowUyvy(VornBlitContext* ctx, uint32_t count, uint32_t x);        // 14

// --- Finishers and doublers --------------------------------------------------------------
// A plain copy of the scratch bytes; one routine serves every pixel size and both families.
uint8_t* VornRowCopy(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
inline constexpr VornRowFinisher VornSimdRowCopy8 = VornRowCopy;
inline constexpr VornRowFinisher VornSimdRowCopy16 = VornRowCopy;
inline constexpr VornRowFinisher VornSimdRowCopy32 = VornRowCopy;
inline constexpr VornRowFinisher VornSimdRowCopyPacked = VornRowCopy;

uint8_t* VornSimdRowPack24(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornSimdRowPack24Double(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornSimdRowDouble8(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornSimdRowDouble16(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornSimdRowDouble32(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornSimdRowYuy2Double(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornSimdRowUyvyDouble(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);

// Releases the multimedia register state at the end of a copy; nothing to do on x86-64,
// where the converters use no MMX registers.
inline void VornSimdDone() {}

// --- Group kernels -----------------------------------------------------------------------
// Each converts `groups` groups of 8 pixels starting at an x that is a multiple of 8: 8 luma
// bytes and 4 bytes of each chroma plane per group, with the current phase's offsets. `alpha`
// is null for converters without alpha.
using VornColourKernel = void (*)(uint8_t* dst, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                  const uint8_t* alpha, uint32_t groups, const VornBlitState& state);
using VornPackedKernel = void (*)(uint8_t* dst, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                  uint32_t groups);

// The rows of a copy that one change-mask row covers, with the whole 16-pixel blocks it marks.
struct VornBlockBand {
  uint8_t* dst;          // the first row's destination at block 0
  ptrdiff_t dst_step;    // from one row's destination to the next one's
  const uint8_t* luma;   // the first row's luma at block 0
  const uint8_t* alpha;  // the same in the alpha plane; null for converters without alpha
  ptrdiff_t luma_pitch;  // luma and alpha
  const uint8_t* cb;     // the first row's chroma rows at block 0
  const uint8_t* cr;
  ptrdiff_t cb_pitch, cr_pitch;
  uint32_t first_row;  // the first row's source row: rows 2k and 2k + 1 share their chroma rows
  uint32_t rows;
  const uint32_t* columns;  // each marked block's first chroma column (8 i for block i), in order
  uint32_t count;
};

// Converts the marked blocks of every row of a band (block i from luma + 16 i, chroma + 8 i,
// destination + 16 i pixels); row k of the band with the current dither phase when k is even
// and with the other phase when it is odd. The changed-block copy runs it once per band, so
// that the blocks are found once for 16 rows and a scattered mask costs no branch per block.
using VornBlockKernel = void (*)(const VornBlockBand& band, const VornBlitState& state);

// A table of group kernels (an entry of the list of util/routine_list.h).
struct VornRowKernels {
  const char* name;
  uint32_t needs;          // CpuFeatures bits the processor must have
  VornColourKernel rgb32;  // 4 bytes per pixel
  VornColourKernel rgb16;  // 2 bytes per pixel
  VornColourKernel rgb8;   // 1 byte per pixel
  VornPackedKernel yuy2;
  VornPackedKernel uyvy;
  VornBlockKernel rgb32_blocks;  // rgb32 on the marked blocks only
  VornBlockKernel rgb16_blocks;  // rgb16 on the marked blocks only
  VornBlockKernel yuy2_blocks;   // yuy2 on the marked blocks only (no alpha, no state)
  VornBlockKernel uyvy_blocks;
};

// Calls each(destination, luma, cb, cr, alpha, state) for every row of `band`, with the rows'
// own chroma rows and dither phases.
template <class Each>
[[gnu::always_inline]] inline void VornForEachBandRow(const VornBlockBand& band, const VornBlitState& state,
                                                      Each each) {
  VornBlitState other = state;
  VornExchangeDitherPhasesOf(other);
  for (uint32_t k = 0; k < band.rows; ++k) {
    const ptrdiff_t chroma_row = ptrdiff_t((band.first_row + k) / 2 - band.first_row / 2);
    each(band.dst + ptrdiff_t(k) * band.dst_step, band.luma + ptrdiff_t(k) * band.luma_pitch,
         band.cb + chroma_row * band.cb_pitch, band.cr + chroma_row * band.cr_pitch,
         band.alpha ? band.alpha + ptrdiff_t(k) * band.luma_pitch : nullptr, (k & 1) ? other : state);
  }
}

// The block kernel made of a group kernel: two groups for each marked block.
template <VornColourKernel kGroups, uint32_t kBytes>
void VornBlocksOfGroups(const VornBlockBand& band, const VornBlitState& state) {
  VornForEachBandRow(band, state,
                     [&](uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a,
                         const VornBlitState& s) {
                       for (uint32_t n = 0; n < band.count; ++n) {
                         const size_t c = band.columns[n];
                         kGroups(d + 2 * kBytes * c, y + 2 * c, cb + c, cr + c, a ? a + 2 * c : nullptr, 2, s);
                       }
                     });
}
// The same for the packed kernels, which need neither alpha nor the state.
template <VornPackedKernel kGroups>
void VornBlocksOfPackedGroups(const VornBlockBand& band, const VornBlitState& state) {
  VornForEachBandRow(
      band, state,
      [&](uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t*, const VornBlitState&) {
        for (uint32_t n = 0; n < band.count; ++n) {
          const size_t c = band.columns[n];
          kGroups(d + 4 * c, y + 2 * c, cb + c, cr + c, 2);
        }
      });
}

// Every kernel table of the build: the reference (one pixel at a time) first, then SSE2 and
// AVX2.
std::span<const VornRowKernels> VornRowKernelList();
// The table for the feature word `features`.
const VornRowKernels& VornRowKernelsFor(uint32_t features);
// The table the converters use: the one VornChooseConverter chose with the converter, from
// the word the selectors go by; before any choice, the one the current word gives (out of
// line, so that the converters' common path stays short).
// Process-wide like the converter choice (null until the first one; reset with the blit state).
extern const VornRowKernels* g_vorn_row_kernels;
const VornRowKernels& VornRowKernelsBeforeAnyChoice();
inline const VornRowKernels& VornActiveRowKernels() {
  const VornRowKernels* k = g_vorn_row_kernels;
  return k ? *k : VornRowKernelsBeforeAnyChoice();
}

// The lead of a fast converter's call (pixels converted singly or in pairs before the groups):
// every pair starts at an even x, a lone pixel comes first only at an odd x.
constexpr uint32_t VornSimdLead(uint32_t count, uint32_t x) {
  if (count >= 8) return (8 - x) & 7;
  if (count == 1) return 1;
  return count - ((count ^ x) & 1);
}
