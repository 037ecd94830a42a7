/*
 * Measures how costly frames will be by counting byte values, and shares each look-ahead window's
 * byte budget among its frames. Each measure has a plain walk and vector walks, and the table
 * entry picked for the processor runs it. A plane can be cut into 65536-pixel ranges (prepare,
 * count each range, add_up), and the ranges' histograms add up to the whole plane's. CompressBatch
 * sums the queued frames' complexities and targets, then gives each frame it codes a budget from
 * MakeVideoBudget. It writes the frame, updates the carry, and then slides the window.
 */
#include "vorn/make/rate_control.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "util/checked_size.h"
#include "util/cpu_features.h"
#include "util/routine_list.h"
#include "vorn/make/container_writer.h"
#include "vorn/make/frame_compressor.h"
#include "vorn/make/make_session.h"

void MakeValueCounts::add(const MakeValueCounts& o) {
  for (uint32_t v = 0; v < 256; ++v) counts[v] += o.counts[v];
  total += o.total;
}

void CountComplexityValuesPlain(const uint8_t* plane, const uint8_t* previous, size_t from, size_t to,
                                MakeValueCounts* out) {
  // With no previous plane (a key frame) every value counts, so total grows by exactly to - from.
  if (!previous) {
    for (size_t i = from; i < to; ++i) ++out->counts[plane[i]];
    out->total += to - from;
    return;
  }
  uint64_t total = 0;
  for (size_t i = from; i < to; ++i) {
    int d = int(plane[i]) - int(previous[i]);
    // Only changes bigger than 2 count: 100 against 103 is counted, 100 against 102 is not.
    if (d > 2 || d < -2) {
      ++out->counts[plane[i]];
      ++total;
    }
  }
  out->total += total;
}

void CountColourChangesPlain(const uint8_t* plane, const uint8_t* reference, size_t from, size_t to,
                             MakeValueCounts* out) {
  if (from >= to) return;
  uint64_t counted = 0;
  // The walk compares each value with the one before it; the first value's "before" is one less.
  int previous = from ? int(plane[from - 1]) : int(plane[0]) - 1;
  for (size_t i = from; i < to; ++i) {
    int v = plane[i];
    // A value counts when it differs from the value before it and, if there is a reference, from
    // the reference by more than 1. For example, 50 after 49 against a reference of 51 is not
    // counted.
    if (v != previous && (!reference || std::abs(v - int(reference[i])) > 1)) {
      ++out->counts[v];
      ++counted;
    }
    previous = v;
  }
  out->total += counted;
}

namespace {

// Each entry's last field lists the processor feature bits its routines need.
constexpr MakeCountEntry kCounts[] = {
    {"plain", CountComplexityValuesPlain, CountColourChangesPlain, 0},
    {"avx2", CountComplexityValuesAvx2, CountColourChangesAvx2, kCpuSse2 | kCpuAvx2},
    {"avx512", CountComplexityValuesAvx512, CountColourChangesAvx512, kCpuSse2 | kCpuAvx2 | kCpuAvx512},
};

const MakeCountEntry& Counts() { return VornChooseRoutine(std::span<const MakeCountEntry>(kCounts), CpuFeatures()); }

}  // namespace

std::span<const MakeCountEntry> MakeCountList() { return kCounts; }

void CountComplexityValues(const uint8_t* plane, const uint8_t* previous, size_t from, size_t to,
                           MakeValueCounts* out) {
  Counts().complexity(plane, previous, from, to, out);
}

void CountColourChanges(const uint8_t* plane, const uint8_t* reference, size_t from, size_t to, MakeValueCounts* out) {
  Counts().colour_changes(plane, reference, from, to, out);
}

