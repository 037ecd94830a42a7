#include "vorn/make/motion_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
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
// only the flat offsets have bounds as high as their sums; a flat block on a flat reference
// with a lattice of pixels one above it, two in every 8x8 block but one in those over the gap
// of the lattice, where every bound is its sum and the winners' is one below the least sum of
// the row dy = 0) and blocks at the corners, the edges and inside; planes narrower and lower
// than the search's reach, down to a single block. Each block is searched in its whole window
// and in one narrowed at random on every side, so that windows of most widths and heights,
// down to a single offset, are searched.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::mt19937 rng(12);
  const uint32_t sizes[][2] = {{48, 48}, {8, 8}, {16, 24}, {40, 16}, {24, 40}};
  for (const auto& size : sizes) {
    const uint32_t width = size[0], height = size[1], right = width - 8, bottom = height - 8;
    const uint32_t places[][2] = {{0, 0},          {right, 0}, {0, bottom},
                                  {right, bottom}, {16, 16},   {8, 24},
                                  {24, 8},         {32, 16},   {right / 2 / 8 * 8, bottom}};
    for (int kind = 0; kind < 11; ++kind)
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
              case 9: c.reference[i] = x >= 20 && x % 2 ? 120 : 100; break;
              default: c.reference[i] = x % 4 == 1 && y % 8 == 3 && !(x == 21 && y == 27) ? 101 : 100; break;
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
            if (kind == 10) c.source[i] = 100;
          }
          cases.push_back(c);
          for (int& d : c.narrower) d = int(rng() % 16);
          cases.push_back(std::move(c));
        }
      }
  }
  return cases;
}

// The window of a case, its planes (and the reference's square sums, for a routine that
// reads them; else none) copied to blocks of their own size so that a read past them is
// caught by the address checker.
MakeMotionWindow Window(const Case& c, std::vector<uint8_t>& source, std::vector<uint8_t>& reference,
                        std::vector<uint16_t>& squares, bool with_squares) {
  source = c.source;
  reference = c.reference;
  if (with_squares) {
    squares.assign(MakeMotionSquareCount(c.width, c.height), 0xFFFF);
    MakeMotionSquaresPlain(reference.data(), c.width, c.height, 0, c.height, squares.data());
  }
  int x = int(c.x), y = int(c.y), w = int(c.width), h = int(c.height);
  return {source.data() + y * w + x,
          reference.data() + y * w + x,
          w,
          std::min(0, std::max(-15, -x) + c.narrower[0]),
          std::max(0, std::min(15, w - 8 - x) - c.narrower[1]),
          std::min(0, std::max(-15, -y) + c.narrower[2]),
          std::max(0, std::min(15, h - 8 - y) - c.narrower[3]),
          with_squares ? squares.data() + y * w + x : nullptr};
}

TEST(MotionSearch, EveryRoutineFindsThePlainSearchsOffset) {
  std::vector<Case> cases = Cases();
  auto check = testing_support::CheckRoutineList(
      MakeMotionSearchList(), cases.size(), sizeof(MakeMotionOffset),
      [&](const MakeMotionSearchEntry& e, size_t n, uint8_t* out) {
        std::vector<uint8_t> source, reference;
        std::vector<uint16_t> squares;
        MakeMotionOffset o = e.routine(Window(cases[n], source, reference, squares, e.squares));
        out[0] = uint8_t(o.dx);
        out[1] = uint8_t(o.dy);
      });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

// Planes from a single block to wider than a stretch of the fast fill, of noise (with runs of
// 255, where the sums are largest), filled whole or in bands of rows in reverse order.
TEST(MotionSquares, EveryRoutineFillsThePlainRoutinesSums) {
  struct Plane {
    uint32_t width, height;
    std::vector<uint8_t> pixels;
  };
  std::vector<Plane> planes;
  std::mt19937 rng(5);
  for (const auto& size : {std::array<uint32_t, 2>{8, 8}, {16, 8}, {24, 40}, {264, 16}, {520, 24}}) {
    Plane p{size[0], size[1], std::vector<uint8_t>(size[0] * size[1])};
    for (auto& v : p.pixels) v = rng() % 4 ? uint8_t(rng()) : 255;
    planes.push_back(std::move(p));
  }
  const uint32_t bands[] = {0, 3, 8};  // rows a band (0: the whole plane at once)
  size_t largest = 0;
  for (const Plane& p : planes) largest = std::max(largest, MakeMotionSquareCount(p.width, p.height));
  auto check = testing_support::CheckRoutineList(
      MakeMotionSquaresList(), planes.size() * 3, largest * 2,
      [&](const MakeMotionSquaresEntry& e, size_t n, uint8_t* out) {
        const Plane& p = planes[n / 3];
        const uint32_t rows = bands[n % 3] ? bands[n % 3] : p.height;
        std::vector<uint8_t> pixels = p.pixels;
        std::vector<uint16_t> squares(MakeMotionSquareCount(p.width, p.height), 0xA5A5);
        for (uint32_t first = (p.height - 1) / rows * rows;; first -= rows) {
          e.routine(pixels.data(), p.width, p.height, first, std::min(p.height, first + rows), squares.data());
          if (first == 0) break;
        }
        std::memcpy(out, squares.data(), squares.size() * 2);
      });
  EXPECT_EQ(check.failure, "");
  // The plain routine's sums against the squares' pixels, on the largest plane.
  const Plane& p = planes.back();
  std::vector<uint16_t> squares(MakeMotionSquareCount(p.width, p.height));
  MakeMotionSquaresPlain(p.pixels.data(), p.width, p.height, 0, p.height, squares.data());
  for (uint32_t y : {0u, 1u, p.height - 4, p.height - 3})
    for (uint32_t x : {0u, 5u, p.width - 4, p.width - 3}) {
      unsigned sum = 0;
      for (uint32_t i = 0; i < 4 && y + 4 <= p.height && x + 4 <= p.width; ++i)
        for (uint32_t j = 0; j < 4; ++j) sum += p.pixels[(y + i) * p.width + x + j];
      EXPECT_EQ(squares[y * p.width + x], sum) << x << ", " << y;
    }
  EXPECT_EQ(squares.back(), 0);
}

TEST(MotionSearch, TheFeatureWordChoosesTheRoutine) {
  EXPECT_EQ(MakeMotionSearchFor(0), MakeMotionSearchPlain);
  EXPECT_EQ(MakeMotionSearchFor(kCpuDetected | kCpuSse2 | kCpuAvx2), MakeMotionSearchBoundedAvx2);
  EXPECT_EQ(MakeMotionSearchFor(kCpuDetected | kCpuSse2 | kCpuAvx2 | kCpuAvx512), MakeMotionSearchBoundedAvx512);
  EXPECT_NE(MakeMotionSearchFor(kCpuDetected | kCpuSse2), MakeMotionSearchPlain);
  EXPECT_NE(MakeMotionSearchFor(kCpuDetected | kCpuSse2), MakeMotionSearchAvx2);
}

}  // namespace
