#include "vorn/audioenc/audio_masking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vorn/decode/audio_tables.h"

namespace {

// The spreading function peaks at the sending band and falls off on both sides, more
// steeply downwards in frequency than upwards.
constexpr bool FallsAwayFromThePeak() {
  constexpr int peak = -kVornSpreadLow;
  if (kVornSpreadFunction[peak] != 1.0f) return false;
  for (int i = 0; i < peak; ++i)
    if (kVornSpreadFunction[i] >= kVornSpreadFunction[i + 1]) return false;
  for (int i = peak; i < kVornSpreadHigh - kVornSpreadLow; ++i)
    if (kVornSpreadFunction[i] <= kVornSpreadFunction[i + 1]) return false;
  return kVornSpreadFunction[peak - 1] > kVornSpreadFunction[peak + 1] &&
         kVornSpreadFunction[peak - 2] < kVornSpreadFunction[peak + 2];
}
static_assert(FallsAwayFromThePeak());

TEST(HearingThreshold, FollowsItsFormulaAtKnownPoints) {
  EXPECT_NEAR(VornHearingThreshold(1.0), 3.369067, 1e-5);
  EXPECT_NEAR(VornHearingThreshold(4.0), -3.387545, 1e-5);
  EXPECT_NEAR(VornHearingThreshold(0.1), 22.952896, 1e-5);
  EXPECT_NEAR(VornHearingThreshold(15.5), 58.126352, 1e-5);
  EXPECT_TRUE(std::isinf(VornHearingThreshold(0.0)));
}

TEST(BandStepSearch, KeepsTheStepWhoseAcceptableNoiseIsLargest) {
  // One coefficient of 100 with no masking requirement: the bisection visits the indexes 16,
  // 24, 28, 30 and 31, all acceptable; 28 leaves the most noise (767 against 3.3 at 30 and
  // 207 at 31), so it is kept although larger indexes were acceptable too.
  const float one[] = {100.0f};
  EXPECT_EQ(VornSearchBandStep(one, 1, 0.0f), 28u);
  // A silent band: n is 0, so the search tries index 1 only, which is exact.
  const float silent[16] = {};
  EXPECT_EQ(VornSearchBandStep(silent, 16, 30.0f), 1u);
}

TEST(BandStepSearch, NoiseStaysWithinTheRequirement) {
  std::vector<float> x(64);
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(1000.0 * std::sin(0.37 * double(i * i)) + 37.0);
  double energy = 0;
  for (float v : x) energy += double(v) * v;
  for (float smr : {0.0f, 6.0f, 18.0f, 30.0f, 60.0f}) {
    const uint32_t index = VornSearchBandStep(x.data(), uint32_t(x.size()), smr);
    ASSERT_LE(index, 95u);
    const float s = VornBandScales[index];
    double noise = 0;
    for (float v : x) {
      const double d = double(s) * std::floor(std::fabs(v) / s + 0.5f) - std::fabs(double(v));
      noise += d * d;
    }
    EXPECT_LE(noise, energy / std::pow(10.0, smr / 10.0) * (1 + 1e-7)) << smr;
  }
}

TEST(BandStepFloor, RaisesNeverLowersAndKeeps255) {
  struct Case {
    uint32_t index;
    float threshold_db;
    uint32_t level;
    uint32_t expected;
  };
  const Case cases[] = {
      {10, 3.0f, 0, 10},     // 6.64 dB already above the floor
      {2, 3.0f, 0, 5},       // round((3 + 0.3319) x 1.5060241) = 5
      {2, 3.0f, 4, 11},      // the level adds 1 dB a unit: round(7.3319 x 1.506) = 11
      {0, -3.39f, 0, 0},     // a negative floor never raises
      {90, 160.0f, 0, 241},  // round(160.3319 x 1.506)
      {90, 400.0f, 0, 255},  // capped at 255
      {255, 1000.0f, 99, 255}, {7, INFINITY, 0, 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VornFloorBandStep(c.index, c.threshold_db, c.level), c.expected) << c.index << " " << c.threshold_db;
}

TEST(MaskingRequirement, NoiseLikeBandsAskForTheBaseAndToneLikeOnesForMore) {
  // 16 bins in 4 bands; the base offset 12 counts twice below band 8.
  const uint32_t start[] = {0, 4, 8, 12, 16};
  std::vector<float> history(4 * 16, 0.0f), spectrum(32, 0.0f), smr(4);
  VornMaskingInput in{spectrum.data(), 16, start, 4, 12.0f, 0, history.data()};
  // Silence: every band is quiet, so tonality 0 and the requirement is 2 x 12 + 6.
  VornMaskingRequirement(in, smr.data());
  for (float v : smr) EXPECT_FLOAT_EQ(v, 30.0f);
  // The level lowers every requirement by 2 dB a unit, never below 0.
  in.level = 5;
  VornMaskingRequirement(in, smr.data());
  for (float v : smr) EXPECT_FLOAT_EQ(v, 20.0f);
  in.level = 40;
  VornMaskingRequirement(in, smr.data());
  for (float v : smr) EXPECT_FLOAT_EQ(v, 0.0f);

  // One loud bin (bin 5, band 1) over three blocks. Its third magnitude, 130 where the two
  // blocks before predict 100, is unpredictable by 30 / 230: the band counts as tonal, and
  // spreading hands its tonal share to the other bands, so every band asks for more.
  in.level = 0;
  const float magnitudes[] = {100.0f, 100.0f, 130.0f};
  for (float m : magnitudes) {
    std::fill(spectrum.begin(), spectrum.end(), 0.0f);
    spectrum[2 * 5] = m;
    VornMaskingRequirement(in, smr.data());
  }
  for (float v : smr) EXPECT_GT(v, 33.0f);
  // A magnitude the two blocks before predict exactly (unpredictability below 0.05) counts as
  // noise-like again.
  spectrum[2 * 5] = 160.0f;
  VornMaskingRequirement(in, smr.data());
  for (float v : smr) EXPECT_NEAR(v, 30.0f, 0.2f);
}

}  // namespace