void SetColourCost(MakeRateModel* model, const MakeValueCounts& counts) {
  const uint64_t counted = counts.total;
  MakeColourCost& c = model->colour;
  // If nothing was counted, the measure falls back to the model's minimum. For example,
  // HistogramBits 3000 over 1000 counted values gives 3000 * 2048 / 1000 = 6144.
  int64_t measure = counted ? int64_t(uint64_t(HistogramBits(counts.counts, counted)) * 2048 / counted) : c.minimum;
  // The stored correction is read as signed and added, then the sum is clamped. The adjustment
  // keeps how far the estimate moved from the raw measure, including any clamping.
  int64_t estimate = std::clamp<int64_t>(measure + int32_t(c.correction), c.minimum, c.maximum);
  c.adjustment = uint32_t(int32_t(estimate - measure));
  // The correction slot now holds the estimate divided by 256. CorrectColourCost multiplies it
  // back by 256 after the plane is coded.
  c.correction = uint32_t(estimate >> 8);
  c.measured_count = 1;
  model->value[SlotColourCost] = uint32_t(estimate);
}

void MakeCountRanges::prepare(MakeCountJob* jobs, uint32_t count) {
  // Ranges hold 65536 pixels each. A 200000-pixel plane gives four ranges, the last being [196608,
  // 200000). A job with 0 pixels gives none.
  constexpr size_t kRange = size_t(1) << 16;
  jobs_ = jobs;
  job_count_ = count;
  ranges_.clear();
  for (uint32_t k = 0; k < count; ++k)
    for (size_t from = 0; from < jobs[k].pixels; from += kRange)
      ranges_.push_back({&jobs[k], from, std::min(jobs[k].pixels, from + kRange), {}});
}

uint32_t MakeCountRanges::first_of(uint32_t job) const {
  uint32_t r = 0;
  while (r < ranges_.size() && ranges_[r].job < jobs_ + job) ++r;
  return r;
}

void MakeCountRanges::count(uint32_t range) {
  // prepare() made the range's counts 0, and a range is counted once.
  Range& r = ranges_[range];
  if (r.job->kind == MakeCountJob::complexity)
    CountComplexityValues(r.job->plane, r.job->other, r.from, r.to, &r.counts);
  else
    CountColourChanges(r.job->plane, r.job->other, r.from, r.to, &r.counts);
}

void MakeCountRanges::add_up() {
  // Job counts are reset first, so they hold only this prepare's ranges and not a sum left over
  // from before.
  for (uint32_t k = 0; k < job_count_; ++k) jobs_[k].counts = MakeValueCounts{};
  for (const Range& r : ranges_) r.job->counts.add(r.counts);
}

void CountInRanges(MakeCountJob* jobs, uint32_t count, const MakeSpread& spread) {
  MakeCountRanges ranges;
  ranges.prepare(jobs, count);
  // `spread` is handed the range count and a callback that counts one range by its index.
  spread(ranges.size(), [&ranges](uint32_t r) { ranges.count(r); });
  ranges.add_up();
}

void EstimateColourCost(const uint8_t* plane, MakeRateModel* model, const uint8_t* reference, uint32_t width,
                        uint32_t height) {
  MakeValueCounts c;
  CountColourChanges(plane, reference, 0, size_t(width) * height, &c);
  SetColourCost(model, c);
}

void CorrectColourCost(MakeRateModel* model) {
  MakeColourCost& c = model->colour;
  int64_t estimate = model->value[SlotColourCost];
  // Rebuilds the estimate scale from the stored correction averaged over measured_count, adds the
  // saved adjustment and takes away the estimate. The result is clamped into int32 before it is
  // stored back as unsigned bits.
  int64_t corrected = int64_t(uint64_t(c.correction) * 256 / std::max<uint32_t>(c.measured_count, 1)) +
                      int32_t(c.adjustment) - estimate;
  c.correction = uint32_t(int32_t(std::clamp<int64_t>(corrected, INT32_MIN, INT32_MAX)));
}

