/*
 * Checks the rate model's default settings for each plane, how an update turns its four-entry
 * histories into clamped values, and the byte cost HistogramBits gives for a histogram of 256
 * counts.
 */
#include "vorn/make/make_records.h"

#include <gtest/gtest.h>

namespace {

TEST(RateModel, DefaultsDifferByPlaneOnlyInTheirHistories) {
  const uint32_t luma[8] = {17, 13, 0, 510, 80, 94, 60, 35};
  const uint32_t chroma[8] = {12, 10, 0, 550, 90, 98, 65, 35};
  const uint32_t alpha[8] = {13, 9, 0, 510, 70, 92, 57, 31};
  const uint32_t minimum[8] = {102, 76, 640, 8192, 1024, 1152, 947, 384};
  const uint32_t maximum[8] = {1024, 1024, 2048, 16384, 2560, 2816, 2816, 1024};
  // Planes 1 and 2 share the chroma histories, so only plane 0 and plane 3 get their own rows.
  const uint32_t* actual[4] = {luma, chroma, chroma, alpha};
  for (uint32_t plane = 0; plane < 4; ++plane) {
    MakeRateModel m = MakeDefaultRateModel(MakePlane(plane));
    EXPECT_EQ(m.colour.minimum, 640u);
    EXPECT_EQ(m.colour.maximum, 2048u);
    EXPECT_EQ(m.colour.correction, 0u);
    for (uint32_t slot = 0; slot < 8; ++slot) {
      EXPECT_EQ(m.value[slot], 0u);
      // The colour slot has no history of its own; its bounds and correction are the fields of
      // m.colour checked above.
      if (slot == SlotColourCost) continue;
      const MakeRateHistory& h = m.history(MakeRateSlot(slot));
      EXPECT_EQ(h.minimum, minimum[slot]);
      EXPECT_EQ(h.maximum, maximum[slot]);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.actual_bits[i], actual[plane][slot]) << plane << " " << slot;
        EXPECT_EQ(h.symbol_count[i], 10u);
      }
    }
  }
}

TEST(RateModel, UpdateAveragesTheHistoriesWithinTheirBounds) {
  MakeRateModel m = MakeDefaultRateModel(MakePlaneLuma);
  UpdateRateModel(m);
  EXPECT_EQ(m.value[SlotBlockTypes], 17u * 256 / 10);  // 435
  EXPECT_EQ(m.value[SlotPatterns], 13056u);            // 510 * 256 / 10
  EXPECT_EQ(m.value[SlotRuns], 896u);
  m.runs.actual_bits[0] = 1000;  // the encoder's newest measurement
  m.runs.symbol_count[0] = 11;
  UpdateRateModel(m);
  // The new entry, 1000 bits over 11 symbols, joins three defaults of 35 bits over 10: 1105 * 256
  // / 41 = 6899, above the runs maximum of 1024.
  EXPECT_EQ(m.value[SlotRuns], 1024u);  // (1000 + 3 x 35) * 256 / 41 = 6899, clamped
  EXPECT_EQ(m.runs.actual_bits[1], 1000u);
  EXPECT_EQ(m.runs.actual_bits[0], 1000u);
}

TEST(HistogramBits, IdealCodeSizeInBytes) {
  uint32_t counts[256] = {};
  EXPECT_EQ(HistogramBits(counts, 0), 0u);
  counts[7] = 100;
  EXPECT_EQ(HistogramBits(counts, 100), 0u);  // one value costs nothing
  counts[8] = 100;
  // Two values of 100 each cost one bit apiece, so 200 bits make 25 bytes.
  EXPECT_EQ(HistogramBits(counts, 200), 25u);  // one bit each
  for (uint32_t& c : counts) c = 1;
  // 256 values seen once each cost 8 bits apiece, so 2048 bits make 256 bytes.
  EXPECT_EQ(HistogramBits(counts, 256), 256u);  // eight bits each
  // A value rarer than 2^-32 still costs at most 32 bits.
  uint32_t rare[256] = {1};
  // Only rare[0] is 1, against a total of 2^40; its cost is capped at 32 bits, which is 4 bytes.
  EXPECT_EQ(HistogramBits(rare, uint64_t(1) << 40), 4u);
}

}  // namespace
