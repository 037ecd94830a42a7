/*
 * Answers processor queries from the cpuid and xgetbv instructions on x86, or from the fake
 * installed by UseFakeCpu, which replaces all three answers while it is set.
 */
#include "platform/cpuid.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace plat {
namespace {
std::atomic<const FakeCpu*> g_fake{nullptr};
}

void UseFakeCpu(const FakeCpu* cpu) { g_fake.store(cpu); }

bool CpuidAvailable() {
  if (const FakeCpu* f = g_fake.load()) return f->available;
#if defined(__x86_64__) || defined(__i386__)
  return true;
#else
  return false;
#endif
}

CpuidResult Cpuid(uint32_t leaf) {
  // A fake without a query function answers zeros for every leaf.
  if (const FakeCpu* f = g_fake.load()) return f->query ? f->query(leaf) : CpuidResult{};
  CpuidResult r{};
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

uint64_t SavedRegisterState() {
  if (const FakeCpu* f = g_fake.load()) return f->saved_state;
#if defined(__x86_64__) || defined(__i386__)
  // The instruction that reads the register exists only where the processor reports OSXSAVE.
  if (!(Cpuid(1).ecx & (1u << 27))) return 0;
  uint32_t low, high;
  // xgetbv with ecx 0 reads XCR0, the state components the system saves.
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0u));
  return uint64_t(high) << 32 | low;
#else
  return 0;
#endif
}

}  // namespace plat
