#include "vorn/decode/audio_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vorn/decode/vorn_format.h"

namespace {

TEST(AudioTables, BandScalesFollowTheirFormula) {
  for (uint32_t i = 0; i < kVornBandScaleCount; ++i)
    EXPECT_EQ(VornBandScales[i], float(std::pow(10.0, 0.0664 * i))) << i;
  EXPECT_EQ(VornBandScales[0], 1.0f);
  EXPECT_EQ(VornBandScales[1], 1.1651987f);
  EXPECT_EQ(VornBandScales[2], 1.3576881f);
  EXPECT_EQ(VornBandScales[95], 2032357.0f);
}

// The band edges and the run lengths are listed constants; what the band layout relies on is
// checked where the tables are compiled: both rise strictly, from and to their known ends.
constexpr bool RisesStrictly(const uint32_t* values, uint32_t count) {
  for (uint32_t i = 1; i < count; ++i)
    if (values[i - 1] >= values[i]) return false;
  return true;
}
static_assert(RisesStrictly(VornBandEdges, kVornBandEdgeCount));
static_assert(VornBandEdges[0] == 0 && VornBandEdges[kVornBandEdgeCount - 1] == 15500);
static_assert(RisesStrictly(VornCoefficientRuns, kVornCoefficientRunCount));
static_assert(VornCoefficientRuns[0] == 2 && VornCoefficientRuns[kVornCoefficientRunCount - 1] == 64);

struct GeometryCase {
  uint32_t format;
  uint32_t block_samples, length, transform_channels, effective_rate, block_bytes, overlap_bytes, bands;
  std::vector<uint32_t> first_starts;  // start[0..]
  std::vector<uint32_t> last_starts;   // ending with start[K]
};

TEST(AudioTables, GeometryAndBandStarts) {
  const uint32_t dct = VornTrackDct, rdft = VornTrackRdft, st = VornTrackStereo;
  const GeometryCase cases[] = {
      {44100 | dct | st, 2048, 2048, 2, 44100, 8192, 512, 25, {1, 4, 9, 13, 18, 23}, {557, 719, 1024}},
      {44100 | rdft, 2048, 2048, 1, 44100, 4096, 256, 25, {1, 4, 9, 13, 18, 23}, {557, 719, 1024}},
      {22050 | rdft | st, 1024, 2048, 1, 44100, 4096, 256, 25, {1, 4, 9, 13, 18, 23}, {557, 719, 1024}},
      {22050 | dct, 1024, 1024, 1, 22050, 2048, 128, 23, {1}, {357, 441, 512}},
      {8000 | dct, 512, 512, 1, 8000, 1024, 64, 18, {1, 6, 12, 19, 25, 32}, {201, 236, 256}},
      // Both transform bits: the real DFT wins.
      {8000 | dct | rdft | st, 512, 1024, 1, 16000, 2048, 128, 22, {1}, {}},
      // Block size thresholds go by the sample rate.
      {65535 | dct, 2048, 2048, 1, 65535, 4096, 256, 25, {}, {}},
      {44099 | dct, 1024, 1024, 1, 44099, 2048, 128, 25, {}, {}},
      {22049 | dct | st, 512, 512, 2, 22049, 2048, 128, 23, {}, {}},
      // No rate: no bands, so no scale index is ever read.
      {0 | rdft, 512, 512, 1, 0, 1024, 64, 0, {256}, {256}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format);
    const VornAudioGeometry g = VornAudioGeometryForTrack(c.format);
    EXPECT_EQ(g.block_samples, c.block_samples);
    EXPECT_EQ(g.length, c.length);
    EXPECT_EQ(g.transform_channels, c.transform_channels);
    EXPECT_EQ(g.effective_rate, c.effective_rate);
    EXPECT_EQ(g.block_bytes, c.block_bytes);
    EXPECT_EQ(g.overlap_bytes, c.overlap_bytes);
    ASSERT_EQ(g.bands, c.bands);
    for (size_t i = 0; i < c.first_starts.size(); ++i) EXPECT_EQ(g.start[i], c.first_starts[i]) << i;
    for (size_t i = 0; i < c.last_starts.size(); ++i)
      EXPECT_EQ(g.start[g.bands + 1 - c.last_starts.size() + i], c.last_starts[i]) << i;
    EXPECT_EQ(g.start[g.bands], g.length / 2);
    for (uint32_t k = 1; k <= g.bands; ++k) EXPECT_LE(g.start[k - 1], g.start[k]);
  }
}

TEST(AudioTables, VeryHighRatesCollapseLowBandsOntoBinOne) {
  // Gorvel tracks carry 24-bit rates; every edge then falls on bin 0, taken as bin 1.
  const VornAudioGeometry g = VornAudioGeometryFor(0xFFFFFF, 2, false);
  EXPECT_EQ(g.length, 4096u);
  EXPECT_EQ(g.effective_rate, 2u * 0xFFFFFF);
  ASSERT_EQ(g.bands, 25u);
  for (uint32_t k = 0; k < 25; ++k) EXPECT_EQ(g.start[k], 1u) << k;  // 15500 * 2048 / 16777215 = 1
  EXPECT_EQ(g.start[25], 2048u);
}

}  // namespace
