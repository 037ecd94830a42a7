#include "util/fraction.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(FractionFitTo32, ReducesAndKeepsTheRatioOfTermsBeyond32Bits) {
  struct Row {
    uint64_t numerator, denominator;
    uint32_t want_numerator, want_denominator;
  } rows[] = {
      {18000, 600, 30, 1},
      {30000, 1001, 30000, 1001},
      // Frames per second of a long movie: time scale x frame count over duration.
      {90000ull * 50000, 150000000, 30, 1},
      {0, 5, 0, 5},
      {7, 0, 7, 1},
      // Too large for any 32-bit numerator: the largest one.
      {1ull << 40, 1, UINT32_MAX, 1},
      {1, 1ull << 40, 0, 1u << 31},
  };
  for (const Row& r : rows) {
    uint32_t n = 0, d = 0;
    fraction::FitTo32(r.numerator, r.denominator, &n, &d);
    EXPECT_EQ(n, r.want_numerator) << r.numerator << "/" << r.denominator;
    EXPECT_EQ(d, r.want_denominator) << r.numerator << "/" << r.denominator;
  }
  // Terms with no common divisor are halved together; the value stays within the precision
  // of a 32-bit denominator.
  const uint64_t n64 = 4294967311ull * 3, d64 = 4294967357ull;
  uint32_t n = 0, d = 0;
  fraction::FitTo32(n64, d64, &n, &d);
  EXPECT_NEAR(double(n) / d, double(n64) / double(d64), 1e-8);
  EXPECT_GT(d, 1u << 30);
}

}  // namespace
