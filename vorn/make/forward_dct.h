// The compressor's forward transform and quantisers. The transform is the fast scaled DCT
// whose output scale the dequantisation tables compensate; the quantisers multiply by the
// reciprocals of those tables, so that the decoder's inverse transform of the quantised block
// approximates the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/routine_list.h"

// 64 coefficients, entry v * 8 + u (v vertical, u horizontal frequency), unnormalised.
// `pixels` and `differences` are 8x8 blocks, rows `pitch` bytes apart.
void ForwardDct(const uint8_t* pixels, ptrdiff_t pitch, int32_t* coefficients);
void ForwardDctSigned(const int8_t* differences, ptrdiff_t pitch, int32_t* coefficients);

// Quantised value of every coefficient at quantiser q (0 to 15), cut to 16 bits.
void QuantiseIntra(unsigned q, const int32_t* coefficients, int16_t* quantised);
void QuantiseInter(unsigned q, const int32_t* coefficients, int16_t* quantised);

// The routine lists (util/routine_list.h): the transforms above, both at once (a block of
// pixels and one of differences, the first coefficients of each), and the quantisation by a
// row of reciprocals (VornIntraReciprocal or VornInterReciprocal), the plain routines the
// reference of the others. The AVX-512 entry transforms the two blocks side by side, and
// takes the AVX2 routines for one.
using MakeForwardDctRoutine = void (*)(const uint8_t* pixels, ptrdiff_t pitch, int32_t* coefficients);
using MakeForwardDctSignedRoutine = void (*)(const int8_t* differences, ptrdiff_t pitch, int32_t* coefficients);
using MakeForwardDctPairRoutine = void (*)(const uint8_t* pixels, ptrdiff_t pitch, const int8_t* differences,
                                           ptrdiff_t difference_pitch, int32_t* coefficients,
                                           int32_t* difference_coefficients);
struct MakeForwardDctEntry {
  const char* name;
  MakeForwardDctRoutine routine;
  MakeForwardDctSignedRoutine signed_routine;
  MakeForwardDctPairRoutine pair;
  uint32_t needs;
};
std::span<const MakeForwardDctEntry> MakeForwardDctList();
const MakeForwardDctEntry& MakeForwardDctFor(uint32_t features);

using MakeQuantiseRoutine = void (*)(const uint32_t* reciprocal, const int32_t* coefficients, int16_t* quantised);
void QuantisePlain(const uint32_t* reciprocal, const int32_t* coefficients, int16_t* quantised);
using MakeQuantiseEntry = VornRoutineEntry<MakeQuantiseRoutine>;
std::span<const MakeQuantiseEntry> MakeQuantiseList();
MakeQuantiseRoutine MakeQuantiseFor(uint32_t features);

// True when coefficients 1 to 63 are all zero.
bool AcAllZero(const int16_t* quantised);

// The smallest DC an inter block may carry: its first value is a 10-bit magnitude.
constexpr int16_t kInterDcMinimum = -1023;
