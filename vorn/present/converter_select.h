// Choosing the row routines for a copy's surface type and scaling mode.
#pragma once

#include <cstdint>

#include "vorn/present/blit_state.h"

// Nonzero when the selector handles the flags' surface type, after filling the blit state.
using VornConverterSelector = uint32_t (*)(uint32_t copy_flags, uint32_t alpha_present);

// The ordered list, ended by a null slot.
extern const VornConverterSelector VornConverterSelectors[14];

// Walks the list; when none accepts, copies do nothing until the next choice. On first use it
// sets up the feature word.
void VornChooseConverter(uint32_t copy_flags, uint32_t alpha_present);

// The 64-bit player does not detect processor features: it calls this once with its fixed word
// (kCpuFeatures64BitPlayer). That word has no AVX2 bit, so the row kernels stay SSE2 unless
// the caller adds the detected one (DetectCpuFeatures() & kCpuAvx2). 0 goes back to the
// detected word.
void VornUseFixedFeatureWord(uint32_t word);

// Completes a selector's choice for the scaling mode bits of the copy flags.
void VornSelectScaleRoutines(uint32_t copy_flags);

// Finisher-shaped: the row doubler, respectively the saved finisher, for the destination and
// again one step lower; returns the first call's result.
uint8_t* VornRowDoubleTwice(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
uint8_t* VornRowFinishTwice(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start, const uint8_t* end);
// Converter-shaped: converts the row, then the same sources again one step lower.
uint32_t VornRowConvertTwice(VornBlitContext* ctx, uint32_t count, uint32_t x);

// The fast family's selectors.
uint32_t VornSelectSimdTrueColorAlpha(uint32_t copy_flags, uint32_t alpha_present);
uint32_t VornSelectSimdTrueColor(uint32_t copy_flags, uint32_t alpha_present);
uint32_t VornSelectSimdHighColorAlpha(uint32_t copy_flags, uint32_t alpha_present);
uint32_t VornSelectSimdHighColor(uint32_t copy_flags, uint32_t alpha_present);
uint32_t VornSelectSimdPackedYuv(uint32_t copy_flags, uint32_t alpha_present);
uint32_t VornSelectSimdRgb8(uint32_t copy_flags, uint32_t alpha_present);

// What an RGB or packed selector installs for its surface type: the converter, the finisher
// and the doubler of its rows, and what the copy loops need to know of them.
struct VornRowRoutines {
  VornRowRoutine converter;
  VornRowFinisher finisher;
  VornRowFinisher doubler;
  uint32_t bytes_per_pixel;  // destination bytes per pixel
  uint32_t size_class;       // scratch pixels of 1, 2 or 4 bytes: 0, 1 or 2
  uint32_t finisher_needed;  // 1: rows are converted into the scratch row and finished from there
  uint32_t reads_alpha;      // 1: the converter reads the alpha field
};

// Fills the routine fields of the blit state from `routines`, then chooses for the scaling mode.
void VornInstallRoutines(const VornRowRoutines& routines, uint32_t copy_flags);

// What both families' true-colour selectors install: the 24-bit types convert into the scratch
// row and pack from there (`rgb24`), the 32-bit types are written in place (`rgb32`).
void VornInstallTrueColor(uint32_t copy_flags, const VornRowRoutines& rgb24, const VornRowRoutines& rgb32);
