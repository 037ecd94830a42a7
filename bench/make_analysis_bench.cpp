// The compressor's analysis of one 1280x720 frame, single-threaded, phase by phase: colour
// conversion, motion search, 8x8 candidates, 16x16 candidates, allocation with the merge, and
// the plane writer, for a key frame and for an inter frame (the key frame panned by a few
// pixels, with noise). Frames per second of the whole analysis are the sum of the phases.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "bench/session_clips.h"
#include "testing/make_plane_runner.h"
#include "testing/routine_check.h"
#include "util/cpu_features.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/make/bandwidth.h"
#include "vorn/make/block_analysis.h"
#include "vorn/make/block_shapes.h"
#include "vorn/make/coefficient_writer.h"
#include "vorn/make/colour_convert.h"
#include "vorn/make/forward_dct.h"
#include "vorn/make/hull.h"
#include "vorn/make/make_workers.h"
#include "vorn/make/motion_search.h"
#include "vorn/make/plane_encoder.h"
#include "vorn/make/rate_control.h"
#include "vorn/make/rebuild_error.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr uint64_t kBudget = 40000;  // bytes of video for the frame

// A picture with smooth regions, edges, text-like strokes and texture.
uint32_t ScenePixel(int x, int y) {
  int r = int(128 + 90 * std::sin(x * 0.013) * std::cos(y * 0.021));
  int g = int(128 + 80 * std::cos(x * 0.007 + y * 0.011));
  int b = (x / 64 + y / 48) % 2 ? 200 : 40;
  if (y > 400 && y < 520 && ((x * 7 + y * 3) % 11 < 3)) r = g = b = 20;
  if (x > 900) b = (x * 31 + y * 17) % 251;
  return 0xFF000000u | uint32_t(r & 255) << 16 | uint32_t(g & 255) << 8 | uint32_t(b & 255);
}

struct Plane {
  std::vector<uint8_t> pixels;
  uint32_t width, height;
};

struct Frame {
  std::vector<uint32_t> bgra;
  Plane planes[4];  // Y, Cr, Cb, alpha
};

// The frame's planes, converted from its BGRA pixels.
void ConvertPlanes(Frame& f) {
  uint32_t lw = MakePaddedLuma(kWidth), lh = MakePaddedLuma(kHeight);
  uint32_t cw = MakePaddedChroma(kWidth), ch = MakePaddedChroma(kHeight);
  for (int i = 0; i < 4; ++i) {
    bool chroma = i == 1 || i == 2;
    f.planes[i].width = chroma ? cw : lw;
    f.planes[i].height = chroma ? ch : lh;
    f.planes[i].pixels.resize(size_t(f.planes[i].width) * f.planes[i].height);
  }
  ConvertFrameToPlanes(f.planes[0].pixels.data(), f.planes[1].pixels.data(), f.planes[2].pixels.data(),
                       f.planes[3].pixels.data(), reinterpret_cast<const uint8_t*>(f.bgra.data()), kWidth * 4, kWidth,
                       kHeight);
}

Frame MakeFrame(int pan, uint32_t noise_seed) {
  Frame f;
  f.bgra.resize(size_t(kWidth) * kHeight);
  std::mt19937 rng(noise_seed);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint32_t p = ScenePixel(int(x) + pan, int(y) + pan / 2);
      if (noise_seed && rng() % 4 == 0) p ^= uint32_t(rng() & 0x030303);
      f.bgra[size_t(y) * kWidth + x] = p;
    }
  ConvertPlanes(f);
  return f;
}

// Frame t of one of the sessions' clips (bench_clips::TextureFrame or ScreenFrame).
Frame ClipFrame(void (*make)(uint32_t, std::vector<uint32_t>*), uint32_t t) {
  Frame f;
  f.bgra.resize(size_t(kWidth) * kHeight);
  make(t, &f.bgra);
  ConvertPlanes(f);
  return f;
}

// One frame's analysis state for the three colour planes.
struct Analysis {
  const Frame* frame;
  const Frame* reference;  // null: key frame
  std::vector<uint8_t> reconstruction[3];
  MakeRateModel models[3];
  std::vector<MakeBlockAnalysis> blocks, areas;
  MakePlaneJob jobs[3];
  std::vector<uint16_t> squares[3];    // the references' square sums, for inter frames
  MakeAllocationWork allocation_work;  // kept between allocations, as a session keeps its own

