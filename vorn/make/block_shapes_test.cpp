#include "vorn/make/block_shapes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "testing/routine_check.h"

namespace {

// 16x16 areas and 8x8 blocks at the extremes (every difference 255, none) and at random,
// read from planes wider than the area.
struct ErrorCase {
  std::vector<uint8_t> a, b;  // 24 x 16 planes
  uint8_t block[64];
};

std::vector<ErrorCase> ErrorCases() {
  std::vector<ErrorCase> cases;
  std::mt19937 rng(4);
  for (int n = 0; n < 300; ++n) {
    ErrorCase c{std::vector<uint8_t>(24 * 16), std::vector<uint8_t>(24 * 16), {}};
    int kind = n % 4;
    for (size_t i = 0; i < c.a.size(); ++i) {
      c.a[i] = kind == 0 ? 255 : kind == 1 ? uint8_t(i) : uint8_t(rng());
      c.b[i] = kind == 0 ? 0 : kind == 1 ? uint8_t(i) : uint8_t(rng());
    }
    for (uint8_t& v : c.block) v = kind == 0 ? 0 : uint8_t(rng());
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(BlockErrors, EveryErrorRoutineGivesThePlainSums) {
  auto cases = ErrorCases();
  auto check = testing_support::CheckRoutineList(
      MakeErrorList(), cases.size(), 3 * sizeof(uint32_t), [&](const MakeErrorEntry& e, size_t n, uint8_t* out) {
        const ErrorCase& c = cases[n];
        uint32_t sums[3] = {e.block(c.a.data() + 3, 24, c.b.data() + 5, 24), e.block(c.block, 8, c.a.data(), 24),
                            e.doubled(c.block, c.b.data() + 8, 24)};
        std::memcpy(out, sums, sizeof sums);
      });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

TEST(BlockErrors, LargestErrorsAreCountedWhole) {
  std::vector<uint8_t> white(24 * 16, 255);
  uint8_t black[64] = {};
  for (const MakeErrorEntry& e : MakeErrorList()) {
    if (!testing_support::CannotRunHere(e.name, e.needs).empty()) continue;
    EXPECT_EQ(e.block(black, 8, white.data(), 24), 64u * 255 * 255) << e.name;
    EXPECT_EQ(e.doubled(black, white.data(), 24), 256u * 255 * 255) << e.name;
  }
}

// Runs remembered between thresholds: the series the analysis takes (each next threshold the
// smallest break), then thresholds falling again, each as a fresh smoothing gives it.
TEST(ScanRunSmoother, EveryThresholdSmoothsAsAFreshSmoothing) {
  std::mt19937 rng(6);
  for (int n = 0; n < 400; ++n) {
    uint8_t reduced[64];
    unsigned spread = 1 + unsigned(rng() % 255);
    for (uint8_t& v : reduced) v = uint8_t(n % 5 ? rng() % spread : (rng() % 4) * 60);
    unsigned pattern = unsigned(rng() % 16);
    ScanRunSmoother smoother(reduced, pattern);
    std::vector<unsigned> thresholds;
    for (unsigned t = 0; t < 256;) {
      thresholds.push_back(t);
      uint8_t want[64], got[64];
      unsigned want_next = SmoothScanRuns(reduced, pattern, t, want);
      unsigned next = smoother.smooth(t, got);
      ASSERT_EQ(next, want_next) << n << " " << t;
      ASSERT_EQ(std::memcmp(got, want, 64), 0) << n << " " << t;
      t = next;
    }
    for (size_t i = thresholds.size(); i-- > 0;) {
      unsigned t = thresholds[i] / 2;
      uint8_t want[64], got[64];
      ASSERT_EQ(smoother.smooth(t, got), SmoothScanRuns(reduced, pattern, t, want)) << n << " " << t;
      ASSERT_EQ(std::memcmp(got, want, 64), 0) << n << " " << t;
    }
  }
}

}  // namespace
