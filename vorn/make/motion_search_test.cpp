#include "vorn/make/motion_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "testing/routine_check.h"
#include "util/cpu_features.h"

namespace {

struct Case {
  std::vector<uint8_t> source, reference;
  uint32_t x, y;
};
constexpr uint32_t kSize = 48;

// Planes of several kinds (noise, flat, stripes that tie, the reference shifted, a pattern
// repeating in both directions, so that exact matches lie in several rows of offsets) and
// blocks at the corners, the edges and inside.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::mt19937 rng(12);
  const uint32_t places[][2] = {{0, 0}, {40, 0}, {0, 40}, {40, 40}, {16, 16}, {8, 24}, {24, 8}, {32, 16}};
  for (int kind = 0; kind < 7; ++kind)
    for (const auto& p : places)
      for (int n = 0; n < 4; ++n) {
        Case c{std::vector<uint8_t>(kSize * kSize), std::vector<uint8_t>(kSize * kSize), p[0], p[1]};
        for (uint32_t i = 0; i < kSize * kSize; ++i) {
          uint32_t x = i % kSize, y = i / kSize;
          switch (kind) {
            case 0: c.reference[i] = uint8_t(rng()); break;
            case 1: c.reference[i] = 90; break;
            case 2: c.reference[i] = (x % 2) ? 200 : 20; break;
            case 3: c.reference[i] = uint8_t((x / 3 + y / 5) * 17); break;
            case 4: c.reference[i] = uint8_t(rng() % 3 + 100); break;
            case 5: c.reference[i] = uint8_t(x * 5 + y * 3); break;
            default: c.reference[i] = uint8_t((x % 4) * 50 + (y % 3) * 13); break;
          }
        }
        int dx = int(rng() % 31) - 15, dy = int(rng() % 31) - 15;
        for (uint32_t i = 0; i < kSize * kSize; ++i) {
          int sx = std::clamp(int(i % kSize) + dx, 0, int(kSize) - 1),
              sy = std::clamp(int(i / kSize) + dy, 0, int(kSize) - 1);
          c.source[i] = uint8_t(c.reference[sy * kSize + sx] + (n == 3 ? rng() % 5 : 0));
        }
        cases.push_back(std::move(c));
      }
  return cases;
}

MakeMotionWindow Window(const Case& c) {
  int x = int(c.x), y = int(c.y), s = int(kSize);
  return {c.source.data() + y * s + x, c.reference.data() + y * s + x, s, std::max(-15, -x), std::min(15, s - 8 - x),
          std::max(-15, -y),           std::min(15, s - 8 - y)};
}

TEST(MotionSearch, EveryRoutineFindsThePlainSearchsOffset) {
  std::vector<Case> cases = Cases();
  auto check = testing_support::CheckRoutineList(MakeMotionSearchList(), cases.size(), sizeof(MakeMotionOffset),
                                                 [&](const MakeMotionSearchEntry& e, size_t n, uint8_t* out) {
                                                   MakeMotionOffset o = e.routine(Window(cases[n]));
                                                   out[0] = uint8_t(o.dx);
                                                   out[1] = uint8_t(o.dy);
                                                 });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

TEST(MotionSearch, TheFeatureWordChoosesTheRoutine) {
  EXPECT_EQ(MakeMotionSearchFor(0), MakeMotionSearchPlain);
  EXPECT_EQ(MakeMotionSearchFor(kCpuDetected | kCpuSse2 | kCpuAvx2), MakeMotionSearchMultiSumAvx2);
  EXPECT_NE(MakeMotionSearchFor(kCpuDetected | kCpuSse2), MakeMotionSearchPlain);
  EXPECT_NE(MakeMotionSearchFor(kCpuDetected | kCpuSse2), MakeMotionSearchAvx2);
}

}  // namespace
