/*
 * Runs one decoded frame through the pixel stages: up to two resampling steps from PlanResampling,
 * then premultiply, deinterlace, gamma, threshold, levels, brightness, median and unpremultiply,
 * each only when enabled. StageRunner alternates the stages between the record's two work buffers,
 * so the reader's source frame is only read. Finally the record's source_row, source_pitch and
 * current_bits_per_pixel point at the visible window of the last frame. When smoothing runs, they
 * point instead at a 24-bit copy in the spare buffer. GFileEnsureOutputBuffer allocates the zeroed
 * output buffer only when none exists.
 */
#include "media/input/gfile_pipeline.h"

#include <cstring>

#include "media/input/gfile_record.h"
#include "media/input/pixel_stages.h"
#include "media/input/resampler.h"
#include "media/input/smoothing.h"
#include "util/aligned_alloc.h"
#include "util/checked_size.h"
#include "util/status_report.h"

namespace {

// Frames whose 8-bit output from a deep source is smoothed when the smoothing mode is 0.
constexpr uint32_t kSmoothingFrameCount = 9;

// Returns false so that callers can report and fail in one statement.
bool ReportNoMemory(const GFile* file) {
  StatusReport(file->status_callback, StatusError, "Out of memory");
  return false;
}

// The two work buffers of `bytes` each (scaled width x scaled height x 4 + 4), made on first use
// and made again when a larger frame needs more.
bool EnsureWorkBuffers(GFile* file, uint64_t bytes) {
  GFileReadState& state = GFileReadStateOf(file);
  // Both buffers always have the same size, so one recorded size covers the pair.
  if (file->work_buffers[0] && file->work_buffers[1] && state.work_buffer_bytes >= bytes) return true;
  for (uint8_t*& b : file->work_buffers) {
    AlignedFree(b);
    b = nullptr;
  }
  // Zero until both allocations succeed, so a failed attempt is redone in full on the next call.
  state.work_buffer_bytes = 0;
  if (bytes > kMaxBlockBytes) return false;
  for (uint8_t*& b : file->work_buffers) {
    b = static_cast<uint8_t*>(AlignedAlloc(size_t(bytes)));
    if (!b) return false;
  }
  state.work_buffer_bytes = bytes;
  return true;
}

// A resampler slot holding a context for the step's sizes, made again only when they change.
GFileResampler* ResamplerFor(GFileResampler*& slot, uint32_t kind, const ResampleStep& step) {
  if (slot && (slot->source_width != step.from_width || slot->source_height != step.from_height ||
               slot->destination_width != step.to_width || slot->destination_height != step.to_height)) {
    ResamplerFree(slot);
    slot = nullptr;
  }
  // May return null; the caller reports a memory failure.
  if (!slot) slot = ResamplerCreate(kind, step.to_width, step.to_height, step.from_width, step.from_height);
  return slot;
}

// Mode 1 always smooths; mode 0 smooths only 8-bit output from a deeper source with more than 9
// frames, e.g. a 24-bit, 10-frame input. Any other mode never smooths.
bool SmoothingRuns(const GFile* file, uint32_t bits) {
  if (file->smoothing_mode == 1) return true;
  return file->smoothing_mode == 0 && !file->output_is_32bit && bits > 8 && file->frame_count > kSmoothingFrameCount;
}

// The stages alternate between the two work buffers; the frame in neither is the reader's.
class StageRunner {
 public:
  StageRunner(GFile* file, const PixelFrame& frame) : file_(file), current_(frame) {}

  const PixelFrame& current() const { return current_; }
  // With holder_ at -1 the current frame is the reader's, so buffer 0 comes first; after that the
  // buffers alternate.
  uint32_t* next_buffer() { return reinterpret_cast<uint32_t*>(file_->work_buffers[holder_ == 0 ? 1 : 0]); }
  // The 4 spare bytes are not counted, e.g. a 4 x 2 scaled frame gives 36 bytes and 8 pixels.
  size_t capacity_pixels() const { return size_t((GFileReadStateOf(file_).work_buffer_bytes - 4) / 4); }

