// The palette reduction on a 720 x 576 photo-like frame: counting its colours, building and
// arranging a 236-colour palette from them, and the arrangement alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "media/input/colour_histogram.h"
#include "media/input/palette_build.h"
#include "media/input/palette_reduction.h"

namespace {

constexpr uint32_t kWidth = 720, kHeight = 576;

// 32-bit pixels (blue, green, red, alpha) as a photograph has them: smooth gradients in every
// channel, a few soft bright patches, hard-edged blocks and a little noise, some tens of
// thousands of 18-bit colours in all.
std::vector<uint8_t> PhotoFrame() {
  std::vector<uint8_t> f(size_t(kWidth) * kHeight * 4);
  std::mt19937 rng(11);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const double u = double(x) / kWidth, v = double(y) / kHeight;
      const double glow = std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.4) * (v - 0.4)) * 12);
      const bool block = (x / 90 + y / 72) % 7 == 0;
      double r = 40 + 150 * u + 60 * glow, g = 30 + 120 * v + 80 * glow, b = 90 + 100 * (1 - u) * v;
      if (block) r = 200 - 60 * v, g = 40 + 30 * u, b = 50;
      auto channel = [&](double c) {
        const double n = c + double(int(rng() % 9) - 4);
        return uint8_t(n < 0 ? 0 : n > 255 ? 255 : n);
      };
      uint8_t* p = &f[(size_t(y) * kWidth + x) * 4];
      p[0] = channel(b), p[1] = channel(g), p[2] = channel(r), p[3] = 255;
    }
  return f;
}

PaletteFrameView View(const std::vector<uint8_t>& frame) {
  PaletteFrameView v;
  v.window = {frame.data(), ptrdiff_t(kWidth) * 4, kWidth, kHeight, 32, nullptr};
  v.canvas_width = kWidth, v.canvas_height = kHeight;
  return v;
}

void BM_CountFrameColours(benchmark::State& state) {
  const std::vector<uint8_t> frame = PhotoFrame();
  const PaletteFrameView v = View(frame);
  ColourHistogram h;
  if (!h.MakeCleared()) state.SkipWithError("no memory");
  for (auto _ : state) {
    CountFrameColours(h, v);
    benchmark::DoNotOptimize(h.counts);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_CountFrameColours);

// One frame analysed into the whole palette with the static colours reserved, a frame of the
// previous palette on screen.
void BM_BestPaletteFromOneFrame(benchmark::State& state) {
  const std::vector<uint8_t> frame = PhotoFrame();
  std::vector<uint8_t> screen(size_t(kWidth) * kHeight);
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = uint8_t(10 + (i / 7 + i / kWidth) % 236);
  struct One {
    PaletteFrameView view;
  } one{View(frame)};
  std::vector<uint8_t> palette(768);
  size_t colours = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < 256; ++k) palette[3 * k] = palette[3 * k + 1] = palette[3 * k + 2] = uint8_t(k);
    PaletteAnalysisRequest q;
    q.palette = palette.data();
    q.screen = {screen.data(), kWidth, kHeight, ptrdiff_t(kWidth)};
    q.frames.context = &one;
    q.frames.next = [](void* c, PaletteFrameView* v, bool* changed, bool* ended) {
      *v = static_cast<One*>(c)->view, *changed = false, *ended = true;
      return true;
    };
    const PaletteAnalysisResult r = BestPaletteFromFrames(q);
    colours = r.colours;
    benchmark::DoNotOptimize(palette.data());
  }
  state.counters["colours"] = double(colours);
}
BENCHMARK(BM_BestPaletteFromOneFrame)->Unit(benchmark::kMillisecond);

// 236 new colours into slots 10..245 of a palette the frame on screen uses unevenly.
void BM_ArrangeNewColours(benchmark::State& state) {
  std::mt19937 rng(4);
  std::vector<PaletteColour> colours;
  for (int j = 0; j < 236; ++j) colours.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
  std::vector<uint8_t> start(768);
  for (uint8_t& b : start) b = uint8_t(rng());
  PaletteUsage usage{};
  for (uint64_t& u : usage) u = rng() % 3 ? rng() % 5000 : 0;
  std::vector<uint8_t> palette;
  for (auto _ : state) {
    palette = start;
    ArrangeNewColours(colours, palette.data(), 10, 236, usage);
    benchmark::DoNotOptimize(palette.data());
  }
}
BENCHMARK(BM_ArrangeNewColours)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