uint64_t MakeVideoBudget(const MakeFrameBudget& b) {
  // The audio reserve is capped at INT64_MAX so the subtraction stays signed. When the reserve
  // exceeds the budget, w is zero or negative and the share starts at 0.
  int64_t w = b.window_budget - int64_t(std::min<uint64_t>(b.audio_reserve, INT64_MAX));
  uint64_t v = 0;
  if (w > 0) {
    if (b.complexity_left)
      v = uint64_t((unsigned __int128)uint64_t(w) * b.complexity / b.complexity_left);
    else
      v = uint64_t(w) / std::max<uint32_t>(b.window_frames, 1);
  }
  v = std::max<uint64_t>(v, b.target / 10);
  v = std::max(v, b.floor);
  // The maximum is applied last, so it wins over both the tenth of the target and the floor.
  return std::min<uint64_t>(v, b.maximum);
}

uint32_t MakeComplexityJobs(const MakeSession* s, uint32_t slot, MakeCountJob* jobs) {
  uint32_t planes[4];
  const uint32_t count = s->present_planes(planes);
  const bool key = s->keys[slot];
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t p = planes[k];
    jobs[k] = {MakeCountJob::complexity,
               s->source[p][slot],
               key    ? nullptr
               : slot ? s->source[p][slot - 1]
                      : s->previous[p],
               s->plane_bytes(p),
               {}};
  }
  return count;
}

uint64_t MakeComplexity(const MakeCountJob* jobs, uint32_t count, bool key) {
  uint64_t sum = 0;
  for (uint32_t k = 0; k < count; ++k) sum += HistogramBits(jobs[k].counts.counts, jobs[k].counts.total);
  // Key frames weigh 1.5 times as much: 1000 becomes 1500.
  return key ? sum * 3 / 2 : sum;
}

namespace {

// What the audio of the frames from `left` frames before the window's end is expected to take.
uint64_t AudioReserve(const MakeSession* s, uint32_t left) {
  uint64_t reserve = 0;
  for (uint32_t t = 0; t < s->track_count; ++t) {
    const MakeAudioTrack& a = s->tracks[t];
    // Turns `left` frames into source audio bytes at the track's byte rate, capped at what the
    // track is expected to hold. The coded/source ratio then scales this to coded bytes.
    uint64_t source = muldiv_u64(uint64_t(left) * a.bytes_per_second, s->rate_denominator, s->rate_numerator);
    source = std::min(source, a.bytes_expected);
    reserve += muldiv_u64(source, a.coded_total, a.source_total);
  }
  return reserve;
}

uint64_t BlockTypeFloor(const MakeSession* s) {
  uint64_t luma = uint64_t(s->luma_width) * s->luma_height, chroma = uint64_t(s->chroma_width) * s->chroma_height;
  // Blocks are counted per 64 and per 256 pixels. A 1920x1080 luma plane has 2073600 pixels,
  // giving 32400 + 8100 = 40500.
  uint64_t luma_blocks = luma / 64 + luma / 256, chroma_blocks = chroma / 64 + chroma / 256;
  const MakeRateModel* m = s->models;
  uint64_t sum = uint64_t(m[MakePlaneLuma].value[SlotBlockTypes]) * luma_blocks;
  if (!s->gray())
    sum += (uint64_t(m[MakePlaneCr].value[SlotBlockTypes]) + m[MakePlaneCb].value[SlotBlockTypes]) * chroma_blocks;
  if (s->alpha()) sum += uint64_t(m[MakePlaneAlpha].value[SlotBlockTypes]) * luma_blocks;
  return sum * 2 >> 11;
}

template <typename T>
void RotateLeft(T* items, uint32_t count, uint32_t by) {
  std::rotate(items, items + by, items + count);
}

// Moves the window on by `f` frames: the source planes of the last compressed frame become
// the previous planes (their old buffers take its slot), and the frames not yet compressed
// move to the front with their buffers following round.
void SlideWindow(MakeSession* s, uint32_t f) {
  const uint32_t n = s->queued;
  for (uint32_t p = 0; p < 4; ++p) {
    // The previous planes take the last coded frame's buffers. Their old buffers go to slot f - 1,
    // which the rotation then moves to the back for reuse.
    std::swap(s->previous[p], s->source[p][f - 1]);
    // Every look-ahead buffer is rotated, while the per-frame arrays below rotate only the n
    // queued entries.
    RotateLeft(s->source[p], s->look_ahead, f);
  }
  RotateLeft(s->targets, n, f);
  RotateLeft(s->maxima, n, f);
  RotateLeft(s->keys, n, f);
  RotateLeft(s->complexity, n, f);
  s->queued = n - f;
}

}  // namespace

