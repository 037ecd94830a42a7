// The error a transform candidate leaves: the decoder's inverse transform of a quantised
// block, as it would rebuild the block (written as it is, added to a moved block modulo 256,
// or shown at double size over a 16x16 area), measured against what the block stands for as
// a sum of squared differences, without the rebuilt block being stored. All the candidates of
// a block are measured against one target, which the routine that measures them prepares
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct MakeRebuildTarget {
  // The blocks as given, which the plain routine measures against: the 8x8 source (64 bytes,
  // row by row; `pitch` 0) or the 16x16 area and its pitch, and the moved block the candidates
  // are added to (null when they are written as they are).
  const uint8_t* source;
  const uint8_t* moved;
  ptrdiff_t pitch;
  // The AVX2 routine's terms, in the order its transform leaves the pixels: entry
  // 16 k + 2 r + t stands for the pixel of row r, column c[2 k + t] of the order
  // c = {0, 1, 7, 6, 2, 4, 5, 3} (rebuild_error_avx2.cpp). The error is the sum over
  // the pixels p of p (p - twice) for a block, p (4 p - twice) for an area, plus `squares`.
  alignas(32) uint16_t bias[64];  // 256 * the moved pixel, modulo 2^16 (only with a moved block)
  int16_t twice[64];              // twice the source pixel, or twice the sum of its 2x2 square
  uint32_t squares;               // the sum of the squares of the source's pixels
};

// `moved` may be null; both blocks are 64 bytes, row by row.
using MakeRebuildBlockTargetRoutine = void (*)(const uint8_t source[64], const uint8_t* moved,
                                               MakeRebuildTarget* target);
using MakeRebuildAreaTargetRoutine = void (*)(const uint8_t* area, ptrdiff_t pitch, MakeRebuildTarget* target);
// factors: a row of VornIntraDequant, or of VornInterDequant for a target with a moved block.
using MakeRebuildErrorRoutine = uint32_t (*)(const int16_t* quantised, const uint32_t* factors,
                                             const MakeRebuildTarget& target);
// The errors of the rungs of a quantiser ladder (coefficient_writer.h) whose bits are set in
// `rungs`: errors[q] for rung q, quantised[q] measured with the factors of row q of a table
// (`factors` its first row, the rows 64 entries apart).
using MakeRebuildRungsRoutine = void (*)(const int16_t (*quantised)[64], const uint32_t* factors, uint32_t rungs,
                                         const MakeRebuildTarget& target, uint32_t* errors);
struct MakeRebuildErrorEntry {
  const char* name;
  MakeRebuildBlockTargetRoutine block_target;
  MakeRebuildAreaTargetRoutine area_target;
  MakeRebuildErrorRoutine error;
  MakeRebuildRungsRoutine rungs;
  uint32_t needs;
};
// The routine list (util/routine_list.h): the plain routines rebuild the block with the
// decoder's plain transform and measure it with the plain block errors, and measure rungs
// one by one; the AVX2 entry measures them two at a time, the AVX-512 one two to a register
// (and two such pairs at once), and its error routine is the AVX2 one.
std::span<const MakeRebuildErrorEntry> MakeRebuildErrorList();
const MakeRebuildErrorEntry& MakeRebuildErrorFor(uint32_t features);

void RebuildBlockTargetPlain(const uint8_t source[64], const uint8_t* moved, MakeRebuildTarget* target);
void RebuildAreaTargetPlain(const uint8_t* area, ptrdiff_t pitch, MakeRebuildTarget* target);
uint32_t RebuildErrorPlain(const int16_t* quantised, const uint32_t* factors, const MakeRebuildTarget& target);
// rebuild_error_avx2.cpp, compiled for AVX2.
void RebuildBlockTargetAvx2(const uint8_t source[64], const uint8_t* moved, MakeRebuildTarget* target);
void RebuildAreaTargetAvx2(const uint8_t* area, ptrdiff_t pitch, MakeRebuildTarget* target);
uint32_t RebuildErrorAvx2(const int16_t* quantised, const uint32_t* factors, const MakeRebuildTarget& target);
void RebuildRungErrorsAvx2(const int16_t (*quantised)[64], const uint32_t* factors, uint32_t rungs,
                           const MakeRebuildTarget& target, uint32_t* errors);
// rebuild_error_avx512.cpp, compiled for AVX-512.
void RebuildRungErrorsAvx512(const int16_t (*quantised)[64], const uint32_t* factors, uint32_t rungs,
                             const MakeRebuildTarget& target, uint32_t* errors);
