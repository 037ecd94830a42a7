// What an open works out from the source's description and the caller's arguments: the frame
// range, the scaled size, where the picture lands on the canvas, and the rates with the number
// of frames delivered. Every product is taken in 64 bits or more; no rate term of 0 divides.
#pragma once

#include <cstdint>

// Sides of the scaled picture and of the canvas are held to this many pixels.
constexpr uint32_t kGFileMaxSide = 32768;
// The end frame of "to the last".
constexpr uint32_t kGFileLastFrame = 16777215;
// The rate of sources that tell none (still images and sources whose rate has a term of 0).
constexpr uint32_t kGFileStillRate = 15;

// --- Frame range ---------------------------------------------------------------------------
struct GFileFrameRange {
  uint32_t first_frame_index;  // start frame - 1
  uint32_t frame_count;        // frames from the start frame to the end frame
};
// start 0 is the first frame, end 0 the last; the start is at most the source's last frame
// and the end at least the start. `source_frames` must not be 0.
GFileFrameRange GFileChooseFrameRange(uint32_t start, uint32_t end, uint32_t source_frames);

// --- Scaled size ---------------------------------------------------------------------------
// A request: above 0 that many pixels; 0 the source's side; -1 the other side's aspect (both
// -1: the source size); -2 to -1000 the source's side times the magnitude; below -1000 times
// (magnitude - 1000) / 1000. Then the halving flags (GFileHalveWidth, GFileHalveHeight) halve
// a side, and a side of 0 becomes 1; sides past kGFileMaxSide are cut to it.
struct GFileSize {
  uint32_t width, height;
};
GFileSize GFileScaledSize(int32_t width_request, int32_t height_request, GFileSize source, uint32_t flags);

// --- Placement on the canvas, along one axis -------------------------------------------------
struct GFileAxisPlacement {
  uint32_t effective;  // pixels cut off the picture's leading edge
  int32_t offset;      // negative: the picture moved that far into the canvas
  uint32_t visible;    // pixels of the picture that land on the canvas
  uint32_t margin;     // how far the canvas reaches past the picture's trailing edge
};
// `position` is the picture's point at the canvas's leading edge (x or y).
GFileAxisPlacement GFilePlaceAxis(int32_t position, uint32_t canvas, uint32_t scaled);

// --- Rates ---------------------------------------------------------------------------------
struct GFileRate {
  uint32_t numerator, denominator;
};
// The rate of a signed speed: below 0 minus a frame time in 10-microsecond units
// (100000 / -speed), above 0 a frame time in milliseconds (1000 / speed), 0 no rate (15/1).
GFileRate GFileRateOfSpeed(int32_t speed);

struct GFileRates {
  GFileRate native;             // reduced; a term of 0 gives 15/1
  GFileRate source;             // the override when both its terms are given, else the native rate
  GFileRate output;             // the requested rate when both terms are given and it delivers a frame
  int32_t rate_code;            // -(100000 x output denominator / output numerator)
  uint32_t output_frame_count;  // at least 1
};
// `source_override` and `output_request` are the caller's rate arguments as passed.
GFileRates GFileChooseRates(GFileRate native, GFileRate source_override, GFileRate output_request,
                            uint32_t frame_count);

// frames x output numerator x source denominator / (source numerator x output denominator):
// where `frames` source frames take a file at its output rate. Rates must be nonzero.
uint64_t GFileOutputFramesOf(uint64_t frames, GFileRate source, GFileRate output);
// The source frames read before output frame `delivered` (from 0): delivered x source numerator
// x output denominator / (source denominator x output numerator).
uint64_t GFileSourceFramesOf(uint64_t delivered, GFileRate source, GFileRate output);
