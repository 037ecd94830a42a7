// The palette reduction behind GFileBestPalette: count the colours of a stretch of frames,
// reserve the static colours' slots, and build and arrange a reduced palette for the range.
//
// GFileBestPalette on an analysis GFile is this entry point with a frame source over the
// record; what stays with the record is reading the first frame and keeping it pending, the
// direct copy of an 8-bit source's palette, and the progress line of each frame:
//
//   1. When no frame is pending, read one and mark it pending.
//   2. The direct palette (at least 32000 frames to analyse, palette mode 0, a frame of at most
//      8 bits): copy the source palette's range, WriteStaticColours with static mode 1, clear
//      pending and answer 1 (kBestPaletteInputEnded when the input ended).
//   3. Otherwise BestPaletteFromFrames with:
//        palette, first, count    the palette to write, the record's working first index and its
//                                 palette count;
//        static_colour_mode, palette_mode, frames_to_analyse   the record's;
//        screen                   arguments 3 to 6 (the margins of arguments 7 to 10 are not
//                                 needed: the whole canvas is counted);
//        status                   the record's status routine;
//        frames.announce          reports "%s frame %li of %li..." (the record's prefix, the
//                                 output frame number of the pending or next frame counted from
//                                 the file's start, the total) as a first progress line and
//                                 passes on the answer;
//        frames.next              takes the pending frame (clearing pending) or runs the rate
//                                 step with the filter arguments 11 to 16, and describes the
//                                 frame: its visible window from the source row with the source
//                                 pitch, visible width and height, current depth, source palette
//                                 and canvas; palette_changed from the rate step (the pending
//                                 frame is always the first of a run, whose change is never
//                                 looked at, so false serves for it); input_ended from the
//                                 record's end flag after the frame.
//      After it, set pending again when frame_left_pending, and answer
//      GFileBestPaletteAnswer(result).
#pragma once

#include <cstdint>

#include "media/input/colour_histogram.h"
#include "media/input/static_colours.h"
#include "qelutil.h"

// The answer of GFileBestPalette in place of the frame count when the input ended.
constexpr uint32_t kBestPaletteInputEnded = 0x10000;
// Palette mode 2: a change of the source palette ends an analysis run before the frame that
// changed it, so that the palette of the next run starts with that frame.
constexpr uint32_t kPaletteModeBreakOnPaletteChange = 2;

// The frames of one analysis run, handed over one at a time.
struct PaletteFrameSource {
  void* context = nullptr;
  // Called before each frame is taken; a nonzero answer stops the analysis. May be null.
  uint32_t (*announce)(void* context) = nullptr;
  // Hands over the next frame; the view stays valid until the next call. `palette_changed`:
  // reading it changed the source palette; `input_ended`: no frame follows it. False when no
  // frame could be had.
  bool (*next)(void* context, PaletteFrameView* frame, bool* palette_changed, bool* input_ended) = nullptr;
};

struct PaletteAnalysisRequest {
  uint8_t* palette = nullptr;  // 256 red, green, blue triples, seeded by the caller
  uint32_t first = 0, count = 256;
  uint32_t static_colour_mode = kStaticColoursWhereOverlapping;
  uint32_t palette_mode = 0;
  uint32_t frames_to_analyse = 1;  // frames a run counts at most (at least one is counted)
  ScreenFrame screen;              // the 8-bit frame on screen, if any
  StatusCallback status = nullptr;
  PaletteFrameSource frames;
};

enum class PaletteAnalysisEnd {
  kFramesCounted,   // frames_to_analyse frames were counted
  kPaletteChanged,  // palette mode 2: a frame that changed the source palette is left pending
  kInputEnded,      // the last frame of the input was counted
  kCancelled,       // the announcement was answered nonzero: no palette was built
  kFailed,          // out of memory, no frame, or a frame view that cannot be counted: no palette was built
};

struct PaletteAnalysisResult {
  PaletteAnalysisEnd end = PaletteAnalysisEnd::kFailed;
  uint32_t frames_counted = 0;
  bool frame_left_pending = false;  // the last frame handed over was not counted
  uint32_t colours = 0;             // new colours written into the range
  // The status routine stopped the split loop: the palette holds the boxes made so far.
  bool reduction_stopped = false;
};

// Counts frames into a cleared colour histogram until frames_to_analyse were counted, the
// input ended, or (palette mode 2) a frame after the first changed the source palette; then,
// unless static mode is 2, writes the static colours into slots 0-9 and 246-255 and keeps the
// range's share of those slots out of the reduction; counts the frame on screen's palette
// indices; and builds the reduced palette into the rest of the range (BuildReducedPalette).
// Only the range and, unless static mode is 2, the static slots are written. "Out of memory"
// is reported as an error when the histogram cannot be made.
PaletteAnalysisResult BestPaletteFromFrames(const PaletteAnalysisRequest& request);

// What GFileBestPalette answers for a result: the frames counted, kBestPaletteInputEnded when
// the input ended, 0 when it was cancelled or failed.
uint32_t GFileBestPaletteAnswer(const PaletteAnalysisResult& result);
