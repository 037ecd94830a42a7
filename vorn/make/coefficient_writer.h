// The coefficient data of transform blocks (coefficients 1 to 63; the DC travels in its own
// stream), written bit plane by bit plane over the same coding list the decoder's reader
// scans, and its size in bits for pricing a quantiser without writing.
#pragma once

#include <cstdint>
#include <span>

#include "util/routine_list.h"
#include "vorn/decode/plane_bit_writer.h"
#include "vorn/decode/plane_tables.h"

// `quantised` is a block in raster order (entry v * 8 + u).
void WriteCoefficients(const int16_t* quantised, VornBitList& out);
// The same bits, the list given one test at a time: the reference WriteCoefficients is
// checked against.
void WriteCoefficientsPlain(const int16_t* quantised, VornBitList& out);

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

// The quantised forms of one block's transform coefficients (forward_dct.h) at quantisers 0
// up, each with the bits CoefficientBits counts for it, as far as the first quantiser that
// leaves no AC coefficient: the rungs a block's transform candidates are priced from.
struct MakeQuantiserLadder {
  alignas(64) int16_t quantised[16][64];
  uint32_t bits[16];
};
// The `dc_minimum` that leaves every DC as it quantises.
constexpr int16_t kMakeAnyDc = INT16_MIN;
// A table of reciprocal rows (VornIntraReciprocal or VornInterReciprocal) made ready for the
// ladder: the rows; for the products of the odd entries in 64-bit lanes, every odd entry times
// 4 at the even place before it (so that the rounded value lands in the upper 32 bits), and for
// the same of the even entries, every entry times 4 in its place, entries 4 to 7 and 8 to 11 of
// every sixteen changing places in both (the order the AVX2 ladder takes its coefficients in,
// forward_dct_avx2.h); and for 52-bit products, every entry times 4 in a 64-bit lane, of each
// sixteen entries the even ones first and then the odd ones.
struct MakeQuantiserRows {
  explicit MakeQuantiserRows(const VornDequantTable& rows);
  const VornDequantTable& reciprocals;
  alignas(64) uint32_t odd_by_four[16][64];
  alignas(64) uint32_t by_four[16][64];
  alignas(64) uint64_t wide_by_four[16][64];
};
const MakeQuantiserRows& MakeIntraQuantiserRows();
const MakeQuantiserRows& MakeInterQuantiserRows();
// Row q of the table quantises rung q as QuantisePlain does, and a DC below `dc_minimum` is
// raised to it. Fills rungs 0 to s, s the first quantiser whose coefficients 1 to 63 all
// quantise to 0, and returns s; when every quantiser leaves some AC, fills all sixteen and
// returns 16. The rungs past s may be written, and hold nothing of use.
using MakeQuantiserLadderRoutine = unsigned (*)(const MakeQuantiserRows& rows, const int32_t* coefficients,
                                                int16_t dc_minimum, MakeQuantiserLadder* out);
// The plain routine quantises and counts rung by rung with the plain quantiser and the
// counted routine; the AVX2 one (coefficient_writer_avx2.cpp) and the AVX-512 one
// (coefficient_writer_avx512.cpp) quantise rung by rung with the coefficients in registers, so
// that they stop quantising at the first without AC, and then count the rungs two (AVX2) or
// eight (AVX-512) at once.
unsigned QuantiserLadderPlain(const MakeQuantiserRows& rows, const int32_t* coefficients, int16_t dc_minimum,
                              MakeQuantiserLadder* out);
unsigned QuantiserLadderAvx2(const MakeQuantiserRows& rows, const int32_t* coefficients, int16_t dc_minimum,
                             MakeQuantiserLadder* out);
unsigned QuantiserLadderAvx512(const MakeQuantiserRows& rows, const int32_t* coefficients, int16_t dc_minimum,
                               MakeQuantiserLadder* out);
using MakeQuantiserLadderEntry = VornRoutineEntry<MakeQuantiserLadderRoutine>;
std::span<const MakeQuantiserLadderEntry> MakeQuantiserLadderList();
MakeQuantiserLadderRoutine MakeQuantiserLadderFor(uint32_t features);
