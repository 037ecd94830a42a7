// The 3 x 3 median of the pixel pipeline on a 720 x 576 frame, and matching a 24-bit frame of
// the same size to a 256-colour palette through the 18-bit colour cache, with the cache cleared
// before every frame (each distinct colour searched once) and kept from frame to frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/input/colour_match.h"
#include "media/input/output_rows.h"
#include "media/input/pixel_stages.h"

namespace {

constexpr uint32_t kWidth = 720, kHeight = 576;

// Smooth gradients with a little noise, like a camera picture.
std::vector<uint8_t> Picture(uint32_t bytes_per_pixel) {
  std::mt19937 rng(5);
  std::vector<uint8_t> p(size_t(kWidth) * kHeight * bytes_per_pixel);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      for (uint32_t c = 0; c < bytes_per_pixel; ++c)
        p[(size_t(y) * kWidth + x) * bytes_per_pixel + c] =
            uint8_t((x * (c + 1) / 3 + y * (3 - c) / 2 + rng() % 9) & 0xFF);
  return p;
}

void BM_Median(benchmark::State& state) {
  const std::vector<uint8_t> picture = Picture(4);
  const PixelFrame frame{picture.data(), kWidth * 4, kWidth, kHeight, 32, nullptr};
  std::vector<uint32_t> out(size_t(kWidth) * kHeight);
  for (auto _ : state) {
    MedianStage(frame, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_Median)->Unit(benchmark::kMillisecond);

void BM_ColourCacheRows(benchmark::State& state) {
  const bool keep = state.range(0) != 0;
  const std::vector<uint8_t> picture = Picture(3);
  std::vector<uint8_t> palette(768);
  std::mt19937 rng(9);
  for (uint8_t& v : palette) v = uint8_t(rng());
  ColourMatchTables tables;
  ColourCacheMake(tables);
  const OutputRowTables view{nullptr, nullptr, tables.cache, palette.data(), {0, 256}};
  const OutputRowConverter convert = ChooseOutputRowConverter({false, 24}, view);
  std::vector<uint8_t> out(size_t(kWidth) * kHeight);
  for (auto _ : state) {
    if (!keep) ColourCacheClear(tables);
    for (uint32_t y = 0; y < kHeight; ++y)
      convert(out.data() + size_t(y) * kWidth, picture.data() + size_t(y) * kWidth * 3, kWidth, view);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  ColourMatchFree(tables);
}
BENCHMARK(BM_ColourCacheRows)->ArgName("kept")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
