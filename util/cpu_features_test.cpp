#include "util/cpu_features.h"

#include <gtest/gtest.h>

#include "platform/cpuid.h"

namespace {

// Stand-in processors, chosen by the EDX bits of function 1 and of 0x80000001.
uint32_t g_edx1, g_edx_ext, g_max_ext;
plat::CpuidResult query(uint32_t leaf) {
  if (leaf == 1) return {0, 0, 0, g_edx1};
  if (leaf == 0x80000000u) return {g_max_ext, 0, 0, 0};
  if (leaf == 0x80000001u) return {0, 0, 0, g_edx_ext};
  return {};
}

class CpuFeaturesTest : public ::testing::Test {
 protected:
  void use(bool available, uint32_t edx1, uint32_t edx_ext = 0, uint32_t max_ext = 0x80000008u) {
    g_edx1 = edx1;
    g_edx_ext = edx_ext;
    g_max_ext = max_ext;
    cpu_.available = available;
    cpu_.query = query;
    plat::UseFakeCpu(&cpu_);
    CpuFeaturesResetForTest();
  }
  void TearDown() override {
    plat::UseFakeCpu(nullptr);
    CpuFeaturesResetForTest();
  }
  plat::FakeCpu cpu_;
};

constexpr uint32_t MMX = 1u << 23, SSE = 1u << 25, SSE2 = 1u << 26, NOW = 1u << 31;

TEST_F(CpuFeaturesTest, Detection) {
  struct Case {
    bool available;
    uint32_t edx1, edx_ext, max_ext;
    uint32_t expect;
  } cases[] = {
      {true, MMX | SSE | SSE2, 0, 0x80000008u, 0xd},
      {true, MMX | SSE, 0, 0x80000008u, 0x5},
      {true, MMX | SSE2, 0, 0x80000008u, 0x1},  // SSE2 counts only with SSE
      {true, MMX, NOW, 0x80000008u, 0x3},
      {true, MMX, NOW, 0x80000000u, 0x1},       // no extended function past 0x80000000
      {true, SSE | SSE2, NOW, 0x80000008u, 0},  // nothing without MMX
      {false, MMX | SSE | SSE2, NOW, 0x80000008u, 0},
  };
  for (const Case& c : cases) {
    use(c.available, c.edx1, c.edx_ext, c.max_ext);
    EXPECT_EQ(DetectCpuFeatures(), c.expect) << std::hex << c.edx1;
  }
}

TEST_F(CpuFeaturesTest, ControlSwitchesOnlyDetectedBits) {
  use(true, MMX | SSE | SSE2);
  EXPECT_EQ(CpuFeatures(), 0u);
  EXPECT_EQ(VornControlPlatformFeatures(0, 0), 0x8000000du);
  EXPECT_EQ(CpuFeatures(), 0x8000000du);
  EXPECT_EQ(VornControlPlatformFeatures(0, 8), 0x80000005u);
  EXPECT_EQ(VornControlPlatformFeatures(8, 0), 0x8000000du);
  EXPECT_EQ(VornControlPlatformFeatures(2, 0), 0x8000000du);  // no 3DNow! to switch on
  // The detected mark can be cleared; detection is not run again.
  EXPECT_EQ(VornControlPlatformFeatures(0, 0x80000000u), 0x0000000du);
  g_edx1 = 0;
  EXPECT_EQ(VornControlPlatformFeatures(0x80000000u, 0), 0x8000000du);
}

TEST_F(CpuFeaturesTest, ProcessorWithoutMmxGetsOnlyTheMark) {
  use(true, SSE | SSE2);
  EXPECT_EQ(VornControlPlatformFeatures(0xF, 0), 0x80000000u);
}

TEST(CpuFeatures, RealProcessorHasTheSixtyFourBitBaseline) {
  CpuFeaturesResetForTest();
  uint32_t f = VornControlPlatformFeatures(0, 0);
  EXPECT_EQ(f & kCpuFeatures64BitPlayer, kCpuFeatures64BitPlayer);
  CpuFeaturesResetForTest();
}

}  // namespace
