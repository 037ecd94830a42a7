// Counting the colours of frames for the palette reduction: the colour histogram, one 32-bit
// counter per 18-bit colour, into which the visible window of each analysed frame is counted,
// and the usage histogram of the 8-bit frame on screen, one counter per palette index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "media/input/colour_match.h"
#include "media/input/pixel_fetch.h"

// --- The colour histogram ----------------------------------------------------------------
// 2^18 counters indexed by the 18-bit colour key (red6 << 12 | green6 << 6 | blue6), in one
// block of the aligned allocator. A counter stops at 0xFFFFFFFF instead of wrapping round, so
// that a colour covering a long run of large frames keeps its place at the top; while fewer
// pixels than that have been counted in all, no counter can reach it and every pixel costs a
// single increment.
struct ColourHistogram {
  static constexpr uint32_t kEntries = kColourKeyCount;
  static constexpr size_t kBytes = size_t(kEntries) * sizeof(uint32_t);

  uint32_t* counts = nullptr;
  uint64_t counted = 0;  // pixels counted since the histogram was cleared (at most 2^64 - 1)

  ColourHistogram() = default;
  ColourHistogram(const ColourHistogram&) = delete;
  ColourHistogram& operator=(const ColourHistogram&) = delete;
  ~ColourHistogram() { Free(); }

  // Makes the block on first use and clears every counter; false when memory runs out.
  bool MakeCleared();
  void Free();
  // Adds `n` to the counter of `key`, stopping at 0xFFFFFFFF.
  void Add(uint32_t key, uint64_t n);
};

// --- A frame to count --------------------------------------------------------------------
// The visible window of a frame as the reader delivered it, on a canvas of canvas_width x
// canvas_height pixels whose part outside the window is black.
struct PaletteFrameView {
  PixelFrame window;  // may be empty (no row or no column)
  uint32_t canvas_width = 0, canvas_height = 0;
};

// Whether a view can be counted: a window that fits the canvas and that the pixel fetchers can
// read (PixelFrameValid), or an empty one of a known depth, whose canvas is all black.
bool PaletteFrameViewValid(const PaletteFrameView& frame);

// Counts every pixel of the window, by its colour's key: 4-bit (two pixels a byte, the low
// nibble first) and 8-bit pixels through the palette, 16-bit 5-5-5 pixels with each 5-bit
// channel doubled, 24-bit (blue, green, red bytes) and 32-bit (blue, green, red, alpha) pixels
// by the top 6 bits of each channel; then the canvas pixels outside the window into the
// counter of black. False, counting nothing, for a view that fails PaletteFrameViewValid or a
// histogram without its block.
bool CountFrameColours(ColourHistogram& histogram, const PaletteFrameView& frame);

// --- The usage histogram -----------------------------------------------------------------
// How often each palette index occurs in the 8-bit frame on screen.
using PaletteUsage = std::array<uint64_t, 256>;

// The frame on screen: `height` rows of `width` indices from `pixels`, row after row `pitch`
// bytes apart. Null pixels: no frame on screen.
struct ScreenFrame {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
  ptrdiff_t pitch = 0;
};

// The usage of every index over the whole canvas (blank canvas holds index 0, and counts as
// such). Rows are `pitch` apart when the pitch is at least the width; a smaller pitch (0 from
// a caller that never set one, or a negative one) takes the width x height indices one after
// another from the start. All counters 0 without a frame.
PaletteUsage CountPaletteUsage(const ScreenFrame& screen);
