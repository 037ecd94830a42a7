#include "vorn/make/forward_dct.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testing/routine_check.h"
#include "vorn/decode/idct.h"
#include "vorn/decode/plane_tables.h"

namespace {

TEST(Reciprocals, TellingRowsAndEveryEntryAgainstAnIndependentEvaluation) {
  const uint32_t intra0[8] = {524288, 377991, 401273, 375470, 524288, 561930, 704551, 1382027};
  // Position 5 is 593148.4895 before rounding: the tables that go with existing movies hold
  // 593149 there, one of the few entries near one half rounded the other way.
  const uint32_t inter0[8] = {524288, 355756, 377668, 396329, 466034, 593148, 815796, 1600242};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(VornIntraReciprocal[0][i], intra0[i]) << i;
    EXPECT_EQ(VornInterReciprocal[0][i], inter0[i]) << i;
  }
  EXPECT_EQ(VornIntraReciprocal[15][0], 11916u);
  EXPECT_EQ(VornInterReciprocal[15][0], 11916u);
  // 2^35 over the unrounded factor, evaluated here in long double with the library cosine.
  const long double pi = 3.14159265358979323846264338327950288L;
  auto a = [&](int k) { return k == 0 ? 1.0L : std::sqrt(2.0L) * std::cos(k * pi / 16); };
  for (int inter = 0; inter < 2; ++inter)
    for (int q = 0; q < 16; ++q)
      for (int i = 0; i < 64; ++i) {
        const auto& base = inter ? VornInterBaseMatrix : VornIntraBaseMatrix;
        long double d = 65536.0L * a(i / 8) * a(i % 8) * base[i] / 16 * VornQuantiserScales[q].numerator /
                        VornQuantiserScales[q].denominator;
        uint32_t expected = uint32_t(std::floor(34359738368.0L / d + 0.5L));
        EXPECT_EQ((inter ? VornInterReciprocal : VornIntraReciprocal)[q][i], expected) << inter << " " << q << " " << i;
      }
}

TEST(Quantise, RoundsHalvesDownForBothSigns) {
  // Position 0 at quantiser 0 has the reciprocal 2^19: coefficient c quantises to c / 2048.
  struct Case {
    int32_t coefficient;
    int16_t expected;
  } cases[] = {{-1, 0}, {1023, 0}, {1024, 0}, {1025, 1}, {-1024, -1}, {2048, 1}, {3072, 1}, {-3072, -2}};
  for (const Case& c : cases) {
    int32_t coefficients[64] = {c.coefficient};
    int16_t quantised[64];
    QuantiseIntra(0, coefficients, quantised);
    EXPECT_EQ(quantised[0], c.expected) << c.coefficient;
  }
}

TEST(ForwardDct, FlatBlocksGiveEightTimesTheirValueAsDc) {
  for (int v : {0, 1, 128, 255}) {
    uint8_t block[64];
    std::fill(block, block + 64, uint8_t(v));
    int32_t coefficients[64];
    int16_t quantised[64];
    ForwardDct(block, 8, coefficients);
    QuantiseIntra(0, coefficients, quantised);
    EXPECT_EQ(quantised[0], 8 * v);
    EXPECT_TRUE(AcAllZero(quantised)) << v;
  }
}

// Distance on the circle of 256 values: the inverse transform wraps instead of clamping, so
// a rebuilt black pixel may read 255.
int Distance(int a, int b) {
  int d = std::abs(a - b) & 255;
  return std::min(d, 256 - d);
}

// Transform, quantiser 0 and the decoder's inverse transform give the block back closely;
// half-white blocks, whose column pass takes products beyond 32 bits, included.
TEST(ForwardDct, FinestQuantiserRebuildsBlocksThroughTheDecodersInverse) {
  std::vector<std::array<uint8_t, 64>> blocks;
  std::array<uint8_t, 64> b{};
  for (int i = 0; i < 64; ++i) b[i] = i < 32 ? 255 : 0;  // rows 0-3 white
  blocks.push_back(b);
  for (int i = 0; i < 64; ++i) b[i] = (i / 8 < 2 || i / 8 > 5) ? 255 : 0;  // rows 0, 1, 6, 7 white
  blocks.push_back(b);
  for (int i = 0; i < 64; ++i) b[i] = (i % 8) < 4 ? 255 : 0;  // columns 0-3 white
  blocks.push_back(b);
  std::mt19937 rng(5);
  for (int n = 0; n < 200; ++n) {
    for (auto& p : b) p = uint8_t(rng());
    blocks.push_back(b);
  }
  for (const auto& block : blocks) {
    int32_t coefficients[64];
    int16_t quantised[64];
    uint8_t rebuilt[64];
    ForwardDct(block.data(), 8, coefficients);
    QuantiseIntra(0, coefficients, quantised);
    VornIdctPut(rebuilt, 8, quantised, VornIntraDequant[0].data());
    for (int i = 0; i < 64; ++i) ASSERT_LE(Distance(rebuilt[i], block[i]), 3) << i;
  }
  // Signed differences the same way, through the inter tables and the adding form.
  for (int n = 0; n < 200; ++n) {
    int8_t difference[64];
    uint8_t base[64], rebuilt[64];
    for (int i = 0; i < 64; ++i) {
      base[i] = uint8_t(64 + rng() % 128);
      difference[i] = int8_t(int(rng() % 121) - 60);
    }
    int32_t coefficients[64];
    int16_t quantised[64];
    ForwardDctSigned(difference, 8, coefficients);
    QuantiseInter(0, coefficients, quantised);
    VornIdctAdd(rebuilt, 8, quantised, 0, base, 8);
    for (int i = 0; i < 64; ++i) ASSERT_LE(Distance(rebuilt[i], base[i] + difference[i]), 3) << i;
  }
}

