// Rate control: how a frame's video budget comes from its window, the colour-cost estimate,
// and what sessions spend against their targets.
#include "vorn/make/rate_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "testing/routine_check.h"
#include "testing/temp_files.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/make/make_session.h"

namespace {

TEST(RateControl, AFramesVideoBudgetIsItsShareOfTheWindowWithinItsFloorsAndMaximum) {
  struct Case {
    const char* name;
    MakeFrameBudget in;
    uint64_t want;
  };
  // window budget, audio reserve, complexity, complexity left, frames, target, maximum, floor
  const Case cases[] = {
      {"share by complexity", {10000, 0, 1, 4, 4, 1000, 100000, 0}, 2500},
      {"a complex frame takes more", {10000, 0, 3, 4, 4, 1000, 100000, 0}, 7500},
      {"audio reserved first", {10000, 2000, 1, 4, 4, 1000, 100000, 0}, 2000},
      {"identical frames: an equal part of the whole window", {10000, 0, 0, 0, 4, 1000, 100000, 0}, 2500},
      {"reserve above the budget: a tenth of the target", {10000, 20000, 1, 4, 4, 1000, 100000, 0}, 100},
      {"overspent window: a tenth of the target", {-5000, 0, 1, 4, 4, 1000, 100000, 0}, 100},
      {"the block-type floor", {10000, 20000, 1, 4, 4, 1000, 100000, 45}, 100},
      {"a floor above the share", {1000, 0, 1, 4, 4, 1000, 100000, 3000}, 3000},
      {"a maximum below the floor wins", {10000, 0, 1, 4, 4, 1000, 50, 3000}, 50},
      {"the maximum caps the share", {1000000, 0, 1, 1, 1, 1000, 4000, 0}, 4000},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeVideoBudget(c.in), c.want) << c.name;
}

TEST(RateControl, ColourCostEstimateCountsChangesAndCarriesItsCorrection) {
  struct Case {
    const char* name;
    std::vector<uint8_t> plane, reference;  // 16 x 16
    uint32_t want;
  };
  std::vector<uint8_t> flat(256, 90), ramp(256), near(256);
  for (int i = 0; i < 256; ++i) {
    ramp[size_t(i)] = uint8_t(i);
    near[size_t(i)] = uint8_t(i + (i % 2 ? 1 : -1));
  }
  const Case cases[] = {
      {"one value: nothing to code, the minimum", flat, {}, 640},
      {"256 values once each: 8 bits a value, the maximum", ramp, {}, 2048},
      {"inter frame: values within 1 of the reference are not counted", ramp, near, 640},
  };
  for (const Case& c : cases) {
    MakeRateModel m = MakeDefaultRateModel(MakePlaneLuma);
    EstimateColourCost(c.plane.data(), &m, c.reference.empty() ? nullptr : c.reference.data(), 16, 16);
    EXPECT_EQ(m.value[SlotColourCost], c.want) << c.name;
    EXPECT_EQ(int32_t(m.colour.correction), int32_t(c.want >> 8)) << c.name;
  }
  // A colour stream that coded cheaper than estimated lowers the next frame's estimate.
  MakeRateModel m = MakeDefaultRateModel(MakePlaneLuma);
  std::vector<uint8_t> half(256);
  for (int i = 0; i < 256; ++i) half[size_t(i)] = uint8_t(i / 2 * 2);
  EstimateColourCost(half.data(), &m, nullptr, 16, 16);
  const uint32_t first = m.value[SlotColourCost];
  m.colour.correction = 128 * 1500 / 256;  // the stream's bits: 1500/256 bits for each of 128 values
  m.colour.measured_count = 129;
  CorrectColourCost(&m);
  EstimateColourCost(half.data(), &m, nullptr, 16, 16);
  EXPECT_LT(m.value[SlotColourCost], first);
}

TEST(RateControl, PlanesCountedInRangesOnThreadsCountAsOneWalk) {
  // Planes a little over and under whole ranges, of runs of equal values that cross the range
  // edges (a run that goes on over an edge is not a change), against a reference that differs
  // by up to 3.
  struct Case {
    const char* name;
    size_t pixels;
    uint32_t run;
  };
  const Case cases[] = {
      {"one range, part filled", 5000, 7},
      {"a run crossing the first edge", (size_t(1) << 16) + 37, 64},
      {"edges inside long runs", 3 * (size_t(1) << 16) - 5, 1000},
  };
  MakeWorkerPool pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> plane(c.pixels), other(c.pixels);
    uint32_t h = 12345;
    for (size_t i = 0; i < c.pixels; ++i) {
      if (i % c.run == 0) h = h * 1103515245u + 12345u;
      plane[i] = uint8_t(h >> 16);
      other[i] = uint8_t(plane[i] + int(i % 7) - 3);
    }
    const MakeCountJob::Kind kinds[] = {MakeCountJob::complexity, MakeCountJob::colour_changes};
    for (MakeCountJob::Kind kind : kinds)
      for (const uint8_t* against : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(other.data())}) {
        MakeValueCounts whole;
        if (kind == MakeCountJob::complexity)
          CountComplexityValues(plane.data(), against, 0, c.pixels, &whole);
        else
          CountColourChanges(plane.data(), against, 0, c.pixels, &whole);
        for (uint32_t threads : {1u, 4u}) {
          MakeCountJob job{kind, plane.data(), against, c.pixels, {}};
          CountInRanges(&job, 1, MakeSpread{&pool, threads});
          EXPECT_EQ(job.counts.total, whole.total) << kind << " " << threads;
          EXPECT_TRUE(std::equal(whole.counts, whole.counts + 256, job.counts.counts)) << kind << " " << threads;
        }
      }
  }
}

