// The pixel pipeline of a GFile: every source frame a reader delivers goes through the stages
// in their fixed order, each reading the current frame and writing the record's work buffer
// that does not hold it: scaling and shrinking through the record's two resamplers,
// premultiplying, deinterlacing, gamma, threshold, levels, brightness, the median filter,
// un-premultiplying and, for 8-bit output of deep frames, the smoothing conversion to 24 bits.
// A stage that is off costs nothing; with every stage off the reader's frame stays the frame.
#pragma once

#include <cstdint>

#include "media/input/pixel_fetch.h"
#include "qelutil.h"

// The filter arguments of GFileGet.
struct GFileFilters {
  uint32_t median = 0;
  uint32_t shrink = 0;  // horizontal in the low 16 bits, vertical in the high 16, in 1/256 percent
  uint32_t levels = 0;  // at most 128
  int32_t brightness = 100;
  float gamma = 1.0f;
  uint32_t threshold = 0;
};

// The filter arguments as GFileGet and GFileBestPalette take them: levels above 128 count as 128.
inline GFileFilters GFileFiltersOf(uint32_t median, uint32_t shrink, uint32_t levels, int32_t brightness, float gamma,
                                   uint32_t threshold) {
  return {median, shrink, levels < 128 ? levels : 128, brightness, gamma, threshold};
}

// A frame as its reader delivered it (at the source size), the size the pipeline makes of it,
// and the window of that size which the output takes.
struct GFilePipelineInput {
  PixelFrame frame;
  uint32_t scaled_width, scaled_height;
  uint32_t effective_x, effective_y;
  uint32_t visible_width, visible_height;
};

enum class GFilePipelineResult {
  kDone,
  kNoMemory,  // a work buffer or resampler could not be had ("Out of memory" was reported)
  kNoFrame,   // the frame cannot be read as described
};

// Runs the stages on `input` and leaves the result in the record: the current source frame
// (its top row), the source row pointer (the window's first pixel), the source pitch and the
// current bits per pixel.
GFilePipelineResult GFileRunPipeline(GFile* file, const GFilePipelineInput& input, const GFileFilters& filters);

// Makes the output buffer on first use: the output pitch (pixels, rounded to 4) becomes bytes
// (x 4 for 32-bit output), and output pitch x canvas height bytes, cleared. False, with
// "Out of memory" reported, when it cannot be had.
bool GFileEnsureOutputBuffer(GFile* file);
