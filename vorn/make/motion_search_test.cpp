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
  uint32_t width, height, x, y;
  int narrower[4];  // how much nearer 0 the window's dx_low, dx_high, dy_low and dy_high are
};

// Planes of several kinds (noise, flat, stripes that tie, the reference shifted, a pattern
// repeating in both directions, so that exact matches lie in several rows of offsets; flat
// blocks on noise, where the bounds of sums equal the sums and every offset ties; blocks of
// 255 on 0, where every sum is the largest there is; a flat block 10 above a flat reference
// that turns into stripes 10 above and below it, where every offset ties with (0, 0) but
// only the flat offsets have bounds as high as their sums) and blocks at the corners, the
// edges and inside; planes narrower and lower than the search's reach, down to a single
// block. Each block is searched in its whole window and in one narrowed at random on every
// side, so that windows of most widths and heights, down to a single offset, are searched.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::mt19937 rng(12);
  const uint32_t sizes[][2] = {{48, 48}, {8, 8}, {16, 24}, {40, 16}, {24, 40}};
  for (const auto& size : sizes) {
    const uint32_t width = size[0], height = size[1], right = width - 8, bottom = height - 8;
    const uint32_t places[][2] = {{0, 0},          {right, 0}, {0, bottom},
                                  {right, bottom}, {16, 16},   {8, 24},
                                  {24, 8},         {32, 16},   {right / 2 / 8 * 8, bottom}};
    for (int kind = 0; kind < 10; ++kind)
      for (const auto& p : places) {
        if (p[0] > right || p[1] > bottom) continue;
        for (int n = 0; n < 4; ++n) {
          Case c{std::vector<uint8_t>(width * height),
                 std::vector<uint8_t>(width * height),
                 width,
                 height,
                 p[0],
                 p[1],
                 {}};
          for (uint32_t i = 0; i < width * height; ++i) {
            uint32_t x = i % width, y = i / width;
            switch (kind) {
              case 0: c.reference[i] = uint8_t(rng()); break;
              case 1: c.reference[i] = 90; break;
              case 2: c.reference[i] = (x % 2) ? 200 : 20; break;
              case 3: c.reference[i] = uint8_t((x / 3 + y / 5) * 17); break;
              case 4: c.reference[i] = uint8_t(rng() % 3 + 100); break;
              case 5: c.reference[i] = uint8_t(x * 5 + y * 3); break;
              case 6: c.reference[i] = uint8_t((x % 4) * 50 + (y % 3) * 13); break;
              case 7: c.reference[i] = uint8_t(rng() % 2 ? 255 : 0); break;
              case 8: c.reference[i] = (x / 8 + y / 8) % 5 ? 0 : 255; break;
              default: c.reference[i] = x >= 20 && x % 2 ? 120 : 100; break;
            }
          }
          int dx = int(rng() % 31) - 15, dy = int(rng() % 31) - 15;
          for (uint32_t i = 0; i < width * height; ++i) {
            int sx = std::clamp(int(i % width) + dx, 0, int(width) - 1),
                sy = std::clamp(int(i / width) + dy, 0, int(height) - 1);
            c.source[i] = uint8_t(c.reference[sy * width + sx] + (n == 3 ? rng() % 5 : 0));
            if (kind == 7) c.source[i] = n == 2 ? 128 : uint8_t(rng() % 2 ? 255 : 0);
            if (kind == 8 && n < 2) c.source[i] = 255;
            if (kind == 9 && n < 3) c.source[i] = 110;
          }
          cases.push_back(c);
          for (int& d : c.narrower) d = int(rng() % 16);
          cases.push_back(std::move(c));
        }
      }
  }
  return cases;
}

// The window of a case, its planes copied to blocks of their own size so that a read past
// the plane is caught by the address checker.
MakeMotionWindow Window(const Case& c, std::vector<uint8_t>& source, std::vector<uint8_t>& reference) {
  source = c.source;
  reference = c.reference;
  int x = int(c.x), y = int(c.y), w = int(c.width), h = int(c.height);
  return {source.data() + y * w + x,
          reference.data() + y * w + x,
          w,
          std::min(0, std::max(-15, -x) + c.narrower[0]),
          std::max(0, std::min(15, w - 8 - x) - c.narrower[1]),
          std::min(0, std::max(-15, -y) + c.narrower[2]),
          std::max(0, std::min(15, h - 8 - y) - c.narrower[3])};
}

TEST(MotionSearch, EveryRoutineFindsThePlainSearchsOffset) {
  std::vector<Case> cases = Cases();
  auto check = testing_support::CheckRoutineList(MakeMotionSearchList(), cases.size(), sizeof(MakeMotionOffset),
                                                 [&](const MakeMotionSearchEntry& e, size_t n, uint8_t* out) {
                                                   std::vector<uint8_t> source, reference;
                                                   MakeMotionOffset o = e.routine(Window(cases[n], source, reference));
                                                   out[0] = uint8_t(o.dx);
                                                   out[1] = uint8_t(o.dy);
                                                 });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

TEST(MotionSearch, TheFeatureWordChoosesTheRoutine) {
  EXPECT_EQ(MakeMotionSearchFor(0), MakeMotionSearchPlain);
  EXPECT_EQ(MakeMotionSearchFor(kCpuDetected | kCpuSse2 | kCpuAvx2), MakeMotionSearchBoundedAvx2);
  EXPECT_EQ(MakeMotionSearchFor(kCpuDetected | kCpuSse2 | kCpuAvx2 | kCpuAvx512), MakeMotionSearchBoundedAvx512);
  EXPECT_NE(MakeMotionSearchFor(kCpuDetected | kCpuSse2), MakeMotionSearchPlain);
  EXPECT_NE(MakeMotionSearchFor(kCpuDetected | kCpuSse2), MakeMotionSearchAvx2);
}

}  // namespace
