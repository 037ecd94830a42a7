#include "vorn/make/rebuild_error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "testing/routine_check.h"
#include "vorn/decode/plane_tables.h"

namespace {

// Quantised blocks of every kind the analysis makes and some it never does: no coefficient
// at all, the DC alone, a few small coefficients, many, values large enough to wrap the transform's sums, and the
// extremes; each kind with its values kept to the first `rows` rows and `columns` columns
// (a block's low frequencies) for every bound, at every quantiser of both tables, over
// sources, moved blocks and areas of noise and of extremes.
struct Case {
  int16_t quantised[64];
  unsigned q;
  uint8_t moved[64], source[64], area[16 * 20];
};
constexpr ptrdiff_t kAreaPitch = 20;

std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::mt19937 rng(31);
  for (int kind = 0; kind < 6; ++kind)
    for (int bound = 0; bound < 64; ++bound)
      for (int n = 0; n < 3; ++n) {
        Case c{};
        c.q = rng() % 16;
        int rows = 1 + bound / 8, columns = 1 + bound % 8;
        c.quantised[0] = int16_t(int(rng() % 2048) - (kind == 4 ? 1023 : 0));
        for (int i = 1; i < 64; ++i) {
          if (i / 8 >= rows || i % 8 >= columns) continue;
          switch (kind) {
            case 0: break;                                                            // the DC alone
            case 1: c.quantised[i] = i < 6 ? int16_t(int(rng() % 7) - 3) : 0; break;  // a few
            case 2: c.quantised[i] = int16_t(int(rng() % 41) - 20); break;            // many
            case 3: c.quantised[i] = int16_t(int(rng() % 65536) - 32768); break;      // wrapping
            case 4: c.quantised[i] = rng() % 5 ? 0 : int16_t(int(rng() % 301) - 150); break;
            default: c.quantised[i] = rng() % 2 ? 32767 : -32768; break;  // the extremes
          }
        }
        if (kind == 5) c.quantised[0] = n == 1 ? 32767 : -32768;
        if (kind == 0 && bound == 0) c.quantised[0] = 0;  // nothing at all
        for (int i = 0; i < 64; ++i) {
          c.source[i] = n == 0 ? uint8_t(rng()) : n == 1 ? 0 : 255;
          c.moved[i] = n == 2 ? 0 : uint8_t(rng());
        }
        for (uint8_t& a : c.area) a = n == 0 ? uint8_t(rng()) : n == 1 ? 255 : uint8_t(rng() % 2 * 255);
        cases.push_back(c);
      }
  return cases;
}

// A block written as it is at an intra and an inter quantiser, added to a moved block, and
// shown over an area, each measured against a target the routine prepared itself.
TEST(RebuildError, EveryRoutineGivesThePlainErrors) {
  std::vector<Case> cases = Cases();
  auto check = testing_support::CheckRoutineList(MakeRebuildErrorList(), cases.size(), 4 * sizeof(uint32_t),
                                                 [&](const MakeRebuildErrorEntry& e, size_t n, uint8_t* out) {
                                                   const Case& c = cases[n];
                                                   MakeRebuildTarget put, add, area;
                                                   e.block_target(c.source, nullptr, &put);
                                                   e.block_target(c.source, c.moved, &add);
                                                   e.area_target(c.area + 2, kAreaPitch, &area);
                                                   uint32_t errors[4] = {
                                                       e.error(c.quantised, VornIntraDequant[c.q].data(), put),
                                                       e.error(c.quantised, VornInterDequant[c.q].data(), put),
                                                       e.error(c.quantised, VornInterDequant[c.q].data(), add),
                                                       e.error(c.quantised, VornIntraDequant[c.q].data(), area)};
                                                   std::memcpy(out, errors, sizeof errors);
                                                 });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

// The DC alone rebuilds a flat block: a DC that rebuilds the source's own value leaves no
// error, and one step of the flat value away costs one unit a pixel (four over an area).
TEST(RebuildError, AFlatBlockMatchesItsOwnValue) {
  const uint32_t* factors = VornIntraDequant[0].data();
  int16_t quantised[64] = {};
  quantised[0] = 800;  // the DC of a flat block of 100 at quantiser 0
  uint8_t pixels[64], moved[64], area[256];
  for (const MakeRebuildErrorEntry& e : MakeRebuildErrorList()) {
    if (!testing_support::CannotRunHere(e.name, e.needs).empty()) continue;
    MakeRebuildTarget target;
    std::memset(pixels, 100, 64);
    e.block_target(pixels, nullptr, &target);
    EXPECT_EQ(e.error(quantised, factors, target), 0u) << e.name;
    std::memset(pixels, 101, 64);
    e.block_target(pixels, nullptr, &target);
    EXPECT_EQ(e.error(quantised, factors, target), 64u) << e.name;
    std::memset(moved, 56, 64);  // 56 + 100 = 156 on every pixel, 101 the source: 55 a pixel
    e.block_target(pixels, moved, &target);
    EXPECT_EQ(e.error(quantised, factors, target), 64u * 55 * 55) << e.name;
    std::memset(moved, 200, 64);  // 200 + 100 wraps to 44, 101 the source: 57 a pixel
    e.block_target(pixels, moved, &target);
    EXPECT_EQ(e.error(quantised, factors, target), 64u * 57 * 57) << e.name;
    std::memset(area, 100, 256);
    e.area_target(area, 16, &target);
    EXPECT_EQ(e.error(quantised, factors, target), 0u) << e.name;
    area[17] = 103;  // one pixel of the area three away
    e.area_target(area, 16, &target);
    EXPECT_EQ(e.error(quantised, factors, target), 9u) << e.name;
  }
}

}  // namespace
