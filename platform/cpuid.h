// The processor's identification instruction.
#pragma once

#include <cstdint>

namespace plat {

struct CpuidResult {
  uint32_t eax, ebx, ecx, edx;
};

// False when the processor has no identification instruction.
bool CpuidAvailable();
// Runs the instruction for `leaf` (sub-leaf 0).
CpuidResult Cpuid(uint32_t leaf);

// --- Test seam --------------------------------------------------------------------------
// A stand-in processor: `available` answers CpuidAvailable, `query` answers Cpuid.
struct FakeCpu {
  bool available = true;
  CpuidResult (*query)(uint32_t leaf) = nullptr;
};
// Installs a stand-in processor (null: the real one).
void UseFakeCpu(const FakeCpu* cpu);

}  // namespace plat
