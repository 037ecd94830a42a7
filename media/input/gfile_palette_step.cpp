/*
 * Keeps the output palette of 8-bit output current frame by frame, before the frame is converted.
 * An 8-bit-or-less source's own palette is copied in when the record names no palette file,
 * analyses 32000 frames or more at a time and has palette_mode 0. Otherwise a second GFile, opened
 * on the input or on the palette file, feeds its coming frames to BestPaletteFromFrames through
 * the AnalysisFrames callbacks. The answer sets palette_countdown, the number of later frames that
 * reuse that palette. The analysis file's pending_frame marks a frame already read but not yet
 * handed to the reduction.
 */
#include "media/input/gfile_palette_step.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "media/input/gfile_reading.h"
#include "media/input/gfile_record.h"
#include "media/input/palette_reduction.h"
#include "media/input/static_colours.h"
#include "util/status_report.h"

namespace {

// An 8-bit source's own palette serves when this many frames or more are analysed at a time.
constexpr uint32_t kDirectPaletteFrames = 32000;
// A countdown above this ends the analysis GFile: its input ended, or the analysis stopped.
constexpr uint32_t kLongestCountdown = 32767;
// The smoothing mode of an analysis GFile opened on a palette file; SmoothingRuns in the pipeline
// is false for mode 2, so those frames are never smoothed.
constexpr uint32_t kPaletteFileSmoothing = 2;

// True for depths of 8 bits or fewer, whose frames carry their own palette.
bool PaletteSource(uint32_t bits) { return bits <= 8; }

// The frames' own palette serves in place of an analysed one.
bool ServesOwnPalette(const GFile& f, uint32_t bits) {
  return f.frames_to_analyse >= kDirectPaletteFrames && f.palette_mode == 0 && PaletteSource(bits);
}

// With a palette file named, the record always analyses; BestPalette then applies ServesOwnPalette
// to the palette file's analysis GFile, so that file's own palette can serve.
bool DirectPalette(const GFile& f, uint32_t bits) { return !f.palette_file_name[0] && ServesOwnPalette(f, bits); }

// The analysis GFile's frames, handed to the palette reduction one at a time.
struct AnalysisFrames {
  // The analysis GFile whose frames are read.
  GFile* file;
  // Applied by GFileRateStep to each frame read for the reduction.
  GFileFilters filters;
};

// Builds the progress line from output-frame counts, e.g. first_frame_index 0, nothing delivered,
// no pending frame, three frames: "frame 1 of 3". A pending frame adds nothing because it was
// counted when read. Both numbers are clamped to LONG_MAX for the %li format; without a callback
// the answer is 0.
uint32_t AnnounceFrame(void* context) {
  const GFile* f = static_cast<AnalysisFrames*>(context)->file;
  if (!f->status_callback) return 0;
  const GFileRate source = GFileSourceRate(*f), output = GFileOutputRate(*f);
  const uint64_t before = GFileOutputFramesOf(f->first_frame_index, source, output);
  const uint64_t number = before + f->output_frames_delivered + (f->pending_frame ? 0 : 1);
  const uint64_t total = GFileOutputFramesOf(uint64_t(f->first_frame_index) + f->frame_count, source, output);
  return StatusReport(f->status_callback, StatusFirstProgress, "%s frame %li of %li...", f->status_prefix,
                      long(std::min<uint64_t>(number, LONG_MAX)), long(std::min<uint64_t>(total, LONG_MAX)));
}

void DescribeFrame(const GFile& f, PaletteFrameView* frame) {
  frame->window = {f.source_row,     f.source_pitch,           f.visible_width,
                   f.visible_height, f.current_bits_per_pixel, f.source_palette};
  frame->canvas_width = f.canvas_width;
  frame->canvas_height = f.canvas_height;
}

// A pending frame was already read, by BestPalette's look-ahead or by an earlier run, so it is
// handed over without reading again; false only when GFileRateStep reads no frame.
bool NextFrame(void* context, PaletteFrameView* frame, bool* palette_changed, bool* input_ended) {
  AnalysisFrames* a = static_cast<AnalysisFrames*>(context);
  GFile* f = a->file;
  *palette_changed = false;
  if (f->pending_frame) {
    f->pending_frame = 0;
  } else if (!GFileRateStep(f, a->filters, palette_changed)) {
    return false;
  }
  DescribeFrame(*f, frame);
  *input_ended = f->end_reached != 0;
  return true;
}

// Returns 0 for a null file or palette. One frame is read ahead and left pending so that its depth
// and palette are known before the direct path is chosen.
uint32_t BestPalette(GFile* f, uint8_t* palette, const ScreenFrame& screen, const GFileFilters& filters) {
  if (!f || !palette) return 0;
  const PaletteRange range = GFilePaletteRange(*f);
  if (!f->pending_frame) {
    bool changed = false;
    if (!GFileRateStep(f, filters, &changed)) return 0;
    f->pending_frame = 1;
  }
  if (ServesOwnPalette(*f, f->current_bits_per_pixel)) {
    // Only the working range is copied; colours outside it stay as the caller left them.
    std::memcpy(palette + range.first * 3, f->source_palette + range.first * 3, size_t(range.count) * 3);
    if (f->static_colour_mode == kStaticColoursAlways) WriteStaticColours(palette);
    // The look-ahead frame is used up by the direct path, so the next call reads a new one.
    f->pending_frame = 0;
    return f->end_reached ? kBestPaletteInputEnded : 1;
  }
  AnalysisFrames frames{f, filters};
  PaletteAnalysisRequest request;
  request.palette = palette;
  request.first = range.first;
  request.count = range.count;
  request.static_colour_mode = f->static_colour_mode;
  request.palette_mode = f->palette_mode;
  request.frames_to_analyse = f->frames_to_analyse;
  request.screen = screen;
  request.status = f->status_callback;
  request.frames = {&frames, AnnounceFrame, NextFrame};
  const PaletteAnalysisResult result = BestPaletteFromFrames(request);
  // A frame the reduction read but did not take stays pending and opens the next run.
  if (result.frame_left_pending) f->pending_frame = 1;
  return GFileBestPaletteAnswer(result);
}

// The analysis GFile: on the input itself with the record's child flags, rates, geometry and
// frame range, or on the palette file as a whole.
GFile* OpenAnalysis(const GFile& f) {
  GFileOpenArguments a;
  a.source_rate_numerator = f.passed_source_rate_numerator;
  a.source_rate_denominator = f.passed_source_rate_denominator;
  a.output_rate_numerator = f.passed_output_rate_numerator;
  a.output_rate_denominator = f.passed_output_rate_denominator;
  a.frames_to_analyse = f.frames_to_analyse;
  a.palette_first = f.requested_palette_first;
  a.palette_count = f.requested_palette_count;
  // Zero so that the analysis GFile works on the range it is told and does not split it again
  // itself.
  a.palette_shift = 0;
  a.static_colour_mode = f.static_colour_mode;
  a.status_prefix = kGFileAnalysisPrefix;
  a.status_callback = f.status_callback;
  if (f.palette_file_name[0]) {
    a.name = f.palette_file_name;
    a.flags = 1;
    a.smoothing_mode = kPaletteFileSmoothing;
  } else {
    a.name = f.name;
    a.flags = f.child_flags;
    a.width_request = GFilePassedWidthRequest(f);
    a.height_request = GFilePassedHeightRequest(f);
    a.x = int32_t(f.effective_x);
    a.y = int32_t(f.effective_y);
    a.canvas_width = f.canvas_width;
    a.canvas_height = f.canvas_height;
    // E.g. first_frame_index 0 and frame_count 3 give start 1 and end 3.
    a.start_frame = f.first_frame_index + 1;
    a.end_frame = f.first_frame_index + f.frame_count;
    a.smoothing_mode = f.smoothing_mode;
  }
  return GFileOpenWith(a);
}

// Seeds the output palette, opens the analysis GFile when none is open, and builds the palette
// of the coming frames into the range. False when the analysis could not start or was stopped.
bool AnalysePalette(GFile* f, const GFileFilters& filters, bool* palette_changed) {
  // A nonzero countdown means the last analysis still covers this frame, so the palette is left as
  // it is.
  if (f->palette_countdown != 0) {
    --f->palette_countdown;
    return true;
  }
  // Clamping keeps both copies inside the 768-byte palette, e.g. first 200 and count 100 give end
  // 256.
  const uint32_t first = std::min<uint32_t>(f->requested_palette_first, 256);
  const uint32_t end = std::min<uint32_t>(first + f->requested_palette_count, 256);
  // On the first frame the whole source palette is copied; later only the slots outside the range
  // are refreshed, so the range keeps its analysed colours.
  if (f->output_frames_delivered <= 1) {
    std::memcpy(f->output_palette, f->source_palette, sizeof f->output_palette);
  } else {
    std::memcpy(f->output_palette, f->source_palette, size_t(first) * 3);
    std::memcpy(f->output_palette + end * 3, f->source_palette + end * 3, size_t(256 - end) * 3);
  }
  if (f->static_colour_mode == kStaticColoursAlways) WriteStaticColours(f->output_palette);
  *palette_changed = true;
  if (!f->palette_analysis) {
    f->palette_analysis = OpenAnalysis(*f);
    if (!f->palette_analysis) {
      StatusReport(f->status_callback, StatusError, "%s", kGFilePaletteFileError);
      return false;
    }
    // Fixed when the analysis opens; a palette file's frames are then read with no filters.
    f->palette_from_file = f->palette_file_name[0] ? 1 : 0;
  }
  GFile* analysis = f->palette_analysis;
  uint8_t before[sizeof f->output_palette];
  std::memcpy(before, f->output_palette, sizeof before);
  // The count differs from the request when a palette shift halved it. Each analysis then
  // alternates palette_first between requested_first and requested_first + shift, e.g. 0, 128, 0,
  // and passes the same range to the analysis file.
  if (f->palette_count != f->requested_palette_count) {
    f->palette_first = f->requested_palette_first + (f->palette_half ? f->palette_shift : 0);
    analysis->palette_first = f->palette_first;
    analysis->palette_count = f->palette_count;
    f->palette_half ^= 1;
  }
  const ScreenFrame screen{f->output_buffer, f->canvas_width, f->canvas_height, ptrdiff_t(f->output_pitch)};
  const uint32_t answer =
      BestPalette(analysis, f->output_palette, screen, f->palette_from_file ? GFileFilters{} : filters);
  // The answer counts the frames the palette covers, this one included, e.g. 2 gives countdown 1.
  // A 0 answer wraps to UINT32_MAX, and an input-ended answer also exceeds 32767, so both close
  // the analysis file.
  f->palette_countdown = answer - 1;
  if (f->palette_countdown > kLongestCountdown) {
    GFileClose(analysis);
    f->palette_analysis = nullptr;
  }
  const PaletteRange range = GFilePaletteRange(*f);
  if (std::memcmp(before + range.first * 3, f->output_palette + range.first * 3, size_t(range.count) * 3) != 0)
    *palette_changed = true;
  if (answer == 0) {
    // Stopped: the next frame analyses again.
    f->palette_countdown = 0;
    return false;
  }
  return true;
}

}  // namespace

