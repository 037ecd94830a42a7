// Frame copies of 1280x720 decoded planes into the common surface types, whole frames and with
// half the 16x16 blocks changed, beside libyuv's I420ToARGB at the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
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

struct Planes {
  uint32_t luma_pitch = kWidth, chroma_pitch = kWidth / 2 + 16;
  std::vector<uint8_t> luma, cr, cb;
  VornPlaneSlot slots[4];
  std::vector<uint8_t> half_mask;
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
    half_mask.assign(geometry.block_bytes(), 0);
    for (uint32_t i = 0; i < geometry.size; ++i) half_mask[i] = (rng() & 1) ? 1 : 0;
  }
};

const Planes& Frame() {
  static Planes p;
  return p;
}

// state.range(0): surface type; range(1): 1 for half the blocks changed; range(2): 1 to force SSE2.
void BM_FrameCopy(benchmark::State& state) {
  const Planes& f = Frame();
  uint32_t type = uint32_t(state.range(0));
  bool half = state.range(1);
  // Forcing SSE2: the AVX2 bit switched off for the run.
  VornControlPlatformFeatures(0, state.range(2) ? kCpuAvx2 : 0);
  uint32_t bpp = type == 3 ? 4 : type == 15 ? 1 : 2;
  ptrdiff_t pitch = ptrdiff_t(kWidth) * bpp;
  std::vector<uint8_t> surface(size_t(pitch) * kHeight * (type == 15 ? 3 : 2) / 2 + 64);
  for (auto _ : state) {
    VornChooseConverter(type, 0);
    if (half)
      VornBlitChangedBlocks(surface.data(), pitch, kHeight, f.half_mask.data(), f.geometry.pitch, f.slots, 0, 0, kWidth,
                            kHeight, type);
    else
      VornBlitAllRows(surface.data(), pitch, kHeight, f.slots, 0, 0, kWidth, kHeight, type);
    benchmark::DoNotOptimize(surface.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(VornActiveRowKernels().name);
  VornControlPlatformFeatures(kCpuAvx2, 0);
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_FrameCopy)
    ->ArgNames({"type", "half", "sse2"})
    ->Args({3, 0, 0})
    ->Args({3, 0, 1})
    ->Args({3, 1, 0})
    ->Args({10, 0, 0})
    ->Args({10, 1, 0})
    ->Args({13, 0, 0})
    ->Args({13, 1, 0})
    ->Args({15, 0, 0})
    ->Args({15, 1, 0})
    ->ComputeStatistics("min", Fastest);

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