  Analysis(const Frame* f, const Frame* ref, const std::vector<uint8_t>* ref_recon) : frame(f), reference(ref) {
    size_t nb = 0, na = 0;
    for (int p = 0; p < 3; ++p) {
      nb += MakeBlockCount(f->planes[p].width, f->planes[p].height);
      na += MakeAreaCount(f->planes[p].width, f->planes[p].height);
    }
    blocks.assign(nb, MakeBlockAnalysis{});
    areas.assign(na, MakeBlockAnalysis{});
    size_t ob = 0, oa = 0;
    for (int p = 0; p < 3; ++p) {
      const Plane& pl = f->planes[p];
      models[p] = testing_support::StartingRateModel(MakePlane(p), 1100);
      reconstruction[p].assign(pl.pixels.size(), 0);
      jobs[p] = {pl.pixels.data(),   ref_recon ? ref_recon[p].data() : nullptr,
                 pl.width,           pl.height,
                 ref == nullptr,     &models[p],
                 blocks.data() + ob, areas.data() + oa};
      ob += MakeBlockCount(pl.width, pl.height);
      oa += MakeAreaCount(pl.width, pl.height);
      if (ref) MakeFillAllMotionSquares(&jobs[p], &squares[p]);
    }
  }
  void Motion() {
    for (auto& j : jobs)
      if (!j.key)
        for (uint32_t b = 0; b < MakeBlockCount(j.width, j.height); ++b) MakeMotionSearchBlock(j, b);
  }
  void Blocks() {
    for (auto& j : jobs)
      for (uint32_t b = 0; b < MakeBlockCount(j.width, j.height); ++b) MakeAnalyseBlock(j, b);
  }
  // Two areas at a time, as the frame compressor takes them, or one at a time.
  void Areas(bool pairs = true) {
    for (auto& j : jobs) {
      const uint32_t count = MakeAreaCount(j.width, j.height);
      for (uint32_t b = 0; b < count; b += pairs ? 2 : 1)
        if (pairs && b + 1 < count)
          MakeAnalyseAreaPair(j, b);
        else
          MakeAnalyseArea(j, b);
    }
  }
  MakeFrameLayout Layout() const {
    return MakeLayoutFor(jobs[0].width, jobs[0].height, jobs[1].width, jobs[1].height, 0);
  }
  void Allocate(bool plain = false) {
    if (plain)
      AllocateBandwidthPlain(kBudget, blocks.data(), uint32_t(blocks.size()));
    else
      AllocateBandwidth(kBudget, blocks.data(), uint32_t(blocks.size()), MakeSpread{}, &allocation_work);
    MergeResolutions(Layout(), blocks.data(), areas.data(), kBudget, MakeSpread{}, &allocation_work);
  }
  size_t Write(MakePlaneWork& work, std::vector<uint8_t>& out) {
    size_t total = 0;
    for (int p = 0; p < 3; ++p) {
      const MakePlaneJob& j = jobs[p];
      MakePlaneInput in{j.source, j.reference, reconstruction[p].data(), j.width, j.height, j.blocks, &models[p]};
      out.resize(MakePlaneBufferBytes(j.width, j.height));
      size_t bytes = 0;
      if (EncodePlane(in, work, out.data(), out.size(), &bytes) != MakeEncodeStatus::ok) std::abort();
      total += bytes;
    }
    return total;
  }
};

// A key frame, analysed and written (its reconstruction the reference of the inter frame),
// and the inter frame.
struct Fixture {
  Frame key, inter;
  Analysis key_done{&key, nullptr, nullptr};
  Fixture(Frame k, Frame i) : key(std::move(k)), inter(std::move(i)) {
    key_done.Blocks();
    key_done.Areas();
    key_done.Allocate();
    MakePlaneWork work;
    std::vector<uint8_t> out;
    key_done.Write(work, out);
  }
};
Fixture& Shared() {
  CpuFeaturesSetUp();  // the fast routines, as a session has them
  static Fixture f(MakeFrame(0, 0), MakeFrame(3, 1));
  return f;
}

// The first two frames of the texture clip, made on first use.
Fixture& TextureClip() {
  CpuFeaturesSetUp();
  static Fixture f(ClipFrame(bench_clips::TextureFrame, 0), ClipFrame(bench_clips::TextureFrame, 1));
  return f;
}

// The same of the screen clip.
Fixture& ScreenClip() {
  CpuFeaturesSetUp();
  static Fixture f(ClipFrame(bench_clips::ScreenFrame, 0), ClipFrame(bench_clips::ScreenFrame, 1));
  return f;
}

Analysis Fresh(bool inter, Fixture& f = Shared()) {
  return inter ? Analysis(&f.inter, &f.key, f.key_done.reconstruction) : Analysis(&f.key, nullptr, nullptr);
}

// False when the processor lacks the extensions of a list's entry; labels the run with its name.
template <class Entry>
bool Runnable(benchmark::State& state, const Entry& entry) {
  if ((CpuFeaturesSetUp() & entry.needs) != entry.needs) {
    state.SkipWithError("the processor lacks this routine's extensions");
    return false;
  }
  state.SetLabel(entry.name);
  return true;
}

void BM_ColourConversion(benchmark::State& state) {
  Fixture& f = Shared();
  Frame out = f.key;
  for (auto _ : state) {
    ConvertFrameToPlanes(out.planes[0].pixels.data(), out.planes[1].pixels.data(), out.planes[2].pixels.data(),
                         out.planes[3].pixels.data(), reinterpret_cast<const uint8_t*>(f.key.bgra.data()), kWidth * 4,
                         kWidth, kHeight);
    benchmark::DoNotOptimize(out.planes[0].pixels.data());
  }
}
BENCHMARK(BM_ColourConversion)->Unit(benchmark::kMillisecond);

// The conversion's rows by every routine of their list, the plain one first.
void BM_ColourRows(benchmark::State& state) {
  const MakeColourRowsEntry& e = MakeColourRowsList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  Fixture& f = Shared();
  Frame out = f.key;
  const uint8_t* pixels = reinterpret_cast<const uint8_t*>(f.key.bgra.data());
  for (auto _ : state) {
    for (uint32_t r = 0; r < kHeight; ++r)
      e.luma(pixels + size_t(r) * kWidth * 4, 0, kWidth, out.planes[0].pixels.data() + size_t(r) * out.planes[0].width,
             out.planes[3].pixels.data() + size_t(r) * out.planes[3].width);
    for (uint32_t r = 0; r < kHeight / 2; ++r) {
      const uint8_t* top = pixels + size_t(2 * r) * kWidth * 4;
      e.chroma(top, top + kWidth * 4, 0, kWidth, out.planes[1].pixels.data() + size_t(r) * out.planes[1].width,
               out.planes[2].pixels.data() + size_t(r) * out.planes[2].width);
    }
    benchmark::DoNotOptimize(out.planes[0].pixels.data());
  }
}
BENCHMARK(BM_ColourRows)
    ->ArgName("routine")
    ->DenseRange(0, int(MakeColourRowsList().size()) - 1)
    ->Unit(benchmark::kMillisecond);

