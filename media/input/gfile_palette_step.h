// The output palette of 8-bit output, kept up to date frame by frame before the frame is
// converted: an 8-bit source's own palette where it may serve, else the palette analysis of
// the coming frames through a second GFile on the input (or on a palette file); then the
// colour matching that the frame's conversion reads (the remap table for palette frames, the
// colour cache for deeper ones).
#pragma once

#include <cstdint>

#include "media/input/colour_match.h"
#include "media/input/gfile_pipeline.h"
#include "qelutil.h"

// The palette range colours are matched into: the working first index and the palette count.
PaletteRange GFilePaletteRange(const GFile& file);

struct GFilePaletteStep {
  bool ok;                 // false: GFileGet fails (memory ran out, the analysis could not start or was stopped)
  bool indices_unchanged;  // the frame's palette indices are the output's as they stand
};

// `source_palette_changed`: the frames read for this output frame changed the source palette.
// Sets the record's palette-changed flag.
GFilePaletteStep GFileOutputPaletteStep(GFile* file, const GFileFilters& filters, bool source_palette_changed);

// The prefix of the analysis GFile's progress lines.
inline constexpr char kGFileAnalysisPrefix[] = "Analyzing colors in";
inline constexpr char kGFilePaletteFileError[] = "Error opening palette graphics file.";
