#include "vorn/make/rebuild_error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testing/routine_check.h"
#include "vorn/decode/plane_tables.h"

namespace {

// Quantised blocks of every kind the analysis makes and some it never does: no coefficient
// at all, the DC alone, a few small coefficients, many, values large enough to wrap the transform's sums, and the
// extremes; each kind with its values kept to the first `rows` rows and `columns` columns
// (a block's low frequencies) for every bound, at every quantiser of both tables, over
// sources, moved blocks and areas of noise and of extremes.
struct Case {
  int16_t quantised[64];
  unsigned q;
  uint8_t moved[64], source[64], area[16 * 20];
};
constexpr ptrdiff_t kAreaPitch = 20;

std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::mt19937 rng(31);
  for (int kind = 0; kind < 6; ++kind)
    for (int bound = 0; bound < 64; ++bound)
      for (int n = 0; n < 3; ++n) {
        Case c{};
        c.q = rng() % 16;
        int rows = 1 + bound / 8, columns = 1 + bound % 8;
        c.quantised[0] = int16_t(int(rng() % 2048) - (kind == 4 ? 1023 : 0));
        for (int i = 1; i < 64; ++i) {
          if (i / 8 >= rows || i % 8 >= columns) continue;
          switch (kind) {
            case 0: break;                                                            // the DC alone
            case 1: c.quantised[i] = i < 6 ? int16_t(int(rng() % 7) - 3) : 0; break;  // a few
            case 2: c.quantised[i] = int16_t(int(rng() % 41) - 20); break;            // many
            case 3: c.quantised[i] = int16_t(int(rng() % 65536) - 32768); break;      // wrapping
            case 4: c.quantised[i] = rng() % 5 ? 0 : int16_t(int(rng() % 301) - 150); break;
            default: c.quantised[i] = rng() % 2 ? 32767 : -32768; break;  // the extremes
          }
        }
        if (kind == 5) c.quantised[0] = n == 1 ? 32767 : -32768;
        if (kind == 0 && bound == 0) c.quantised[0] = 0;  // nothing at all
        for (int i = 0; i < 64; ++i) {
          c.source[i] = n == 0 ? uint8_t(rng()) : n == 1 ? 0 : 255;
          c.moved[i] = n == 2 ? 0 : uint8_t(rng());
        }
        for (uint8_t& a : c.area) a = n == 0 ? uint8_t(rng()) : n == 1 ? 255 : uint8_t(rng() % 2 * 255);
        cases.push_back(c);
      }
  return cases;
}

