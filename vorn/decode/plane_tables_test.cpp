/*
 * Checks the shared tables against the properties the header states. It confirms that every
 * Huffman tree is a complete prefix code and that its look-up table finds each code whatever bits
 * follow it. It also checks that trees 2 to 15 are canonical and that tree 0 maps each 4-bit code
 * to its own position. The scan patterns and coefficient order must be permutations of the 64
 * positions, the pattern masks must select bytes by bit, and each dequantisation entry must equal
 * the stated formula evaluated in double with the math library.
 */
#include "vorn/decode/plane_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// The code of position k as a string in reading order.
std::string CodeString(const VornHuffmanTree& tree, unsigned k) {
  std::string s;
  // Code bits are stored with the first bit read in bit 0, so bit b becomes character b; for
  // example, code 0b110 of length 3 gives "011".
  for (unsigned b = 0; b < tree.length[k]; ++b) s += ((tree.code[k] >> b) & 1) ? '1' : '0';
  return s;
}

TEST(HuffmanTrees, EveryTreeIsACompletePrefixCode) {
  for (unsigned t = 0; t < 16; ++t) {
    const VornHuffmanTree& tree = VornHuffmanTrees[t];
    SCOPED_TRACE(t);
    // Kraft sum exactly 1 in units of 2^-7.
    unsigned kraft = 0, longest = 0;
    for (unsigned k = 0; k < 16; ++k) {
      ASSERT_GE(tree.length[k], 1);
      ASSERT_LE(tree.length[k], kVornHuffmanLookupBits);
      // A code of length L covers 2^(7 - L) of the 128 seven-bit indices, so a length-4 code adds
      // 8, and a total of exactly 128 means no index is left uncovered.
      kraft += 1u << (kVornHuffmanLookupBits - tree.length[k]);
      longest = std::max<unsigned>(longest, tree.length[k]);
    }
    EXPECT_EQ(kraft, 1u << kVornHuffmanLookupBits);
    EXPECT_EQ(tree.longest, longest);
    for (unsigned a = 0; a < 16; ++a)
      for (unsigned b = 0; b < 16; ++b) {
        if (a == b) continue;
        std::string ca = CodeString(tree, a), cb = CodeString(tree, b);
        // The result is zero only when cb starts with ca, and since the loops visit both orders of
        // each pair, neither code of a pair may be a prefix of the other.
        EXPECT_NE(cb.compare(0, ca.size(), ca), 0) << ca << " is a prefix of " << cb;
      }
  }
}

TEST(HuffmanTrees, TreesTwoToFifteenAreCanonical) {
  for (unsigned t = 2; t < 16; ++t) {
    const VornHuffmanTree& tree = VornHuffmanTrees[t];
    SCOPED_TRACE(t);
    unsigned positions[16];
    for (unsigned k = 0; k < 16; ++k) positions[k] = k;
    // The sort is stable, so positions of equal length stay in position order, and their canonical
    // codes must ascend with the position.
    std::stable_sort(positions, positions + 16,
                     [&](unsigned a, unsigned b) { return tree.length[a] < tree.length[b]; });
    // Counting upward from zero, first bit read most significant, shifting left as lengths grow.
    uint32_t next = 0;
    unsigned length = tree.length[positions[0]];
    for (unsigned i = 0; i < 16; ++i) {
      unsigned k = positions[i];
      // Moving to a longer code appends zeros; for example, after "01" the counter is 2, and
      // stepping to length 3 makes it 4, which is "100".
      next <<= tree.length[k] - length;
      length = tree.length[k];
      uint32_t msb_first = 0;
      // Reverses the stored bit order so that the first bit read becomes the most significant.
      for (unsigned b = 0; b < length; ++b) msb_first = (msb_first << 1) | ((tree.code[k] >> b) & 1);
      EXPECT_EQ(msb_first, next) << "position " << k;
      ++next;
    }
  }
}

TEST(HuffmanTrees, TreeZeroIsTheFourBitPosition) {
  for (unsigned k = 0; k < 16; ++k) {
    EXPECT_EQ(VornHuffmanTrees[0].length[k], 4);
    EXPECT_EQ(VornHuffmanTrees[0].code[k], k);
  }
}

TEST(HuffmanTrees, LookupFindsEveryCodeWhateverFollowsIt) {
  for (unsigned t = 0; t < 16; ++t) {
    const VornHuffmanTree& tree = VornHuffmanTrees[t];
    for (unsigned k = 0; k < 16; ++k) {
      unsigned length = tree.length[k];
      for (unsigned rest = 0; rest < (1u << (kVornHuffmanLookupBits - length)); ++rest) {
        // The code sits in the low bits and any of the 2^(7 - L) fillers sit above it; for
        // example, a length-5 code has 4 fillers, and each one must give the same entry.
        uint8_t e = VornHuffmanLookups[t][tree.code[k] | (rest << length)];
        ASSERT_EQ(e & 15, k) << "tree " << t;
        ASSERT_EQ(e >> 4, length) << "tree " << t;
      }
    }
  }
}

