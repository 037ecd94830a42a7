/*
 * Supports the routine checks. The host's feature word is detected once and kept. FakeProcessor
 * installs a fake CPUID whose answers follow a chosen word and resets detection when it is made
 * and when it ends. The two message makers report an entry that cannot run, or the first byte
 * where two areas differ.
 */
#include "testing/routine_check.h"

#include <cstdio>

#include "util/cpu_features.h"

namespace testing_support {

namespace {

constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;  // leaf 1, EDX
constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;                // leaf 1, ECX
constexpr uint32_t kAvx2 = 1u << 5;                                     // leaf 7, EBX
constexpr uint32_t kPopcnt = 1u << 23;                                  // leaf 1, ECX
// The AVX-512 set of kCpuAvx512: leaf 7, EBX (with BMI1 and BMI2) and ECX.
constexpr uint32_t kAvx512Ebx = (1u << 3) | (1u << 8) | (1u << 16) | (1u << 17) | (1u << 28) | (1u << 30) | (1u << 31);
constexpr uint32_t kAvx512Ecx = (1u << 1) | (1u << 6) | (1u << 11) | (1u << 12) | (1u << 14);
constexpr uint32_t k3DNow = 1u << 31;  // leaf 0x80000001, EDX

// The word the stand-in answers for; one stand-in at a time.
uint32_t g_fake_features = 0;

// Reads g_fake_features at each query. Leaf 0 reports 7 and leaf 0x80000000 reports 0x80000001 as
// the highest leaves. AVX2 also sets OSXSAVE and AVX in leaf 1, and AVX-512 sets POPCNT there. Any
// other leaf answers all zeros.
plat::CpuidResult FakeQuery(uint32_t leaf) {
  uint32_t f = g_fake_features;
  bool avx2 = f & kCpuAvx2, avx512 = f & kCpuAvx512;
  switch (leaf) {
    case 0: return {7, 0, 0, 0};
    case 1:
      return {0, 0, (avx2 ? kOsxsave | kAvx : 0) | (avx512 ? kPopcnt : 0),
              ((f & kCpuMmx) ? kMmx : 0) | ((f & kCpuSse) ? kSse : 0) | ((f & kCpuSse2) ? kSse2 : 0)};
    case 7: return {0, (avx2 ? kAvx2 : 0) | (avx512 ? kAvx512Ebx : 0), avx512 ? kAvx512Ecx : 0, 0};
    case 0x80000000u: return {0x80000001u, 0, 0, 0};
    case 0x80000001u: return {0, 0, 0, (f & kCpu3DNow) ? k3DNow : 0};
    default: return {};
  }
}

}  // namespace

uint32_t RealProcessorFeatures() {
  // Asked once, before any stand-in is installed by FakeProcessor (which asks first).
  static const uint32_t real = DetectCpuFeatures() | kCpuDetected;
  return real;
}

FakeProcessor::FakeProcessor(uint32_t features) {
  RealProcessorFeatures();
  // Applied in this order so the chain runs through: AVX-512 alone ends as AVX-512, AVX2, SSE2,
  // SSE and MMX.
  if (features & kCpuAvx512) features |= kCpuAvx2;
  if (features & kCpuAvx2) features |= kCpuSse2;
  if (features & kCpuSse2) features |= kCpuSse;
  if (features & kCpuSse) features |= kCpuMmx;
  word_ = features | kCpuDetected;
  g_fake_features = features;
  cpu_.available = true;
  cpu_.query = FakeQuery;
  cpu_.saved_state = (features & kCpuAvx512) ? 0xE7 : (features & kCpuAvx2) ? 0x7 : 0x3;
  plat::UseFakeCpu(&cpu_);
  CpuFeaturesResetForTest();
}

FakeProcessor::~FakeProcessor() {
  plat::UseFakeCpu(nullptr);
  CpuFeaturesResetForTest();
}

std::string CannotRunHere(const char* name, uint32_t needs) {
  // Only the needed bits the host lacks are reported, in hex.
  uint32_t missing = needs & ~RealProcessorFeatures();
  if (!missing) return "";
  char text[160];
  std::snprintf(text, sizeof text, "%s: not run, this processor lacks feature bits 0x%x", name, unsigned(missing));
  return text;
}

// Reports the first differing byte by the region it lies in. With guard 64 and 200 bytes the
// output is 72 bytes: a difference at byte 10 reads as 54 bytes before the output, and one at byte
// 140 as byte 4 after it.
std::string CompareAreas(const char* name, const char* reference, size_t case_index, const std::vector<uint8_t>& want,
                         const std::vector<uint8_t>& got, size_t guard, bool output_too) {
  if (want == got) return "";
  size_t output = want.size() - 2 * guard;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == got[i]) continue;
    // Output bytes are skipped when only the guards count, as when the reference is checked
    // against the untouched bytes.
    if (!output_too && i >= guard && i < guard + output) continue;
    char text[200];
    if (i < guard)
      std::snprintf(text, sizeof text, "%s wrote %zu bytes before its output on case %zu", name, guard - i, case_index);
    else if (i >= guard + output)
      std::snprintf(text, sizeof text, "%s wrote past its output (byte %zu after it) on case %zu", name,
                    i - guard - output, case_index);
    else
      std::snprintf(text, sizeof text, "%s differs from %s on case %zu at output byte %zu: 0x%02x, not 0x%02x", name,
                    reference, case_index, i - guard, got[i], want[i]);
    return text;
  }
  return "";
}

}  // namespace testing_support
