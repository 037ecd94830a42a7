#include "vorn/make/block_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "testing/routine_check.h"
#include "vorn/decode/plane_tables.h"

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

// Values of several spreads: noise, a few values, two, neighbours one apart (a mean equal to
// the lower value), the extremes 0 and 255, and all equal.
std::vector<std::vector<uint8_t>> ValueSets(unsigned n) {
  std::vector<std::vector<uint8_t>> sets;
  std::mt19937 rng(9);
  for (int kind = 0; kind < 7; ++kind)
    for (int k = 0; k < 12; ++k) {
      std::vector<uint8_t> v(n);
      for (uint8_t& x : v) {
        switch (kind) {
          case 0: x = uint8_t(rng()); break;
          case 1: x = uint8_t(40 * (rng() % 4) + k); break;
          case 2: x = rng() % 3 ? 20 : 200; break;
          case 3: x = uint8_t(100 + rng() % 3); break;
          case 4: x = rng() % 2 ? 0 : 255; break;
          case 5: x = uint8_t(10 * k + rng() % (k + 1)); break;
          default: x = 7; break;
        }
      }
      sets.push_back(v);
    }
  return sets;
}

TEST(BlockShapes, SortingGivesAscendingOrder) {
  for (unsigned n : {2u, 5u, 16u, 17u, 64u, 200u, 255u, 256u})
    for (const auto& v : ValueSets(n)) {
      std::vector<uint8_t> want = v, got(n);
      std::sort(want.begin(), want.end());
      SortValues(v.data(), n, got.data());
      EXPECT_EQ(got, want) << n;
      if (n % 2 == 0) {
        uint8_t low = 0, high = 0;
        MiddleValues(v.data(), n, &low, &high);
        EXPECT_EQ(low, want[n / 2 - 1]) << n;
        EXPECT_EQ(high, want[n / 2]) << n;
      }
    }
}

// The split search against the rule itself: every split where the value changes, its pair
// of colours, its cost summed value by value, the strictly cheapest pair kept.
TEST(BlockShapes, TwoColourSplitFindsTheCheapestPairOfTheRule) {
  for (auto v : ValueSets(64)) {
    std::sort(v.begin(), v.end());
    const uint8_t* s = v.data();
    bool want_found = false;
    unsigned want_l = 0, want_u = 0;
    uint32_t best = ~0u;
    int previous_l = -1, previous_u = -1;
    for (unsigned i = 1; i < 64 && best != 0; ++i) {
      if (s[i] == s[i - 1]) continue;
      want_found = true;
      unsigned m = i + (63 - i) / 2;
      unsigned l = i & 1 ? (s[i / 2] + s[i / 2 + 1]) >> 1 : s[i / 2];
      unsigned u = i & 1 ? s[m] : (s[m] + s[m + 1]) >> 1;
      if (int(l) == previous_l && int(u) == previous_u) continue;
      previous_l = int(l);
      previous_u = int(u);
      uint32_t cost = 0;
      for (unsigned j = 0; j < 64; ++j) cost += uint32_t(std::abs(int(j < i ? l : u) - int(s[j])));
      if (cost < best) {
        best = cost;
        want_l = l;
        want_u = u;
      }
    }
    uint8_t lower = 0, upper = 0;
    ASSERT_EQ(TwoColourSplit(s, &lower, &upper), want_found);
    if (!want_found) continue;
    EXPECT_EQ(lower, want_l) << int(s[0]) << ".." << int(s[63]);
    EXPECT_EQ(upper, want_u) << int(s[0]) << ".." << int(s[63]);
  }
}

// Every pixel value against every pair of colours, the distances in byte form against their
// differences in full.
TEST(BlockShapes, TwoColourPickTakesTheLowerOnlyWhenStrictlyNearer) {
  for (int p = 0; p < 256; ++p)
    for (int lower = 0; lower < 256; ++lower)
      for (int upper = 0; upper < 256; ++upper) {
        uint8_t want = std::abs(p - lower) < std::abs(p - upper) ? uint8_t(lower) : uint8_t(upper);
        ASSERT_EQ(TwoColourPick(uint8_t(p), uint8_t(lower), uint8_t(upper)), want) << p << " " << lower << " " << upper;
      }
}

