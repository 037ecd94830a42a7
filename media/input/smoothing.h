// The smoothing converters: the last stage of the pixel pipeline for 8-bit output turns the
// visible window of a frame into 24-bit rows. In low-contrast areas each colour channel is
// quantised to 16 levels with an 8 x 8 ordered dither; flat areas, dark areas and edges pass
// unchanged. There is one member per source format; all of them write the same output for
// the same colours.
//
// Output: `width` x 3 bytes per row (blue, green, red), `height` rows one after another.
// Source row r starts at source + r x source_pitch (negative pitch: a bottom-up frame).
#pragma once

#include <cstddef>
#include <cstdint>

// 3 bytes per pixel: blue, green, red.
void ConvertTo24Smooth24(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                         ptrdiff_t source_pitch);
// 4 bytes per pixel: blue, green, red, alpha (ignored).
void ConvertTo24Smooth32(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                         ptrdiff_t source_pitch);
// 16 bits per pixel, 5-5-5 with red in bits 10-14; each channel is shifted left by 3.
void ConvertTo24Smooth555(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                          ptrdiff_t source_pitch);
// 8 bits per pixel, indices into `palette`: 256 triples red, green, blue.
void ConvertTo24SmoothPal(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                          ptrdiff_t source_pitch, const uint8_t* palette);

// The converters' process-wide working state: the dither phase, which every conversion starts
// at kStartPhase and leaves where its last inner pixel took it. Nothing carries from one
// conversion to the next, so each conversion steps its own copy and stores it when it ends;
// conversions on several threads do not disturb each other.
struct SmoothingState {
  static constexpr uint32_t kStartPhase = 56;
  uint32_t phase = kStartPhase;  // 0..63
};
SmoothingState SmoothingStateNow();
// Back to the state of a process that has converted nothing (for tests).
void ResetSmoothingState();
