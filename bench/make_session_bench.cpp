// Whole compression sessions through the library's interface: 1280x720 clips of 300 frames
// (VORN_BENCH_FRAMES sets another count) at 1, 2, 4 and 8 analysis threads. "texture" is a
// panning texture with a shape moving over it; "screen" is a screen capture: text in windows
// of flat colour, a scrolling pane and a moving pointer. Frames per second are the counter
// `fps`; the scaling of a thread count is its fps over the single thread's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/session_clips.h"
#include "vornmake.h"

namespace {

using bench_clips::kHeight;
using bench_clips::kWidth;
using bench_clips::ScreenFrame;
using bench_clips::TextureFrame;

constexpr uint32_t kTarget = 40000, kMaximum = 80000;  // bytes per frame: about 8 Mbit/s at 25 frames/s

uint32_t Frames() {
  const char* v = getenv("VORN_BENCH_FRAMES");
  long n = v ? atol(v) : 0;
  return n > 0 ? uint32_t(n) : 300;
}

void Session(benchmark::State& state, void (*frame)(uint32_t, std::vector<uint32_t>*)) {
  const uint32_t threads = uint32_t(state.range(0)), frames = Frames();
  const uint32_t previous = VornMakeSetMaxCPUs(threads);
  char dir[] = "/tmp/vorn-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(dir) + "/clip.vrn";
  std::vector<uint32_t> px(size_t(kWidth) * kHeight);
  uint64_t bytes = 0;
  for (auto _ : state) {
    MakeSession* s =
        VornMake(path.c_str(), int32_t(kWidth * 4), kWidth, kHeight, frames, 30, 0, 25, 1, 0, nullptr, 8, nullptr);
    if (!s) {
      state.SkipWithError("VornMake failed");
      break;
    }
    for (uint32_t t = 0; t < frames; ++t) {
      state.PauseTiming();
      frame(t, &px);
      state.ResumeTiming();
      VornMakePutVideo(s, kTarget, kMaximum, 0, px.data());
    }
    bytes = VornMakeClose(s, 0);
  }
  unlink(path.c_str());
  rmdir(dir);
  VornMakeSetMaxCPUs(previous);
  state.counters["fps"] = benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] = double(bytes) / frames;
}

void BM_SessionTexture(benchmark::State& state) { Session(state, TextureFrame); }
void BM_SessionScreen(benchmark::State& state) { Session(state, ScreenFrame); }

BENCHMARK(BM_SessionTexture)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SessionScreen)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