// Every colour routine against the plain ones: the sets above and random blocks of a few
// values close together (runs of splits with one pair of colours, means equal to a value), of
// two clusters, at the extremes and of noise, and of one value but for a single one above or
// below it, each sorted and split by one call, and its pair alone by the other. The middle
// values take four such blocks as one area, and areas of two values split 128 to 128 and one
// off it either way, and of one value (0 or 255).
TEST(BlockShapes, EveryColourRoutineGivesThePlainSortAndSplit) {
  std::vector<std::vector<uint8_t>> cases = ValueSets(64);
  std::mt19937 engine(17);
  auto rng = [&engine] { return uint32_t(engine()); };
  for (unsigned odd : {0u, 63u}) {
    std::vector<uint8_t> v(64, 90);
    v[(odd * 7 + 5) % 64] = uint8_t(odd ? 91 : 89);
    cases.push_back(v);
  }
  for (int k = 0; k < 3000; ++k) {
    std::vector<uint8_t> v(64);
    unsigned base = rng() % 256, span = 1 + rng() % (k % 4 == 3 ? 255 : 6), low = rng() % 64;
    for (unsigned i = 0; i < 64; ++i) {
      unsigned x = 0;
      switch (k % 4) {
        case 0: x = base + rng() % (span + 1); break;
        case 1: x = i < low ? base + rng() % 2 : base + span * 8 + rng() % (span + 1); break;
        case 2: x = rng() % 3 == 0 ? 0 : rng() % 2 ? 255 : base; break;
        default: x = rng(); break;
      }
      v[i] = uint8_t(std::min(x, 255u));
    }
    cases.push_back(v);
  }
  std::vector<std::vector<uint8_t>> areas = ValueSets(256);
  for (unsigned low : {0u, 1u, 77u, 254u})
    for (unsigned lows : {127u, 128u, 129u, 256u}) {
      std::vector<uint8_t> a(256, uint8_t(low + 1));
      std::fill(a.begin(), a.begin() + lows, uint8_t(low));
      std::shuffle(a.begin(), a.end(), engine);
      areas.push_back(a);
    }
  areas.push_back(std::vector<uint8_t>(256, 255));
  while (areas.size() < cases.size()) {
    std::vector<uint8_t> a;
    for (int q = 0; q < 4; ++q) {
      const std::vector<uint8_t>& c = cases[rng() % cases.size()];
      a.insert(a.end(), c.begin(), c.end());
    }
    areas.push_back(a);
  }
  auto check = testing_support::CheckRoutineList(MakeColourList(), cases.size(), 76,
                                                 [&](const MakeColourEntry& e, size_t n, uint8_t* out) {
                                                   MakeBlockColours c{};
                                                   e.block_colours(cases[n].data(), &c);
                                                   std::memcpy(out, c.sorted, 64);
                                                   out[64] = c.two_colour;
                                                   if (c.two_colour) {
                                                     out[65] = c.lower, out[66] = c.upper;
                                                     std::memcpy(out + 67, &c.two_colour_error, 4);
                                                   }
                                                   e.middle256(areas[n].data(), out + 71, out + 72);
                                                   MakeBlockColours p{};
                                                   e.block_pair(cases[n].data(), &p);
                                                   out[73] = p.two_colour;
                                                   if (p.two_colour) out[74] = p.lower, out[75] = p.upper;
                                                 });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

// Areas read from a wider plane: noise, cells of two values in every arrangement (the two
// middle values equal to either), pairs one apart (a mean to round down), 0 and 255 in checks
// and one value: every routine gives the plain reduction.
TEST(ReduceArea, EveryRoutineGivesThePlainReduction) {
  std::vector<std::vector<uint8_t>> planes;
  std::mt19937 rng(31);
  for (int kind = 0; kind < 5; ++kind)
    for (int k = 0; k < 24; ++k) {
      std::vector<uint8_t> p(40 * 18);
      for (size_t i = 0; i < p.size(); ++i) {
        unsigned bit = unsigned(rng() % 2), x = unsigned(i % 40), y = unsigned(i / 40);
        switch (kind) {
          case 0: p[i] = uint8_t(rng()); break;
          case 1: p[i] = bit ? uint8_t(k * 10) : uint8_t(255 - k); break;
          case 2: p[i] = uint8_t(100 + k + bit); break;
          case 3: p[i] = (x + y + unsigned(k)) % 2 ? 255 : 0; break;
          default: p[i] = uint8_t(k * 11); break;
        }
      }
      planes.push_back(p);
    }
  auto check = testing_support::CheckRoutineList(MakeReduceAreaList(), planes.size(), 64,
                                                 [&](const MakeReduceAreaEntry& e, size_t n, uint8_t* out) {
                                                   e.routine(planes[n].data() + 40 * (n % 3) + n % 24, 40, out);
                                                 });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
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

// Blocks whose walks tie often (flat, two values, rows or columns of one value, symmetric
// ones), gradients, 0 and 255 in checks and stripes (the dearest steps), noise of several
// spreads, ramps along each pattern's own walk (so that every pattern is the choice of some
// block), and flat blocks with a few pixels 1 or 2 above (where the count of nonzero steps
// decides): every way of choosing takes the same pattern.
TEST(ChooseScanPattern, EveryEntryTakesThePlainChoice) {
  std::vector<std::array<uint8_t, 64>> blocks;
  std::mt19937 rng(17);
  for (int kind = 0; kind < 10; ++kind)
    for (int k = 0; k < 40; ++k) {
      std::array<uint8_t, 64> b{};
      for (int i = 0; i < 64; ++i) {
        int x = i % 8, y = i / 8;
        if (kind == 8) {
          b[VornScanPatterns[k % 16][i]] = uint8_t(i * (1 + k / 16));
          continue;
        }
        if (kind == 9) {
          b[i] = uint8_t(50 + (rng() % 12 == 0 ? 1 + rng() % 2 : 0));
          continue;
        }
        switch (kind) {
          case 0: b[i] = uint8_t(k); break;
          case 1: b[i] = rng() % 2 ? 10 : uint8_t(10 + k); break;
          case 2: b[i] = uint8_t(k % 2 ? 9 * x + k : 9 * y + k); break;
          case 3: b[i] = uint8_t(std::abs(2 * x - 7) * std::abs(2 * y - 7) + k); break;
          case 4: b[i] = uint8_t(x * (k % 5) + y * (k / 5) * 3); break;
          case 5: b[i] = uint8_t(rng() % (1 + 6 * unsigned(k))); break;
          case 6: b[i] = (x + y * (1 + k % 3) + k / 3) % 2 ? 255 : 0; break;
          default: b[i] = uint8_t(rng()); break;
        }
      }
      blocks.push_back(b);
    }
  auto check = testing_support::CheckRoutineList(MakeScanPatternList(), blocks.size(), 4,
                                                 [&](const MakeScanPatternEntry& e, size_t n, uint8_t* out) {
                                                   unsigned pattern = e.routine(blocks[n].data());
                                                   std::memcpy(out, &pattern, 4);
                                                 });
  EXPECT_EQ(check.failure, "");
}

}  // namespace