bool IsPermutation(const std::array<uint8_t, 64>& a) {
  std::array<uint8_t, 64> s = a;
  std::sort(s.begin(), s.end());
  // The sorted copy equals 0..63 exactly when each position appears once.
  for (unsigned i = 0; i < 64; ++i)
    if (s[i] != i) return false;
  return true;
}

TEST(PixelOrders, ScanPatternsAndCoefficientOrderArePermutations) {
  for (unsigned p = 0; p < 16; ++p) EXPECT_TRUE(IsPermutation(VornScanPatterns[p])) << p;
  EXPECT_TRUE(IsPermutation(VornCoefficientOrder));
}

TEST(PixelOrders, CoefficientOrderWalksTwoByTwoGroups) {
  for (unsigned g = 0; g < 16; ++g) {
    // Every four entries form a 2x2 square visited left, right, below, below-right from a corner
    // with even row and column; for example, 18 gives 18, 19, 26, 27.
    unsigned first = VornCoefficientOrder[4 * g];
    EXPECT_EQ(first % 2, 0u);
    EXPECT_EQ(first / 8 % 2, 0u);
    EXPECT_EQ(VornCoefficientOrder[4 * g + 1], first + 1);
    EXPECT_EQ(VornCoefficientOrder[4 * g + 2], first + 8);
    EXPECT_EQ(VornCoefficientOrder[4 * g + 3], first + 9);
  }
}

// Byte k of mask n is 0xFF when bit k of n is set; in the double-size form bit j covers
// bytes 2j and 2j + 1.
TEST(PatternMasks, SelectBytesByBit) {
  for (uint32_t n = 0; n < 16; ++n) {
    uint32_t want = 0;
    for (uint32_t k = 0; k < 4; ++k)
      if (n & (1u << k)) want |= 0xFFu << (8 * k);
    EXPECT_EQ(VornPatternMasks[n], want) << n;
  }
  for (uint32_t n = 0; n < 4; ++n) {
    uint32_t want = 0;
    for (uint32_t j = 0; j < 2; ++j)
      if (n & (1u << j)) want |= 0xFFFFu << (16 * j);
    EXPECT_EQ(VornPatternMasksDouble[n], want) << n;
  }
  EXPECT_EQ(VornPatternMasks[6], 0x00FFFF00u);  // a worked row: bits 1 and 2
}

TEST(Dequant, FirstAndLastRowsHoldTheirKnownFactors) {
  const uint32_t intra0[8] = {65536, 90901, 85627, 91511, 65536, 61146, 48768, 24862};
  const uint32_t inter0[8] = {65536, 96582, 90979, 86695, 73728, 57928, 42118, 21472};
  const uint32_t inter15[8] = {2883584, 4249624, 4003058, 3814578, 3244032, 2548820, 1853194, 944750};
  // Only the first eight entries of each listed row are compared here, which are the entries with
  // v = 0 and u = 0..7.
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(VornIntraDequant[0][i], intra0[i]) << i;
    EXPECT_EQ(VornInterDequant[0][i], inter0[i]) << i;
    EXPECT_EQ(VornInterDequant[15][i], inter15[i]) << i;
  }
  // Row 15's first entry is 44 times 65536 in both tables.
  EXPECT_EQ(VornIntraDequant[15][0], 2883584u);
}

// The tables are built at compile time without the math library; every entry must still be
// the formula evaluated with it.
TEST(Dequant, EveryEntryIsTheFormulaRounded) {
  // acos(-1) gives pi through the standard library alone.
  const double pi = std::acos(-1.0);
  auto a = [&](unsigned k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16); };
  for (unsigned q = 0; q < 16; ++q)
    for (unsigned i = 0; i < 64; ++i) {
      double scale = double(VornQuantiserScales[q].numerator) / VornQuantiserScales[q].denominator;
      double intra = 65536.0 * a(i / 8) * a(i % 8) * VornIntraBaseMatrix[i] / 16.0 * scale;
      double inter = 65536.0 * a(i / 8) * a(i % 8) * VornInterBaseMatrix[i] / 16.0 * scale;
      // llround rounds halves away from zero, and an entry that is off by one from it fails.
      ASSERT_EQ(VornIntraDequant[q][i], uint32_t(std::llround(intra))) << q << " " << i;
      ASSERT_EQ(VornInterDequant[q][i], uint32_t(std::llround(inter))) << q << " " << i;
    }
}

}  // namespace
