#include "vorn/make/rebuild_error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "testing/routine_check.h"
#include "vorn/decode/plane_tables.h"

namespace {

// Quantised blocks of every kind the analysis makes and some it never does: the DC alone,
// a few small coefficients, many, and values large enough to wrap the transform's sums; each
// at every quantiser of both tables, over sources and moved blocks of noise and of extremes.
struct Case {
  int16_t quantised[64];
  unsigned q;
  uint8_t moved[64], source[64];
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::mt19937 rng(31);
  for (int kind = 0; kind < 5; ++kind)
    for (unsigned q = 0; q < 16; ++q)
      for (int n = 0; n < 3; ++n) {
        Case c{};
        c.q = q;
        c.quantised[0] = int16_t(int(rng() % 2048) - (kind == 4 ? 1023 : 0));
        for (int i = 1; i < 64; ++i) {
          switch (kind) {
            case 0: break;                                                            // the DC alone
            case 1: c.quantised[i] = i < 6 ? int16_t(int(rng() % 7) - 3) : 0; break;  // a few
            case 2: c.quantised[i] = int16_t(int(rng() % 41) - 20); break;            // many
            case 3: c.quantised[i] = int16_t(int(rng() % 65536) - 32768); break;      // wrapping
            default: c.quantised[i] = rng() % 5 ? 0 : int16_t(int(rng() % 301) - 150); break;
          }
        }
        for (int i = 0; i < 64; ++i) {
          c.source[i] = n == 0 ? uint8_t(rng()) : n == 1 ? 0 : 255;
          c.moved[i] = n == 2 ? 0 : uint8_t(rng());
        }
        cases.push_back(c);
      }
  return cases;
}

TEST(RebuildError, EveryRoutineGivesThePlainErrors) {
  std::vector<Case> cases = Cases();
  auto check = testing_support::CheckRoutineList(
      MakeRebuildErrorList(), cases.size(), 3 * sizeof(uint32_t),
      [&](const MakeRebuildErrorEntry& e, size_t n, uint8_t* out) {
        const Case& c = cases[n];
        uint32_t errors[3] = {e.put(c.quantised, VornIntraDequant[c.q].data(), c.source),
                              e.put(c.quantised, VornInterDequant[c.q].data(), c.source),
                              e.add(c.quantised, VornInterDequant[c.q].data(), c.moved, c.source)};
        std::memcpy(out, errors, sizeof errors);
      });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

// The DC alone rebuilds a flat block: a DC that rebuilds the source's own value leaves no
// error, and one step of the flat value away costs one unit a pixel.
TEST(RebuildError, AFlatBlockMatchesItsOwnValue) {
  const uint32_t* factors = VornIntraDequant[0].data();
  int16_t quantised[64] = {};
  quantised[0] = 800;  // the DC of a flat block of 100 at quantiser 0
  uint8_t pixels[64];
  for (const MakeRebuildErrorEntry& e : MakeRebuildErrorList()) {
    if (!testing_support::CannotRunHere(e.name, e.needs).empty()) continue;
    std::memset(pixels, 100, 64);
    EXPECT_EQ(e.put(quantised, factors, pixels), 0u) << e.name;
    std::memset(pixels, 101, 64);
    EXPECT_EQ(e.put(quantised, factors, pixels), 64u) << e.name;
    uint8_t moved[64];
    std::memset(moved, 56, 64);  // 56 + 100 = 156 on every pixel, 101 the source: 55 a pixel
    EXPECT_EQ(e.add(quantised, factors, moved, pixels), 64u * 55 * 55) << e.name;
  }
}

}  // namespace
