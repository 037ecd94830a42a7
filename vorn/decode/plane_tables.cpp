/*
 * Builds at compile time the constant tables the plane decoder reads. Each of the 16 Huffman trees
 * is turned from code strings into code lengths and integer codes, and from those into a look-up
 * table indexed by the next bits. Byte and half-word masks are derived from bit patterns.
 * Dequantisation tables and their reciprocals come from two base matrices, a per-row and
 * per-column factor and 16 quantiser scales. Scan patterns, the coefficient order and the base
 * matrices are exported as written. Every exported table is constinit, so it is fixed before any
 * code runs.
 */
#include "vorn/decode/plane_tables.h"

#include <cstddef>

namespace {

// The source of one tree: the length of its longest code, and its 16 codes as strings of '0' and
// '1', indexed by order position.
struct VornTreeSource {
  uint8_t longest;
  const char* codes[16];
};

// clang-format off
// Codes in reading order (leftmost bit read first), by order position.
constexpr VornTreeSource kTreeSources[16] = {
    {4,
     {"0000", "1000", "0100", "1100", "0010", "1010", "0110", "1110",
      "0001", "1001", "0101", "1101", "0011", "1011", "0111", "1111"}},
    {5,
     {"0", "1000", "11000", "10100", "11100", "10010", "11010", "10110",
      "11110", "11001", "10101", "11101", "10011", "11011", "10111", "11111"}},
    {5,
     {"00", "01", "1000", "1001", "10100", "10101", "10110", "10111",
      "11000", "11001", "11010", "11011", "11100", "11101", "11110", "11111"}},
    {5,
     {"00", "010", "011", "1000", "1001", "1010", "10110", "10111",
      "11000", "11001", "11010", "11011", "11100", "11101", "11110", "11111"}},
    {5,
     {"000", "001", "010", "011", "1000", "1001", "1010", "1011",
      "11000", "11001", "11010", "11011", "11100", "11101", "11110", "11111"}},
    {5,
     {"000", "001", "0100", "0101", "0110", "0111", "1000", "1001",
      "1010", "1011", "1100", "1101", "11100", "11101", "11110", "11111"}},
    {5,
     {"00", "0100", "0101", "0110", "0111", "1000", "1001", "1010",
      "1011", "1100", "11010", "11011", "11100", "11101", "11110", "11111"}},
    {6,
     {"0", "100", "101", "11000", "11001", "11010", "110110", "110111",
      "111000", "111001", "111010", "111011", "111100", "111101", "111110", "111111"}},
    {6,
     {"0", "10", "11000", "11001", "110100", "110101", "110110", "110111",
      "111000", "111001", "111010", "111011", "111100", "111101", "111110", "111111"}},
    {6,
     {"0", "100", "1010", "1011", "11000", "11001", "11010", "11011",
      "111000", "111001", "111010", "111011", "111100", "111101", "111110", "111111"}},
    {6,
     {"00", "01", "100", "1010", "1011", "11000", "11001", "11010",
      "11011", "11100", "111010", "111011", "111100", "111101", "111110", "111111"}},
    {6,
     {"0", "1000", "1001", "1010", "1011", "11000", "11001", "11010",
      "11011", "11100", "111010", "111011", "111100", "111101", "111110", "111111"}},
    {6,
     {"00", "01", "10", "11000", "11001", "11010", "110110", "110111",
      "111000", "111001", "111010", "111011", "111100", "111101", "111110", "111111"}},
    {7,
     {"0", "100", "101", "110", "111000", "111001", "111010", "111011",
      "1111000", "1111001", "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"}},
    {7,
     {"0", "100", "101", "110", "11100", "111010", "1110110", "1110111",
      "1111000", "1111001", "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"}},
    {7,
     {"00", "01", "100", "101", "110", "111000", "111001", "111010",
      "111011", "111100", "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"}},
};
// Sixteen 64-entry scan patterns, exported unchanged as VornScanPatterns.
constexpr std::array<std::array<uint8_t, 64>, 16> kScanPatterns = {{
    {0, 8, 16, 24, 32, 40, 48, 56, 57, 49, 41, 33, 25, 17, 9, 1,
     2, 10, 18, 26, 34, 42, 50, 58, 59, 51, 43, 35, 27, 19, 11, 3,
     4, 12, 20, 28, 36, 44, 52, 60, 61, 53, 45, 37, 29, 21, 13, 5,
     6, 14, 22, 30, 38, 46, 54, 62, 63, 55, 47, 39, 31, 23, 15, 7},
    {59, 58, 57, 56, 48, 49, 50, 51, 43, 42, 41, 40, 32, 33, 34, 35,
     27, 26, 25, 24, 16, 17, 18, 19, 11, 10, 9, 8, 0, 1, 2, 3,
     4, 5, 6, 7, 15, 14, 13, 12, 20, 21, 22, 23, 31, 30, 29, 28,
     36, 37, 38, 39, 47, 46, 45, 44, 52, 53, 54, 55, 63, 62, 61, 60},
    {25, 17, 18, 26, 27, 19, 11, 3, 2, 10, 9, 1, 0, 8, 16, 24,
     32, 40, 48, 56, 57, 49, 41, 42, 50, 58, 59, 51, 43, 35, 34, 33,
     29, 21, 22, 30, 31, 23, 15, 7, 6, 14, 13, 5, 4, 12, 20, 28,
     36, 44, 52, 60, 61, 53, 45, 46, 54, 62, 63, 55, 47, 39, 38, 37},
    {3, 11, 2, 10, 1, 9, 0, 8, 16, 24, 17, 25, 18, 26, 19, 27,
     35, 43, 34, 42, 33, 41, 32, 40, 48, 56, 49, 57, 50, 58, 51, 59,
     60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38, 45, 37, 44, 36,
     28, 20, 29, 21, 30, 22, 31, 23, 15, 7, 14, 6, 13, 5, 12, 4},
    {24, 25, 16, 17, 8, 9, 0, 1, 2, 3, 10, 11, 18, 19, 26, 27,
     28, 29, 20, 21, 12, 13, 4, 5, 6, 7, 14, 15, 22, 23, 30, 31,
     39, 38, 47, 46, 55, 54, 63, 62, 61, 60, 53, 52, 45, 44, 37, 36,
     35, 34, 43, 42, 51, 50, 59, 58, 57, 56, 49, 48, 41, 40, 33, 32},
    {0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27,
     32, 33, 34, 35, 40, 41, 42, 43, 48, 49, 50, 51, 56, 57, 58, 59,
     4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31,
     36, 37, 38, 39, 44, 45, 46, 47, 52, 53, 54, 55, 60, 61, 62, 63},
    {6, 7, 15, 14, 13, 5, 12, 4, 3, 11, 2, 10, 9, 1, 0, 8,
     16, 24, 17, 25, 18, 26, 19, 27, 20, 28, 21, 29, 22, 30, 23, 31,
     39, 47, 38, 46, 37, 45, 36, 44, 35, 43, 34, 42, 33, 41, 32, 40,
     49, 48, 56, 57, 58, 50, 59, 51, 60, 52, 61, 53, 54, 55, 63, 62},
    {0, 1, 2, 3, 4, 5, 6, 7, 15, 14, 13, 12, 11, 10, 9, 8,
     16, 17, 18, 19, 20, 21, 22, 23, 31, 30, 29, 28, 27, 26, 25, 24,
     32, 33, 34, 35, 36, 37, 38, 39, 47, 46, 45, 44, 43, 42, 41, 40,
     48, 49, 50, 51, 52, 53, 54, 55, 63, 62, 61, 60, 59, 58, 57, 56},
    {0, 8, 9, 1, 2, 3, 11, 10, 18, 19, 27, 26, 25, 17, 16, 24,
     32, 40, 41, 33, 34, 35, 43, 42, 50, 49, 48, 56, 57, 58, 59, 51,
     52, 60, 61, 62, 63, 55, 54, 53, 45, 44, 36, 37, 38, 46, 47, 39,
     31, 23, 22, 30, 29, 28, 20, 21, 13, 12, 4, 5, 6, 14, 15, 7},
    {24, 25, 16, 17, 8, 9, 0, 1, 2, 3, 10, 11, 18, 19, 26, 27,
     28, 29, 20, 21, 12, 13, 4, 5, 6, 7, 14, 15, 22, 23, 30, 31,
     38, 39, 46, 47, 54, 55, 62, 63, 60, 61, 52, 53, 44, 45, 36, 37,
     34, 35, 42, 43, 50, 51, 58, 59, 56, 57, 48, 49, 40, 41, 32, 33},
    {0, 8, 1, 9, 2, 10, 3, 11, 19, 27, 18, 26, 17, 25, 16, 24,
     32, 40, 33, 41, 34, 42, 35, 43, 51, 59, 50, 58, 49, 57, 48, 56,
     60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38, 45, 37, 44, 36,
     31, 23, 30, 22, 29, 21, 28, 20, 12, 4, 13, 5, 14, 6, 15, 7},
    {0, 8, 16, 24, 25, 26, 27, 19, 11, 3, 2, 1, 9, 17, 18, 10,
     4, 12, 20, 28, 29, 30, 31, 23, 15, 7, 6, 5, 13, 21, 22, 14,
     36, 44, 52, 60, 61, 62, 63, 55, 47, 39, 38, 37, 45, 53, 54, 46,
     32, 40, 48, 56, 57, 58, 59, 51, 43, 35, 34, 33, 41, 49, 50, 42},
    {0, 8, 9, 1, 2, 3, 11, 10, 19, 27, 26, 18, 17, 16, 24, 25,
     33, 32, 40, 41, 42, 34, 35, 43, 51, 59, 58, 50, 49, 57, 56, 48,
     52, 60, 61, 53, 54, 62, 63, 55, 47, 39, 38, 46, 45, 44, 36, 37,
     29, 28, 20, 21, 22, 30, 31, 23, 14, 15, 7, 6, 5, 13, 12, 4},
    {24, 16, 8, 0, 1, 2, 3, 11, 19, 27, 26, 25, 17, 10, 9, 18,
     28, 20, 12, 4, 5, 6, 7, 15, 23, 31, 30, 29, 21, 14, 13, 22,
     60, 52, 44, 36, 37, 38, 39, 47, 55, 63, 62, 61, 53, 46, 45, 54,
     56, 48, 40, 32, 33, 34, 35, 43, 51, 59, 58, 57, 49, 42, 41, 50},
    {0, 8, 9, 1, 2, 10, 18, 17, 16, 24, 25, 26, 27, 19, 11, 3,
     7, 6, 14, 15, 23, 22, 21, 13, 5, 4, 12, 20, 28, 29, 30, 31,
     63, 62, 54, 55, 47, 46, 45, 53, 61, 60, 52, 44, 36, 37, 38, 39,
     56, 48, 49, 57, 58, 50, 42, 41, 40, 32, 33, 34, 35, 43, 51, 59},
    {0, 1, 8, 9, 16, 17, 24, 25, 32, 33, 40, 41, 48, 49, 56, 57,
     58, 59, 50, 51, 42, 43, 34, 35, 26, 27, 18, 19, 10, 11, 2, 3,
     4, 5, 12, 13, 20, 21, 28, 29, 36, 37, 44, 45, 52, 53, 60, 61,
     62, 63, 54, 55, 46, 47, 38, 39, 30, 31, 22, 23, 14, 15, 6, 7},
}};
// Exported unchanged as VornCoefficientOrder.
constexpr std::array<uint8_t, 64> kCoefficientOrder = {
    0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
    20, 21, 28, 29, 22, 23, 30, 31, 16, 17, 24, 25, 32, 33, 40, 41,
    34, 35, 42, 43, 48, 49, 56, 57, 50, 51, 58, 59, 18, 19, 26, 27,
    36, 37, 44, 45, 38, 39, 46, 47, 52, 53, 60, 61, 54, 55, 62, 63};
// Entry i belongs to row i / 8 and column i % 8, as DequantExact reads it through
// TransformFactor(i / 8) and TransformFactor(i % 8).
constexpr std::array<uint8_t, 64> kIntraBase = {
    16, 16, 16, 19, 16, 19, 22, 22,
    22, 22, 26, 24, 26, 22, 22, 27,
    27, 27, 26, 26, 26, 29, 29, 29,
    27, 27, 27, 26, 34, 34, 34, 29,
    29, 29, 27, 27, 37, 34, 34, 32,
    32, 29, 29, 38, 37, 35, 35, 34,
    35, 40, 40, 40, 38, 38, 48, 48,
    46, 46, 58, 56, 56, 69, 69, 83,
};
// Read the same way as kIntraBase, for the inter tables.
constexpr std::array<uint8_t, 64> kInterBase = {
    16, 17, 17, 18, 18, 18, 19, 19,
    19, 19, 20, 20, 20, 20, 20, 21,
    21, 21, 21, 21, 21, 22, 22, 22,
    22, 22, 22, 22, 23, 23, 23, 23,
    23, 23, 23, 23, 24, 24, 24, 25,
    24, 24, 24, 25, 26, 26, 26, 26,
    25, 27, 27, 27, 27, 27, 28, 28,
    28, 28, 30, 30, 30, 31, 31, 33,
};
// The numerator and denominator of each quantiser index's scale; index 1, for example, multiplies
// by 4/3.
constexpr std::array<VornQuantiserScale, 16> kQuantiserScales = {{{1, 1}, {4, 3}, {5, 3}, {2, 1}, {8, 3}, {7, 2},
                                                                   {4, 1}, {5, 1}, {6, 1}, {8, 1}, {12, 1}, {17, 1},
                                                                   {22, 1}, {28, 1}, {34, 1}, {44, 1}}};
// clang-format on

constexpr std::array<VornHuffmanTree, 16> BuildTrees() {
  // Each code string becomes an integer with its first character in bit 0, so the code lies in the
  // low bits of the bits peeked, with the first bit read lowest.
  std::array<VornHuffmanTree, 16> trees{};
  for (size_t t = 0; t < 16; ++t) {
    trees[t].longest = kTreeSources[t].longest;
    for (size_t k = 0; k < 16; ++k) {
      const char* c = kTreeSources[t].codes[k];
      uint8_t length = 0, code = 0;
      // For example, "11000" sets bits 0 and 1, giving code 3 with length 5; "0" gives code 0 with
      // length 1.
      for (; c[length]; ++length) code = uint8_t(code | ((c[length] == '1' ? 1 : 0) << length));
      trees[t].length[k] = length;
      trees[t].code[k] = code;
    }
  }
  return trees;
}

constexpr std::array<VornHuffmanLookupTable, 16> BuildLookups(const std::array<VornHuffmanTree, 16>& trees) {
  // Each index whose low `length` bits equal a code gets that code's position plus its length
  // times 16. One look-up of the next bits therefore gives both the order position and the number
  // of bits to skip.
  std::array<VornHuffmanLookupTable, 16> lookups{};
  for (size_t t = 0; t < 16; ++t)
    for (unsigned k = 0; k < 16; ++k) {
      // In tree 1 the code "0" has length 1, so it fills every even index with 1·16 + 0 = 16.
      unsigned length = trees[t].length[k];
      // Every index whose first `length` bits are the code.
      for (unsigned rest = 0; rest < (1u << (kVornHuffmanLookupBits - length)); ++rest)
        lookups[t][trees[t].code[k] | (rest << length)] = uint8_t(k | (length << 4));
    }
  return lookups;
}

constexpr std::array<uint32_t, 16> BuildPatternMasks() {
  // Bit k of n sets byte k of the mask to 0xFF, so n = 5 gives 0x00FF00FF.
  std::array<uint32_t, 16> masks{};
  for (unsigned n = 0; n < 16; ++n)
    for (unsigned k = 0; k < 4; ++k)
      if (n & (1u << k)) masks[n] |= 0xFFu << (8 * k);
  return masks;
}

constexpr std::array<uint32_t, 4> BuildPatternMasksDouble() {
  // Bit j of n sets 16-bit half j of the mask, so n = 2 gives 0xFFFF0000 and n = 3 gives all ones.
  std::array<uint32_t, 4> masks{};
  for (unsigned n = 0; n < 4; ++n)
    for (unsigned j = 0; j < 2; ++j)
      if (n & (1u << j)) masks[n] |= 0xFFFFu << (16 * j);
  return masks;
}

// cos by its series, so that the tables are constants; on [0, pi/2] forty terms are exact
// to the last bit that matters for rounding the entries.
constexpr double Cosine(double x) {
  double term = 1, sum = 1;
  for (int n = 1; n < 40; ++n) {
    // Each step multiplies the previous term by -x²/((2n - 1)·2n), so term n is (-1)^n
    // x^(2n)/(2n)! with no separate powers or factorials. The arguments used here are kπ/16 for k
    // up to 7.
    term *= -x * x / ((2.0 * n - 1) * (2.0 * n));
    sum += term;
  }
  return sum;
}

constexpr double Sqrt(double v) {
  // Heron's iteration, started from max(v, 1), which is at least sqrt(v) for v ≥ 0, and run for a
  // hundred steps; only sqrt(2) is asked for here.
  double x = v > 1 ? v : 1;
  for (int i = 0; i < 100; ++i) x = 0.5 * (x + v / x);
  return x;
}

constexpr double kPi = 3.14159265358979323846;

// The factor is 1 for k = 0 and sqrt(2)·cos(kπ/16) otherwise, where k is a row or column from 0 to
// 7.
constexpr double TransformFactor(unsigned k) { return k == 0 ? 1.0 : Sqrt(2.0) * Cosine(k * kPi / 16); }

// The dequantisation factor before rounding.
constexpr double DequantExact(const std::array<uint8_t, 64>& base, unsigned q, unsigned i) {
  // For example, with q = 0 and i = 0: 65536 · 1 · 1 · 16 / 16 · 1 / 1 = 65536. With q = 3 the
  // scale is 2/1, giving 131072.
  return 65536.0 * TransformFactor(i / 8) * TransformFactor(i % 8) * base[i] / 16.0 * kQuantiserScales[q].numerator /
         kQuantiserScales[q].denominator;
}

constexpr VornDequantTable BuildDequant(const std::array<uint8_t, 64>& base) {
  VornDequantTable table{};
  for (unsigned q = 0; q < 16; ++q)
    for (unsigned i = 0; i < 64; ++i) table[q][i] = uint32_t(DequantExact(base, q, i) + 0.5);
  return table;
}

// 2^35 over the unrounded factor, rounded to the nearest integer (computed, not stored: a few
// entries whose fraction lies near one half may differ by one unit from tables made elsewhere).
constexpr VornDequantTable BuildReciprocal(const std::array<uint8_t, 64>& base) {
  VornDequantTable table{};
  for (unsigned q = 0; q < 16; ++q)
    for (unsigned i = 0; i < 64; ++i) table[q][i] = uint32_t(34359738368.0 / DequantExact(base, q, i) + 0.5);
  return table;
}

}  // namespace

