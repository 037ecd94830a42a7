// The processor's identification instruction, and the register state the system saves.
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
// The register state the system saves and restores (the extended control register 0: bit 1
// the SSE registers, bit 2 the upper halves of the AVX registers); 0 when the system does not
// say (the processor reports no OSXSAVE).
uint64_t SavedRegisterState();

// --- Test seam --------------------------------------------------------------------------
// A stand-in processor: `available` answers CpuidAvailable, `query` answers Cpuid and
// `saved_state` answers SavedRegisterState.
struct FakeCpu {
  bool available = true;
  CpuidResult (*query)(uint32_t leaf) = nullptr;
  uint64_t saved_state = 0;
};
// Installs a stand-in processor (null: the real one).
void UseFakeCpu(const FakeCpu* cpu);

}  // namespace plat
