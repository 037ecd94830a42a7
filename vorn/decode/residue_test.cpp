#include "vorn/decode/residue.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/bit_writer.h"
#include "testing/plane_writer.h"
#include "vorn/decode/plane_tables.h"

namespace {

using testing_support::BitWriter;

std::string Compact(std::string bits) {
  std::string out;
  for (char c : bits)
    if (c == '0' || c == '1') out += c;
  return out;
}

struct CoefficientCase {
  const char* name;
  const char* bits;           // reading order; blanks and bars are for the eye
  std::map<int, int> raster;  // nonzero coefficients by raster position
};

TEST(DctCoefficients, WorkedCases) {
  const CoefficientCase cases[] = {
      {"no planes", "0000", {}},
      {"one plane: a group, its waiting members and a single",
       "1000 1 0 0 1 1 0 1 0 0 0 1 1 0 0",
       {{1, -1}, {2, +1}, {11, -1}}},
      {"two planes: waiting members come first in the second plane, then the appended groups",
       "0100 1 1 1 0 10 1 000000 | 10 0 11 1 0 00000 1 0 0 1 1 1 00",
       {{10, +3}, {11, +1}, {2, -1}, {6, +1}}},
  };
  for (const CoefficientCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bits = Compact(c.bits);
    BitWriter w;
    w.code(bits).put(0xFFFFFFFF, 32);  // what follows must not be read
    std::vector<uint8_t> data = w.bytes();
    VornPlaneBitReader r(data.data(), data.data() + data.size());
    int16_t coefficients[64];
    for (int16_t& v : coefficients) v = 77;
    VornReadDctCoefficients(coefficients, r);
    EXPECT_EQ(r.bits_read(), bits.size());
    EXPECT_EQ(coefficients[0], 77);  // the DC is left alone
    for (int i = 1; i < 64; ++i) {
      auto it = c.raster.find(i);
      EXPECT_EQ(coefficients[i], it == c.raster.end() ? 0 : it->second) << "raster " << i;
    }
  }
}

// A block entry that tests 1 becomes four groups: the first is tested again at once, the
// others after the current end of the list.
TEST(DctCoefficients, BlockEntrySplitsIntoGroups) {
  BitWriter w;
  w.code("1000");   // one plane
  w.code("11111");  // A4: set; members 4..7 wait
  w.code("1");      // B8 set: becomes G8, G12, G16, G20 appended
  w.code("11110");  // G8 tested again: 8..10 wait, 11 significant...
  w.code("0");      // ...positive
  w.code("00");     // A24, A44 clear
  w.code("000");    // S1, S2, S3 clear
  w.code("0010");   // G12, G16 clear; G20 set: member 20 significant...
  w.code("1");      // ...negative
  w.code("111");    // 21..23 wait
  std::vector<uint8_t> data = w.bytes();
  VornPlaneBitReader r(data.data(), data.data() + data.size());
  int16_t coefficients[64] = {};
  VornReadDctCoefficients(coefficients, r);
  EXPECT_EQ(r.bits_read(), w.bit_count());
  EXPECT_EQ(coefficients[VornCoefficientOrder[11]], 1);
  EXPECT_EQ(coefficients[VornCoefficientOrder[20]], -1);
  int nonzero = 0;
  for (int16_t v : coefficients) nonzero += v != 0;
  EXPECT_EQ(nonzero, 2);
}

TEST(DctCoefficients, SignificantValueTakesNBitsWithTheSignOnTop) {
  // Fifteen planes; S1 is significant in the first: 15 bits, low 14 the magnitude's low bits.
  BitWriter w;
  w.put(15, 4).code("0001");
  w.put(0x1234 | 0x4000, 15);  // sign set
  w.code("00");                // S2, S3 clear
  // Fourteen more planes with every entry clear.
  for (int n = 14; n >= 1; --n) w.code("00000");
  std::vector<uint8_t> data = w.bytes();
  VornPlaneBitReader r(data.data(), data.data() + data.size());
  int16_t coefficients[64] = {};
  VornReadDctCoefficients(coefficients, r);
  EXPECT_EQ(coefficients[1], -(0x4000 + 0x1234));
  EXPECT_EQ(r.bits_read(), w.bit_count());
}

struct ResidueCase {
  const char* name;
  const char* bits;
  unsigned limit;
  std::map<int, int> raster;
};

TEST(Residue, WorkedCases) {
  const ResidueCase cases[] = {
      {"limit 1 stops after the second event", "100 0001 00 1 01", 1, {{0, +2}, {8, -2}}},
      {"refinement in the second plane", "100 0001 00 111 | 1 11 00000", 127, {{0, +3}, {9, -1}}},
      {"limit 0 stops right after the first significant value", "000 1 0 0", 0, {{2, +1}}},
  };
  for (const ResidueCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bits = Compact(c.bits);
    BitWriter w;
    w.code(bits).put(0xFFFFFFFF, 32);
    std::vector<uint8_t> data = w.bytes();
    VornPlaneBitReader r(data.data(), data.data() + data.size());
    int8_t residue[64] = {};
    VornReadResidue(residue, r, c.limit);
    EXPECT_EQ(r.bits_read(), bits.size());
    for (int k = 0; k < 64; ++k) {
      auto it = c.raster.find(VornCoefficientOrder[k]);
      EXPECT_EQ(residue[k], it == c.raster.end() ? 0 : it->second) << "raster " << int(VornCoefficientOrder[k]);
    }
  }
}

// Eight planes: a first-plane value of +128 is held as -128, and a later refinement moves
// it further from zero the way its held sign says: -128 - 64 wraps to +64.
TEST(Residue, ValuesAreHeldInEightBits) {
  BitWriter w;
  w.put(7, 3);         // eight planes, step 128
  w.code("00011110");  // A4, A24, A44 clear; G0 set: 0..2 wait, 3 significant...
  w.code("0");         // ...positive: +128, held as -128
  w.code("1");         // plane 2 (step 64): refine 3 -> -128 - 64
  for (int plane = 2; plane <= 8; ++plane) {
    if (plane > 2) w.code("0");  // refinement of 3
    w.code("000000");            // 2, 1, 0 waiting; A4, A24, A44
  }
  std::vector<uint8_t> data = w.bytes();
  VornPlaneBitReader r(data.data(), data.data() + data.size());
  int8_t residue[64] = {};
  VornReadResidue(residue, r, 127);
  EXPECT_EQ(residue[3], 64);
  EXPECT_EQ(r.bits_read(), w.bit_count());
}

TEST(Residue, AddWrapsEachPixel) {
  // Positions 0 and 1 of the coded order (raster 0 and 1) get +3 and -2.
  BitWriter w;
  w.code("100");    // two planes, step 2
  w.code("0001");   // A's clear; G0 set:
  w.code("00");     //   0 significant, positive: +2
  w.code("01");     //   1 significant, negative: -2
  w.code("11");     //   2, 3 wait
  w.code("10");     // plane 2: refine 0 (+1 -> +3), 1 not refined
  w.code("00000");  // 3, 2 waiting clear; A's clear
  std::vector<uint8_t> data = w.bytes();
  VornPlaneBitReader r(data.data(), data.data() + data.size());
  uint8_t src[8 * 9], dst[8 * 10];
  for (int i = 0; i < 72; ++i) src[i] = 254;
  src[1] = 1;
  VornAddResidue(dst, 10, r, 127, src, 9);
  EXPECT_EQ(dst[0], 1);    // 254 + 3
  EXPECT_EQ(dst[1], 255);  // 1 - 2
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (y || x > 1) {
        EXPECT_EQ(dst[10 * y + x], 254);
      }
}

// Random blocks through the test writer and back: sparse and dense, small and up to fifteen
// planes.
TEST(DctCoefficients, RandomBlocksRoundTrip) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 2000; ++trial) {
    int16_t want[64] = {};
    int density = 1 + trial % 8, bits = 1 + trial % 15;
    for (int i = 1; i < 64; ++i)
      if (int(rng() % 8) < density) want[i] = int16_t(int(rng() % (1u << bits)) * (rng() & 1 ? -1 : 1));
    BitWriter w;
    testing_support::WriteCoefficients(w, want);
    w.put(0x5A5A5A5A, 32);
    std::vector<uint8_t> data = w.bytes();
    VornPlaneBitReader r(data.data(), data.data() + data.size());
    int16_t got[64];
    got[0] = 0;
    VornReadDctCoefficients(got, r);
    ASSERT_EQ(std::vector<int16_t>(got, got + 64), std::vector<int16_t>(want, want + 64)) << trial;
    ASSERT_EQ(r.bits_read() + 32, w.bit_count()) << trial;
  }
}

