#include "vorn/make/hull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "testing/routine_check.h"

namespace {

struct Point {
  uint32_t rate, error;
};

// Runs `hull` over the points (tagged with their index) and returns the indexes kept.
template <class Hull>
std::vector<int> Kept(std::vector<Point> points, Hull hull) {
  std::vector<MakeCandidate> list;
  for (size_t i = 0; i < points.size(); ++i) list.push_back({points[i].rate, points[i].error, uint16_t(i), 0});
  unsigned n = hull(list.data(), unsigned(list.size()));
  std::vector<int> kept;
  for (unsigned i = 0; i < n; ++i) kept.push_back(list[i].parameter);
  return kept;
}

TEST(LowerHull, KeepsTheConvexPointsInOrderOfRate) {
  struct Case {
    const char* what;
    std::vector<Point> points;
    std::vector<int> kept;
  } cases[] = {
      {"a point above the hull is skipped", {{0, 100}, {10, 50}, {20, 40}, {30, 0}}, {0, 1, 3}},
      {"collinear points are all kept, nearest first", {{30, 0}, {0, 30}, {20, 10}, {10, 20}}, {1, 3, 2, 0}},
      {"no better for more rate: dropped", {{0, 100}, {5, 100}, {8, 120}, {9, 10}}, {0, 3}},
      {"equal rates: the lower error leads", {{0, 50}, {0, 40}, {4, 0}}, {1, 2}},
      {"identical points: the first stays", {{3, 7}, {3, 7}}, {0}},
      {"the walk stops at the least error", {{0, 9}, {5, 0}, {6, 0}}, {0, 1}},
      {"steepest slope, not the nearest point", {{0, 100}, {10, 80}, {15, 30}, {40, 0}}, {0, 2, 3}},
      {"one point", {{7, 7}}, {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Kept(c.points, LowerHull), c.kept) << c.what;
}

TEST(LowerHull, SlopesThatDifferBelowDoublePrecisionAreStillOrdered) {
  // Slopes (2^32 - 1) / (2^31) and (2^32 - 2) / (2^31 - 1): the second is larger by about 2^-61.
  std::vector<Point> points = {{0, 0xFFFFFFFFu}, {0x80000000u, 0}, {0x7FFFFFFFu, 1}};
  EXPECT_EQ(Kept(points, LowerHull), (std::vector<int>{0, 2, 1}));
}

TEST(Staircase, KeepsNonConvexPointsAndStopsAtErrorZero) {
  struct Case {
    const char* what;
    std::vector<Point> points;
    std::vector<int> kept;
  } cases[] = {
      {"non-convex point kept", {{0, 100}, {10, 80}, {20, 85}, {15, 30}, {40, 0}, {50, 0}}, {0, 1, 3, 4}},
      {"equal rate or equal error does not qualify", {{0, 10}, {0, 5}, {3, 5}, {4, 2}}, {1, 3}},
      {"a first point with error 0 ends it", {{0, 0}, {1, 0}}, {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Kept(c.points, Staircase), c.kept) << c.what;
}

// Random lists of several kinds, each through both hulls of every entry: values from a few
// small ones (equal rates, equal errors, repeated points and points on one line everywhere),
// points spread on a few lines, staircases by rate, values near 2^32 whose slopes differ by
// less than double precision tells, plain noise, rates that just fit or just miss the 25 bits
// of a packed key's rate, and rates on either side of 2^26, where a rate no longer fits 64
// bits beside an error, all with errors up to 2^32, and convex chains shuffled, whose edges hold
// several points on one line and points one above a line (some of which only a later point shows
// above its chord). Lengths go up to the longest list a caller hulls; each kind comes again at the
// lengths where a list fills a register of eight keys or spills into the next, and around the 64
// points of the ranked routines.
TEST(Hulls, EveryEntryKeepsThePlainPoints) {
  std::vector<std::vector<MakeCandidate>> cases;
  std::mt19937 rng(31);
  auto random = [&rng](uint32_t below) { return uint32_t(rng() % below); };
  const unsigned edges[] = {8, 9, 16, 17, 24, 25, 32, 33, 40, 41, 48, 49, 56, 57, 63, 64, 65};
  constexpr int kKinds = 10;
  for (int kind = 0; kind < 2 * kKinds; ++kind)
    for (int k = 0; k < (kind < kKinds ? 120 : 2 * int(std::size(edges))); ++k) {
      unsigned count = kind >= kKinds ? edges[k / 2] : k < 100 ? 1 + random(48) : 49 + random(272);
      std::vector<MakeCandidate> list(count);
      uint32_t chain_error = 100000, slope = 400;
      for (unsigned i = 0; i < count; ++i) {
        uint32_t rate = 0, error = 0;
        switch (kind % kKinds) {
          case 0: rate = random(6), error = random(6); break;
          case 1: rate = random(5) * (1 + random(3)), error = 60 - rate * random(3); break;  // lines through (0, 60)
          case 2: rate = i * 3 + random(4), error = (count - i) * 5 + random(9); break;
          case 3: rate = ~0u - random(64), error = ~0u - random(64); break;
          case 4:
            rate = 0x80000000u - random(3) * (random(2) ? 1 : 0x7FFFFFFFu), error = random(2) ? 0 : ~0u - random(3);
            break;
          case 5: rate = random(5000), error = random(3) ? random(100000) : 0; break;
          case 6:
            rate = (k % 2 ? 1u << 25 : 1u << 26) - 1 - random(4) * 0x100000, error = ~0u - random(16) * 0x10000000;
            break;
          case 7:
            rate = (k % 2 ? 1u << 25 : 1u << 24) - random(2) * 0x80000, error = ~0u - random(16) * 0x10000000;
            break;
          case 8: rate = (1u << 26) - 0x200000 + random(4) * 0x100000, error = ~0u - random(16) * 0x10000000; break;
          default:
            // Edges of one to four steps of 4 in rate, each edge less steep than the last.
            if (i % (1 + k % 4) == 0) slope = slope * 3 / 4 + 1;
            chain_error -= std::min(chain_error, 4 * slope);
            rate = 4 * i, error = chain_error + (random(4) == 0);
            break;
        }
        list[i] = {rate, error, uint16_t(i), uint8_t(random(7))};
      }
      if (kind % kKinds == 9) std::shuffle(list.begin(), list.end(), rng);
      cases.push_back(list);
    }
  for (int which = 0; which < 2; ++which) {
    auto check = testing_support::CheckRoutineList(
        MakeHullList(), cases.size(), 4 + 11 * 320, [&](const MakeHullEntry& e, size_t n, uint8_t* out) {
          std::vector<MakeCandidate> list = cases[n];
          unsigned kept = (which ? e.staircase : e.lower)(list.data(), unsigned(list.size()));
          std::memcpy(out, &kept, 4);
          for (unsigned i = 0; i < kept; ++i) {
            std::memcpy(out + 4 + 11 * i, &list[i].rate, 4);
            std::memcpy(out + 8 + 11 * i, &list[i].error, 4);
            std::memcpy(out + 12 + 11 * i, &list[i].parameter, 2);
            out[14 + 11 * i] = list[i].mode;
          }
        });
    EXPECT_EQ(check.failure, "") << (which ? "staircase" : "lower hull");
  }
}

TEST(ThinHull, KeepsFirstLastAndEvenlySpreadPoints) {
  std::vector<Point> points(37);
  std::vector<int> thinned = Kept(points, [](MakeCandidate* l, unsigned n) { return ThinHull(n, l, 32); });
  ASSERT_EQ(thinned.size(), 32u);
  for (int j = 0; j < 32; ++j) EXPECT_EQ(thinned[j], j * 36 / 31) << j;
  std::vector<int> small = Kept(std::vector<Point>(5), [](MakeCandidate* l, unsigned n) { return ThinHull(n, l, 32); });
  EXPECT_EQ(small, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
