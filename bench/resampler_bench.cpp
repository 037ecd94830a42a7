// The resampler of the pixel pipeline on common frame sizes, reducing and enlarging, with each
// filter kind, beside libyuv's ARGBScale at the same sizes (box and bilinear filters), which
// works in integers and is the yardstick of what scaling a frame can cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "media/input/resampler.h"

#ifdef VORN_HAVE_LIBYUV
#include <libyuv/scale_argb.h>
#endif

namespace {

struct Sizes {
  int sw, sh, dw, dh;
};
// range(0) picks one of these.
constexpr Sizes kSizes[] = {
    {1280, 720, 640, 360}, {720, 576, 1280, 720}, {1920, 1080, 640, 480}, {640, 480, 1920, 1080}};

std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  std::mt19937 rng(7);
  // Smooth content with a little noise, as a frame is, rather than noise alone.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) p[(size_t(y) * w + x) * 4 + c] = uint8_t((x * (c + 1) + y * (3 - c)) / 4 + rng() % 8);
  return p;
}

void SetLabel(benchmark::State& state, const Sizes& s, const char* what) {
  state.SetLabel(std::string(what) + " " + std::to_string(s.sw) + "x" + std::to_string(s.sh) + " to " +
                 std::to_string(s.dw) + "x" + std::to_string(s.dh));
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(s.dw) * s.dh * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// range(0): sizes; range(1): filter kind.
void BM_Resample(benchmark::State& state) {
  const Sizes& s = kSizes[state.range(0)];
  const auto kind = uint32_t(state.range(1));
  const std::vector<uint8_t> in = Picture(s.sw, s.sh);
  std::vector<uint8_t> out(size_t(s.dw) * s.dh * 4);
  GFileResampler* r = ResamplerCreate(kind, uint32_t(s.dw), uint32_t(s.dh), uint32_t(s.sw), uint32_t(s.sh));
  if (!r) {
    state.SkipWithError("no context");
    return;
  }
  const PixelFetcher fetch{FetchPixel32};
  for (auto _ : state) {
    ResamplerApply(r, out.data(), s.dw * 4, in.data(), s.sw * 4, fetch);
    benchmark::DoNotOptimize(out.data());
  }
  ResamplerFree(r);
  SetLabel(state, s, kind == 0 ? "Mitchell" : kind == 1 ? "triangle" : "box");
}
BENCHMARK(BM_Resample)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// Making a context: the contributor lists of both axes.
void BM_ResamplerCreate(benchmark::State& state) {
  const Sizes& s = kSizes[state.range(0)];
  for (auto _ : state) {
    GFileResampler* r =
        ResamplerCreate(GFileFilterMitchell, uint32_t(s.dw), uint32_t(s.dh), uint32_t(s.sw), uint32_t(s.sh));
    benchmark::DoNotOptimize(r);
    ResamplerFree(r);
  }
  SetLabel(state, s, "Mitchell");
}
BENCHMARK(BM_ResamplerCreate)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

#ifdef VORN_HAVE_LIBYUV
// range(0): sizes; range(1): 0 bilinear, 1 box.
void BM_LibyuvARGBScale(benchmark::State& state) {
  const Sizes& s = kSizes[state.range(0)];
  const std::vector<uint8_t> in = Picture(s.sw, s.sh);
  std::vector<uint8_t> out(size_t(s.dw) * s.dh * 4);
  const libyuv::FilterMode mode = state.range(1) ? libyuv::kFilterBox : libyuv::kFilterBilinear;
  for (auto _ : state) {
    libyuv::ARGBScale(in.data(), s.sw * 4, s.sw, s.sh, out.data(), s.dw * 4, s.dw, s.dh, mode);
    benchmark::DoNotOptimize(out.data());
  }
  SetLabel(state, s, state.range(1) ? "libyuv box" : "libyuv bilinear");
}
BENCHMARK(BM_LibyuvARGBScale)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