TEST(Residue, RandomBlocksRoundTrip) {
  std::mt19937 rng(4);
  for (int trial = 0; trial < 2000; ++trial) {
    int8_t want[64] = {};
    int values = 1 + trial % 12, bits = 1 + trial % 7;
    for (int i = 0; i < values; ++i) want[rng() % 64] = int8_t(int(rng() % (1u << bits)) * (rng() & 1 ? -1 : 1));
    BitWriter w;
    testing_support::WriteResidueBlock(w, want);
    w.put(0x5A5A5A5A, 32);
    std::vector<uint8_t> data = w.bytes();
    VornPlaneBitReader r(data.data(), data.data() + data.size());
    unsigned limit = r.get(7);
    int8_t got[64] = {};
    VornReadResidue(got, r, limit);
    ASSERT_EQ(std::vector<int8_t>(got, got + 64), std::vector<int8_t>(want, want + 64)) << trial;
    ASSERT_EQ(r.bits_read() + 32, w.bit_count()) << trial;
  }
}

// On any bytes, valid or not, the fast readers take the same bits and give the same values as
// the plain ones: random bytes, the same made sparse (long runs of waiting positions), and
// every data length up to a few words, so that blocks cut short are met at each place.
TEST(CodingReaders, FastMatchPlainOnAnyBytes) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 6000; ++trial) {
    std::vector<uint8_t> data(size_t(1 + trial % 48));
    const int kind = trial % 3;
    for (uint8_t& b : data) {
      b = uint8_t(rng());
      if (kind == 1) b &= uint8_t(rng());             // mostly zeros
      if (kind == 2) b = uint8_t(b | rng() | rng());  // mostly ones
    }
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    {
      VornPlaneBitReader fast(data.data(), data.data() + data.size()), plain = fast;
      int16_t want[64], got[64];
      want[0] = got[0] = 5;
      VornReadDctCoefficientsPlain(want, plain);
      VornReadDctCoefficients(got, fast);
      ASSERT_EQ(std::vector<int16_t>(got, got + 64), std::vector<int16_t>(want, want + 64));
      ASSERT_EQ(fast.bits_read(), plain.bits_read());
    }
    {
      VornPlaneBitReader fast(data.data(), data.data() + data.size()), plain = fast;
      unsigned limit = unsigned(rng() % 128);
      int8_t want[64] = {}, got[64] = {};
      VornReadResiduePlain(want, plain, limit);
      VornReadResidue(got, fast, limit);
      ASSERT_EQ(std::vector<int8_t>(got, got + 64), std::vector<int8_t>(want, want + 64)) << "limit " << limit;
      ASSERT_EQ(fast.bits_read(), plain.bits_read()) << "limit " << limit;
    }
  }
}

}  // namespace
