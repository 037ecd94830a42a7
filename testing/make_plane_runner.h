// Runs the compressor's analysis, allocation, merge and plane writer serially over one plane
// (a one-plane frame), and decodes the result with the plane decoder: the harness of the
// round-trip tests, the fuzz target and the benchmark.
#pragma once

#include <cstdint>
#include <vector>

#include "vorn/make/make_records.h"
#include "vorn/make/plane_encoder.h"

namespace testing_support {

struct MakePlaneRun {
  MakeEncodeStatus status = MakeEncodeStatus::ok;
  std::vector<uint8_t> coded;           // the plane's bytes
  std::vector<uint8_t> reconstruction;  // the writer's view of the plane
  std::vector<MakeBlockAnalysis> blocks, areas;
};

// A rate model as the compressor has it before its first frame (defaults, one update), with
// the given colour cost.
MakeRateModel StartingRateModel(MakePlane plane, uint32_t colour_cost);

// `reference` null: a key frame. Planes are width x height bytes without gaps.
MakePlaneRun RunPlane(const uint8_t* source, const uint8_t* reference, uint32_t width, uint32_t height,
                      uint64_t budget_bytes, const MakeRateModel& model);

struct DecodedPlane {
  std::vector<uint8_t> pixels;
  uint64_t end = 0;  // where the decoder's reader stopped (the next word)
};
// Decodes a coded plane against `reference` (null: an all-zero plane).
DecodedPlane DecodeCodedPlane(const std::vector<uint8_t>& coded, const uint8_t* reference, uint32_t width,
                              uint32_t height);

}  // namespace testing_support
