// The error a transform candidate leaves: the decoder's inverse transform of a quantised
// block, as it would rebuild the block (written as it is, or added to a moved block modulo
// 256), measured against the source block as a sum of squared differences, without the
// rebuilt block being stored. Blocks are 64 bytes, row by row.
#pragma once

#include <cstdint>
#include <span>

using MakeRebuildErrorPutRoutine = uint32_t (*)(const int16_t* quantised, const uint32_t* factors,
                                                const uint8_t source[64]);
using MakeRebuildErrorAddRoutine = uint32_t (*)(const int16_t* quantised, const uint32_t* factors,
                                                const uint8_t moved[64], const uint8_t source[64]);
struct MakeRebuildErrorEntry {
  const char* name;
  MakeRebuildErrorPutRoutine put;  // factors: a row of VornIntraDequant (or any row)
  MakeRebuildErrorAddRoutine add;  // factors: a row of VornInterDequant
  uint32_t needs;
};
// The routine list (util/routine_list.h): the plain routines rebuild the block with the
// decoder's transform and measure it with the plain block error.
std::span<const MakeRebuildErrorEntry> MakeRebuildErrorList();
const MakeRebuildErrorEntry& MakeRebuildErrorFor(uint32_t features);

uint32_t RebuildErrorPutPlain(const int16_t* quantised, const uint32_t* factors, const uint8_t source[64]);
uint32_t RebuildErrorAddPlain(const int16_t* quantised, const uint32_t* factors, const uint8_t moved[64],
                              const uint8_t source[64]);
// rebuild_error_avx2.cpp, compiled for AVX2.
uint32_t RebuildErrorPutAvx2(const int16_t* quantised, const uint32_t* factors, const uint8_t source[64]);
uint32_t RebuildErrorAddAvx2(const int16_t* quantised, const uint32_t* factors, const uint8_t moved[64],
                             const uint8_t source[64]);
