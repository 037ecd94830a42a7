// The coefficient data of transform blocks (coefficients 1 to 63; the DC travels in its own
// stream), written bit plane by bit plane over the same coding list the decoder's reader
// scans, and its size in bits for pricing a quantiser without writing.
#pragma once

#include <cstdint>
#include <span>

#include "util/routine_list.h"
#include "vorn/decode/plane_bit_writer.h"

// `quantised` is a block in raster order (entry v * 8 + u).
void WriteCoefficients(const int16_t* quantised, VornBitList& out);

// The bits WriteCoefficients writes for a block, by the counting routine the feature word
// chooses.
uint32_t CoefficientBits(const int16_t* quantised);

// The ways of counting them: the plain one walks the coding list as the writer does; the
// counted ones sum, for every entry the walk would make, its tests from the bit plane it
// joins the list in down to the plane it is set in, from the bit lengths of the magnitudes
// alone (gathered by 2x2 squares, the groups of the coding list).
using MakeCoefficientBitsRoutine = uint32_t (*)(const int16_t* quantised);
uint32_t CoefficientBitsWalked(const int16_t* quantised);
uint32_t CoefficientBitsCounted(const int16_t* quantised);
uint32_t CoefficientBitsCountedAvx2(const int16_t* quantised);
// coefficient_writer_avx2.cpp, compiled for AVX2: the same count from the lengths of the
// groups alone.
uint32_t CoefficientBitsSquaresAvx2(const int16_t* quantised);
using MakeCoefficientBitsEntry = VornRoutineEntry<MakeCoefficientBitsRoutine>;
std::span<const MakeCoefficientBitsEntry> MakeCoefficientBitsList();
MakeCoefficientBitsRoutine MakeCoefficientBitsFor(uint32_t features);
