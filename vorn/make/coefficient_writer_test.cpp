#include "vorn/make/coefficient_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "testing/routine_check.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/decode/residue.h"

namespace {

std::vector<uint8_t> Written(const int16_t* block, uint64_t* bits) {
  VornBitList list;
  WriteCoefficients(block, list);
  std::vector<uint8_t> out(1024);
  VornPlaneBitWriter w(out.data(), out.size());
  list.append_to(w);
  *bits = w.bit_count();
  w.align_word();
  out.resize(w.bytes_written());
  return out;
}

TEST(CoefficientWriter, SingleCoefficientIsWrittenBitForBit) {
  int16_t block[64] = {};
  block[VornCoefficientOrder[1]] = 5;
  uint64_t bits;
  std::vector<uint8_t> data = Written(block, &bits);
  EXPECT_EQ(bits, 23u);
  EXPECT_EQ(CoefficientBits(block), 23u);
  // 4 bits of planes (3); plane 3: three A entries 0, the S entry 1 then magnitude bits 01
  // and the sign 0; S 2 and 3 0; planes 2 and 1: five 0s each.
  uint32_t expected = 3 | 0u << 4 | 1u << 7 | 1u << 8;
  EXPECT_EQ(data[0] | data[1] << 8 | data[2] << 16, expected);
}

TEST(CoefficientWriter, AllZeroBlockIsFourBits) {
  int16_t block[64] = {};
  block[0] = 77;  // the DC is not written
  EXPECT_EQ(CoefficientBits(block), 4u);
}

TEST(CoefficientWriter, DecoderReadsBackWhatWasWrittenAndTheCountMatches) {
  std::mt19937 rng(3);
  for (int n = 0; n < 2000; ++n) {
    int16_t block[64] = {};
    unsigned density = unsigned(rng() % 64), bits = unsigned(1 + rng() % 13);
    for (unsigned i = 1; i < 64; ++i)
      if (rng() % 64 < density) block[i] = int16_t(int(rng() % (1u << bits)) * (rng() & 1 ? -1 : 1));
    uint64_t written;
    std::vector<uint8_t> data = Written(block, &written);
    ASSERT_EQ(CoefficientBits(block), written);
    VornPlaneBitReader reader(data.data(), data.data() + data.size());
    int16_t back[64];
    back[0] = block[0];
    VornReadDctCoefficients(back, reader);
    ASSERT_EQ(reader.bits_read(), written);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(back[i], block[i]) << "block " << n << " coefficient " << i;
  }
}

// Blocks of one coefficient at every coded position and every length, blocks of a few
// coefficients in one group or block of the coding list, the extreme values, and random
// blocks of every density.
std::vector<std::array<int16_t, 64>> CountingCases() {
  std::vector<std::array<int16_t, 64>> cases;
  std::array<int16_t, 64> b{};
  cases.push_back(b);
  for (unsigned k = 1; k < 64; ++k)
    for (unsigned length = 1; length <= 15; length += 2) {
      b.fill(0);
      b[VornCoefficientOrder[k]] = int16_t(((1 << length) - 1) * (k & 1 ? -1 : 1));
      cases.push_back(b);
    }
  for (int16_t extreme : {int16_t(32767), int16_t(-32768)}) {
    b.fill(0);
    b[VornCoefficientOrder[63]] = extreme;
    b[VornCoefficientOrder[2]] = 1;
    cases.push_back(b);
  }
  std::mt19937 rng(9);
  for (int n = 0; n < 3000; ++n) {
    b.fill(0);
    unsigned from = 1 + unsigned(rng() % 63), span = 1 + unsigned(rng() % (n % 3 ? 20 : 63)),
             density = 1 + unsigned(rng() % 64);
    unsigned top = 1 + unsigned(rng() % 12);
    for (unsigned k = from; k < 64 && k < from + span; ++k)
      if (rng() % 64 < density) b[VornCoefficientOrder[k]] = int16_t(int(rng() % (1u << top)) * (rng() & 1 ? -1 : 1));
    cases.push_back(b);
  }
  return cases;
}

TEST(CoefficientWriter, EveryCountingRoutineCountsAsTheWalkDoes) {
  auto cases = CountingCases();
  auto check = testing_support::CheckRoutineList(MakeCoefficientBitsList(), cases.size(), sizeof(uint32_t),
                                                 [&](const MakeCoefficientBitsEntry& e, size_t n, uint8_t* out) {
                                                   uint32_t bits = e.routine(cases[n].data());
                                                   std::memcpy(out, &bits, sizeof bits);
                                                 });
  EXPECT_EQ(check.failure, "");
  EXPECT_EQ(check.skipped, "");
}

}  // namespace
