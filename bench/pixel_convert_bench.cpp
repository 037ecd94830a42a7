// Frame copies of 1280x720 decoded planes into the common surface types, whole frames and with
// 10%, 50% or 90% of the 16x16 blocks changed (scattered or clustered), beside libyuv's
// I420ToARGB at the same size and a memcpy of the bytes a whole-frame copy writes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "util/cpu_features.h"
#include "vorn/decode/movie.h"
#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"
#include "vorn/present/row_converters.h"

#ifdef VORN_HAVE_LIBYUV
#include <libyuv/convert_argb.h>
#endif

namespace {

// On a shared machine the fastest repetition says most about the code itself.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

constexpr uint32_t kWidth = 1280, kHeight = 720;

// A change mask with `percent` of the 16x16 blocks set: scattered at random, or in clusters
// (rectangles of up to 10x6 blocks placed at random until the share is reached).
std::vector<uint8_t> ChangeMask(const VornChangeMaskGeometry& g, uint32_t percent, bool clustered, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> mask(g.block_bytes(), 0);
  uint64_t want = uint64_t(g.size) * percent / 100, set = 0;
  while (set < want) {
    uint32_t w = clustered ? 1 + uint32_t(rng() % 10) : 1, h = clustered ? 1 + uint32_t(rng() % 6) : 1;
    uint32_t x0 = uint32_t(rng() % g.pitch), y0 = uint32_t(rng() % g.rows);
    for (uint32_t y = y0; y < std::min(y0 + h, g.rows) && set < want; ++y)
      for (uint32_t x = x0; x < std::min(x0 + w, g.pitch) && set < want; ++x)
        if (!mask[size_t(y) * g.pitch + x]) mask[size_t(y) * g.pitch + x] = 1, ++set;
  }
  return mask;
}

struct Planes {
  uint32_t luma_pitch = kWidth, chroma_pitch = kWidth / 2 + 16;
  std::vector<uint8_t> luma, cr, cb;
  VornPlaneSlot slots[4];
  VornChangeMaskGeometry geometry;
  Planes() {
    std::mt19937 rng(1);
    luma.resize(size_t(luma_pitch) * kHeight);
    cr.resize(size_t(chroma_pitch) * kHeight / 2);
    cb.resize(cr.size());
    for (auto* p : {&luma, &cr, &cb})
      for (auto& b : *p) b = uint8_t(rng());
    slots[0] = {1, luma.data(), luma_pitch};
    slots[1] = {1, cr.data(), chroma_pitch};
    slots[2] = {1, cb.data(), chroma_pitch};
    slots[3] = {0, nullptr, luma_pitch};
    geometry = VornChangeMaskGeometryFor(kWidth, kHeight);
  }
};

const Planes& Frame() {
  static Planes p;
  return p;
}

uint32_t BytesPerPixel(uint32_t type) { return type == 3 ? 4 : type == 15 ? 1 : 2; }

// state.range(0): surface type; range(1): percent of blocks changed (100: the whole-frame
// copy); range(2): 1 for clustered changes; range(3): 1 to force SSE2; range(4): see below.
void BM_FrameCopy(benchmark::State& state) {
  const Planes& f = Frame();
  uint32_t type = uint32_t(state.range(0));
  uint32_t percent = uint32_t(state.range(1));
  const std::vector<uint8_t> mask = ChangeMask(f.geometry, percent, state.range(2) != 0, 2);
  // Forcing SSE2: the AVX2 bit switched off for the run.
  VornControlPlatformFeatures(0, state.range(3) ? kCpuAvx2 : 0);
  ptrdiff_t pitch = ptrdiff_t(kWidth) * BytesPerPixel(type);
  // Surfaces start on a cache line, as display memory and the display buffer's surfaces do;
  // range(4): bytes past the line instead.
  std::vector<uint8_t> storage(size_t(pitch) * kHeight * (type == 15 ? 3 : 2) / 2 + 128);
  const size_t skew = size_t(state.range(4));
  uint8_t* surface = storage.data() + ((64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64) + skew;
  for (auto _ : state) {
    VornChooseConverter(type, 0);
    if (percent < 100)
      VornBlitChangedBlocks(surface, pitch, kHeight, mask.data(), f.geometry.pitch, f.slots, 0, 0, kWidth, kHeight,
                            type);
    else
      VornBlitAllRows(surface, pitch, kHeight, f.slots, 0, 0, kWidth, kHeight, type);
    benchmark::DoNotOptimize(surface);
    benchmark::ClobberMemory();
  }
  state.SetLabel(VornActiveRowKernels().name);
  VornControlPlatformFeatures(kCpuAvx2, 0);
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_FrameCopy)
    ->ArgNames({"type", "changed", "clustered", "sse2", "skew"})
    ->Args({3, 100, 0, 0, 0})
    ->Args({3, 100, 0, 1, 0})
    ->ArgsProduct({{3, 10}, {10, 50, 90}, {0, 1}, {0}, {0}})
    ->Args({3, 100, 0, 0, 16})
    ->Args({3, 50, 0, 0, 16})
    ->Args({3, 50, 1, 0, 16})
    ->Args({10, 100, 0, 0, 0})
    ->Args({13, 100, 0, 0, 0})
    ->Args({13, 50, 0, 0, 0})
    ->Args({15, 100, 0, 0, 0})
    ->ArgsProduct({{15}, {10, 50, 90}, {0, 1}, {0}, {0}})
    ->ComputeStatistics("min", Fastest);

// The floor of a whole-frame copy: memcpy of as many bytes as the copy writes (range(0): bytes
// per pixel).
void BM_MemcpyOfOutput(benchmark::State& state) {
  size_t bytes = size_t(kWidth) * kHeight * size_t(state.range(0));
  std::vector<uint8_t> from(bytes, 7), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_MemcpyOfOutput)->ArgName("bytes")->Arg(4)->Arg(2)->ComputeStatistics("min", Fastest);

#ifdef VORN_HAVE_LIBYUV
void BM_LibyuvI420ToArgb(benchmark::State& state) {
  const Planes& f = Frame();
  std::vector<uint8_t> surface(size_t(kWidth) * 4 * kHeight);
  for (auto _ : state) {
    libyuv::I420ToARGB(f.luma.data(), int(f.luma_pitch), f.cb.data(), int(f.chroma_pitch), f.cr.data(),
                       int(f.chroma_pitch), surface.data(), int(kWidth * 4), int(kWidth), int(kHeight));
    benchmark::DoNotOptimize(surface.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_LibyuvI420ToArgb)->ComputeStatistics("min", Fastest);
#endif

}  // namespace
namespace {

// Each kernel table's 32-bit and 16-bit kernels over the frame's rows, without the blit loop.
// state.range(0): 0 reference, 1 SSE2, 2 AVX2; range(1): 4 or 2 bytes per pixel.
void BM_RowKernels(benchmark::State& state) {
  const VornRowKernels& k = VornRowKernelList()[size_t(state.range(0))];
  if (k.needs & ~DetectCpuFeatures()) {
    state.SkipWithError("the processor lacks what the table needs");
    return;
  }
  bool wide = state.range(1) == 4;
  const Planes& f = Frame();
  std::vector<uint8_t> surface(size_t(kWidth) * 4 * kHeight);
  VornControlPlatformFeatures(0, 0);
  VornChooseConverter(wide ? 3 : 10, 0);
  const VornBlitState& s = VornBlitStateRef();
  for (auto _ : state) {
    for (uint32_t r = 0; r < kHeight; ++r)
      (wide ? k.rgb32 : k.rgb16)(surface.data() + size_t(r) * kWidth * state.range(1), f.luma.data() + r * kWidth,
                                 f.cb.data() + (r / 2) * f.chroma_pitch, f.cr.data() + (r / 2) * f.chroma_pitch,
                                 nullptr, kWidth / 8, s);
    benchmark::ClobberMemory();
  }
  state.SetLabel(k.name);
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_RowKernels)
    ->ArgNames({"table", "bytes"})
    ->ArgsProduct({{0, 1, 2}, {4, 2}})
    ->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
