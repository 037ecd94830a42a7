#include "vorn/make/bandwidth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/routine_check.h"
#include "util/cpu_features.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/make/hull.h"

namespace {

struct Point {
  uint32_t rate, error;
};

MakeBlockAnalysis Record(std::vector<Point> hull, uint8_t first_mode = BlockSolid) {
  MakeBlockAnalysis r{};
  r.point_count = uint8_t(hull.size());
  for (size_t i = 0; i < hull.size(); ++i) {
    r.rate[i] = hull[i].rate;
    r.error[i] = hull[i].error;
    r.mode[i] = uint8_t(first_mode + i);
    r.parameter[i] = uint16_t(100 + i);
  }
  return r;
}

std::vector<unsigned> Allocate(uint64_t bytes, std::vector<MakeBlockAnalysis> records) {
  AllocateBandwidth(bytes, records.data(), uint32_t(records.size()));
  std::vector<unsigned> chosen;
  for (const auto& r : records) {
    EXPECT_EQ(r.chosen_rate, r.rate[r.chosen_index]);
    EXPECT_EQ(r.chosen_error, r.error[r.chosen_index]);
    EXPECT_EQ(r.chosen_mode, r.mode[r.chosen_index]);
    EXPECT_EQ(r.chosen_parameter, r.parameter[r.chosen_index]);
    chosen.push_back(r.chosen_index);
  }
  return chosen;
}

TEST(AllocateBandwidth, SpendsTheBudgetOnTheSteepestUpgradesWithItsTieRules) {
  MakeBlockAnalysis a = Record({{0, 1000}, {2048, 500}, {4096, 400}});  // slopes 500/2048, 100/2048
  MakeBlockAnalysis b = Record({{0, 1000}, {2048, 700}, {4096, 0}});    // slopes 300/2048, 700/2048
  struct Case {
    const char* what;
    uint64_t bytes;
    std::vector<MakeBlockAnalysis> records;
    std::vector<unsigned> chosen;
  } cases[] = {
      {"no budget: the cheapest points", 0, {a, b}, {0, 0}},
      {"ample budget: the last points", 1000, {a, b}, {2, 2}},
      {"one byte: the steepest first step", 1, {a, b}, {1, 0}},
      {"a later segment may be steeper than a first one", 3, {a, b}, {1, 2}},
      // Equal slopes: the entry queued last is taken first.
      {"equal slopes, last queued wins", 1, {Record({{0, 10}, {2048, 0}}), Record({{0, 10}, {2048, 0}})}, {0, 1}},
      // The last step may overspend: 2048 - 3000 leaves -952 and stops.
      {"the last step overspends", 1, {Record({{0, 3000}, {3000, 0}}), Record({{0, 400}, {500, 0}})}, {1, 0}},
      // Budgets from 2^20 bytes are capped at 2^31 - 1: one step of 2^31 - 1 uses it all.
      {"the budget cap", 1u << 20, {Record({{0, 10}, {0x7FFFFFFF, 5}, {0x80000000u, 0}})}, {1}},
      {"cheapest points above the budget take no step", 1, {Record({{4096, 10}, {6000, 0}})}, {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Allocate(c.bytes, c.records), c.chosen) << c.what;
}

TEST(AllocateBandwidth, SessionsOnTwoThreadsDoNotShareState) {
  std::vector<MakeBlockAnalysis> records;
  for (uint32_t i = 0; i < 3000; ++i)
    records.push_back(Record({{i % 7, 1000 + i}, {2048 + i % 5, 600}, {5000 + i % 11, 100}, {9000, 0}}));
  std::vector<MakeBlockAnalysis> serial = records;
  AllocateBandwidth(2000, serial.data(), uint32_t(serial.size()));
  std::vector<MakeBlockAnalysis> first = records, second = records;
  std::thread t1([&] { AllocateBandwidth(2000, first.data(), uint32_t(first.size())); });
  std::thread t2([&] { AllocateBandwidth(2000, second.data(), uint32_t(second.size())); });
  t1.join();
  t2.join();
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(first[i].chosen_index, serial[i].chosen_index) << i;
    ASSERT_EQ(second[i].chosen_index, serial[i].chosen_index) << i;
  }
}

TEST(AllocateBandwidth, TheHeapWalkChoosesAsThePlainQueueAtAnyThreadCount) {
  // Records of several kinds in one frame, over more than one range of the spread passes:
  // convex hulls, hulls whose steps share slopes with each other and with other records'
  // (the tie rule decides), staircases where a later step is steeper, convex hulls whose
  // slopes come from a few values, in runs along a hull and shared between records (the
  // order of taking at one slope decides), and records with no point or a single one. One
  // set of work arrays serves every call with a pool, as a session's frames share theirs,
  // growing and shrinking between cases.
  enum Kind { convex, tied, staircase, mixed, shared };
  struct Case {
    const char* what;
    Kind kind;
    uint32_t records;
  };
  const Case cases[] = {
      {"convex hulls", convex, 5000},
      {"equal slopes everywhere", tied, 4500},
      {"non-convex staircases", staircase, 3000},
      {"every kind, some without points", mixed, 7000},
      {"convex hulls of a few shared slopes", shared, 6000},
  };
  const uint64_t budgets[] = {0, 1, 700, 3001, 9000, 20000, 1u << 20};
  MakeWorkerPool pool;
  MakeAllocationWork work;
  for (const Case& c : cases) {
    std::vector<MakeBlockAnalysis> records;
    uint32_t h = 99;
    auto next = [&h](uint32_t n) {
      h = h * 1664525u + 1013904223u;
      return (h >> 8) % n;
    };
    for (uint32_t b = 0; b < c.records; ++b) {
      Kind k = c.kind == mixed ? Kind(next(3)) : c.kind;
      uint32_t points = c.kind == mixed ? next(6) : 2 + next(8);
      std::vector<Point> hull;
      uint32_t rate = next(3000), error = 40000 + next(20000), level = 6;
      for (uint32_t i = 0; i < points; ++i) {
        hull.push_back({rate, error});
        uint32_t step = k == tied || k == shared ? 1024 * (1 + next(3)) : 200 + next(4000);
        uint32_t drop = k == tied     ? step / 256 * (4 - i % 3)
                        : k == convex ? step * (points - i) / 8
                        : k == shared ? step / 256 * level
                                      : 1 + next(3000);
        if (level > 1) level -= next(2);
        rate += step;
        error = drop < error ? error - drop : 0;
      }
      records.push_back(Record(hull));
    }
    for (uint64_t bytes : budgets) {
      std::vector<MakeBlockAnalysis> plain = records;
      AllocateBandwidthPlain(bytes, plain.data(), uint32_t(plain.size()));
      // With the plain passes over the segments (no feature word) and with this processor's.
      for (bool set_up : {false, true})
        for (uint32_t threads : {1u, 3u}) {
          CpuFeaturesResetForTest();
          if (set_up) CpuFeaturesSetUp();
          std::vector<MakeBlockAnalysis> fast = records;
          AllocateBandwidth(bytes, fast.data(), uint32_t(fast.size()), MakeSpread{&pool, threads},
                            threads > 1 ? &work : nullptr);
          for (size_t i = 0; i < fast.size(); ++i)
            ASSERT_EQ(std::memcmp(&fast[i], &plain[i], sizeof fast[i]), 0)
                << c.what << ", " << bytes << " bytes, " << threads << " threads, features " << CpuFeatures()
                << ": record " << i << " chose " << unsigned(fast[i].chosen_index) << " against "
                << unsigned(plain[i].chosen_index);
        }
    }
  }
  CpuFeaturesResetForTest();
}

// Records whose hulls put every kind of slope at every lane of the eight-segment steps: hulls
// of 1 to 32 points that fall, that rise once at each segment (the first of a step against
// the last of the one before among them), that have a step of no rate and no error (not a
// number) or of no rate (infinite), errors that grow (the difference wraps) and rates that
// fall; records without points; and the places past each hull filled with points that would
// rise or divide 0 by 0. A case is one call over a run of records.
std::vector<std::vector<MakeBlockAnalysis>> LayCases() {
  std::mt19937 rng(5);
  auto next = [&rng](uint32_t n) { return uint32_t(rng() % n); };
  auto hull = [&next](unsigned points, unsigned odd_at, unsigned kind) {
    MakeBlockAnalysis r{};
    r.point_count = uint8_t(points);
    uint32_t rate = next(5000), error = 0x80000000u + next(1000000);
    uint32_t slope = 4000;
    for (unsigned i = 0; i < kMakeHullPoints; ++i) {
      if (i >= points) {  // past the hull: what a masked lane must not look at
        r.rate[i] = i % 2 ? rate : 0;
        r.error[i] = i % 2 ? error : 0xFFFFFFFFu;
        continue;
      }
      r.rate[i] = rate;
      r.error[i] = error;
      uint32_t step = 1 + next(3000);
      slope = std::max(1u, slope - next(100));
      uint32_t drop = step / 8 * slope / 64;
      if (i == odd_at) {
        switch (kind) {
          case 0: drop = step * 200; break;  // steeper than the segment before
          case 1: step = drop = 0; break;    // 0 / 0
          case 2: step = 0; break;           // infinite
          case 3: drop = 0u - 5000; break;   // the error grows
          case 4: step = 0u - 7; break;      // the rate falls
          default: break;
        }
      }
      rate += step;
      error -= drop;
    }
    return r;
  };
  std::vector<std::vector<MakeBlockAnalysis>> cases;
  for (unsigned points = 0; points <= kMakeHullPoints; ++points) cases.push_back({hull(points, ~0u, 0)});
  for (unsigned kind = 0; kind < 5; ++kind)
    for (unsigned at = 0; at + 1 < kMakeHullPoints; ++at)
      for (unsigned points : {at + 2, unsigned(kMakeHullPoints)}) cases.push_back({hull(points, at, kind)});
  // Runs of records: a record's first slope steeper than the last of the one before, and
  // mixed runs, with and without odd segments.
  cases.push_back({hull(9, ~0u, 0), hull(0, ~0u, 0), hull(17, ~0u, 0), hull(1, ~0u, 0), hull(32, ~0u, 0)});
  for (unsigned n = 0; n < 40; ++n) {
    std::vector<MakeBlockAnalysis> run;
    for (unsigned b = 0, records = 1 + next(60); b < records; ++b)
      run.push_back(hull(next(kMakeHullPoints + 1), n % 2 ? next(40) : ~0u, next(5)));
    cases.push_back(run);
  }
  return cases;
}

TEST(AllocateBandwidth, EveryRoutineLaysOutTheSegmentsAsThePlainOne) {
  const std::vector<std::vector<MakeBlockAnalysis>> cases = LayCases();
  size_t most = 0;
  for (const auto& c : cases) most = std::max(most, c.size());
  const size_t segments = most * (kMakeHullPoints - 1);
  // Out: the totals, then each record's first place, the keys and the steps of every place.
  const size_t bytes = sizeof(MakeLaidSegments) + most * 4 + segments * 12;
  auto check = testing_support::CheckRoutineList(
      MakeAllocationList(), cases.size(), bytes, [&](const MakeAllocationEntry& e, size_t n, uint8_t* out) {
        const std::vector<MakeBlockAnalysis>& c = cases[n];
        const uint32_t first = uint32_t(n % 3);  // the places start past earlier ranges'
        std::vector<uint32_t> first_segment(c.size());
        std::vector<uint64_t> keys(first + segments, 0x5A5A);
        std::vector<uint32_t> steps(first + segments, 0xA5A5);
        const MakeLaidSegments laid =
            e.lay(c.data(), 0, uint32_t(c.size()), first, first_segment.data(), keys.data(), steps.data());
        std::memcpy(out, &laid.cheapest, sizeof laid.cheapest);
        std::memcpy(out + 8, &laid.segments, sizeof laid.segments);
        out[12] = laid.falls;
        out += sizeof(MakeLaidSegments);
        std::memcpy(out, first_segment.data(), c.size() * 4);
        std::memcpy(out + most * 4, keys.data() + first, segments * 8);
        std::memcpy(out + most * 4 + segments * 8, steps.data() + first, segments * 4);
      });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

TEST(AllocateBandwidth, EveryRoutineKeepsTheSegmentsOfADigitAsThePlainOne) {
  // Keys of a few exponents (most segments share one) and a few mantissas, at counts about the
  // eight-segment steps; the digits of the exponent, of 12 bits more and of the whole key;
  // places counted from 0 or given; kept in other arrays or in place.
  struct Case {
    std::vector<uint64_t> keys;
    std::vector<uint32_t> steps, places;
    unsigned shift;
    uint64_t digit;
    bool given_places, in_place;
  };
  std::vector<Case> cases;
  std::mt19937 rng(12);
  for (size_t count : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000})
    for (unsigned shift : {52u, 40u, 0u})
      for (int variant = 0; variant < 4; ++variant) {
        Case c{{}, {}, {}, shift, 0, variant % 2 == 1, variant >= 2};
        for (size_t k = 0; k < count; ++k) {
          const uint64_t exponent = 1000 + (rng() % 4 == 0 ? rng() % 3 : 0);
          const uint64_t low = rng() % 2 ? 0 : (uint64_t(rng()) << 8 | rng() % 256);
          c.keys.push_back(exponent << 52 | uint64_t(rng() % 3) << 40 | low);
          c.steps.push_back(uint32_t(rng()));
          c.places.push_back(uint32_t(3 * k + rng() % 3));
        }
        c.digit = count ? c.keys[rng() % count] >> shift : 1000;
        cases.push_back(std::move(c));
      }
  const size_t most = 1000;
  auto check = testing_support::CheckRoutineList(
      MakeAllocationList(), cases.size(), 8 + most * 16, [&](const MakeAllocationEntry& e, size_t n, uint8_t* out) {
        const Case& c = cases[n];
        std::vector<uint64_t> keys = c.keys, kept_keys(most, 0x77);
        std::vector<uint32_t> steps = c.steps, places = c.places, kept_steps(most, 0x66), kept_places(most, 0x55);
        uint64_t* to_keys = c.in_place ? keys.data() : kept_keys.data();
        uint32_t* to_steps = c.in_place ? steps.data() : kept_steps.data();
        uint32_t* to_places = c.in_place && c.given_places ? places.data() : kept_places.data();
        const uint64_t kept = e.keep(keys.data(), steps.data(), c.given_places ? places.data() : nullptr, keys.size(),
                                     c.shift, c.digit, to_keys, to_steps, to_places);
        std::memcpy(out, &kept, 8);
        if (kept == 0) return;
        std::memcpy(out + 8, to_keys, kept * 8);
        std::memcpy(out + 8 + most * 8, to_steps, kept * 4);
        std::memcpy(out + 8 + most * 12, to_places, kept * 4);
      });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

// A 24x24 plane: 3x3 blocks, one area (blocks 0, 1, 3, 4); blocks 2, 5, 6, 7, 8 are uncovered.
struct MergeCase {
  const char* what;
  uint64_t bytes;
  std::vector<Point> area;
  uint32_t expected_area_mode;
};

TEST(MergeResolutions, AreasWeighHalfResolutionAgainstTheirFourBlocks) {
  MergeCase cases[] = {
      // Four blocks of 1 byte and error 100 each: the merge point is (8192, 400). Five uncovered
      // blocks of 1 byte leave 1 byte of 6: the half-resolution point (4096) stays.
      {"the budget left after the uncovered blocks keeps half resolution", 6, {{4096, 1000}}, BlockTwoColour},
      {"more budget takes the four blocks", 10, {{4096, 1000}}, kMakeModeKeepFour},
      // A merge point as dear as the half-resolution point but worse is dropped from the hull.
      {"a dominated merge point is dropped", 1000, {{8192, 100}}, BlockTwoColour},
      {"an area without candidates keeps its blocks", 0, {}, kMakeModeKeepFour},
  };
  for (const MergeCase& c : cases) {
    std::vector<MakeBlockAnalysis> blocks(9);
    for (auto& b : blocks) {
      b = Record({{2048, 100}}, BlockLiteral);
      AllocateBandwidth(1, &b, 1);
    }
    std::vector<MakeBlockAnalysis> areas = {Record(c.area, BlockTwoColour)};
    MakeFrameLayout layout = MakeLayoutFor(24, 24, 0, 0, VornHeaderGray);
    MergeResolutions(layout, blocks.data(), areas.data(), c.bytes);
    EXPECT_EQ(areas[0].chosen_mode, c.expected_area_mode) << c.what;
    if (c.expected_area_mode == BlockTwoColour) {
      EXPECT_EQ(blocks[0].chosen_mode, BlockHalfRes) << c.what;
      EXPECT_EQ(blocks[0].chosen_parameter, 100u) << c.what;
      EXPECT_EQ(blocks[0].chosen_rate, areas[0].chosen_rate) << c.what;
      EXPECT_EQ(blocks[1].chosen_mode, BlockTwoColour) << c.what;
      EXPECT_EQ(blocks[3].chosen_mode, BlockHalfRes) << c.what;
      EXPECT_EQ(blocks[3].chosen_rate, 0u) << c.what;
      EXPECT_EQ(blocks[4].chosen_mode, BlockHalfRes) << c.what;
    } else {
      for (int i : {0, 1, 3, 4}) EXPECT_EQ(blocks[i].chosen_mode, BlockLiteral) << c.what;
    }
    for (int i : {2, 5, 6, 7, 8}) EXPECT_EQ(blocks[i].chosen_mode, BlockLiteral) << c.what;
  }
}

TEST(MergeResolutions, TheKeepFourPointJoinsTheAreaPointsAsTheirLowerHull) {
  // Areas of 0 to 31 staircase points, some on one line, and keep-four points placed where the
  // hull's rules decide: cheaper than every point, at an area point's rate (below, at and
  // above its error), on a line through two points, at or below the least error (also for
  // less rate than its point), among rates near 2^32; and areas whose points are out of order.
  // The area takes the lower hull of its points and the keep-four point, the keep-four point
  // last in the list.
  std::mt19937 rng(31);
  for (int n = 0; n < 4000; ++n) {
    const unsigned count = std::array<unsigned, 6>{0, 1, 2, 5, 30, 31}[n % 6];
    const bool high = n % 7 == 0;
    std::vector<Point> points;
    uint32_t rate = high ? 0xF0000000u + uint32_t(rng() % 1000) : uint32_t(rng() % 500);
    uint32_t error = high ? 0xFFFFFF00u : 60000 + uint32_t(rng() % 1000), slope = 1 + uint32_t(rng() % 30);
    for (unsigned i = 0; i < count; ++i) {
      points.push_back({rate, error});
      const uint32_t step = 1 + uint32_t(rng() % 40);
      if (rng() % 3 == 0) slope = std::max(1u, slope - uint32_t(rng() % 3));  // else the same line
      rate += step;
      error -= std::min(error - 1, step * slope);
    }
    if (count >= 2 && n % 11 == 0) std::swap(points[0], points[1]);
    Point keep{uint32_t(rng() % 2000), uint32_t(rng() % 70000)};
    if (count) {
      const Point& p = points[rng() % count];
      switch (n / 6 % 7) {
        case 0: keep = {p.rate, p.error + int32_t(rng() % 3) - 1}; break;
        case 1: {  // on the line through two points, past the second
          const Point& r = points[std::min<size_t>(count - 1, &p - points.data() + 1)];
          if (r.rate > p.rate && p.error >= 2 * (p.error - r.error))
            keep = {p.rate + 2 * (r.rate - p.rate), p.error - 2 * (p.error - r.error)};
          break;
        }
        case 2: keep = {points.back().rate + 5, points.back().error - std::min(points.back().error, 1u)}; break;
        case 3: keep = {points[0].rate - std::min(points[0].rate, 1u), points[0].error + 7}; break;
        case 4: keep = {p.rate + 1, 0}; break;
        case 5:  // at the least error, a little cheaper than its point
          keep = {points.back().rate - std::min(points.back().rate, 1 + uint32_t(rng() % 3)), points.back().error};
          break;
        default: break;
      }
    }
    MakeBlockAnalysis area = Record(points, BlockTwoColour);
    std::vector<MakeChosenPoint> blocks(4);
    blocks[0] = {keep.rate, keep.error};
    MakeCandidate list[kMakeHullPoints];
    for (unsigned i = 0; i < count; ++i) list[i] = {area.rate[i], area.error[i], area.parameter[i], area.mode[i]};
    list[count] = {keep.rate, keep.error, 0, kMakeModeKeepFour};
    const unsigned want = LowerHullPlain(list, count + 1);
    MakeOfferKeepFour(blocks.data(), &area, 16, 0);
    ASSERT_EQ(area.point_count, want) << n;
    for (unsigned i = 0; i < want; ++i) {
      ASSERT_EQ(area.rate[i], list[i].rate) << n << " " << i;
      ASSERT_EQ(area.error[i], list[i].error) << n << " " << i;
      ASSERT_EQ(area.parameter[i], list[i].parameter) << n << " " << i;
      ASSERT_EQ(area.mode[i], list[i].mode) << n << " " << i;
    }
  }
}

TEST(MergeResolutions, PlanesFollowEachOtherAndNarrowPlanesHaveNoAreas) {
  // Luma 32x24 (4x3 blocks, 2 areas), chroma 8x8 (1 block, no area) twice, then alpha 32x24;
  // on the calling thread and spread over a pool.
  MakeFrameLayout layout = MakeLayoutFor(32, 24, 8, 8, VornHeaderAlpha);
  ASSERT_EQ(layout.planes, 4u);
  MakeWorkerPool pool;
  for (const MakeSpread& spread : {MakeSpread{}, MakeSpread{&pool, 4}}) {
    SCOPED_TRACE(std::to_string(spread.threads) + " threads");
    std::vector<MakeBlockAnalysis> blocks(12 + 1 + 1 + 12);
    for (auto& b : blocks) {
      b = Record({{2048, 100}}, BlockLiteral);
      AllocateBandwidth(1, &b, 1);
    }
    // Areas: luma 2, alpha 2; only the first alpha area offers a winning half-resolution point.
    std::vector<MakeBlockAnalysis> areas = {Record({}), Record({}), Record({{10, 0}}, BlockSolid), Record({})};
    MergeResolutions(layout, blocks.data(), areas.data(), 100, spread);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(blocks[i].chosen_mode, BlockLiteral) << i;
    const MakeBlockAnalysis* alpha = blocks.data() + 14;
    EXPECT_EQ(alpha[0].chosen_mode, BlockHalfRes);
    EXPECT_EQ(alpha[1].chosen_mode, BlockSolid);
    EXPECT_EQ(alpha[4].chosen_mode, BlockHalfRes);
    EXPECT_EQ(alpha[5].chosen_mode, BlockHalfRes);
    EXPECT_EQ(alpha[2].chosen_mode, BlockLiteral);
  }
}

}  // namespace
