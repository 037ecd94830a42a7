// The fixed tables of the video coding, shared read-only by the plane decoder and the
// compressor: the 16 Huffman trees with their look-up tables, the scan patterns of run
// blocks, the coefficient order, the two-colour pattern masks, and the dequantisation
// tables with the base matrices and quantiser scales they are computed from.
#pragma once

#include <array>
#include <cstdint>

// --- Huffman trees -------------------------------------------------------------------------
// Code k of a tree decodes to order position k; a stream's tree choice maps positions to
// symbols. Codes are stored with the first bit read in bit 0.
struct VornHuffmanTree {
  uint8_t longest;     // longest code length
  uint8_t length[16];  // by order position
  uint8_t code[16];    // by order position, first bit read = bit 0
};
extern const std::array<VornHuffmanTree, 16> VornHuffmanTrees;

// One look-up table per tree, indexed by the next 7 bits (first bit read = bit 0 of the
// index): entry = position | (code length << 4). Seven bits cover the longest code of every
// tree, so one table size serves all of them.
constexpr unsigned kVornHuffmanLookupBits = 7;
using VornHuffmanLookupTable = std::array<uint8_t, 1u << kVornHuffmanLookupBits>;
extern const std::array<VornHuffmanLookupTable, 16> VornHuffmanLookups;

// --- Pixel orders --------------------------------------------------------------------------
// Positions (row * 8 + column) of an 8x8 block in the order a scan-run block fills them.
extern const std::array<std::array<uint8_t, 64>, 16> VornScanPatterns;
// The order in which coefficient and residue data visit a block's positions.
extern const std::array<uint8_t, 64> VornCoefficientOrder;

// --- Two-colour rows -----------------------------------------------------------------------
// Byte k of entry n is 0xFF when bit k of n is set.
extern const std::array<uint32_t, 16> VornPatternMasks;
// The double-size form: bit j of a 2-bit group covers bytes 2j and 2j + 1.
extern const std::array<uint32_t, 4> VornPatternMasksDouble;

// --- Dequantisation ------------------------------------------------------------------------
struct VornQuantiserScale {
  uint8_t numerator, denominator;
};
extern const std::array<VornQuantiserScale, 16> VornQuantiserScales;
// Sixteenths, entry v * 8 + u (v vertical, u horizontal frequency).
extern const std::array<uint8_t, 64> VornIntraBaseMatrix;
extern const std::array<uint8_t, 64> VornInterBaseMatrix;

// Row q holds the 64 factors of quantiser q, with the inverse transform's output scale
// folded in: 65536 * a(v) * a(u) * base / 16 * scale(q), a(0) = 1, a(k) = sqrt(2) cos(k pi / 16),
// evaluated in double and rounded to the nearest integer.
using VornDequantRow = std::array<uint32_t, 64>;
using VornDequantTable = std::array<VornDequantRow, 16>;
extern const VornDequantTable VornIntraDequant;
extern const VornDequantTable VornInterDequant;
// The compressor's quantisers: 2^35 over the unrounded factor of the same entry, rounded to
// the nearest integer; a coefficient times its reciprocal, shifted right by 30, is the
// quantised value.
extern const VornDequantTable VornIntraReciprocal;
extern const VornDequantTable VornInterReciprocal;
