#include "vorn/make/coefficient_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "testing/routine_check.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/decode/residue.h"
#include "vorn/make/forward_dct.h"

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

// The writer appends to a row's list whatever it holds already: behind 0 to 63 bits, so that
// its words to the list fall across the list's own at every place.
TEST(CoefficientWriter, TheWriterWritesTheBitsOfTheWalkTestByTest) {
  auto cases = CountingCases();
  for (size_t n = 0; n < cases.size(); ++n) {
    const unsigned before = unsigned(n % 64);
    VornBitList plain, fast;
    for (VornBitList* list : {&plain, &fast}) {
      list->put(0x5A5A5A5Au, before / 2);
      list->put(0x3C3C3C3Cu, before - before / 2);
    }
    WriteCoefficientsPlain(cases[n].data(), plain);
    WriteCoefficients(cases[n].data(), fast);
    ASSERT_EQ(fast.bit_count(), plain.bit_count()) << "case " << n;
    std::vector<uint8_t> want(1024), got(1024);
    VornPlaneBitWriter w(want.data(), want.size()), g(got.data(), got.size());
    plain.append_to(w);
    fast.append_to(g);
    ASSERT_EQ(want, got) << "case " << n;
  }
}

// Coefficient sets for the ladder: transformed blocks (flat, random, edges, the extremes),
// coefficients of every magnitude alone at every position, so that the first quantiser that
// clears them comes anywhere from 0 to past 15, sparse random sets, a DC far below the inter
// floor, and full-range values whose quantised forms pass 16 bits.
std::vector<std::array<int32_t, 64>> LadderCases() {
  std::vector<std::array<int32_t, 64>> cases;
  std::mt19937 rng(21);
  auto transformed = [&](const uint8_t* block) {
    std::array<int32_t, 64> c;
    ForwardDct(block, 8, c.data());
    cases.push_back(c);
    ForwardDctSigned(reinterpret_cast<const int8_t*>(block), 8, c.data());
    cases.push_back(c);
  };
  uint8_t block[64];
  for (int kind = 0; kind < 6; ++kind)
    for (int n = 0; n < 40; ++n) {
      for (int i = 0; i < 64; ++i) {
        int r = i / 8, c = i % 8;
        uint8_t noise = uint8_t(rng());
        block[i] = kind == 0   ? uint8_t(n * 6)
                   : kind == 1 ? noise
                   : kind == 2 ? uint8_t(c < n % 8 ? 0 : 255)
                   : kind == 3 ? uint8_t((r + c) % 2 ? 255 : 0)
                   : kind == 4 ? uint8_t(128 + (noise % (2 * n + 1)) - n)
                               : uint8_t(r * 30 + c * n);
      }
      transformed(block);
    }
  std::array<int32_t, 64> c{};
  cases.push_back(c);
  for (int i = 0; i < 64; ++i)
    for (int shift = 8; shift <= 24; shift += 2) {
      c.fill(0);
      c[i] = int32_t((1 << shift) + int(rng() % (1u << shift))) * (i & 1 ? -1 : 1);
      cases.push_back(c);
    }
  for (int n = 0; n < 400; ++n) {
    c.fill(0);
    unsigned density = 1 + unsigned(rng() % 64), top = 10 + unsigned(rng() % 13);
    for (int i = 0; i < 64; ++i)
      if (rng() % 64 < density) c[i] = int32_t(rng() % (1u << top)) * (rng() & 1 ? -1 : 1);
    cases.push_back(c);
  }
  c.fill(0);
  c[0] = -(1 << 23);
  cases.push_back(c);
  c[9] = 1 << 22;
  cases.push_back(c);
  for (int n = 0; n < 30; ++n) {
    for (int32_t& x : c) x = int32_t(rng());
    cases.push_back(c);
  }
  return cases;
}

// Every ladder routine gives the rungs of quantising, raising the DC and counting by the walk
// quantiser by quantiser, and stops at the first that leaves no AC coefficient: at every rung
// of the cases, so that a routine working on several rungs at once stops at each place among
// them.
TEST(QuantiserLadder, EveryRoutineGivesTheRungsOfQuantiseAndWalk) {
  auto cases = LadderCases();
  uint32_t stops = 0;
  struct Table {
    const MakeQuantiserRows& rows;
    int16_t dc_minimum;
  } tables[] = {{MakeIntraQuantiserRows(), kMakeAnyDc},
                {MakeInterQuantiserRows(), kInterDcMinimum},
                {MakeIntraQuantiserRows(), 0}};
  std::string skipped =
      testing_support::ForEachRunnableEntry(MakeQuantiserLadderList(), [&](const MakeQuantiserLadderEntry& e) {
        for (const Table& t : tables)
          for (size_t n = 0; n < cases.size(); ++n) {
            MakeQuantiserLadder want, got;
            unsigned stop = 16;
            for (unsigned q = 0; q < 16; ++q) {
              QuantisePlain(t.rows.reciprocals[q].data(), cases[n].data(), want.quantised[q]);
              want.quantised[q][0] = std::max(want.quantised[q][0], t.dc_minimum);
              want.bits[q] = CoefficientBitsWalked(want.quantised[q]);
              if (AcAllZero(want.quantised[q])) {
                stop = q;
                break;
              }
            }
            stops |= 1u << stop;
            ASSERT_EQ(e.routine(t.rows, cases[n].data(), t.dc_minimum, &got), stop)
                << e.name << " case " << n << " dc minimum " << t.dc_minimum;
            const unsigned rungs = std::min(stop + 1, 16u);
            ASSERT_EQ(std::memcmp(want.quantised, got.quantised, rungs * sizeof want.quantised[0]), 0)
                << e.name << " case " << n << " dc minimum " << t.dc_minimum << " stop " << stop;
            ASSERT_EQ(std::memcmp(want.bits, got.bits, rungs * sizeof want.bits[0]), 0)
                << e.name << " case " << n << " dc minimum " << t.dc_minimum << " stop " << stop;
          }
      });
  EXPECT_EQ(stops, 0x1FFFFu);
  if (!skipped.empty()) std::printf("%s\n", skipped.c_str());
}

}  // namespace
