// The fast row converters, finishers and doublers, and the group kernels they run on.
#pragma once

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

// Converts the 16-pixel blocks of a row whose bit is set in `blocks` (block i: bit i % 64 of
// word i / 64, from luma + 16 i, chroma + 8 i, destination + 16 i pixels), for `words` words;
// the changed-block copy runs it once per row, so a scattered mask costs no branch per block.
using VornBlockKernel = void (*)(uint8_t* dst, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                 const uint8_t* alpha, const uint64_t* blocks, uint32_t words,
                                 const VornBlitState& state);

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

// Calls each(i) for every block i marked in `blocks`, in order.
template <class Each>
[[gnu::always_inline]] inline void VornForEachMarkedBlock(const uint64_t* blocks, uint32_t words, Each each) {
  for (uint32_t w = 0; w < words; ++w)
    for (uint64_t bits = blocks[w]; bits; bits &= bits - 1) each(64 * w + uint32_t(__builtin_ctzll(bits)));
}

// The block kernel made of a group kernel: two groups for each marked block.
template <VornColourKernel kGroups, uint32_t kBytes>
void VornBlocksOfGroups(uint8_t* dst, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, const uint8_t* alpha,
                        const uint64_t* blocks, uint32_t words, const VornBlitState& state) {
  VornForEachMarkedBlock(blocks, words, [&](uint32_t i) {
    kGroups(dst + 16 * kBytes * i, luma + 16 * i, cb + 8 * i, cr + 8 * i, alpha ? alpha + 16 * i : nullptr, 2, state);
  });
}
// The same for the packed kernels, which need neither alpha nor the state.
template <VornPackedKernel kGroups>
void VornBlocksOfPackedGroups(uint8_t* dst, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, const uint8_t*,
                              const uint64_t* blocks, uint32_t words, const VornBlitState&) {
  VornForEachMarkedBlock(blocks, words,
                         [&](uint32_t i) { kGroups(dst + 32 * i, luma + 16 * i, cb + 8 * i, cr + 8 * i, 2); });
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
