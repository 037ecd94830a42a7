#include "vorn/make/rebuild_error.h"

#include "util/cpu_features.h"
#include "util/routine_list.h"
#include "vorn/decode/idct.h"
#include "vorn/make/block_shapes.h"

namespace {

constexpr MakeRebuildErrorEntry kRebuildErrors[] = {
    {"plain", RebuildErrorPutPlain, RebuildErrorAddPlain, 0},
    {"avx2", RebuildErrorPutAvx2, RebuildErrorAddAvx2, kCpuSse2 | kCpuAvx2},
};

}  // namespace

uint32_t RebuildErrorPutPlain(const int16_t* quantised, const uint32_t* factors, const uint8_t source[64]) {
  uint8_t rebuilt[64];
  VornIdctPut(VornIdctCorePlain, rebuilt, 8, quantised, factors);
  return BlockError(rebuilt, 8, source, 8);
}

uint32_t RebuildErrorAddPlain(const int16_t* quantised, const uint32_t* factors, const uint8_t moved[64],
                              const uint8_t source[64]) {
  uint8_t pixels[64], rebuilt[64];
  VornIdctPut(VornIdctCorePlain, pixels, 8, quantised, factors);
  for (int i = 0; i < 64; ++i) rebuilt[i] = uint8_t(moved[i] + pixels[i]);
  return BlockError(rebuilt, 8, source, 8);
}

std::span<const MakeRebuildErrorEntry> MakeRebuildErrorList() { return kRebuildErrors; }

const MakeRebuildErrorEntry& MakeRebuildErrorFor(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeRebuildErrorEntry>(kRebuildErrors), features);
}
