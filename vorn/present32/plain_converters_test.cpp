#include "vorn/present32/plain_converters.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "util/cpu_features.h"
#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"

namespace {

class PlainConverters : public ::testing::Test {
 protected:
  void SetUp() override {
    VornResetBlitStateForTest();
    VornResetPlainTablesForTest();
    CpuFeaturesResetForTest();
    VornControlPlatformFeatures(0, kCpuMmx);  // no SIMD: the plain family
  }
  void TearDown() override { CpuFeaturesResetForTest(); }

  // One row of `n` pixels of luma y and chroma (cb, cr) into the given type.
  std::vector<uint8_t> Convert(uint32_t type, uint8_t y, uint8_t cb, uint8_t cr, uint32_t n = 1) {
    std::vector<uint8_t> luma(n, y), cbs(n, cb), crs(n, cr), out(4 * n, 0);
    VornPlaneSlot slots[4] = {{1, luma.data(), n}, {1, crs.data(), n}, {1, cbs.data(), n}, {0, nullptr, n}};
    VornChooseConverter(type, 0);
    VornBlitAllRows(out.data(), ptrdiff_t(4 * n), 1, slots, 0, 0, n, 1, type);
    return out;
  }
};

TEST_F(PlainConverters, Tables) {
  VornSetLayout(kVornPlainLayouts[FmtRgb565]);
  VornBuildPlainTables();
  const VornPlainTables& t = VornPlainTablesRef();
  EXPECT_EQ(t.luma[15], 0);
  EXPECT_EQ(t.luma[16], 0);
  EXPECT_EQ(t.luma[17], 1);
  EXPECT_EQ(t.luma[234], 254);
  EXPECT_EQ(t.luma[235], 255);
  EXPECT_EQ(t.chroma[0], -52);
  EXPECT_EQ(t.chroma[127], -1);  // the floor, not truncation towards 0
  EXPECT_EQ(t.chroma[128], 0);
  EXPECT_EQ(t.chroma[255], 51);
  EXPECT_EQ(t.dither_step, 8u);
  EXPECT_EQ(t.key.red_shift, 11u);
  EXPECT_EQ(t.key.green_shift, 6u);
  EXPECT_EQ(t.key.blue_shift, 0u);
}

TEST_F(PlainConverters, WorkedNumbers) {
  // Y 16, neutral chroma, even x, phase A: T(-2), T(1), T(-1).
  EXPECT_EQ(Convert(FmtRgb565, 16, 128, 128)[0], 0);
  std::vector<uint8_t> p = Convert(FmtRgb8, 16, 128, 128);
  EXPECT_EQ(p[0], (1 >> 5) << 3);
  // Y 240, neutral chroma, 32-bit: red 254, green 255, blue 254.
  p = Convert(FmtRgb32, 240, 128, 128);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 4), (std::vector<uint8_t>{254, 255, 254, 0}));
  p = Convert(FmtRgb32Swapped, 240, 128, 128);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 4), (std::vector<uint8_t>{254, 255, 254, 0}));
  // Chroma byte 255 adds 5 x 51 to blue.
  p = Convert(FmtRgb32, 16, 255, 128);
  EXPECT_EQ(p[0], 5 * 51 - 1);
  EXPECT_EQ(p[1], 0);  // 0 - 51 + 1 clamps to 0
}

TEST_F(PlainConverters, GreenOf565KeepsFiveBits) {
  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> p = Convert(FmtRgb565, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 7);
    for (int k = 0; k < 7; ++k) EXPECT_EQ((p[2 * k] >> 5) & 1, 0) << i;
  }
}

TEST_F(PlainConverters, LayoutTablesAreRebuiltOnlyOnChange) {
  Convert(FmtRgb565, 100, 90, 200);
  uint32_t builds = VornPlainTablesRef().layout_builds;
  Convert(FmtRgb565, 100, 90, 200);
  EXPECT_EQ(VornPlainTablesRef().layout_builds, builds);
  Convert(FmtRgb8, 100, 90, 200);
  EXPECT_EQ(VornPlainTablesRef().layout_builds, builds + 1);
  Convert(FmtRgb8, 100, 90, 200);
  EXPECT_EQ(VornPlainTablesRef().layout_builds, builds + 1);
}

// The fast selectors decline without the SIMD bit; the plain ones take every type but YV12.
TEST_F(PlainConverters, ChosenWhenTheSimdBitIsClear) {
  for (uint32_t type = 0; type < 15; ++type) {
    VornChooseConverter(type, type >= 5 && type <= 8);
    VornRowRoutine c = VornBlitStateRef().converter;
    EXPECT_TRUE(c == VornPlainRowRgb8 || c == VornPlainRowRgb16 || c == VornPlainRowRgb16Alpha ||
                c == VornPlainRowRgb32 || c == VornPlainRowRgb32Alpha || c == VornPlainRowYuy2 || c == VornPlainRowUyvy)
        << type;
  }
  // The 64-bit player's fixed word always has the SIMD bit.
  VornUseFixedFeatureWord(kCpuFeatures64BitPlayer);
  VornChooseConverter(FmtRgb565, 0);
  EXPECT_EQ(VornBlitStateRef().converter, VornSimdRowRgb16);
  VornUseFixedFeatureWord(0);
}

}  // namespace