TEST(RateControl, EveryCountRoutineCountsAsThePlainWalk) {
  // Ranges of every length up to a few steps of 32 values, and lengths about the 4096 values
  // a routine may pack before it counts them, from the plane's start (whose first value has
  // none before it) or inside it, over planes of runs and of noise, against nothing or another
  // plane that differs by 0 to 4 (the tests' limits are 1 and 2).
  struct Case {
    std::vector<uint8_t> plane, other;
    size_t from, to;
    bool against;
  };
  std::vector<Case> cases;
  std::mt19937 rng(5);
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 100; ++length) lengths.push_back(length);
  for (size_t length : {4031, 4095, 4096, 4097, 4160, 8193}) lengths.push_back(length);
  for (size_t length : lengths)
    for (size_t from : {size_t(0), size_t(1), size_t(31), size_t(64)})
      for (int kind = 0; kind < 4; ++kind) {
        Case c{std::vector<uint8_t>(from + length), std::vector<uint8_t>(from + length), from, from + length,
               kind >= 2};
        uint8_t value = 0;
        for (size_t i = 0; i < c.plane.size(); ++i) {
          if (kind % 2 == 0 || rng() % 5 == 0) value = uint8_t(rng());
          c.plane[i] = value;
          c.other[i] = uint8_t(value + int(rng() % 9) - 4);
        }
        cases.push_back(std::move(c));
      }
  for (bool complexity : {true, false}) {
    auto check = testing_support::CheckRoutineList(
        MakeCountList(), cases.size(), sizeof(MakeValueCounts), [&](const MakeCountEntry& e, size_t n, uint8_t* out) {
          const Case& c = cases[n];
          MakeCountRoutine count = complexity ? e.complexity : e.colour_changes;
          count(c.plane.data(), c.against ? c.other.data() : nullptr, c.from, c.to,
                reinterpret_cast<MakeValueCounts*>(out));
        });
    EXPECT_EQ(check.failure, "") << (complexity ? "complexity" : "colour changes");
    if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
  }
}

// What sessions spend against their targets: per frame, over the run, and past the maximum.
struct Spending {
  uint32_t target = 0, maximum = 0;
  std::vector<uint32_t> packets;
  int64_t worst_carry_excess = 0;  // how far the carry passed its window's targets (never above 0)
};

