#include "vorn/make/hull.h"

#include <gtest/gtest.h>

#include <vector>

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

TEST(ThinHull, KeepsFirstLastAndEvenlySpreadPoints) {
  std::vector<Point> points(37);
  std::vector<int> thinned = Kept(points, [](MakeCandidate* l, unsigned n) { return ThinHull(n, l, 32); });
  ASSERT_EQ(thinned.size(), 32u);
  for (int j = 0; j < 32; ++j) EXPECT_EQ(thinned[j], j * 36 / 31) << j;
  std::vector<int> small = Kept(std::vector<Point>(5), [](MakeCandidate* l, unsigned n) { return ThinHull(n, l, 32); });
  EXPECT_EQ(small, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