void CompressBatch(MakeSession* s, bool final) {
  const uint32_t n = s->queued;
  if (n == 0) return;
  // Outside the final batch only the oldest frame is coded, and the rest stay queued as
  // look-ahead.
  const uint32_t f = final ? n : 1;
  // The batch's phases follow each other within a frame's serial steps.
  const MakeWorkerPool::Hold hold(s->pool);

  // Every queued frame's complexity was counted as it was put, and the first frame's colour
  // changes too when its put started this batch; otherwise the frame compressor counts them.
  const bool colour_counted = s->colour_counted;
  // Counted colour jobs belong only to the first frame of this batch, so the flag is cleared for
  // the next one.
  s->colour_counted = false;
  uint64_t complexity_left = 0, targets = 0;
  for (uint32_t i = 0; i < n; ++i) {
    complexity_left += s->complexity[i];
    targets += s->targets[i];
  }
  int64_t budget = s->carry + int64_t(targets);
  const uint32_t first = s->written;

  for (uint32_t i = 0; i < f; ++i) {
    ReportStatus(s, int32_t(first + i), kMakeTextCompressing);
    MakeFrameBudget b;
    b.window_budget = budget;
    b.audio_reserve = AudioReserve(s, n - i);
    b.complexity = s->complexity[i];
    b.complexity_left = complexity_left;
    b.window_frames = n;
    b.target = s->targets[i];
    b.maximum = s->maxima[i];
    // The models are refreshed before each frame, so the floor reflects the frames coded earlier
    // in this batch.
    for (MakeRateModel& m : s->models) UpdateRateModel(m);
    b.floor = BlockTypeFloor(s);
    const uint64_t video = MakeVideoBudget(b);

    MakeFrameResult result;
    if (!CompressFrame(s, i, video, &result, i == 0 && colour_counted ? s->colour_jobs : nullptr)) {
      char text[120];
      std::snprintf(text, sizeof text, "Vorn couldn't code frame %u: a plane did not fit its buffer.", s->written);
      FailSession(s, text);
      return;
    }
    // The frame's error total is saturated at UINT32_MAX.
    s->error_sums[s->written] = uint32_t(std::min<uint64_t>(result.error_total(), UINT32_MAX));
    const uint64_t packet = WriteFramePacket(s, s->keys[i], result.sizes);
    // If writing fails, the function returns before the window slides.
    if (s->failed) return;
    const MakeSessionHooks& hooks = MakeSessionTestHooks();
    if (hooks.frame_written) hooks.frame_written(s, s->written - 1, hooks.context);
    budget -= int64_t(packet);
    // The carry gains target minus packet: a target of 5000 and a packet of 6000 move it by -1000.
    s->carry += int64_t(s->targets[i]) - int64_t(packet);
    complexity_left -= s->complexity[i];
    if (s->cancel) break;
  }

  SlideWindow(s, f);
  // The carry is kept within plus or minus the window's total target. With targets of 40000 it
  // stays in [-40000, 40000].
  s->carry = std::clamp<int64_t>(s->carry, -int64_t(targets), int64_t(targets));
  const MakeSessionHooks& hooks = MakeSessionTestHooks();
  if (hooks.batch_done) hooks.batch_done(s, targets, hooks.context);
  PeriodicRewrite(s);
}
