// The rectangles of the current frame that the display must present.
#pragma once

#include <cstdint>

#include "vorn/output/display_buffer.h"
#include "vorn/playback/movie.h"

// Writes the rectangles to present into `list` (room for one) and returns their number: 0 for
// no movie, for a display that shows its surface directly, or for a frame whose copy was
// skipped unless every frame is to be kept; else 1, the whole shown frame. Gives the movie
// its first change mask if it has none, as a copy would, so that the next copy can convert
// changed blocks only.
uint32_t VornListChangedRects(VornMovie* movie, uint32_t surface_flags, VornPresentRect* list);
