// The library's one converter choice, its channel layout and its dither phases. Process-wide
// and unlocked: copies must not run on two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/present/surface_types.h"

struct VornBlitContext;

// Converter shape: converts up to `count` source pixels from absolute source x `x`, advances the
// context's destination and sources past what it consumed, returns the pixels it left.
using VornRowRoutine = uint32_t (*)(VornBlitContext* ctx, uint32_t count, uint32_t x);
// Finisher shape: moves the converted scratch bytes [start, end) to `destination`, transformed;
// returns the position after the last byte written.
using VornRowFinisher = uint8_t* (*)(VornBlitContext* ctx, uint8_t* destination, const uint8_t* start,
                                     const uint8_t* end);

enum VornColourChannel : uint32_t { VornChannelRed = 0, VornChannelGreen = 1, VornChannelBlue = 2 };

// Base colour offsets: they fold in the black level and the chroma centre.
constexpr uint16_t kVornRedOffset = 0x61D0;
constexpr uint16_t kVornGreenOffset = 0x78A7;
constexpr uint16_t kVornBlueOffset = 0x5E8D;

// One offset word: four 16-bit lanes; lanes 0 and 2 serve even x, lanes 1 and 3 odd x.
struct VornOffsetWord {
  uint16_t lane[4];
};

struct VornBlitState {
  VornRowRoutine active;  // none: copies do nothing
  VornRowFinisher finisher;
  VornRowFinisher doubler;
  VornRowRoutine converter;
  VornRowFinisher saved_finisher;
  uint32_t bytes_per_pixel;
  uint32_t size_class;  // scratch pixels of 1, 2 or 4 bytes
  uint32_t finisher_needed;
  uint32_t dest_bytes_per_source_pixel;
  uint32_t reads_alpha;  // the converter reads the alpha field

  VornChannelLayout layout;
  uint32_t alpha_shift;  // alpha position - alpha drop
  uint32_t alpha_mask;   // the alpha bits of two adjacent 16-bit pixels
  // Per channel the current phase word [0] and the other phase word [1].
  VornOffsetWord offsets[3][2];

  // The feature word the selectors go by; 0 until the first choice.
  uint32_t features;
};

extern VornBlitState g_vorn_blit_state;
inline VornBlitState& VornBlitStateRef() { return g_vorn_blit_state; }
// Back to the state before the first copy, for tests.
void VornResetBlitStateForTest();

// Stores the layout (arguments: positions, then drops, each alpha, red, green, blue). Returns 0
// when it equals the stored one (nothing changes), else 1.
uint32_t VornSetPixelLayout(uint32_t alpha_position, uint32_t red_position, uint32_t green_position,
                            uint32_t blue_position, uint32_t alpha_drop, uint32_t red_drop, uint32_t green_drop,
                            uint32_t blue_drop);
// As VornSetPixelLayout; on a change the six offset words are rewritten with each channel's
// ordered-dither bias. Returns what VornSetPixelLayout returned.
uint32_t VornSetPixelLayoutCoefficients(uint32_t alpha_position, uint32_t red_position, uint32_t green_position,
                                        uint32_t blue_position, uint32_t alpha_drop, uint32_t red_drop,
                                        uint32_t green_drop, uint32_t blue_drop);
uint32_t VornSetLayout(const VornChannelLayout& layout);
uint32_t VornSetLayoutCoefficients(const VornChannelLayout& layout);

// Every lane of both phases of each channel gets its base offset (no dither).
void VornWriteUnbiasedOffsets();
// Phase A into the current word (even x `a_even`, odd x `a_odd`), phase B into the other word.
void VornWriteOffsetPair(uint32_t channel, uint16_t base, uint16_t a_even, uint16_t a_odd, uint16_t b_even,
                         uint16_t b_odd);
// The ordered-dither bias of a channel keeping 12 - drop bits (or 8 - drop): phase A, phase B.
void VornWriteDitheredPair(uint32_t channel, uint16_t base, uint32_t drop);
// Exchanges the current and the other word of every pair of `s`.
inline void VornExchangeDitherPhasesOf(VornBlitState& s) {
  for (auto& pair : s.offsets) {
    VornOffsetWord current = pair[0];
    pair[0] = pair[1];
    pair[1] = current;
  }
}
// The same on the library's state.
inline void VornExchangeDitherPhases() { VornExchangeDitherPhasesOf(g_vorn_blit_state); }

// The 16-bit offset of `channel` in the current phase for a pixel at x of parity `odd`.
inline uint16_t VornCurrentOffset(const VornBlitState& s, uint32_t channel, uint32_t odd) {
  return s.offsets[channel][0].lane[odd & 1];
}
