// Rate control: the caller gives every frame a target and a maximum for its whole packet;
// the look-ahead batch shares its budget among its frames by a cheap complexity measure,
// after reserving what the audio of the window is expected to take, and carries what each
// frame spends more or less than its target forward. CompressBatch drives the compression
// and writing of the queued frames.
#pragma once

#include <cstdint>

#include "vorn/make/make_records.h"

struct MakeSession;

// Byte estimates of coding a plane's values (all of them, or for an inter frame those that
// differ by more than 2 from the previous frame's) with an ideal entropy code.
uint32_t KeyFrameComplexity(const uint8_t* plane, size_t pixels);
uint32_t InterFrameComplexity(size_t pixels, const uint8_t* plane, const uint8_t* previous);

// Sets the colour-cost slot of `model` before a plane is analysed (reference null: a key frame).
void EstimateColourCost(const uint8_t* plane, MakeRateModel* model, const uint8_t* reference, uint32_t width,
                        uint32_t height);
// After the plane is coded: carries the difference between the colour stream's coded cost
// and the estimate into the next frame.
void CorrectColourCost(MakeRateModel* model);

// What one frame of the window is given, from the window's state.
struct MakeFrameBudget {
  int64_t window_budget;  // carry + the window's targets, less what earlier frames spent
  uint64_t audio_reserve;
  uint64_t complexity, complexity_left;  // the frame's, and the window's still to code
  uint32_t window_frames;
  uint32_t target, maximum;
  uint64_t floor;  // the cheapest the rate models think the frame's block types can be
};
// The video byte budget: the frame's share of what the window has left after the audio,
// at least a tenth of its target and the floor, at most its maximum.
uint64_t MakeVideoBudget(const MakeFrameBudget& b);

// Compresses and writes the oldest queued frame, or every queued frame when `final`.
void CompressBatch(MakeSession* s, bool final);
