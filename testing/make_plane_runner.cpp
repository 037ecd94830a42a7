/*
 * Drives one plane through the encoder's stages in the compressor's order: motion search for inter
 * planes, block and area analysis, bandwidth allocation, resolution merge, then EncodePlane into a
 * buffer sized by MakePlaneBufferBytes. DecodeCodedPlane feeds the bytes back through
 * VornDecodePlane with stream buffers sized from the width. A test can then compare the decoded
 * pixels with the writer's reconstruction.
 */
#include "testing/make_plane_runner.h"

#include <cstring>

#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/make/bandwidth.h"
#include "vorn/make/block_analysis.h"

namespace testing_support {

MakeRateModel StartingRateModel(MakePlane plane, uint32_t colour_cost) {
  MakeRateModel m = MakeDefaultRateModel(plane);
  // The colour cost is set after the update, so the given value is the one the returned model
  // holds.
  UpdateRateModel(m);
  m.value[SlotColourCost] = colour_cost;
  return m;
}

MakePlaneRun RunPlane(const uint8_t* source, const uint8_t* reference, uint32_t width, uint32_t height,
                      uint64_t budget_bytes, const MakeRateModel& model) {
  MakePlaneRun run;
  run.blocks.assign(MakeBlockCount(width, height), MakeBlockAnalysis{});
  run.areas.assign(MakeAreaCount(width, height), MakeBlockAnalysis{});
  MakePlaneJob job{source, reference, width, height, reference == nullptr, &model, run.blocks.data(), run.areas.data()};
  std::vector<uint16_t> squares;
  // job.key is true exactly when reference is null; motion squares and the per-block search run
  // only for inter planes, and before block analysis.
  if (!job.key) {
    MakeFillAllMotionSquares(&job, &squares);
    for (uint32_t b = 0; b < run.blocks.size(); ++b) MakeMotionSearchBlock(job, b);
  }
  for (uint32_t b = 0; b < run.blocks.size(); ++b) MakeAnalyseBlock(job, b);
  for (uint32_t b = 0; b < run.areas.size(); ++b) MakeAnalyseArea(job, b);
  // Allocation and the merge come only after every block and area is analysed; both get the same
  // byte budget.
  AllocateBandwidth(budget_bytes, run.blocks.data(), uint32_t(run.blocks.size()));
  MakeFrameLayout layout = MakeLayoutFor(width, height, 0, 0, VornHeaderGray);
  MergeResolutions(layout, run.blocks.data(), run.areas.data(), budget_bytes);

  run.reconstruction.assign(size_t(width) * height, 0);
  run.coded.assign(MakePlaneBufferBytes(width, height), 0);
  MakePlaneWork work;
  MakePlaneInput input{source, reference, run.reconstruction.data(), width, height, run.blocks.data(), nullptr};
  size_t bytes = 0;
  run.status = EncodePlane(input, work, run.coded.data(), run.coded.size(), &bytes);
  // The buffer shrinks to the bytes actually written; the status is returned as it is, so a caller
  // must check it before trusting `coded`.
  run.coded.resize(bytes);
  return run;
}

DecodedPlane DecodeCodedPlane(const std::vector<uint8_t>& coded, const uint8_t* reference, uint32_t width,
                              uint32_t height) {
  DecodedPlane out;
  out.pixels.assign(size_t(width) * height, 0);
  std::vector<uint8_t> zero;
  // A null reference decodes against a zeroed plane of the same size, kept alive in `zero` until
  // the decode returns.
  if (!reference) {
    zero.assign(out.pixels.size(), 0);
    reference = zero.data();
  }
  VornStreamCapacities capacities = VornComputeStreamCapacities(width);
  std::vector<std::vector<uint8_t>> buffers(kVornStreamKinds);
  VornPlaneParams p{};
  for (uint32_t k = 0; k < kVornStreamKinds; ++k) {
    buffers[k].assign(capacities.bytes[k], 0);
    p.streams.buffer[k] = buffers[k].data();
    p.streams.bytes[k] = capacities.bytes[k];
  }
  uint32_t unchanged = 0;
  p.destination = out.pixels.data();
  p.reference = reference;
  p.width = width;
  p.height = height;
  p.pitch = width;
  p.data = coded.data();
  p.data_bytes = coded.size();
  p.start = 0;
  // The reader is allowed four bytes past the coded data.
  p.limit = coded.size() + 4;
  p.unchanged = &unchanged;
  out.end = VornDecodePlane(p);
  return out;
}

}  // namespace testing_support
