#include "util/cpu_features.h"

#include <gtest/gtest.h>

#include "platform/cpuid.h"

namespace {

// Stand-in processors, chosen by the EDX bits of function 1 and of 0x80000001, and for AVX2
// the highest function, the ECX bits of function 1 and the EBX (and for AVX-512 ECX) bits of
// function 7.
uint32_t g_edx1, g_edx_ext, g_max_ext, g_max_leaf, g_ecx1, g_ebx7, g_ecx7;
plat::CpuidResult query(uint32_t leaf) {
  if (leaf == 0) return {g_max_leaf, 0, 0, 0};
  if (leaf == 1) return {0, 0, g_ecx1, g_edx1};
  if (leaf == 7) return {0, g_ebx7, g_ecx7, 0};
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
    g_max_leaf = g_ecx1 = g_ebx7 = g_ecx7 = 0;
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

// AVX2 counts with SSE2 only, where the processor lists it (function 7), has AVX, and the
// system saves the AVX registers (OSXSAVE, and both state bits of the saved-state register).
TEST_F(CpuFeaturesTest, Avx2NeedsTheSystemToSaveItsRegisters) {
  constexpr uint32_t OSXSAVE = 1u << 27, AVX = 1u << 28, AVX2 = 1u << 5;
  struct Case {
    uint32_t edx1, ecx1, max_leaf, ebx7;
    uint64_t saved;
    uint32_t expect;
  } cases[] = {
      {MMX | SSE | SSE2, OSXSAVE | AVX, 7, AVX2, 0x7, 0x1d},
      {MMX | SSE | SSE2, OSXSAVE | AVX, 13, AVX2, 0x6, 0x1d},
      {MMX | SSE | SSE2, OSXSAVE | AVX, 7, AVX2, 0x3, 0xd},  // the AVX registers are not saved
      {MMX | SSE | SSE2, OSXSAVE | AVX, 7, AVX2, 0x4, 0xd},  // nor the SSE ones
      {MMX | SSE | SSE2, AVX, 7, AVX2, 0x7, 0xd},            // the system does not say
      {MMX | SSE | SSE2, OSXSAVE, 7, AVX2, 0x7, 0xd},        // no AVX
      {MMX | SSE | SSE2, OSXSAVE | AVX, 6, AVX2, 0x7, 0xd},  // no function 7
      {MMX | SSE | SSE2, OSXSAVE | AVX, 7, 0, 0x7, 0xd},
      {MMX | SSE, OSXSAVE | AVX, 7, AVX2, 0x7, 0x5},  // not without SSE2
  };
  for (const Case& c : cases) {
    use(true, c.edx1);
    g_ecx1 = c.ecx1, g_max_leaf = c.max_leaf, g_ebx7 = c.ebx7;
    cpu_.saved_state = c.saved;
    EXPECT_EQ(DetectCpuFeatures(), c.expect) << std::hex << c.ecx1 << " " << c.max_leaf << " " << c.saved;
  }
  // It is switched off and on like the others.
  use(true, MMX | SSE | SSE2);
  g_ecx1 = OSXSAVE | AVX, g_max_leaf = 7, g_ebx7 = AVX2;
  cpu_.saved_state = 0x7;
  EXPECT_EQ(VornControlPlatformFeatures(0, 0), 0x8000001du);
  EXPECT_EQ(VornControlPlatformFeatures(0, kCpuAvx2), 0x8000000du);
  EXPECT_EQ(VornControlPlatformFeatures(kCpuAvx2, 0), 0x8000001du);
}

// AVX-512 counts with AVX2 only, where function 7 lists every part of its set, function 1
// lists the population count, and the system saves the mask and 512-bit registers too.
TEST_F(CpuFeaturesTest, Avx512NeedsItsWholeSetAndTheSystemToSaveItsRegisters) {
  constexpr uint32_t OSXSAVE = 1u << 27, AVX = 1u << 28, POPCNT = 1u << 23, AVX2 = 1u << 5;
  constexpr uint32_t BMI1 = 1u << 3, BMI2 = 1u << 8, F = 1u << 16, DQ = 1u << 17, IFMA = 1u << 21, CD = 1u << 28,
                     BW = 1u << 30, VL = 1u << 31;
  constexpr uint32_t VBMI = 1u << 1, VBMI2 = 1u << 6, VNNI = 1u << 11, BITALG = 1u << 12, VPOPCNTDQ = 1u << 14;
  constexpr uint32_t kEbx = AVX2 | BMI1 | BMI2 | F | DQ | IFMA | CD | BW | VL;
  constexpr uint32_t kEcx = VBMI | VBMI2 | VNNI | BITALG | VPOPCNTDQ;
  struct Case {
    uint32_t ecx1, ebx7, ecx7;
    uint64_t saved;
    uint32_t expect;
  } cases[] = {
      {OSXSAVE | AVX | POPCNT, kEbx, kEcx, 0xE7, 0x3d},
      {OSXSAVE | AVX | POPCNT, kEbx, kEcx, 0x67, 0x1d},         // the upper 16 registers are not saved
      {OSXSAVE | AVX | POPCNT, kEbx, kEcx, 0xC7, 0x1d},         // nor the mask registers
      {OSXSAVE | AVX | POPCNT, kEbx, kEcx, 0xA7, 0x1d},         // nor the upper halves
      {OSXSAVE | AVX, kEbx, kEcx, 0xE7, 0x1d},                  // no population count
      {OSXSAVE | AVX | POPCNT, kEbx & ~AVX2, kEcx, 0xE7, 0xd},  // nothing without AVX2
      {OSXSAVE | AVX | POPCNT, kEbx, 0, 0xE7, 0x1d},
  };
  for (const Case& c : cases) {
    use(true, MMX | SSE | SSE2);
    g_ecx1 = c.ecx1, g_max_leaf = 7, g_ebx7 = c.ebx7, g_ecx7 = c.ecx7;
    cpu_.saved_state = c.saved;
    EXPECT_EQ(DetectCpuFeatures(), c.expect) << std::hex << c.ecx1 << " " << c.ebx7 << " " << c.saved;
  }
  // Each part of the set is needed.
  for (uint32_t part : {BMI1, BMI2, F, DQ, IFMA, CD, BW, VL}) {
    use(true, MMX | SSE | SSE2);
    g_ecx1 = OSXSAVE | AVX | POPCNT, g_max_leaf = 7, g_ebx7 = kEbx & ~part, g_ecx7 = kEcx;
    cpu_.saved_state = 0xE7;
    EXPECT_EQ(DetectCpuFeatures() & kCpuAvx512, 0u) << std::hex << part;
  }
  for (uint32_t part : {VBMI, VBMI2, VNNI, BITALG, VPOPCNTDQ}) {
    use(true, MMX | SSE | SSE2);
    g_ecx1 = OSXSAVE | AVX | POPCNT, g_max_leaf = 7, g_ebx7 = kEbx, g_ecx7 = kEcx & ~part;
    cpu_.saved_state = 0xE7;
    EXPECT_EQ(DetectCpuFeatures() & kCpuAvx512, 0u) << std::hex << part;
  }
  // It is switched off and on like the others.
  use(true, MMX | SSE | SSE2);
  g_ecx1 = OSXSAVE | AVX | POPCNT, g_max_leaf = 7, g_ebx7 = kEbx, g_ecx7 = kEcx;
  cpu_.saved_state = 0xE7;
  EXPECT_EQ(VornControlPlatformFeatures(0, 0), 0x8000003du);
  EXPECT_EQ(VornControlPlatformFeatures(0, kCpuAvx512), 0x8000001du);
  EXPECT_EQ(VornControlPlatformFeatures(kCpuAvx512, 0), 0x8000003du);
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
