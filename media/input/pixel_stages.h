// The stages of the pixel pipeline that work on whole frames: each reads a frame of any depth
// through its fetcher and writes height rows of width packed 32-bit work pixels (blue, green,
// red, alpha) into another buffer. Each returns false, writing nothing, when the frame cannot
// be read (PixelFrameValid), when `dest_pixels` cannot hold width x height pixels, when the
// destination overlaps the frame, or when memory for the few source rows that the median and
// the blending deinterlace keep beside their output runs out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/input/pixel_fetch.h"

// --- Resampling set-up -------------------------------------------------------------------
// The shrink argument: the horizontal part in the low 16 bits, the vertical in the high 16, each
// in 1/256 percent (25600 = 100 percent).
constexpr uint32_t kShrinkWhole = 25600;
constexpr uint32_t kShrinkHalf = 12800;

struct ResampleSizes {
  uint32_t source_width, source_height;  // the frame as read
  uint32_t scaled_width, scaled_height;  // the frame the pipeline delivers
  uint32_t shrink;
  uint32_t deinterlace_mode;
};
// One resampler's sizes; `runs` is false when they are equal.
struct ResampleStep {
  bool runs;
  uint32_t from_width, from_height, to_width, to_height;
};
// How a frame is resampled: with some shrink left, from the source to a smaller intermediate
// size and back up to the scaled size; without, from the source to the scaled size alone.
struct ResamplePlan {
  uint32_t shrink_x, shrink_y;  // what is left of the shrink
  ResampleStep first, second;
};
// A shrink part is dropped when the scaling alone changes that side by at least as much (and
// deinterlace mode 8 alone raises the vertical part to 50 percent first); each part counts as
// at most 100 percent, and an intermediate side is at least 1. Nothing runs for a side of 0.
ResamplePlan PlanResampling(const ResampleSizes& sizes);

// --- When each stage runs (a stage that is off leaves the frame as it is) ------------------
constexpr bool GammaStageOn(float gamma) {
  const double d = double(gamma) - 1.0;
  return d > 0.0001 || d < -0.0001;
}
constexpr bool ThresholdStageOn(uint32_t threshold) { return threshold != 0; }
constexpr bool LevelsStageOn(uint32_t levels) { return levels != 0; }
constexpr bool BrightnessStageOn(int32_t percent) { return percent != 100; }

// Deinterlace modes: bits 0-2 pick the field kept (1 the even rows 0, 2, 4 ...; 2 the odd rows
// 1, 3, 5 ...), bit 3 blends each kept row with its neighbour of the other field. Mode 8 alone
// keeps every row; it only asks for a vertical shrink to half height, done by the resampler.
constexpr uint32_t kDeinterlaceEven = 1;
constexpr uint32_t kDeinterlaceOdd = 2;
constexpr uint32_t kDeinterlaceFieldMask = 7;
constexpr uint32_t kDeinterlaceBlend = 8;
constexpr bool DeinterlaceStageOn(uint32_t mode, uint32_t height) {
  return (mode & kDeinterlaceFieldMask) != 0 && height > 1;
}

// --- Per-pixel stages --------------------------------------------------------------------
// Each colour channel times alpha / 255 (truncating); alpha kept.
bool PremultiplyStage(const PixelFrame& frame, uint32_t* dest, size_t dest_pixels);
// Each colour channel c becomes (c / 255)^gamma x 255 rounded to the nearest integer, above
// 254 giving 255 and 0 or less (or no number at all) giving 0; alpha kept.
bool GammaStage(const PixelFrame& frame, float gamma, uint32_t* dest, size_t dest_pixels);
// A pixel whose red, green and blue are all at most `threshold` becomes black, alpha kept.
bool ThresholdStage(const PixelFrame& frame, uint32_t threshold, uint32_t* dest, size_t dest_pixels);
// With b = min(levels, 128): each colour channel c becomes 255 when c >= 255 - b, else 0 when
// c <= b, else (c - b) x 255 / (255 - 2b); alpha kept.
bool LevelsStage(const PixelFrame& frame, uint32_t levels, uint32_t* dest, size_t dest_pixels);
// Each colour channel c becomes percent x c / 100, above 254 giving 255 and 0 or less giving
// 0; alpha kept.
bool BrightnessStage(const PixelFrame& frame, int32_t percent, uint32_t* dest, size_t dest_pixels);
// A pixel of alpha 0 is kept; otherwise each colour channel becomes channel x 255 / alpha, at
// most 255 (a channel above its alpha is clamped instead of carrying into its neighbour).
bool UnpremultiplyStage(const PixelFrame& frame, uint32_t* dest, size_t dest_pixels);

// --- Deinterlace -------------------------------------------------------------------------
// Rebuilds the frame from one field (mode as above; bits 0-2 must be 1 or 2). The output
// alternates the kept rows and the per-channel averages (a + b) / 2 of consecutive kept rows,
// starting and ending with a kept row; with blending each kept row is first mixed as
// (3 x kept + other) / 4 per channel with the row below it (even field; the row above it when
// it is the last row) or the row above it (odd field). The last kept row is repeated down to
// the frame's height. A frame of one row is copied.
bool DeinterlaceStage(const PixelFrame& frame, uint32_t mode, uint32_t* dest, size_t dest_pixels);

// --- Median ------------------------------------------------------------------------------
// 3 x 3 filter on the four channels separately. The first and last rows and the first and
// last pixel of every row are copied; each channel of an inner pixel becomes the fifth
// smallest of its nine neighbourhood values together with the fixed values 251, 252, 253, 254
// and 255 (so that a neighbourhood's true median of 251 or more may come out lower).
bool MedianStage(const PixelFrame& frame, uint32_t* dest, size_t dest_pixels);

// The fifth smallest of the fixed values and `values` (nine channel values), found by keeping
// the five smallest seen in order and stopping once the fifth is 0: the reference the filter's
// rows are checked against.
uint32_t MedianOfNeighbourhood(const uint8_t* values);

// One inner row of the filter: `out` gets `width` pixels from the rows above, at and below it
// (its first and last pixel copied). With `grouped` the inner pixels go four at a time through
// all their channels together, the last few one by one; without, every inner pixel goes
// through MedianOfNeighbourhood channel by channel.
void MedianRow(const uint32_t* above, const uint32_t* here, const uint32_t* below, uint32_t width, uint32_t* out,
               bool grouped);