  // The buffer next_buffer() gave now holds a frame of `width` x `height` work pixels.
  void Took(uint32_t width, uint32_t height) {
    holder_ = holder_ == 0 ? 1 : 0;
    current_.top = file_->work_buffers[holder_];
    current_.pitch = ptrdiff_t(width) * 4;
    current_.width = width;
    current_.height = height;
    current_.bits = 32;
  }

  // Runs one whole-frame stage into the other buffer.
  template <class Stage>
  bool Run(Stage&& stage) {
    // A copy, because Took overwrites current_ with the new buffer.
    const PixelFrame from = current_;
    if (!stage(from, next_buffer(), capacity_pixels())) return false;
    Took(from.width, from.height);
    return true;
  }

  int holder() const { return holder_; }

 private:
  GFile* file_;
  PixelFrame current_;
  int holder_ = -1;
};

// 8, 24 and 32 bits give 1, 3 and 4 bytes.
uint32_t BytesPerPixel(uint32_t bits) { return bits / 8; }

}  // namespace

bool GFileEnsureOutputBuffer(GFile* file) {
  // The pitch is scaled only here, before the buffer exists, so it is multiplied at most once.
  if (file->output_buffer) return true;
  uint64_t pitch = file->output_pitch, bytes = 0;
  // For 32-bit output output_pitch counts pixels until this call stores the byte pitch, e.g. 320
  // pixels give 1280 bytes.
  if (file->output_is_32bit) pitch *= 4;
  // Overflow, a block over kMaxBlockBytes, or a pitch beyond 32 bits is reported as memory running
  // out.
  if (!checked_mul(pitch, file->canvas_height, &bytes) || !checked_round_up(bytes, 4, &bytes) ||
      bytes > kMaxBlockBytes || pitch > UINT32_MAX)
    return ReportNoMemory(file);
  auto* buffer = static_cast<uint8_t*>(AlignedAlloc(size_t(bytes)));
  if (!buffer) return ReportNoMemory(file);
  std::memset(buffer, 0, size_t(bytes));
  file->output_buffer = buffer;
  file->output_pitch = uint32_t(pitch);
  return true;
}

