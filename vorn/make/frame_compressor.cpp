#include "vorn/make/frame_compressor.h"

#include <functional>

#include "util/cpu_features.h"
#include "vorn/make/bandwidth.h"
#include "vorn/make/block_analysis.h"
#include "vorn/make/make_session.h"
#include "vorn/make/rate_control.h"

namespace {

struct PlaneTexts {
  const char* analyse;
  const char* high;  // null: the 16x16 analysis follows the previous plane's without a status
  const char* encode;
};
constexpr PlaneTexts kTexts[4] = {
    {"Compressing Y plane", "Compressing Y high-plane", "Encoding Y plane"},
    {"Compressing Cr plane", "Compressing Cr high-plane", "Encoding Cr plane"},
    {"Compressing Cb plane", nullptr, "Encoding Cb plane"},
    {"Compressing alpha plane", "Compressing alpha high-plane", "Encoding alpha plane"},
};

uint64_t SquaredError(const uint8_t* a, const uint8_t* b, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = int(a[i]) - int(b[i]);
    sum += uint64_t(d * d);
  }
  return sum;
}

}  // namespace

bool CompressFrame(MakeSession* s, uint32_t slot, uint64_t budget_bytes, MakeFrameResult* result) {
  *result = MakeFrameResult{};
  CpuFeaturesSetUp();
  const bool key = s->keys[slot];
  uint32_t planes[4];
  const uint32_t count = s->present_planes(planes);

  MakePlaneJob jobs[4];
  MakeBlockAnalysis* blocks = s->blocks;
  MakeBlockAnalysis* areas = s->areas;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t p = planes[k];
    uint32_t w = s->plane_width(p), h = s->plane_height(p);
    const uint8_t* reference = s->reconstruction[s->toggle][p];
    jobs[k] = MakePlaneJob{s->source[p][slot], reference, w, h, key, &s->models[p], blocks, areas};
    blocks += MakeBlockCount(w, h);
    areas += MakeAreaCount(w, h);
    EstimateColourCost(s->source[p][slot], &s->models[p], key ? nullptr : reference, w, h);
  }

  const uint32_t threads = MakeThreadMaximum();
  for (uint32_t k = 0; k < count; ++k) {
    const MakePlaneJob& job = jobs[k];
    ReportStatus(s, -1, kTexts[planes[k]].analyse);
    s->pool.run(threads, MakeBlockCount(job.width, job.height), [&job](uint32_t b) {
      if (!job.key) MakeMotionSearchBlock(job, b);
      MakeAnalyseBlock(job, b);
    });
  }
  for (uint32_t k = 0; k < count; ++k) {
    const MakePlaneJob& job = jobs[k];
    if (kTexts[planes[k]].high) ReportStatus(s, -1, kTexts[planes[k]].high);
    s->pool.run(threads, MakeAreaCount(job.width, job.height), [&job](uint32_t b) { MakeAnalyseArea(job, b); });
  }

  ReportStatus(s, -1, "Allocating bandwidth");
  AllocateBandwidth(budget_bytes, s->blocks, uint32_t(blocks - s->blocks));
  ReportStatus(s, -1, "Merging multi-resolution planes");
  MakeFrameLayout layout =
      MakeLayoutFor(s->luma_width, s->luma_height, s->chroma_width, s->chroma_height, s->header_flags);
  MergeResolutions(layout, s->blocks, s->areas, budget_bytes);

  const uint32_t next = s->toggle ^ 1u;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t p = planes[k];
    ReportStatus(s, -1, kTexts[p].encode);
    MakePlaneInput input{jobs[k].source, jobs[k].reference, s->reconstruction[next][p], jobs[k].width, jobs[k].height,
                         jobs[k].blocks, &s->models[p]};
    size_t bytes = 0;
    if (EncodePlane(input, s->plane_work[p], s->bitstream[p], s->bitstream_bytes[p], &bytes) != MakeEncodeStatus::ok)
      return false;
    result->sizes[p] = uint32_t(bytes);
  }
  s->toggle = next;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t p = planes[k];
    result->errors[p] = SquaredError(s->reconstruction[next][p], s->source[p][slot], s->plane_bytes(p));
    CorrectColourCost(&s->models[p]);
  }
  return true;
}
