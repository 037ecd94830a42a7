// Decoding speed of the video planes: a synthetic 1280x720 frame (luma and both chroma
// planes) with a mix of block types like a moving picture's (mostly kept and moved blocks,
// some transform and residue blocks, some intra blocks), decoded single-threaded; and the
// inverse transform's routines side by side.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "testing/synthetic_movie.h"
#include "util/cpu_features.h"
#include "vorn/decode/idct.h"
#include "vorn/decode/movie.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/plane_tables.h"

namespace {

using testing_support::SyntheticPlane;

struct Frame {
  VornFramePlanes planes;
  std::vector<uint8_t> pixels[2][3];
  std::vector<uint8_t> data;
  std::vector<uint8_t> mask;
  VornChangeMaskGeometry geometry;

  Frame() {
    VornMoviePicture movie{};
    movie.file_width = 1280;
    movie.file_height = 720;
    movie.frames = 100;
    VornSetupFramePlanes(&movie, &planes);
    for (uint32_t s = 0; s < 2; ++s)
      for (uint32_t i = 0; i < 3; ++i) {
        uint32_t rows = i == VornPlaneLuma ? planes.luma_height : planes.chroma_height;
        pixels[s][i].assign(size_t(planes.sets[s][i].pitch) * rows, uint8_t(40 * i + 50));
        planes.sets[s][i].pixels = pixels[s][i].data();
      }
    std::vector<uint8_t> luma = SyntheticPlane(planes.luma_width, planes.luma_height, 1);
    uint32_t size = uint32_t(luma.size() + 4);
    for (int b = 0; b < 4; ++b) data.push_back(uint8_t(size >> (8 * b)));
    data.insert(data.end(), luma.begin(), luma.end());
    for (uint32_t seed : {2, 3}) {
      std::vector<uint8_t> chroma = SyntheticPlane(planes.chroma_width, planes.chroma_height, seed);
      data.insert(data.end(), chroma.begin(), chroma.end());
    }
    geometry = VornChangeMaskGeometryFor(1280, 720);
    mask.assign(geometry.block_bytes(), 0);
  }
};

void BM_DecodeFrame1280x720(benchmark::State& state) {
  Frame f;
  VornStreamCapacities capacities = VornComputeStreamCapacities(1280);
  uint32_t changed = 0;
  for (auto _ : state) {
    std::memset(f.mask.data(), 0, f.geometry.size);
    changed = VornDecodeVideo(&f.planes, f.mask.data(), f.geometry.pitch, f.data.data(), 0,
                              f.data.data() + f.data.size(), capacities, 0, 0);
    benchmark::DoNotOptimize(changed);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.data.size()));
  state.counters["coded_bytes"] = double(f.data.size());
  state.counters["changed_percent"] = changed;
}
BENCHMARK(BM_DecodeFrame1280x720)->Unit(benchmark::kMicrosecond);

void BM_IdctCore(benchmark::State& state) {
  std::span<const VornIdctCoreEntry> cores = VornIdctCoreList();
  const VornIdctCoreEntry& e = cores[size_t(state.range(0))];
  if (e.needs & ~DetectCpuFeatures()) {
    state.SkipWithError("the processor lacks what the routine needs");
    return;
  }
  state.SetLabel(e.name);
  std::mt19937 rng(5);
  std::vector<int16_t> blocks(64 * 256);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = int16_t(rng() % 7 == 0 ? int(rng() % 201) - 100 : 0);
  uint8_t out[64];
  size_t b = 0;
  for (auto _ : state) {
    e.routine(&blocks[64 * (b++ & 255)], VornIntraDequant[3].data(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdctCore)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