GFilePipelineResult GFileRunPipeline(GFile* file, const GFilePipelineInput& in, const GFileFilters& filters) {
  const PixelFrame& source = in.frame;
  // Invalid frames, 4-bit sources and a zero scaled size give no frame.
  if (!PixelFrameValid(source) || source.bits == 4 || !in.scaled_width || !in.scaled_height)
    return GFilePipelineResult::kNoFrame;
  // Each work pixel takes 4 bytes, plus 4 spare, e.g. 320 x 240 gives 307204 bytes.
  const uint64_t work_bytes = uint64_t(in.scaled_width) * in.scaled_height * 4 + 4;
  bool premultiply = file->premultiply != 0;

  const ResamplePlan plan = PlanResampling(
      {source.width, source.height, in.scaled_width, in.scaled_height, filters.shrink, file->deinterlace_mode});
  // Work buffers are made only when some stage will run; otherwise the source frame is read in
  // place.
  const bool any_stage = plan.first.runs || plan.second.runs || premultiply ||
                         DeinterlaceStageOn(file->deinterlace_mode, in.scaled_height) || GammaStageOn(filters.gamma) ||
                         ThresholdStageOn(filters.threshold) || LevelsStageOn(filters.levels) ||
                         BrightnessStageOn(filters.brightness) || filters.median || file->unpremultiply ||
                         SmoothingRuns(file, source.bits);
  // Every stage writes a frame of the scaled size or (a shrink's intermediate frame) smaller.
  if (any_stage && !EnsureWorkBuffers(file, work_bytes)) {
    ReportNoMemory(file);
    return GFilePipelineResult::kNoMemory;
  }

  StageRunner run(file, source);
  // Each plan step keeps its own resampler on the record, reused across frames of the same sizes.
  GFileResampler** slots[2] = {&file->first_resampler, &file->second_resampler};
  const ResampleStep* steps[2] = {&plan.first, &plan.second};
  for (int i = 0; i < 2; ++i) {
    const ResampleStep& step = *steps[i];
    if (!step.runs) continue;
    GFileResampler* context = ResamplerFor(*slots[i], file->filter_kind, step);
    if (!context) {
      ReportNoMemory(file);
      return GFilePipelineResult::kNoMemory;
    }
    const PixelFrame& from = run.current();
    // Premultiplying happens once: in the fetch of the first resampler that runs.
    const PixelFetcher fetch = MakePixelFetcher(from.bits, from.palette, premultiply && from.bits == 32);
    // Cleared so that no later resampler or the premultiply stage premultiplies again.
    premultiply = false;
    if (!fetch) return GFilePipelineResult::kNoFrame;
    ResamplerApply(context, reinterpret_cast<uint8_t*>(run.next_buffer()), ptrdiff_t(step.to_width) * 4, from.top,
                   from.pitch, fetch);
    run.Took(step.to_width, step.to_height);
  }

  const uint32_t mode = file->deinterlace_mode;
  bool ok = true;
  if (premultiply) ok = run.Run(PremultiplyStage);
  // Deinterlacing is decided by the resampled height, not by the scaled height used for the buffer
  // decision.
  if (ok && DeinterlaceStageOn(mode, run.current().height))
    ok = run.Run([&](const PixelFrame& f, uint32_t* d, size_t n) { return DeinterlaceStage(f, mode, d, n); });
  if (ok && GammaStageOn(filters.gamma))
    ok = run.Run([&](const PixelFrame& f, uint32_t* d, size_t n) { return GammaStage(f, filters.gamma, d, n); });
  if (ok && ThresholdStageOn(filters.threshold))
    ok =
        run.Run([&](const PixelFrame& f, uint32_t* d, size_t n) { return ThresholdStage(f, filters.threshold, d, n); });
  if (ok && LevelsStageOn(filters.levels))
    ok = run.Run([&](const PixelFrame& f, uint32_t* d, size_t n) { return LevelsStage(f, filters.levels, d, n); });
  if (ok && BrightnessStageOn(filters.brightness))
    ok = run.Run(
        [&](const PixelFrame& f, uint32_t* d, size_t n) { return BrightnessStage(f, filters.brightness, d, n); });
  if (ok && filters.median) ok = run.Run(MedianStage);
  if (ok && file->unpremultiply) ok = run.Run(UnpremultiplyStage);
  if (!ok) return GFilePipelineResult::kNoFrame;

  const PixelFrame& done = run.current();
  // The visible window must lie inside the final frame, or there is no frame.
  if (done.width < in.effective_x + uint64_t(in.visible_width) ||
      done.height < in.effective_y + uint64_t(in.visible_height))
    return GFilePipelineResult::kNoFrame;
  // Steps effective_y rows and effective_x pixels into the frame to reach the visible window.
  uint8_t* row = const_cast<uint8_t*>(done.top) + ptrdiff_t(in.effective_y) * done.pitch +
                 ptrdiff_t(in.effective_x) * BytesPerPixel(done.bits);
  file->current_source_frame = const_cast<uint8_t*>(done.top);
  file->source_row = row;
  file->source_pitch = int32_t(done.pitch);
  file->current_bits_per_pixel = done.bits;

  if (SmoothingRuns(file, done.bits) && in.visible_width && in.visible_height) {
    // The spare buffer not holding the current frame receives the smoothed 24-bit copy, packed at
    // width x 3 bytes a row.
    auto* out = reinterpret_cast<uint8_t*>(run.next_buffer());
    const uint32_t w = in.visible_width, h = in.visible_height;
    switch (done.bits) {
      case 8: ConvertTo24SmoothPal(out, row, w, h, done.pitch, done.palette); break;
      case 16: ConvertTo24Smooth555(out, row, w, h, done.pitch); break;
      case 24: ConvertTo24Smooth24(out, row, w, h, done.pitch); break;
      case 32: ConvertTo24Smooth32(out, row, w, h, done.pitch); break;
      // Other depths keep the unsmoothed frame and still succeed.
      default: return GFilePipelineResult::kDone;
    }
    file->current_source_frame = out;
    file->source_row = out;
    file->source_pitch = int32_t(w * 3);
    file->current_bits_per_pixel = 24;
  }
  return GFilePipelineResult::kDone;
}
