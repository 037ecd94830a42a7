/*
 * Plain routines for measuring the error a quantised block leaves, plus the list that pairs them
 * with the AVX2 and AVX-512 ones. A target is prepared once per block, then each candidate is
 * rebuilt with the decoder's plain transform into a local 8x8 buffer and compared with that
 * target.
 */
#include "vorn/make/rebuild_error.h"

#include "util/cpu_features.h"
#include "util/routine_list.h"
#include "vorn/decode/idct.h"
#include "vorn/make/block_shapes.h"

namespace {

// Each set bit of rungs, lowest first, is one rung. For example, 0b1010 measures rung 1, then rung
// 3, with the factor row 64*q on; entries of unset rungs stay untouched.
template <MakeRebuildErrorRoutine error>
void RungsOneByOne(const int16_t (*quantised)[64], const uint32_t* factors, uint32_t rungs,
                   const MakeRebuildTarget& target, uint32_t* errors) {
  for (; rungs; rungs &= rungs - 1) {
    unsigned q = unsigned(__builtin_ctz(rungs));
    errors[q] = error(quantised[q], factors + 64 * q, target);
  }
}

// The avx512 entry borrows the AVX2 target and error routines; only its rung routine differs.
constexpr MakeRebuildErrorEntry kRebuildErrors[] = {
    {"plain", RebuildBlockTargetPlain, RebuildAreaTargetPlain, RebuildErrorPlain, RungsOneByOne<RebuildErrorPlain>, 0},
    {"avx2", RebuildBlockTargetAvx2, RebuildAreaTargetAvx2, RebuildErrorAvx2, RebuildRungErrorsAvx2,
     kCpuSse2 | kCpuAvx2},
    {"avx512", RebuildBlockTargetAvx2, RebuildAreaTargetAvx2, RebuildErrorAvx2, RebuildRungErrorsAvx512,
     kCpuSse2 | kCpuAvx2 | kCpuAvx512},
};

}  // namespace

// Only the pointers and pitch are set, and these are all RebuildErrorPlain reads.
void RebuildBlockTargetPlain(const uint8_t source[64], const uint8_t* moved, MakeRebuildTarget* target) {
  target->source = source;
  target->moved = moved;
  target->pitch = 0;
}

void RebuildAreaTargetPlain(const uint8_t* area, ptrdiff_t pitch, MakeRebuildTarget* target) {
  target->source = area;
  target->moved = nullptr;
  target->pitch = pitch;
}

uint32_t RebuildErrorPlain(const int16_t* quantised, const uint32_t* factors, const MakeRebuildTarget& target) {
  uint8_t rebuilt[64];
  VornIdctPut(VornIdctCorePlain, rebuilt, 8, quantised, factors);
  // A nonzero pitch means an area.
  if (target.pitch) return DoubledError(rebuilt, target.source, target.pitch);
  if (target.moved)
    for (int i = 0; i < 64; ++i) rebuilt[i] = uint8_t(target.moved[i] + rebuilt[i]);
  return BlockError(rebuilt, 8, target.source, 8);
}

std::span<const MakeRebuildErrorEntry> MakeRebuildErrorList() { return kRebuildErrors; }

const MakeRebuildErrorEntry& MakeRebuildErrorFor(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeRebuildErrorEntry>(kRebuildErrors), features);
}
