#include "util/cpu_features.h"

#include <atomic>

#include "platform/cpuid.h"

namespace {
// Set before work starts and only read while it runs.
std::atomic<uint32_t> g_detected{0};
std::atomic<uint32_t> g_current{0};
}  // namespace

namespace {

// AVX2, and the system saving both the SSE and the AVX registers across task switches.
bool HasAvx2() {
  constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28, kAvx2 = 1u << 5;
  constexpr uint64_t kSseAndAvxState = 0x6;
  if (plat::Cpuid(0).eax < 7) return false;
  plat::CpuidResult r = plat::Cpuid(1);
  if ((r.ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
  if ((plat::SavedRegisterState() & kSseAndAvxState) != kSseAndAvxState) return false;
  return (plat::Cpuid(7).ebx & kAvx2) != 0;
}

// The AVX-512 set of kCpuAvx512 (function 7), and the system saving the mask registers and
// both parts of the 512-bit registers besides the SSE and AVX ones.
bool HasAvx512() {
  constexpr uint32_t kPopcnt = 1u << 23;  // function 1, ECX
  constexpr uint32_t kEbx =
      (1u << 3) | (1u << 8) | (1u << 16) | (1u << 17) | (1u << 21) | (1u << 28) | (1u << 30) | (1u << 31);
  constexpr uint32_t kEcx = (1u << 1) | (1u << 6) | (1u << 11) | (1u << 12) | (1u << 14);
  constexpr uint64_t kAvx512State = 0xE6;
  if (!(plat::Cpuid(1).ecx & kPopcnt)) return false;
  if ((plat::SavedRegisterState() & kAvx512State) != kAvx512State) return false;
  plat::CpuidResult r = plat::Cpuid(7);
  return (r.ebx & kEbx) == kEbx && (r.ecx & kEcx) == kEcx;
}

}  // namespace

uint32_t DetectCpuFeatures() {
  if (!plat::CpuidAvailable()) return 0;
  plat::CpuidResult r = plat::Cpuid(1);
  if (!(r.edx & (1u << 23))) return 0;
  uint32_t f = kCpuMmx;
  if (r.edx & (1u << 25)) {
    f |= kCpuSse;
    if (r.edx & (1u << 26)) f |= kCpuSse2;
  }
  if ((f & kCpuSse2) && HasAvx2()) {
    f |= kCpuAvx2;
    if (HasAvx512()) f |= kCpuAvx512;
  }
  if (plat::Cpuid(0x80000000u).eax > 0x80000000u && (plat::Cpuid(0x80000001u).edx & (1u << 31))) f |= kCpu3DNow;
  return f;
}

uint32_t CpuFeatures() { return g_current.load(std::memory_order_relaxed); }

uint32_t CpuFeaturesSetUp() {
  uint32_t features = CpuFeatures();
  return features ? features : VornControlPlatformFeatures(0, 0);
}

void CpuFeaturesResetForTest() {
  g_detected = 0;
  g_current = 0;
}

extern "C" uint32_t VornControlPlatformFeatures(uint32_t enable, uint32_t disable) {
  uint32_t detected = g_detected.load(std::memory_order_relaxed);
  if (detected == 0) {
    detected = DetectCpuFeatures() | kCpuDetected;
    g_detected.store(detected, std::memory_order_relaxed);
    g_current.store(detected, std::memory_order_relaxed);
  }
  uint32_t current = (g_current.load(std::memory_order_relaxed) | (enable & detected)) & ~(disable & detected);
  g_current.store(current, std::memory_order_relaxed);
  return current;
}
