/*
 * Counts a run of frames into a colour histogram, then reserves the static slots, writes the
 * static colours and builds the reduced palette into the requested range. Before each frame the
 * source's announce may cancel, and its next hands over the frame. In palette mode 2, a palette
 * change after the first counted frame ends the run and leaves that frame pending.
 */
#include "media/input/palette_reduction.h"

#include <new>

#include "media/input/palette_build.h"
#include "util/status_report.h"

namespace {

PaletteAnalysisResult Analyse(const PaletteAnalysisRequest& q, ColourHistogram& histogram) {
  PaletteAnalysisResult r;
  // Without a palette or a frame source nothing is counted, and the default result stays kFailed.
  if (!q.palette || !q.frames.next) return r;
  if (!histogram.MakeCleared()) {
    StatusReport(q.status, StatusError, "Out of memory");
    return r;
  }
  for (;;) {
    if (q.frames.announce && q.frames.announce(q.frames.context)) {
      r.end = PaletteAnalysisEnd::kCancelled;
      return r;
    }
    PaletteFrameView frame;
    bool palette_changed = false, input_ended = false;
    // A failed fetch returns kFailed with no palette built; so does an uncountable frame below.
    if (!q.frames.next(q.frames.context, &frame, &palette_changed, &input_ended)) return r;
    // Needing one counted frame means the run's first frame is always counted, even when it
    // changed the palette.
    if (q.palette_mode == kPaletteModeBreakOnPaletteChange && palette_changed && r.frames_counted >= 1) {
      r.end = PaletteAnalysisEnd::kPaletteChanged;
      r.frame_left_pending = true;
      break;
    }
    if (!CountFrameColours(histogram, frame)) return r;
    ++r.frames_counted;
    if (input_ended) {
      r.end = PaletteAnalysisEnd::kInputEnded;
      break;
    }
    if (r.frames_counted >= q.frames_to_analyse) {
      r.end = PaletteAnalysisEnd::kFramesCounted;
      break;
    }
  }
  const PaletteSlots slots = ReservePaletteSlots(q.first, q.count, q.static_colour_mode);
  if (q.static_colour_mode != kStaticColoursNever) WriteStaticColours(q.palette);
  const PaletteBuildResult built =
      BuildReducedPalette(histogram, q.palette, slots, CountPaletteUsage(q.screen), q.status);
  r.colours = built.colours;
  r.reduction_stopped = built.stopped;
  return r;
}

}  // namespace

PaletteAnalysisResult BestPaletteFromFrames(const PaletteAnalysisRequest& request) {
  ColourHistogram histogram;
  try {
    return Analyse(request, histogram);
  } catch (const std::bad_alloc&) {
    // The new colours reach the palette only once their arrangement is complete.
    StatusReport(request.status, StatusError, "Out of memory");
    // A default result: end kFailed, no colours written.
    return {};
  }
}

uint32_t GFileBestPaletteAnswer(const PaletteAnalysisResult& result) {
  switch (result.end) {
    case PaletteAnalysisEnd::kFramesCounted:
    case PaletteAnalysisEnd::kPaletteChanged: return result.frames_counted;
    case PaletteAnalysisEnd::kInputEnded: return kBestPaletteInputEnded;
    // Cancelled and failed runs fall through to answer 0.
    case PaletteAnalysisEnd::kCancelled:
    case PaletteAnalysisEnd::kFailed: break;
  }
  return 0;
}
