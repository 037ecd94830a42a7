// The exact integer inverse transform of transform-coded blocks (the scaled fast inverse
// DCT, dequantisation folded into its first pass) with its three output forms. Every
// rounding step is part of the format: the compressor rebuilds its reference with it.
// Products, sums and pixels wrap; nothing is clamped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/routine_list.h"

// Coefficient blocks are 64 signed values, entry v * 8 + u; dequantisation rows are 64
// factors indexed the same way (a row of VornIntraDequant or VornInterDequant).

// Writes the 8x8 pixels of the inverse transform.
void VornIdctPut(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors);
// The same pixels written as a 16x16 area, each one a 2x2 square.
void VornIdctPutScaled(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors);
// dst = src + the inverse transform dequantised with VornInterDequant row q, modulo 256.
// Each source row is read whole before that destination row is written, which defines the
// result when the two overlap (a block moved within the frame being decoded in place).
void VornIdctAdd(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, unsigned q, const uint8_t* src,
                 ptrdiff_t src_pitch);

// The transform's 64 output pixels (row-major), cut to 8 bits.
using VornIdctCore = void (*)(const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels);

// The plain routine that defines the transform.
void VornIdctCorePlain(const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels);
// Every transform routine of the build, the plain one first, each with the feature bits it
// needs (util/routine_list.h), for the choice, the tests and the benchmark.
using VornIdctCoreEntry = VornRoutineEntry<VornIdctCore>;
std::span<const VornIdctCoreEntry> VornIdctCoreList();
// The routine the transforms above use with the feature word `features`: the plain one while
// the word is not set up (VornDecodeVideo sets it up).
VornIdctCore VornIdctCoreFor(uint32_t features);

// The three transforms with the routine given, for a caller that chooses it once for many
// blocks (the plane decoder, once per plane).
void VornIdctPut(VornIdctCore core, uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients,
                 const uint32_t* factors);
void VornIdctPutScaled(VornIdctCore core, uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients,
                       const uint32_t* factors);
void VornIdctAdd(VornIdctCore core, uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, unsigned q,
                 const uint8_t* src, ptrdiff_t src_pitch);