// The working range, palette_first and palette_count, after ClampPaletteRange.
PaletteRange GFilePaletteRange(const GFile& file) {
  return ClampPaletteRange({file.palette_first, file.palette_count});
}

GFilePaletteStep GFileOutputPaletteStep(GFile* file, const GFileFilters& filters, bool source_palette_changed) {
  GFilePaletteStep step{true, false};
  const uint32_t bits = file->current_bits_per_pixel;
  uint8_t before[sizeof file->output_palette];
  std::memcpy(before, file->output_palette, sizeof before);
  bool changed = source_palette_changed;
  if (DirectPalette(*file, bits)) {
    std::memcpy(file->output_palette, file->source_palette, sizeof file->output_palette);
    // Only with every slot in use and no forced static colours can pixels keep their source
    // indices, so colour matching is skipped.
    step.indices_unchanged =
        file->static_colour_mode != kStaticColoursAlways && file->palette_first == 0 && file->palette_count == 256;
  } else if (!AnalysePalette(file, filters, &changed)) {
    step.ok = false;
    return step;
  }
  // Static colours are written after either path, so they override the copied or analysed colours.
  if (PaletteSource(bits) && file->static_colour_mode == kStaticColoursAlways) WriteStaticColours(file->output_palette);
  if (std::memcmp(before, file->output_palette, sizeof before) != 0) changed = true;
  // The first frame of a run always brings its palette.
  file->palette_changed = changed || file->output_frames_delivered == 1 ? 1 : 0;
  if (step.indices_unchanged) return step;
  // The tables go in and are stored back, since ColourMatchPrepare may replace the remap table or
  // the cache.
  ColourMatchTables tables{file->colour_remap_table, file->colour_cache};
  const bool prepared =
      ColourMatchPrepare(tables, bits, changed, file->source_palette, file->output_palette, GFilePaletteRange(*file));
  file->colour_remap_table = tables.remap;
  file->colour_cache = tables.cache;
  if (!prepared) {
    StatusReport(file->status_callback, StatusError, "Out of memory");
    step.ok = false;
  }
  return step;
}

// C entry point for one analysis run. The offset and margin arguments are ignored, and the screen
// is taken as width x height at the given pitch.
extern "C" uint32_t GFileBestPalette(GFile* analysis, uint8_t* palette, const uint8_t* screen, uint32_t width,
                                     uint32_t height, int32_t pitch, int32_t /*left_offset*/, int32_t /*top_offset*/,
                                     uint32_t /*right_margin*/, uint32_t /*bottom_margin*/, uint32_t median,
                                     uint32_t shrink, uint32_t levels, int32_t brightness, float gamma,
                                     uint32_t threshold) {
  const GFileFilters filters = GFileFiltersOf(median, shrink, levels, brightness, gamma, threshold);
  return BestPalette(analysis, palette, ScreenFrame{screen, width, height, pitch}, filters);
}
