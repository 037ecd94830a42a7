// Random planes and budgets through the compressor's analysis, allocation, merge and plane
// writer, then the plane decoder: a key frame and an inter frame coded against its
// reconstruction. Any difference between what the decoder shows and the writer's
// reconstruction, or a decoder that stops elsewhere than the writer, is a failure; so is any
// difference between the planes coded with the plain routines and with the fast routines
// the processor-feature word chooses, or between the rate control's counts of the planes by
// the two.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testing/make_plane_runner.h"
#include "util/cpu_features.h"
#include "vorn/make/rate_control.h"

namespace {

// The bytes after the header fill the planes; a byte below 64 repeats the previous pixel, so
// that flat and smooth regions (and so every block mode) appear.
std::vector<uint8_t> Plane(const uint8_t*& data, size_t& size, uint32_t width, uint32_t height) {
  std::vector<uint8_t> p(size_t(width) * height);
  uint8_t last = 128;
  for (uint8_t& v : p) {
    if (size) {
      uint8_t b = *data++;
      --size;
      if (b >= 64) last = uint8_t(b * 3 + last);
    }
    v = last;
  }
  return p;
}

void Check(const testing_support::MakePlaneRun& run, const uint8_t* reference, uint32_t width, uint32_t height) {
  if (run.status == MakeEncodeStatus::buffer_full) return;  // a clean failure of the frame
  if (run.status != MakeEncodeStatus::ok) std::abort();
  auto decoded = testing_support::DecodeCodedPlane(run.coded, reference, width, height);
  if (decoded.pixels != run.reconstruction || decoded.end != run.coded.size()) std::abort();
}

// The plane coded with the plain routines (the feature word unset) and then with the fast
// ones: the same bytes and reconstruction, or a failure.
testing_support::MakePlaneRun RunBoth(const uint8_t* source, const uint8_t* reference, uint32_t width, uint32_t height,
                                      uint64_t budget, const MakeRateModel& model) {
  CpuFeaturesResetForTest();
  auto plain = testing_support::RunPlane(source, reference, width, height, budget, model);
  CpuFeaturesSetUp();
  auto fast = testing_support::RunPlane(source, reference, width, height, budget, model);
  CpuFeaturesResetForTest();
  if (fast.status != plain.status || fast.coded != plain.coded || fast.reconstruction != plain.reconstruction)
    std::abort();
  return fast;
}

// The complexity values and colour changes of `plane`, against nothing and against `other`,
// counted with the plain routines and with the fast ones: the same counts, or a failure.
void CountBoth(const std::vector<uint8_t>& plane, const uint8_t* other) {
  for (const uint8_t* against : {static_cast<const uint8_t*>(nullptr), other})
    for (bool complexity : {true, false}) {
      auto count = [&](MakeValueCounts* c) {
        if (complexity)
          CountComplexityValues(plane.data(), against, 0, plane.size(), c);
        else
          CountColourChanges(plane.data(), against, 0, plane.size(), c);
      };
      MakeValueCounts plain, fast;
      count(&plain);
      CpuFeaturesSetUp();
      count(&fast);
      CpuFeaturesResetForTest();
      if (plain.total != fast.total || std::memcmp(plain.counts, fast.counts, sizeof plain.counts) != 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t width = 8 * (1 + data[0] % 9), height = 8 * (1 + data[1] % 7);
  uint64_t budget = uint64_t(data[2]) * data[2] * width * height / 4096;
  uint32_t colour_cost = 640 + 6u * data[3];
  data += 4;
  size -= 4;
  MakeRateModel model = testing_support::StartingRateModel(MakePlaneLuma, colour_cost);
  std::vector<uint8_t> first = Plane(data, size, width, height);
  std::vector<uint8_t> second = Plane(data, size, width, height);
  auto key = RunBoth(first.data(), nullptr, width, height, budget, model);
  Check(key, nullptr, width, height);
  if (key.status != MakeEncodeStatus::ok) return 0;
  auto inter = RunBoth(second.data(), key.reconstruction.data(), width, height, budget, model);
  Check(inter, key.reconstruction.data(), width, height);
  CountBoth(second, key.reconstruction.data());
  return 0;
}