// Blocks at the extremes (flat black and white, half white across and down, bars across and
// down, whose passes take the largest products, a checkerboard, single bright pixels) and
// random blocks; the signed cases from the same bytes read as differences, which reach -128 and
// 127.
std::vector<std::array<uint8_t, 64>> TransformCases() {
  std::vector<std::array<uint8_t, 64>> cases;
  std::array<uint8_t, 64> b{};
  auto add = [&](auto pixel) {
    for (int i = 0; i < 64; ++i) b[i] = uint8_t(pixel(i / 8, i % 8));
    cases.push_back(b);
  };
  for (int v : {0, 127, 128, 255}) add([&](int, int) { return v; });
  add([](int r, int) { return r < 4 ? 255 : 0; });
  add([](int, int c) { return c < 4 ? 255 : 0; });
  add([](int r, int) { return r < 2 || r > 5 ? 255 : 0; });
  add([](int, int c) { return c < 2 || c > 5 ? 255 : 0; });
  add([](int r, int c) { return (r + c) & 1 ? 255 : 0; });
  add([](int r, int c) { return (r + c) & 1 ? 127 : 128; });
  for (int p = 0; p < 64; ++p) add([&](int r, int c) { return r * 8 + c == p ? 255 : 0; });
  std::mt19937 rng(21);
  for (int n = 0; n < 500; ++n) add([&](int, int) { return n % 2 ? rng() & 255 : (rng() & 1) * 255; });
  return cases;
}

TEST(ForwardDct, EveryTransformRoutineGivesThePlainCoefficients) {
  auto cases = TransformCases();
  for (bool differences : {false, true}) {
    auto check = testing_support::CheckRoutineList(MakeForwardDctList(), cases.size(), 64 * sizeof(int32_t),
                                                   [&](const MakeForwardDctEntry& e, size_t n, uint8_t* out) {
                                                     // Rows 16 bytes apart: the routines keep to the block's own bytes.
                                                     uint8_t spaced[128];
                                                     for (int i = 0; i < 128; ++i) spaced[i] = uint8_t(i * 37);
                                                     for (int r = 0; r < 8; ++r)
                                                       std::memcpy(spaced + 16 * r, cases[n].data() + 8 * r, 8);
                                                     int32_t coefficients[64];
                                                     if (differences)
                                                       e.signed_routine(reinterpret_cast<const int8_t*>(spaced), 16,
                                                                        coefficients);
                                                     else
                                                       e.routine(spaced, 16, coefficients);
                                                     std::memcpy(out, coefficients, sizeof coefficients);
                                                   });
    EXPECT_EQ(check.failure, "") << (differences ? "differences" : "pixels");
    if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
  }
}

// A block of pixels and one of differences at once: the routines' own coefficients of each,
// whatever the other block holds (each case beside the next one read as differences).
TEST(ForwardDct, EveryPairRoutineGivesTheTransformsOfEachBlock) {
  auto cases = TransformCases();
  std::string skipped = testing_support::ForEachRunnableEntry(MakeForwardDctList(), [&](const MakeForwardDctEntry& e) {
    for (size_t n = 0; n < cases.size(); ++n) {
      // Rows 16 and 24 bytes apart: the routines keep to the blocks' own bytes.
      uint8_t pixels[128], differences[192];
      for (int i = 0; i < 192; ++i) differences[i] = uint8_t(i * 41);
      for (int i = 0; i < 128; ++i) pixels[i] = uint8_t(i * 37);
      for (int r = 0; r < 8; ++r) {
        std::memcpy(pixels + 16 * r, cases[n].data() + 8 * r, 8);
        std::memcpy(differences + 24 * r, cases[(n + 1) % cases.size()].data() + 8 * r, 8);
      }
      const int8_t* signed_differences = reinterpret_cast<const int8_t*>(differences);
      int32_t want[2][64], got[2][64];
      e.routine(pixels, 16, want[0]);
      e.signed_routine(signed_differences, 24, want[1]);
      std::memset(got, 0x5A, sizeof got);
      e.pair(pixels, 16, signed_differences, 24, got[0], got[1]);
      ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << e.name << " case " << n;
    }
  });
  if (!skipped.empty()) std::printf("%s\n", skipped.c_str());
}

// Coefficients of transformed blocks and values whose quantised form passes 16 bits (kept as
// their low 16 bits), through every row of both tables.
TEST(Quantise, EveryQuantiserGivesThePlainValues) {
  auto blocks = TransformCases();
  std::vector<std::array<int32_t, 64>> coefficients;
  for (const auto& b : blocks) {
    std::array<int32_t, 64> c;
    ForwardDct(b.data(), 8, c.data());
    coefficients.push_back(c);
    ForwardDctSigned(reinterpret_cast<const int8_t*>(b.data()), 8, c.data());
    coefficients.push_back(c);
  }
  std::mt19937 rng(8);
  for (int n = 0; n < 50; ++n) {
    std::array<int32_t, 64> c;
    for (int32_t& x : c) x = int32_t(rng());
    coefficients.push_back(c);
  }
  size_t cases = coefficients.size() * 32;
  auto check = testing_support::CheckRoutineList(
      MakeQuantiseList(), cases, 64 * sizeof(int16_t), [&](const MakeQuantiseEntry& e, size_t n, uint8_t* out) {
        const auto& table = (n / 16) % 2 ? VornInterReciprocal : VornIntraReciprocal;
        int16_t quantised[64];
        e.routine(table[n % 16].data(), coefficients[n / 32].data(), quantised);
        std::memcpy(out, quantised, sizeof quantised);
      });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

}  // namespace