// constinit makes each table constant-initialised: a builder that could not run at compile time
// fails the build rather than running at start-up.
alignas(64) constinit const std::array<VornHuffmanTree, 16> VornHuffmanTrees = BuildTrees();
// Built from a second BuildTrees() call with the same sources, so these look-ups agree with
// VornHuffmanTrees.
alignas(64) constinit const std::array<VornHuffmanLookupTable, 16> VornHuffmanLookups = BuildLookups(BuildTrees());
alignas(64) constinit const std::array<std::array<uint8_t, 64>, 16> VornScanPatterns = kScanPatterns;
alignas(64) constinit const std::array<uint8_t, 64> VornCoefficientOrder = kCoefficientOrder;
alignas(64) constinit const std::array<uint32_t, 16> VornPatternMasks = BuildPatternMasks();
alignas(16) constinit const std::array<uint32_t, 4> VornPatternMasksDouble = BuildPatternMasksDouble();
constinit const std::array<VornQuantiserScale, 16> VornQuantiserScales = kQuantiserScales;
alignas(64) constinit const std::array<uint8_t, 64> VornIntraBaseMatrix = kIntraBase;
alignas(64) constinit const std::array<uint8_t, 64> VornInterBaseMatrix = kInterBase;
// The dequantisation and reciprocal tables for both base matrices, each covering all 16 quantiser
// scales.
alignas(64) constinit const VornDequantTable VornIntraDequant = BuildDequant(kIntraBase);
alignas(64) constinit const VornDequantTable VornInterDequant = BuildDequant(kInterBase);
alignas(64) constinit const VornDequantTable VornIntraReciprocal = BuildReciprocal(kIntraBase);
alignas(64) constinit const VornDequantTable VornInterReciprocal = BuildReciprocal(kInterBase);