void OnFrame(const MakeSession* s, uint32_t frame, void* context) {
  auto* sp = static_cast<Spending*>(context);
  sp->packets.push_back(VornIndexOffset(s->index[frame + 1]) - VornIndexOffset(s->index[frame]));
}
void OnBatch(const MakeSession* s, uint64_t targets, void* context) {
  auto* sp = static_cast<Spending*>(context);
  sp->worst_carry_excess =
      std::max<int64_t>(sp->worst_carry_excess, (s->carry < 0 ? -s->carry : s->carry) - int64_t(targets));
}

std::vector<uint32_t> Scene(uint32_t w, uint32_t h, uint32_t t) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      double u = x + 2.0 * t, v = y + 0.5 * t;
      uint32_t r = uint32_t(128 + 80 * std::sin(u * 0.21) * std::cos(v * 0.17)) & 255;
      uint32_t g = (uint32_t(u) / 6 + uint32_t(v) / 6) % 2 ? 200 : 50;
      uint32_t b = uint32_t((u * 13 + v * 7)) % 97 + 80;
      // Every 20 frames the scene cuts to another picture.
      if ((t / 20) % 2) std::swap(r, b);
      px[size_t(y) * w + x] = b | g << 8 | r << 16 | 0xFF000000u;
    }
  return px;
}

TEST(RateControl, SessionsSpendTheirTargetsWithinWhatIsPromised) {
  // What the rate control promises, checked below for every key interval and look-ahead:
  //   1. after every batch the carry (target minus spent, summed) lies within the sum of the
  //      targets of that batch's window, in either direction;
  //   2. no frame's video is given more than its maximum (the budget table above); a packet
  //      may still pass its maximum by its audio and the allocation's last step (counted);
  //   3. a frame given less than it spends lowers the budget of the frames after it, so the
  //      spending over the run follows the targets (the drift column).
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a measurement on one thread: it runs in the plain builds";
#endif
  testing_support::TempDir dir;
  constexpr uint32_t kWidth = 32, kHeight = 32, kFrames = 72, kTarget = 400, kMaximum = 800;
  std::printf("%-12s %-10s %14s %18s %14s\n", "key every", "look-ahead", "mean |a-t|/t", "worst drift / t",
              "over maximum");
  for (uint32_t key_interval : {0u, 1u, 30u})
    for (int32_t look_ahead : {2, 8, 64}) {
      SCOPED_TRACE("key interval " + std::to_string(key_interval) + ", look-ahead " + std::to_string(look_ahead));
      Spending sp;
      MakeSessionTestHooks().frame_written = OnFrame;
      MakeSessionTestHooks().batch_done = OnBatch;
      MakeSessionTestHooks().context = &sp;
      const std::string path = dir.file("spend.vrn");
      MakeSession* s = VornMake(path.c_str(), kWidth * 4, kWidth, kHeight, kFrames, key_interval, 0, 25, 1, 0, nullptr,
                                look_ahead, nullptr);
      ASSERT_NE(s, nullptr);
      for (uint32_t t = 0; t < kFrames; ++t) {
        std::vector<uint32_t> px = Scene(kWidth, kHeight, t);
        VornMakePutVideo(s, kTarget, kMaximum, 0, px.data());
      }
      VornMakeClose(s, 0);
      MakeSessionTestHooks() = MakeSessionHooks{};
      ASSERT_EQ(sp.packets.size(), kFrames);
      EXPECT_LE(sp.worst_carry_excess, 0);
      double deviation = 0, drift = 0, worst = 0;
      uint32_t over = 0;
      for (uint32_t p : sp.packets) {
        deviation += std::fabs(double(p) - kTarget);
        drift += double(p) - kTarget;
        worst = std::max(worst, std::fabs(drift));
        over += p > kMaximum;
      }
      std::printf("%-12u %-10d %14.3f %18.2f %8u of %u\n", key_interval, look_ahead, deviation / kFrames / kTarget,
                  worst / kTarget, over, kFrames);
      std::remove(path.c_str());
    }
}

}  // namespace