// Every routine of the rate control's counts on the texture clip's second frame, the plain
// one first: the complexity values and the colour changes of its three planes, against the
// first frame's planes (arg inter 1) or nothing.
void BM_ValueCounts(benchmark::State& state) {
  Fixture& f = TextureClip();
  const MakeCountEntry& entry = MakeCountList()[size_t(state.range(2))];
  if (!Runnable(state, entry)) return;
  const MakeCountRoutine count = state.range(0) == 0 ? entry.complexity : entry.colour_changes;
  const bool inter = state.range(1) != 0;
  for (auto _ : state) {
    MakeValueCounts counts;
    for (int p = 0; p < 3; ++p) {
      const std::vector<uint8_t>& pixels = f.inter.planes[p].pixels;
      count(pixels.data(), inter ? f.key.planes[p].pixels.data() : nullptr, 0, pixels.size(), &counts);
    }
    benchmark::DoNotOptimize(counts.total);
  }
}
BENCHMARK(BM_ValueCounts)
    ->ArgNames({"colour", "inter", "routine"})
    ->ArgsProduct({{0, 1}, {0, 1}, benchmark::CreateDenseRange(0, int(MakeCountList().size()) - 1, 1)})
    ->Unit(benchmark::kMicrosecond);

// Every routine of the motion search's list on the inter frame, the plain one first; clip 0 is
// the panned picture with noise, clip 1 the second frame of the texture clip, clip 2 that of
// the screen clip.
void BM_MotionSearch(benchmark::State& state) {
  auto list = MakeMotionSearchList();
  const MakeMotionSearchEntry& entry = list[size_t(state.range(0))];
  if ((CpuFeaturesSetUp() & entry.needs) != entry.needs) {
    state.SkipWithError("the processor lacks this routine's extensions");
    return;
  }
  state.SetLabel(entry.name);
  const int64_t clip = state.range(1);
  Analysis a = Fresh(true, clip == 0 ? Shared() : clip == 1 ? TextureClip() : ScreenClip());
  for (auto _ : state)
    for (auto& j : a.jobs)
      for (uint32_t b = 0; b < MakeBlockCount(j.width, j.height); ++b) {
        int columns = int(j.width / 8), x = int(b) % columns * 8, y = int(b) / columns * 8;
        int w = int(j.width), h = int(j.height);
        MakeMotionWindow window{j.source + y * w + x,    j.reference + y * w + x, w,
                                std::max(-15, -x),       std::min(15, w - 8 - x), std::max(-15, -y),
                                std::min(15, h - 8 - y), j.squares + y * w + x};
        benchmark::DoNotOptimize(entry.routine(window));
      }
}
BENCHMARK(BM_MotionSearch)
    ->ArgNames({"routine", "clip"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(MakeMotionSearchList().size()) - 1, 1), {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// Every routine of the square sums' list on the three reference planes of the inter frame, in
// the bands the frame compressor fills.
void BM_MotionSquares(benchmark::State& state) {
  const MakeMotionSquaresEntry& entry = MakeMotionSquaresList()[size_t(state.range(0))];
  if (!Runnable(state, entry)) return;
  Analysis a = Fresh(true, TextureClip());
  constexpr uint32_t kBand = kMakeMotionSquareBandRows;
  for (auto _ : state)
    for (int p = 0; p < 3; ++p) {
      const MakePlaneJob& j = a.jobs[p];
      for (uint32_t first = 0; first < j.height; first += kBand)
        entry.routine(j.reference, j.width, j.height, first, std::min(j.height, first + kBand), a.squares[p].data());
      benchmark::DoNotOptimize(a.squares[p].data());
    }
}
BENCHMARK(BM_MotionSquares)
    ->ArgNames({"routine"})
    ->DenseRange(0, int(MakeMotionSquaresList().size()) - 1, 1)
    ->Unit(benchmark::kMicrosecond);

// Clip 0 is the panned picture, 1 the texture clip and 2 the screen clip.
void BM_Candidates8(benchmark::State& state) {
  const int64_t clip = state.range(1);
  Analysis a = Fresh(state.range(0), clip == 0 ? Shared() : clip == 1 ? TextureClip() : ScreenClip());
  a.Motion();
  for (auto _ : state) a.Blocks();
}
BENCHMARK(BM_Candidates8)->ArgNames({"inter", "clip"})->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

void BM_Candidates16(benchmark::State& state) {
  Analysis a = Fresh(state.range(0));
  for (auto _ : state) a.Areas();
}
BENCHMARK(BM_Candidates16)->ArgName("inter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same on the texture clip's first two frames, the areas two at a time or one at a time.
void BM_TextureCandidates16(benchmark::State& state) {
  Analysis a = Fresh(state.range(0), TextureClip());
  for (auto _ : state) a.Areas(state.range(1) != 0);
}
BENCHMARK(BM_TextureCandidates16)
    ->ArgNames({"inter", "pairs"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The lists of candidates whose lower hull the 8x8 analysis takes: every block of the key
// frame and of the inter frame (with its motion) of clip 0 (the panned picture) or clip 1 (the
// texture clip), end to end, with where each starts; made once.
struct BlockLists {
  std::vector<MakeCandidate> points;
  std::vector<uint32_t> start;
};
const BlockLists& BlockListsOf(int clip) {
  static BlockLists lists[2];
  BlockLists& l = lists[clip];
  if (!l.start.empty()) return l;
  l.start.push_back(0);
  for (int inter = 0; inter < 2; ++inter) {
    Analysis a = Fresh(inter, clip ? TextureClip() : Shared());
    a.Motion();
    for (auto& j : a.jobs)
      for (uint32_t b = 0; b < MakeBlockCount(j.width, j.height); ++b) {
        MakeCandidate list[kMakeBlockListSize];
        unsigned n = MakeBlockCandidatePoints(j, b, list);
        l.points.insert(l.points.end(), list, list + n);
        l.start.push_back(uint32_t(l.points.size()));
      }
  }
  return l;
}

// Lists by one routine of the hull list (its lower hull or its staircase, `part`), the plain
// one first, or (routine = the list's size) by the one the analysis calls, `chosen`; each pass
// hulls fresh copies.
void HullEveryList(benchmark::State& state, const BlockLists& lists, MakeHullRoutine MakeHullEntry::*part,
                   MakeHullRoutine chosen) {
  auto hulls = MakeHullList();
  size_t r = size_t(state.range(0));
  MakeHullRoutine hull = chosen;
  if (r < hulls.size()) {
    if (!Runnable(state, hulls[r])) return;
    hull = hulls[r].*part;
  } else {
    state.SetLabel("chosen");
  }
  // Each list is copied to a small buffer just before its hull, as the analysis has its list
  // at hand, so that the copies of the whole set do not weigh on the figures.
  MakeCandidate work[kMakeAreaListSize];
  for (auto _ : state)
    for (size_t i = 0; i + 1 < lists.start.size(); ++i) {
      const unsigned n = lists.start[i + 1] - lists.start[i];
      std::copy_n(lists.points.begin() + lists.start[i], n, work);
      benchmark::DoNotOptimize(hull(work, n));
      benchmark::ClobberMemory();
    }
  state.counters["lists"] = double(lists.start.size() - 1);
}

// The lower hulls of those lists.
void BM_BlockHulls(benchmark::State& state) {
  HullEveryList(state, BlockListsOf(int(state.range(1))), &MakeHullEntry::lower, LowerHull);
}
BENCHMARK(BM_BlockHulls)
    ->ArgNames({"routine", "clip"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(MakeHullList().size()), 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The colour routines of the candidates by every routine of their list, the plain one first,
// over the texture clip's key frame luma: each 8x8 block sorted and split, with the error of
// its two colours, and each 16x16 area's middle values.
void BM_Colours(benchmark::State& state) {
  const MakeColourEntry& e = MakeColourList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const Plane& p = TextureClip().key.planes[0];
  std::vector<std::array<uint8_t, 64>> blocks;
  std::vector<std::array<uint8_t, 256>> areas;
  for (uint32_t y = 0; y + 16 <= p.height; y += 16)
    for (uint32_t x = 0; x + 16 <= p.width; x += 16) {
      std::array<uint8_t, 256> a;
      for (int r = 0; r < 16; ++r) std::memcpy(a.data() + 16 * r, p.pixels.data() + size_t(y + r) * p.width + x, 16);
      areas.push_back(a);
      for (int b = 0; b < 4; ++b) blocks.emplace_back().fill(0);
      for (int r = 0; r < 16; ++r)
        for (int j = 0; j < 16; ++j)
          blocks[blocks.size() - 4 + 2 * (r / 8) + j / 8][8 * (r % 8) + j % 8] = a[16 * r + j];
    }
  for (auto _ : state) {
    for (const auto& b : blocks) {
      MakeBlockColours c;
      e.block_colours(b.data(), &c);
      benchmark::DoNotOptimize(c);
    }
    for (const auto& a : areas) {
      uint8_t low, high;
      e.middle256(a.data(), &low, &high);
      benchmark::DoNotOptimize(low + high);
    }
  }
}
BENCHMARK(BM_Colours)
    ->ArgName("routine")
    ->DenseRange(0, int(MakeColourList().size()) - 1)
    ->Unit(benchmark::kMillisecond);

void BM_Allocation(benchmark::State& state) {
  Analysis a = Fresh(state.range(0));
  a.Motion();
  a.Blocks();
  a.Areas();
  std::vector<MakeBlockAnalysis> blocks = a.blocks, areas = a.areas;
  const int routine = int(state.range(1));
  std::optional<testing_support::FakeProcessor> without_avx512;
  if (routine == 1) {
    without_avx512.emplace(kCpuSse2 | kCpuAvx2);
    CpuFeaturesSetUp();
  }
  if (routine >= 1) state.SetLabel(VornChooseRoutine(MakeAllocationList(), CpuFeatures()).name);
  for (auto _ : state) {
    state.PauseTiming();
    a.blocks = blocks;
    a.areas = areas;
    for (int p = 0; p < 3; ++p) {
      a.jobs[p].blocks = a.blocks.data() + (a.jobs[p].blocks - blocks.data());
      a.jobs[p].areas = a.areas.data() + (a.jobs[p].areas - areas.data());
    }
    state.ResumeTiming();
    a.Allocate(routine == 0);
  }
  without_avx512.reset();
  CpuFeaturesSetUp();
}
// Routine 0: the 8x8 allocation through the plain priority queue; 1: the heap walk or the cut
// with the plain passes over the segments (on a stand-in processor without AVX-512); 2: with
// this processor's.
BENCHMARK(BM_Allocation)
    ->ArgNames({"inter", "routine"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// The keep-four offers of every area of the texture clip's key or inter frame, after the 8x8
// allocation: each area's lower hull of its points and the point of its four blocks as chosen.
void BM_KeepFour(benchmark::State& state) {
  Analysis a = Fresh(state.range(0), TextureClip());
  a.Motion();
  a.Blocks();
  a.Areas();
  AllocateBandwidth(kBudget, a.blocks.data(), uint32_t(a.blocks.size()), MakeSpread{}, &a.allocation_work);
  const std::vector<MakeBlockAnalysis> areas = a.areas;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(areas.begin(), areas.end(), a.areas.begin());
    state.ResumeTiming();
    for (const MakePlaneJob& j : a.jobs)
      for (uint32_t b = 0; b < MakeAreaCount(j.width, j.height); ++b)
        MakeOfferKeepFour(a.allocation_work.chosen_points.data() + (j.blocks - a.blocks.data()), j.areas, j.width, b);
  }
}
BENCHMARK(BM_KeepFour)->ArgName("inter")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Writer(benchmark::State& state) {
  Analysis a = Fresh(state.range(0));
  a.Motion();
  a.Blocks();
  a.Areas();
  a.Allocate();
  MakePlaneWork work;
  std::vector<uint8_t> out;
  size_t bytes = 0;
  for (auto _ : state) bytes = a.Write(work, out);
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Writer)->ArgName("inter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The plane writer's second pass alone, of the texture clip's inter frame (its bands gathered
// once): each plane's join, its chunks of block rows on a pool of `threads` threads, its put.
void BM_WriterSecondPass(benchmark::State& state) {
  Analysis a = Fresh(true, TextureClip());
  a.Motion();
  a.Blocks();
  a.Areas();
  a.Allocate();
  MakePlaneWork work[3];
  MakePlaneInput inputs[3];
  std::vector<uint8_t> out[3];
  for (int p = 0; p < 3; ++p) {
    const MakePlaneJob& j = a.jobs[p];
    inputs[p] = {j.source, j.reference, a.reconstruction[p].data(), j.width, j.height, j.blocks, &a.models[p]};
    out[p].resize(MakePlaneBufferBytes(j.width, j.height));
    PreparePlaneBands(inputs[p], work[p]);
    for (uint32_t b = 0; b < MakePlaneBandCount(j.height); ++b) GatherPlaneBand(inputs[p], work[p], b);
  }
  // Held, as a session holds it, so that the helpers wait for each plane's chunks awake.
  MakeWorkerPool pool;
  const MakeWorkerPool::Hold hold(pool);
  const uint32_t threads = uint32_t(state.range(0));
  size_t bytes = 0, total = 0;
  for (auto _ : state) {
    total = 0;
    for (int p = 0; p < 3; ++p) {
      if (JoinGatheredPlane(inputs[p], work[p]) != MakeEncodeStatus::ok) std::abort();
      MakeSpread{&pool, threads}(MakePlaneChunkCount(inputs[p].height),
                                 [&](uint32_t c) { WriteGatheredChunk(inputs[p], work[p], c); });
      if (PutGatheredPlane(inputs[p], work[p], out[p].data(), out[p].size(), &bytes) != MakeEncodeStatus::ok)
        std::abort();
      total += bytes;
    }
  }
  state.counters["bytes"] = double(total);
}
BENCHMARK(BM_WriterSecondPass)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The kernels of the candidates, every routine of each list beside the plain one, over the
// key frame's luma blocks.
const Plane& KeyLuma() { return Shared().key.planes[0]; }

// Each block transformed as pixels and as differences: one after the other (pair 0), or by
// the routine of both at once (pair 1).
void BM_ForwardDct(benchmark::State& state) {
  const MakeForwardDctEntry& e = MakeForwardDctList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const bool pair = state.range(1) != 0;
  const Plane& p = KeyLuma();
  int32_t coefficients[64], difference_coefficients[64];
  for (auto _ : state)
    for (uint32_t y = 0; y < p.height; y += 8)
      for (uint32_t x = 0; x < p.width; x += 8) {
        const uint8_t* block = p.pixels.data() + size_t(y) * p.width + x;
        const int8_t* differences = reinterpret_cast<const int8_t*>(block);
        if (pair) {
          e.pair(block, p.width, differences, p.width, coefficients, difference_coefficients);
        } else {
          e.routine(block, p.width, coefficients);
          e.signed_routine(differences, p.width, difference_coefficients);
        }
        benchmark::DoNotOptimize(coefficients);
        benchmark::DoNotOptimize(difference_coefficients);
      }
}
BENCHMARK(BM_ForwardDct)
    ->ArgNames({"routine", "pair"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(MakeForwardDctList().size()) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The luma blocks' coefficients, and their quantised values at every intra quantiser.
struct KernelInputs {
  std::vector<std::array<int32_t, 64>> coefficients;
  std::vector<std::array<int16_t, 64>> quantised;
};
const KernelInputs& Inputs() {
  static KernelInputs in = [] {
    KernelInputs k;
    const Plane& p = KeyLuma();
    for (uint32_t y = 0; y < p.height; y += 8)
      for (uint32_t x = 0; x < p.width; x += 8) {
        std::array<int32_t, 64> c;
        ForwardDct(p.pixels.data() + size_t(y) * p.width + x, p.width, c.data());
        k.coefficients.push_back(c);
        for (unsigned q = 0; q < 16; ++q) {
          std::array<int16_t, 64> v;
          QuantiseIntra(q, c.data(), v.data());
          k.quantised.push_back(v);
        }
      }
    return k;
  }();
  return in;
}

void BM_Quantise(benchmark::State& state) {
  const MakeQuantiseEntry& e = MakeQuantiseList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const KernelInputs& in = Inputs();
  int16_t quantised[64];
  for (auto _ : state)
    for (const auto& c : in.coefficients)
      for (unsigned q = 0; q < 16; ++q) {
        e.routine(VornIntraReciprocal[q].data(), c.data(), quantised);
        benchmark::DoNotOptimize(quantised);
      }
}
BENCHMARK(BM_Quantise)->ArgName("routine")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_CoefficientBits(benchmark::State& state) {
  const MakeCoefficientBitsEntry& e = MakeCoefficientBitsList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const KernelInputs& in = Inputs();
  for (auto _ : state)
    for (const auto& q : in.quantised) benchmark::DoNotOptimize(e.routine(q.data()));
}
BENCHMARK(BM_CoefficientBits)
    ->ArgName("routine")
    ->DenseRange(0, int(MakeCoefficientBitsList().size()) - 1)
    ->Unit(benchmark::kMillisecond);

// The rungs of every luma block of the key frame at the intra quantisers, down to the first
// that leaves no AC coefficient, by every routine of the ladder list.
void BM_QuantiserLadder(benchmark::State& state) {
  const MakeQuantiserLadderEntry& e = MakeQuantiserLadderList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const KernelInputs& in = Inputs();
  MakeQuantiserLadder ladder;
  for (auto _ : state)
    for (const auto& c : in.coefficients) {
      benchmark::DoNotOptimize(e.routine(MakeIntraQuantiserRows(), c.data(), kMakeAnyDc, &ladder));
      benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_QuantiserLadder)
    ->ArgName("routine")
    ->DenseRange(0, int(MakeQuantiserLadderList().size()) - 1)
    ->Unit(benchmark::kMillisecond);

// The ladders of the texture clip's second frame, every block of its three planes, by every
// routine of the list: the intra ladders of the source blocks (kind 0) and the inter ladders
// of their differences from the reference moved by each block's motion (kind 1), with the
// rungs each ladder quantises on average.
void BM_TextureLadder(benchmark::State& state) {
  const MakeQuantiserLadderEntry& e = MakeQuantiserLadderList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const bool inter = state.range(1) != 0;
  static const std::array<std::vector<std::array<int32_t, 64>>, 2> sets = [] {
    std::vector<std::array<int32_t, 64>> intra, differences;
    Analysis a = Fresh(true, TextureClip());
    a.Motion();
    for (const MakePlaneJob& j : a.jobs)
      for (uint32_t b = 0; b < MakeBlockCount(j.width, j.height); ++b) {
        const uint32_t x = b % (j.width / 8) * 8, y = b / (j.width / 8) * 8;
        const uint8_t* source = j.source + size_t(y) * j.width + x;
        const uint8_t* moved =
            j.reference + (ptrdiff_t(y) + j.blocks[b].motion_y) * j.width + ptrdiff_t(x) + j.blocks[b].motion_x;
        int8_t difference[64];
        for (int i = 0; i < 64; ++i)
          difference[i] = int8_t(uint8_t(source[i / 8 * j.width + i % 8] - moved[i / 8 * j.width + i % 8]));
        std::array<int32_t, 64> c;
        ForwardDct(source, j.width, c.data());
        intra.push_back(c);
        ForwardDctSigned(difference, 8, c.data());
        differences.push_back(c);
      }
    return std::array<std::vector<std::array<int32_t, 64>>, 2>{intra, differences};
  }();
  const MakeQuantiserRows& rows = inter ? MakeInterQuantiserRows() : MakeIntraQuantiserRows();
  const int16_t dc_minimum = inter ? kInterDcMinimum : kMakeAnyDc;
  MakeQuantiserLadder ladder;
  uint64_t rungs = 0;
  for (auto _ : state)
    for (const auto& c : sets[inter]) {
      const unsigned stop = e.routine(rows, c.data(), dc_minimum, &ladder);
      rungs += std::min(stop + 1, 16u);
      benchmark::ClobberMemory();
    }
  state.counters["rungs"] = double(rungs) / double(state.iterations() * sets[inter].size());
}
BENCHMARK(BM_TextureLadder)
    ->ArgNames({"routine", "inter"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(MakeQuantiserLadderList().size()) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_BlockErrors(benchmark::State& state) {
  const MakeErrorEntry& e = MakeErrorList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const Plane& p = KeyLuma();
  for (auto _ : state)
    for (uint32_t y = 0; y + 16 <= p.height; y += 16)
      for (uint32_t x = 0; x + 16 <= p.width; x += 16) {
        const uint8_t* area = p.pixels.data() + size_t(y) * p.width + x;
        benchmark::DoNotOptimize(e.block(area, p.width, area + 8, p.width));
        benchmark::DoNotOptimize(e.doubled(area + 8 * p.width, area, p.width));
      }
}
BENCHMARK(BM_BlockErrors)->ArgName("routine")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The error of every rebuilt transform candidate, by every routine of the list: the luma
// blocks' quantised values at each intra quantiser against their own block, written as they
// are and added to the block itself (kind 0), and shown over the 16x16 area at the block's
// place (kind 1), each block's targets prepared once for its sixteen quantisers, which are
// measured together as the rungs of a ladder.
void BM_RebuildError(benchmark::State& state) {
  const MakeRebuildErrorEntry& e = MakeRebuildErrorList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const bool area = state.range(1) != 0;
  const KernelInputs& in = Inputs();
  const Plane& p = KeyLuma();
  std::vector<std::array<uint8_t, 64>> blocks;
  std::vector<const uint8_t*> areas;
  for (uint32_t y = 0; y < p.height; y += 8)
    for (uint32_t x = 0; x < p.width; x += 8) {
      std::array<uint8_t, 64> b;
      for (int r = 0; r < 8; ++r) std::memcpy(b.data() + 8 * r, p.pixels.data() + size_t(y + r) * p.width + x, 8);
      blocks.push_back(b);
      areas.push_back(p.pixels.data() + size_t(std::min(y, p.height - 16)) * p.width + std::min(x, p.width - 16));
    }
  uint32_t errors[16];
  for (auto _ : state)
    for (size_t b = 0; b < blocks.size(); ++b) {
      const auto* rungs = reinterpret_cast<const int16_t(*)[64]>(in.quantised[16 * b].data());
      MakeRebuildTarget put, add;
      if (area) {
        e.area_target(areas[b], p.width, &put);
        e.rungs(rungs, VornIntraDequant[0].data(), 0xFFFF, put, errors);
        benchmark::DoNotOptimize(errors);
        continue;
      }
      e.block_target(blocks[b].data(), nullptr, &put);
      e.block_target(blocks[b].data(), blocks[b].data(), &add);
      e.rungs(rungs, VornIntraDequant[0].data(), 0xFFFF, put, errors);
      benchmark::DoNotOptimize(errors);
      e.rungs(rungs, VornInterDequant[0].data(), 0xFFFF, add, errors);
      benchmark::DoNotOptimize(errors);
    }
}
BENCHMARK(BM_RebuildError)
    ->ArgNames({"routine", "area"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(MakeRebuildErrorList().size()) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The rungs the analysis of the inter frame of the texture clip (clip 0) or the screen clip
// (clip 1) rebuilds, on every eighth block and area of its three planes: the 8x8 blocks'
// intra rungs (kind 0) and inter rungs (kind 1), as the candidates of each block name them,
// and the areas' intra rungs at double size (kind 2), as the area analysis forms them.
struct RungSet {
  MakeQuantiserLadder ladder;
  uint32_t rungs;
  std::array<uint8_t, 64> source, moved;
  const uint8_t* area;
  ptrdiff_t pitch;
};
const std::vector<RungSet>& RungSetsOf(int clip, int kind) {
  static std::vector<RungSet> sets[2][3];
  std::vector<RungSet>& out = sets[clip][kind];
  if (!out.empty()) return out;
  Fixture& f = clip ? ScreenClip() : TextureClip();
  static std::optional<Analysis> analyses[2];
  if (!analyses[clip]) {
    analyses[clip].emplace(&f.inter, &f.key, f.key_done.reconstruction);
    analyses[clip]->Motion();
  }
  Analysis& a = *analyses[clip];
  const MakeForwardDctEntry& dct = MakeForwardDctFor(CpuFeatures());
  const MakeQuantiserLadderRoutine ladder = MakeQuantiserLadderFor(CpuFeatures());
  for (const MakePlaneJob& j : a.jobs) {
    const uint32_t pitch = j.width;
    if (kind == 2) {
      for (uint32_t b = 0; b < MakeAreaCount(j.width, j.height); b += 8) {
        const uint32_t x = b % (j.width / 16) * 16, y = b / (j.width / 16) * 16;
        RungSet& s = out.emplace_back();
        s.area = j.source + size_t(y) * pitch + x;
        s.pitch = pitch;
        uint8_t reduced[64];
        int32_t coefficients[64];
        ReduceArea(s.area, pitch, reduced);
        dct.routine(reduced, 8, coefficients);
        s.rungs = (1u << ladder(MakeIntraQuantiserRows(), coefficients, kMakeAnyDc, &s.ladder)) - 1;
        bool flat = true;
        for (int r = 0; r < 16; ++r)
          for (int i = 0; i < 16; ++i) flat &= s.area[r * s.pitch + i] == s.area[0];
        if (flat) out.pop_back();
      }
      continue;
    }
    for (uint32_t b = 0; b < MakeBlockCount(j.width, j.height); b += 8) {
      MakeCandidate list[kMakeBlockListSize];
      const unsigned n = MakeBlockCandidatePoints(j, b, list);
      RungSet s{};
      for (unsigned i = 0; i < n; ++i)
        if (list[i].mode == (kind ? BlockMoveTransform : BlockIntraTransform)) s.rungs |= 1u << list[i].parameter;
      if (!s.rungs) continue;
      const uint32_t x = b % (j.width / 8) * 8, y = b / (j.width / 8) * 8;
      const MakeBlockAnalysis& record = j.blocks[b];
      int8_t difference[64];
      for (int r = 0; r < 8; ++r)
        for (int i = 0; i < 8; ++i) {
          s.source[8 * r + i] = j.source[(y + r) * pitch + x + i];
          s.moved[8 * r + i] = j.reference[(ptrdiff_t(y) + r + record.motion_y) * pitch + x + i + record.motion_x];
          difference[8 * r + i] = int8_t(uint8_t(s.source[8 * r + i] - s.moved[8 * r + i]));
        }
      int32_t coefficients[64];
      if (kind)
        dct.signed_routine(difference, 8, coefficients);
      else
        dct.routine(s.source.data(), 8, coefficients);
      ladder(kind ? MakeInterQuantiserRows() : MakeIntraQuantiserRows(), coefficients,
             kind ? kInterDcMinimum : kMakeAnyDc, &s.ladder);
      out.push_back(s);
    }
  }
  return out;
}

// Those rungs measured by every routine of the list, each block's target prepared once.
void BM_RebuildRungs(benchmark::State& state) {
  const MakeRebuildErrorEntry& e = MakeRebuildErrorList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const int kind = int(state.range(2));
  const std::vector<RungSet>& sets = RungSetsOf(int(state.range(1)), kind);
  const uint32_t* factors = (kind == 1 ? VornInterDequant : VornIntraDequant)[0].data();
  uint32_t errors[16];
  size_t rungs = 0;
  for (const RungSet& s : sets) rungs += size_t(__builtin_popcount(s.rungs));
  for (auto _ : state)
    for (const RungSet& s : sets) {
      MakeRebuildTarget target;
      if (kind == 2)
        e.area_target(s.area, s.pitch, &target);
      else
        e.block_target(s.source.data(), kind ? s.moved.data() : nullptr, &target);
      e.rungs(s.ladder.quantised, factors, s.rungs, target, errors);
      benchmark::DoNotOptimize(errors);
      benchmark::ClobberMemory();
    }
  state.counters["rungs"] =
      benchmark::Counter(double(rungs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RebuildRungs)
    ->ArgNames({"routine", "clip", "kind"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(MakeRebuildErrorList().size()) - 1, 1), {0, 1}, {0, 1, 2}});

// The 16x16 areas of a key frame's three planes reduced to 8x8, with the scan pattern the
// analysis chooses for each: clip 0 is the picture of the other cases, clip 1 the texture clip.
struct ReducedArea {
  const uint8_t* area;
  ptrdiff_t pitch;
  const MakeRateModel* model;
  uint8_t reduced[64];
  unsigned pattern;
};
const std::vector<ReducedArea>& ReducedAreas(bool texture) {
  static std::vector<ReducedArea> cases[2];
  static const MakeRateModel models[3] = {testing_support::StartingRateModel(MakePlaneLuma, 1100),
                                          testing_support::StartingRateModel(MakePlaneCr, 1100),
                                          testing_support::StartingRateModel(MakePlaneCb, 1100)};
  std::vector<ReducedArea>& c = cases[texture];
  if (c.empty()) {
    const Frame& f = (texture ? TextureClip() : Shared()).key;
    for (int p = 0; p < 3; ++p) {
      const Plane& pl = f.planes[p];
      for (uint32_t y = 0; y + 16 <= pl.height; y += 16)
        for (uint32_t x = 0; x + 16 <= pl.width; x += 16) {
          ReducedArea r;
          r.area = pl.pixels.data() + size_t(y) * pl.width + x;
          r.pitch = pl.width;
          r.model = &models[p];
          ReduceArea(r.area, r.pitch, r.reduced);
          r.pattern = ChooseScanPattern(r.reduced);
          c.push_back(r);
        }
    }
  }
  return c;
}

// The staircases of the scan-run candidates of every area of a key frame's three planes (clip
// 0 the picture of the other cases, clip 1 the texture clip), which arrive with rates falling.
void BM_RunStaircases(benchmark::State& state) {
  static BlockLists lists[2];
  BlockLists& l = lists[state.range(1)];
  if (l.start.empty()) {
    l.start.push_back(0);
    for (const ReducedArea& a : ReducedAreas(state.range(1) != 0)) {
      MakeCandidate list[256];
      unsigned n = ScanRunCandidatesByRuns(a.reduced, a.pattern, a.area, a.pitch, *a.model, list);
      l.points.insert(l.points.end(), list, list + n);
      l.start.push_back(uint32_t(l.points.size()));
    }
  }
  HullEveryList(state, l, &MakeHullEntry::staircase, Staircase);
}
BENCHMARK(BM_RunStaircases)
    ->ArgNames({"routine", "clip"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(MakeHullList().size()), 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The two colours of every reduced area of the texture clip's key frame by every colour routine,
// the plain one first: with the error of the pair (`pair` 0), as the 8x8 blocks take them, and
// the pair alone (1), as the areas do.
void BM_AreaPairs(benchmark::State& state) {
  const MakeColourEntry& e = MakeColourList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const auto routine = state.range(1) ? e.block_pair : e.block_colours;
  const std::vector<ReducedArea>& areas = ReducedAreas(true);
  for (auto _ : state)
    for (const ReducedArea& r : areas) {
      MakeBlockColours c;
      routine(r.reduced, &c);
      benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_AreaPairs)
    ->ArgNames({"routine", "pair"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(MakeColourList().size()) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The scan-run candidates of every area by every routine of their list, the plain one first.
void BM_ScanRuns(benchmark::State& state) {
  const MakeScanRunEntry& e = MakeScanRunList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const std::vector<ReducedArea>& areas = ReducedAreas(state.range(1) != 0);
  MakeCandidate list[256];
  for (auto _ : state)
    for (const ReducedArea& r : areas) {
      benchmark::DoNotOptimize(e.routine(r.reduced, r.pattern, r.area, r.pitch, *r.model, list));
      benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScanRuns)
    ->ArgNames({"routine", "clip"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(MakeScanRunList().size()) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The same, two neighbouring areas at a time (as the analysis takes them) by every routine's
// way for two.
void BM_ScanRunPairs(benchmark::State& state) {
  const MakeScanRunEntry& e = MakeScanRunList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const std::vector<ReducedArea>& areas = ReducedAreas(state.range(1) != 0);
  MakeCandidate lists[2][256];
  for (auto _ : state)
    for (size_t i = 0; i + 1 < areas.size(); i += 2) {
      const ReducedArea &a = areas[i], &b = areas[i + 1];
      if (a.model != b.model) continue;  // of two planes
      const MakeScanRunArea both[2] = {{a.reduced, a.pattern, a.area, a.pitch, lists[0]},
                                       {b.reduced, b.pattern, b.area, b.pitch, lists[1]}};
      unsigned counts[2];
      e.pair(both, *a.model, counts);
      benchmark::DoNotOptimize(counts);
      benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScanRunPairs)
    ->ArgNames({"routine", "clip"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(MakeScanRunList().size()) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The scan pattern of every area by every routine of its list.
void BM_ScanPattern(benchmark::State& state) {
  const MakeScanPatternEntry& e = MakeScanPatternList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const std::vector<ReducedArea>& areas = ReducedAreas(state.range(1) != 0);
  for (auto _ : state)
    for (const ReducedArea& r : areas) benchmark::DoNotOptimize(e.routine(r.reduced));
}
BENCHMARK(BM_ScanPattern)
    ->ArgNames({"routine", "clip"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(MakeScanPatternList().size()) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The same areas reduced to 8x8 by every routine of the list.
void BM_ReduceArea(benchmark::State& state) {
  const MakeReduceAreaEntry& e = MakeReduceAreaList()[size_t(state.range(0))];
  if (!Runnable(state, e)) return;
  const std::vector<ReducedArea>& areas = ReducedAreas(state.range(1) != 0);
  uint8_t reduced[64];
  for (auto _ : state)
    for (const ReducedArea& r : areas) {
      e.routine(r.area, r.pitch, reduced);
      benchmark::DoNotOptimize(reduced);
      benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReduceArea)
    ->ArgNames({"routine", "clip"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(MakeReduceAreaList().size()) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