// A block written as it is at an intra and an inter quantiser, added to a moved block, and
// shown over an area, each measured against a target the routine prepared itself.
TEST(RebuildError, EveryRoutineGivesThePlainErrors) {
  std::vector<Case> cases = Cases();
  auto check = testing_support::CheckRoutineList(MakeRebuildErrorList(), cases.size(), 4 * sizeof(uint32_t),
                                                 [&](const MakeRebuildErrorEntry& e, size_t n, uint8_t* out) {
                                                   const Case& c = cases[n];
                                                   MakeRebuildTarget put, add, area;
                                                   e.block_target(c.source, nullptr, &put);
                                                   e.block_target(c.source, c.moved, &add);
                                                   e.area_target(c.area + 2, kAreaPitch, &area);
                                                   uint32_t errors[4] = {
                                                       e.error(c.quantised, VornIntraDequant[c.q].data(), put),
                                                       e.error(c.quantised, VornInterDequant[c.q].data(), put),
                                                       e.error(c.quantised, VornInterDequant[c.q].data(), add),
                                                       e.error(c.quantised, VornIntraDequant[c.q].data(), area)};
                                                   std::memcpy(out, errors, sizeof errors);
                                                 });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

// Sets of rungs of a ladder measured at once: every single rung, runs of every length from
// every rung, every other rung, the first and last alone, random sets and all sixteen, over
// ladders whose rungs are the cases' blocks in any order (so that rungs measured together
// hold coefficients up to different rows and columns, or none), written as they are, added to
// a moved block and shown over an area, with the decoder's tables and with a copy of one at
// another address: each routine gives its own errors rung by rung, which the first test holds
// to the plain ones.
TEST(RebuildError, EveryRoutineMeasuresSetsOfRungsAsItMeasuresEachRung) {
  std::vector<Case> cases = Cases();
  std::vector<uint32_t> sets;
  for (unsigned from = 0; from < 16; ++from)
    for (unsigned length = 1; from + length <= 16; ++length) sets.push_back(((1u << length) - 1) << from);
  for (uint32_t set : {0x5555u, 0xAAAAu, 0x8001u, 0x0u}) sets.push_back(set);
  std::mt19937 rng(5);
  for (int n = 0; n < 40; ++n) sets.push_back(rng() & 0xFFFF);
  struct Ladder {
    int16_t quantised[16][64];
    const Case* c;
    uint32_t set;
  };
  static const VornDequantTable copy = VornInterDequant;
  std::vector<Ladder> ladders;
  for (size_t n = 0; n < 2 * cases.size(); ++n) {
    Ladder l;
    for (auto& rung : l.quantised) std::memcpy(rung, cases[rng() % cases.size()].quantised, sizeof rung);
    l.c = &cases[n % cases.size()];
    l.set = sets[n % sets.size()];
    ladders.push_back(l);
  }
  std::string skipped =
      testing_support::ForEachRunnableEntry(MakeRebuildErrorList(), [&](const MakeRebuildErrorEntry& e) {
        for (size_t n = 0; n < ladders.size(); ++n) {
          const Ladder& l = ladders[n];
          MakeRebuildTarget put, add, area;
          e.block_target(l.c->source, nullptr, &put);
          e.block_target(l.c->source, l.c->moved, &add);
          e.area_target(l.c->area + 2, kAreaPitch, &area);
          struct Kind {
            const MakeRebuildTarget& target;
            const VornDequantTable& factors;
          } kinds[] = {{put, VornIntraDequant}, {add, VornInterDequant}, {area, VornIntraDequant}, {add, copy}};
          for (const Kind& k : kinds) {
            uint32_t want[16], got[16];
            for (unsigned q = 0; q < 16; ++q) want[q] = got[q] = 0xDEADBEEF - q;
            for (unsigned q = 0; q < 16; ++q)
              if (l.set >> q & 1) want[q] = e.error(l.quantised[q], k.factors[q].data(), k.target);
            e.rungs(l.quantised, k.factors[0].data(), l.set, k.target, got);
            ASSERT_EQ(std::memcmp(want, got, sizeof want), 0)
                << e.name << " ladder " << n << " rungs " << std::hex << l.set << " kind " << &k - kinds;
          }
        }
      });
  if (!skipped.empty()) std::printf("%s\n", skipped.c_str());
}

// The DC alone rebuilds a flat block: a DC that rebuilds the source's own value leaves no
// error, and one step of the flat value away costs one unit a pixel (four over an area).
TEST(RebuildError, AFlatBlockMatchesItsOwnValue) {
  const uint32_t* factors = VornIntraDequant[0].data();
  int16_t quantised[64] = {};
  quantised[0] = 800;  // the DC of a flat block of 100 at quantiser 0
  uint8_t pixels[64], moved[64], area[256];
  for (const MakeRebuildErrorEntry& e : MakeRebuildErrorList()) {
    if (!testing_support::CannotRunHere(e.name, e.needs).empty()) continue;
    MakeRebuildTarget target;
    std::memset(pixels, 100, 64);
    e.block_target(pixels, nullptr, &target);
    EXPECT_EQ(e.error(quantised, factors, target), 0u) << e.name;
    std::memset(pixels, 101, 64);
    e.block_target(pixels, nullptr, &target);
    EXPECT_EQ(e.error(quantised, factors, target), 64u) << e.name;
    std::memset(moved, 56, 64);  // 56 + 100 = 156 on every pixel, 101 the source: 55 a pixel
    e.block_target(pixels, moved, &target);
    EXPECT_EQ(e.error(quantised, factors, target), 64u * 55 * 55) << e.name;
    std::memset(moved, 200, 64);  // 200 + 100 wraps to 44, 101 the source: 57 a pixel
    e.block_target(pixels, moved, &target);
    EXPECT_EQ(e.error(quantised, factors, target), 64u * 57 * 57) << e.name;
    std::memset(area, 100, 256);
    e.area_target(area, 16, &target);
    EXPECT_EQ(e.error(quantised, factors, target), 0u) << e.name;
    area[17] = 103;  // one pixel of the area three away
    e.area_target(area, 16, &target);
    EXPECT_EQ(e.error(quantised, factors, target), 9u) << e.name;
  }
}

}  // namespace
