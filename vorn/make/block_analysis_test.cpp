#include "vorn/make/block_analysis.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "testing/make_plane_runner.h"
#include "testing/routine_check.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/make/block_shapes.h"
#include "vorn/make/motion_search.h"

namespace {

const MakeRateModel kModel = testing_support::StartingRateModel(MakePlaneLuma, 1000);

std::vector<MakeCandidate> Hull8(const uint8_t* source, const uint8_t* reference, bool key) {
  int8_t difference[64];
  for (int i = 0; i < 64; ++i) difference[i] = int8_t(uint8_t(source[i] - reference[i]));
  MakeCandidate list[kMakeBlockListSize];
  unsigned n = BlockCandidates8(source, reference, difference, reference, key, kModel, list);
  return std::vector<MakeCandidate>(list, list + n);
}

// The candidates' fields as bytes (the struct has padding), after their count.
// A list filled with the same bytes before every routine's run, so that a field a routine
// leaves unwritten shows, not what the routine before left on the stack.
template <size_t n>
MakeCandidate* Scribbled(MakeCandidate (&list)[n]) {
  std::memset(static_cast<void*>(list), 0xA5, sizeof list);
  return list;
}

void PutCandidates(const MakeCandidate* list, unsigned n, uint8_t* out) {
  std::memcpy(out, &n, 4);
  for (unsigned i = 0; i < n; ++i) {
    uint8_t* c = out + 4 + 11 * i;
    std::memcpy(c, &list[i].rate, 4);
    std::memcpy(c + 4, &list[i].error, 4);
    std::memcpy(c + 8, &list[i].parameter, 2);
    c[10] = list[i].mode;
  }
}

// 8x8 blocks of several kinds, each over a reference that is the same block changed a little,
// a lot, or not at all, or moved from a place that matches it exactly over an unrelated one.
struct BlockCase {
  uint8_t source[64], moved[64], reference[64];
  int8_t difference[64];
  bool key;
  MakeRateModel model;
};
std::vector<BlockCase> BlockCases() {
  std::vector<BlockCase> cases;
  std::mt19937 rng(21);
  // Colour costs from one bit a value (most transform points dearer than the literal block,
  // some of them exactly as dear) to the usual ones.
  for (uint32_t colour_cost : {256u, 300u, 700u, 1000u, 2000u})
    for (int kind = 0; kind < 6; ++kind)
      for (int change = 0; change < 4; ++change)
        for (bool key : {true, false}) {
          BlockCase c{};
          c.key = key;
          c.model = testing_support::StartingRateModel(MakePlaneLuma, colour_cost);
          for (int i = 0; i < 64; ++i) {
            int x = i % 8, y = i / 8;
            switch (kind) {
              case 0: c.source[i] = uint8_t(rng()); break;                     // noise
              case 1: c.source[i] = uint8_t(x * 20 + y * 9); break;            // gradient
              case 2: c.source[i] = (x + y) % 3 ? 30 : 220; break;             // two colours
              case 3: c.source[i] = uint8_t(128 + rng() % 9); break;           // faint noise
              case 4: c.source[i] = x < 4 ? 10 : uint8_t(240 - y * 5); break;  // an edge
              default: c.source[i] = uint8_t((x * 37 + y * 91) % 256); break;  // texture
            }
            int delta = change == 0 || change == 3 ? 0 : change == 1 ? int(rng() % 5) - 2 : int(rng() % 81) - 40;
            c.moved[i] = uint8_t(c.source[i] + delta);
            c.reference[i] = change >= 2 ? uint8_t(rng()) : c.moved[i];
            c.difference[i] = int8_t(uint8_t(c.source[i] - c.moved[i]));
          }
          cases.push_back(c);
        }
  return cases;
}

TEST(BlockCandidates8, EveryListingGivesTheSameHull) {
  std::vector<BlockCase> cases = BlockCases();
  auto check = testing_support::CheckRoutineList(
      MakeBlockCandidatesList(), cases.size(), 4 + 11 * kMakeBlockListSize,
      [&](const MakeBlockCandidatesEntry& e, size_t n, uint8_t* out) {
        const BlockCase& c = cases[n];
        MakeCandidate list[kMakeBlockListSize];
        PutCandidates(list, e.routine(c.source, c.moved, c.difference, c.reference, c.key, c.model, list), out);
      });
  EXPECT_EQ(check.failure, "");
}

// 16x16 areas of several kinds: scan runs along the pattern the analysis chooses and along
// others, from areas with one pass to areas with dozens.
struct AreaCase {
  uint8_t area[16 * 20];  // rows of 20 bytes
  unsigned pattern;
};
std::vector<AreaCase> AreaCases() {
  std::vector<AreaCase> cases;
  std::mt19937 rng(22);
  for (int kind = 0; kind < 7; ++kind)
    for (int n = 0; n < 6; ++n) {
      AreaCase c{};
      for (int i = 0; i < 16 * 20; ++i) {
        int x = i % 20, y = i / 20;
        switch (kind) {
          case 0: c.area[i] = uint8_t(rng()); break;
          case 1: c.area[i] = uint8_t(x * 13 + y * 5 + n); break;
          case 2: c.area[i] = uint8_t(100 + rng() % (2 + 3 * n)); break;
          case 3: c.area[i] = (x / 3 + y / 2 + n) % 4 ? 240 : 15; break;
          case 4: c.area[i] = uint8_t((x < 8 ? 50 : 200) + (y > 9 ? 30 : 0)); break;
          case 5: c.area[i] = 77; break;
          default: c.area[i] = uint8_t(((x * x + y * 7) >> (n % 3)) & 0xff); break;
        }
      }
      uint8_t reduced[64];
      ReduceArea(c.area, 20, reduced);
      c.pattern = n < 2 ? ChooseScanPattern(reduced) : unsigned(rng() % 16);
      cases.push_back(c);
    }
  return cases;
}

TEST(AreaCandidates16, EveryScanRunRoutineGivesThePlainList) {
  const std::vector<AreaCase> cases = AreaCases();
  const MakeRateModel model = testing_support::StartingRateModel(MakePlaneCr, 900);
  auto check = testing_support::CheckRoutineList(
      MakeScanRunList(), cases.size(), 4 + 11 * 256, [&](const MakeScanRunEntry& e, size_t n, uint8_t* out) {
        const AreaCase& c = cases[n];
        uint8_t reduced[64];
        ReduceArea(c.area, 20, reduced);
        MakeCandidate list[256];
        PutCandidates(list, e.routine(reduced, c.pattern, c.area, 20, model, Scribbled(list)), out);
      });
  EXPECT_EQ(check.failure, "");
}

// Two areas at once give each the list it has alone, whichever of the two has more passes
// (a flat area has one, noise dozens) and whatever the other is.
TEST(AreaCandidates16, EveryScanRunRoutineGivesThePlainListsOfTwoAreasAtOnce) {
  const std::vector<AreaCase> cases = AreaCases();
  const MakeRateModel model = testing_support::StartingRateModel(MakePlaneLuma, 700);
  const size_t offsets[] = {1, 7, 20, 35};  // the second area of kind k, k + 1, k + 3 or k + 5 (6 each)
  auto check = testing_support::CheckRoutineList(
      MakeScanRunList(), cases.size() * std::size(offsets), 2 * (4 + 11 * 256),
      [&](const MakeScanRunEntry& e, size_t n, uint8_t* out) {
        const AreaCase* c[2] = {&cases[n / std::size(offsets)],
                                &cases[(n / std::size(offsets) + offsets[n % std::size(offsets)]) % cases.size()]};
        uint8_t reduced[2][64];
        MakeCandidate lists[2][256];
        MakeScanRunArea areas[2];
        for (int i = 0; i < 2; ++i) {
          ReduceArea(c[i]->area, 20, reduced[i]);
          areas[i] = {reduced[i], c[i]->pattern, c[i]->area, 20, Scribbled(lists[i])};
        }
        unsigned counts[2];
        e.pair(areas, model, counts);
        for (int i = 0; i < 2; ++i) PutCandidates(lists[i], counts[i], out + i * (4 + 11 * 256));
      });
  EXPECT_EQ(check.failure, "");
}

// Walks chosen value by value (each reduced pixel a flat 2x2 cell of the area; 7 i + 11 differs
// from both neighbours) at the limits of
// the writer's segments and of the runs: equal stretches and stretches of different values
// of 15, 16, 17 and 33 pixels, a run of 16 equal values whose step to the next is the least
// (no break, for it ends at its greatest length), a lone last pixel, the extremes 0 and 255
// side by side, runs that reach the last pixel, values as low as the zeros a routine may pad
// the walk with, and a walk of dozens of passes; then walks of a few values with long
// repeats, along every pattern.
TEST(AreaCandidates16, EveryScanRunRoutineGivesThePlainListAtTheSegmentLimits) {
  struct Walk {
    const char* what;
    uint8_t (*value)(int i);
  };
  const Walk walks[] = {
      {"17 equal, then different", [](int i) { return i < 17 ? uint8_t(90) : uint8_t(7 * i + 11); }},
      {"16 equal, then different", [](int i) { return i < 16 ? uint8_t(90) : uint8_t(7 * i + 11); }},
      {"16 equal, then a step of 1 and steps of 100",
       [](int i) { return i < 16 ? uint8_t(100) : uint8_t(i % 2 ? 201 : 101); }},
      {"15 equal, then different", [](int i) { return i < 15 ? uint8_t(90) : uint8_t(7 * i + 11); }},
      {"33 equal at the end", [](int i) { return i >= 31 ? uint8_t(40) : uint8_t(7 * i + 11); }},
      {"16 different, then pairs", [](int i) { return i < 16 ? uint8_t(7 * i + 11) : uint8_t(60 + i / 2 * 5); }},
      {"17 different, then pairs", [](int i) { return i < 17 ? uint8_t(7 * i + 11) : uint8_t(61 + (i - 1) / 2 * 5); }},
      {"pairs, the last alone", [](int i) { return i < 63 ? uint8_t(20 + (i + 1) / 2 * 3) : uint8_t(250); }},
      {"pairs, the last two equal", [](int i) { return uint8_t(20 + i / 2 * 3); }},
      {"all equal but the last", [](int i) { return i < 63 ? uint8_t(128) : uint8_t(129); }},
      {"47 different, 16 equal, one more",
       [](int i) { return i < 47   ? uint8_t(i)
                          : i < 63 ? uint8_t(200)
                                   : uint8_t(9); }},
      {"0 and 255 alternating", [](int i) { return i % 2 ? uint8_t(255) : uint8_t(0); }},
      {"255 and 0 in fours", [](int i) { return i / 4 % 2 ? uint8_t(0) : uint8_t(255); }},
      {"a ramp by ones", [](int i) { return uint8_t(100 + i); }},
      {"a saw of period 17", [](int i) { return uint8_t(i % 17 * 15); }},
      {"values 0 to 4, as dark as what lies past the walk", [](int i) { return uint8_t(i * 7 % 5); }},
      {"triangular numbers, over 80 thresholds", [](int i) { return uint8_t(i * (i + 1) / 2); }},
  };
  std::vector<std::vector<uint8_t>> cases;
  for (const Walk& w : walks)
    for (unsigned pattern : {0u, 7u}) {
      std::vector<uint8_t> c(65);
      c[64] = uint8_t(pattern);
      for (int i = 0; i < 64; ++i) c[VornScanPatterns[pattern][i]] = w.value(i);
      cases.push_back(c);
    }
  std::mt19937 rng(23);
  for (unsigned n = 0; n < 64; ++n) {
    std::vector<uint8_t> c(65);
    c[64] = uint8_t(n % 16);
    unsigned kinds = 2 + rng() % 4;
    uint8_t palette[6];
    for (auto& p : palette) p = uint8_t(rng() % 2 ? rng() : 100 + rng() % 8);
    for (int i = 0; i < 64;) {
      int repeat = int(rng() % 3 ? 1 + rng() % 4 : 12 + rng() % 10);
      uint8_t v = palette[rng() % kinds];
      for (; repeat > 0 && i < 64; --repeat, ++i) c[VornScanPatterns[c[64]][i]] = v;
    }
    cases.push_back(c);
  }
  for (uint32_t colour_cost : {256u, 900u}) {
    const MakeRateModel model = testing_support::StartingRateModel(MakePlaneLuma, colour_cost);
    auto check = testing_support::CheckRoutineList(
        MakeScanRunList(), cases.size(), 4 + 11 * 256, [&](const MakeScanRunEntry& e, size_t n, uint8_t* out) {
          const std::vector<uint8_t>& c = cases[n];
          uint8_t area[256];
          for (int i = 0; i < 256; ++i) area[i] = c[(i / 32) * 8 + (i % 16) / 2];
          MakeCandidate list[256];
          PutCandidates(list, e.routine(c.data(), c[64], area, 16, model, Scribbled(list)), out);
        });
    EXPECT_EQ(check.failure, "") << colour_cost;
  }
}

TEST(BlockCandidates8, EdgeBlocksAndTheirRates) {
  const uint32_t* v = kModel.value;
  uint8_t flat[64], two[64], varied[64];
  std::mt19937 rng(1);
  for (int i = 0; i < 64; ++i) {
    flat[i] = 77;
    two[i] = (i % 3) ? 40 : 200;
    varied[i] = uint8_t(rng());
  }
  // An inter block equal to the previous frame: the skip point alone.
  auto hull = Hull8(varied, varied, false);
  ASSERT_EQ(hull.size(), 1u);
  EXPECT_EQ(hull[0].mode, BlockKeep);
  EXPECT_EQ(hull[0].rate, 0u);
  // A flat key block: solid only, at the colour cost.
  hull = Hull8(flat, flat, true);
  ASSERT_EQ(hull.size(), 1u);
  EXPECT_EQ(hull[0].mode, BlockSolid);
  EXPECT_EQ(hull[0].parameter, 77);
  EXPECT_EQ(hull[0].rate, v[SlotColourCost]);
  // Two values: solid, then the two colours with error 0 end the hull.
  hull = Hull8(two, two, true);
  ASSERT_GE(hull.size(), 2u);
  EXPECT_EQ(hull.back().mode, BlockTwoColour);
  EXPECT_EQ(hull.back().error, 0u);
  EXPECT_EQ(hull.back().parameter, 40 + 256 * 200);
  EXPECT_EQ(hull.back().rate, v[SlotPatterns] + 2 * v[SlotColourCost]);
  // Noise in a key frame ends at the literal point; intra points lie between, each priced
  // with its quantiser's 4 bits and the DC.
  hull = Hull8(varied, flat, true);
  EXPECT_EQ(hull.back().mode, BlockLiteral);
  EXPECT_EQ(hull.back().rate, 64 * v[SlotColourCost]);
  for (const MakeCandidate& c : hull) {
    EXPECT_NE(c.mode, BlockKeep);
    EXPECT_NE(c.mode, BlockMove);
    EXPECT_NE(c.mode, BlockMoveTransform);
    if (c.mode == BlockIntraTransform) {
      EXPECT_GE(c.rate, v[SlotIntraDc] + 1024 + 4 * 256);
    }
  }
}

// A job with the reference's square sums, made in bands as the frame compressor makes them.
MakePlaneJob WithSquares(MakePlaneJob job, std::vector<uint16_t>& squares) {
  MakeFillAllMotionSquares(&job, &squares);
  return job;
}

TEST(MotionSearch, FindsEveryOffsetAndStaysInsideThePlane) {
  const uint32_t w = 64, h = 64;
  std::vector<uint16_t> squares;
  std::mt19937 rng(2);
  std::vector<uint8_t> reference(w * h);
  for (auto& p : reference) p = uint8_t(rng());
  std::vector<MakeBlockAnalysis> blocks(MakeBlockCount(w, h));
  for (int dy = -15; dy <= 15; dy += 5)
    for (int dx = -15; dx <= 15; dx += 3) {
      // Block (3, 3) at (24, 24) shows the reference at (24 + dx, 24 + dy).
      std::vector<uint8_t> source(w * h, 0);
      for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j) source[(24 + r) * w + 24 + j] = reference[(24 + dy + r) * w + 24 + dx + j];
      MakePlaneJob job =
          WithSquares({source.data(), reference.data(), w, h, false, &kModel, blocks.data(), nullptr}, squares);
      MakeMotionSearchBlock(job, 3 * 8 + 3);
      EXPECT_EQ(blocks[27].motion_x, dx);
      EXPECT_EQ(blocks[27].motion_y, dy);
    }
  // A flat reference: every offset ties and (0, 0), visited first, wins; corner blocks never
  // look outside the plane.
  std::vector<uint8_t> flat(w * h, 9), source(w * h, 10);
  MakePlaneJob job = WithSquares({source.data(), flat.data(), w, h, false, &kModel, blocks.data(), nullptr}, squares);
  for (uint32_t b : {0u, 7u, 56u, 63u, 27u}) {
    MakeMotionSearchBlock(job, b);
    EXPECT_EQ(blocks[b].motion_x, 0);
    EXPECT_EQ(blocks[b].motion_y, 0);
  }
  // Among equal costs the first in the visiting order: dy 0 first, then dx 0, 1, ..., then
  // the negative ones. A reference whose columns repeat every 2 pixels matches at dx 2 and -2.
  std::vector<uint8_t> stripes(w * h);
  for (uint32_t i = 0; i < w * h; ++i) stripes[i] = (i % 2) ? 200 : 20;
  std::vector<uint8_t> shifted(w * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) shifted[y * w + x] = (x % 2) ? 20 : 200;
  MakePlaneJob stripes_job =
      WithSquares({shifted.data(), stripes.data(), w, h, false, &kModel, blocks.data(), nullptr}, squares);
  MakeMotionSearchBlock(stripes_job, 27);
  EXPECT_EQ(blocks[27].motion_x, 1);
  EXPECT_EQ(blocks[27].motion_y, 0);
  MakeMotionSearchBlock(stripes_job, 0);  // left edge: only dx >= 0
  EXPECT_EQ(blocks[0].motion_x, 1);
}

TEST(AreaCandidates16, FlatAreasAndAreasEqualToTheReference) {
  uint8_t area[256], reduced[64];
  MakeCandidate list[kMakeAreaListSize];
  std::fill(area, area + 256, 33);
  ASSERT_EQ(AreaCandidates16(area, area, 16, kModel, list, reduced, true), 1u);
  EXPECT_EQ(list[0].mode, BlockSolid);
  EXPECT_EQ(list[0].error, 0u);
  // Inter: the reduced block at double size equals the reference: no candidates.
  std::mt19937 rng(4);
  for (int r = 0; r < 16; ++r)
    for (int j = 0; j < 16; ++j) area[16 * r + j] = uint8_t((r / 2) * 30 + (j / 2) * 3);
  EXPECT_EQ(AreaCandidates16(area, area, 16, kModel, list, reduced, false), 0u);
  // Otherwise at most 31 points, rates rising and errors falling.
  for (auto& p : area) p = uint8_t(rng());
  unsigned n = AreaCandidates16(area, area, 16, kModel, list, reduced, true);
  ASSERT_GE(n, 2u);
  ASSERT_LE(n, 31u);
  for (unsigned i = 1; i < n; ++i) {
    EXPECT_GT(list[i].rate, list[i - 1].rate);
    EXPECT_LT(list[i].error, list[i - 1].error);
  }
}

// A plane's areas analysed two at a time get the records they get one at a time, in key and
// inter frames, beside areas whose list is complete before the scan runs (flat, or equal to
// the reference) and with the two of a pair in different rows.
TEST(AreaCandidates16, AreasAnalysedInPairsGetTheirOwnHulls) {
  const uint32_t w = 48, h = 32;  // three areas a row: pairs (0, 1), (2, 3), (4, 5)
  std::mt19937 rng(5);
  std::vector<uint8_t> source(w * h), reference(w * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t area = (y / 16) * 3 + x / 16;
      source[y * w + x] = area == 1 ? uint8_t(60) : area == 4 ? uint8_t(x * 9 + y * 4) : uint8_t(rng());
      reference[y * w + x] = uint8_t(rng());
    }
  // Area 4's reference is its reduction at double size.
  uint8_t reduced[64];
  ReduceArea(source.data() + 16 * w + 16, w, reduced);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) reference[(16 + y) * w + 16 + x] = reduced[(y / 2) * 8 + x / 2];
  for (bool key : {true, false}) {
    std::vector<MakeBlockAnalysis> alone(MakeAreaCount(w, h)), paired(alone);
    MakePlaneJob job{source.data(), reference.data(), w, h, key, &kModel, nullptr, alone.data()};
    for (uint32_t b = 0; b < alone.size(); ++b) MakeAnalyseArea(job, b);
    job.areas = paired.data();
    for (uint32_t b = 0; b < paired.size(); b += 2) MakeAnalyseAreaPair(job, b);
    EXPECT_EQ(alone[1].point_count, 1u);
    if (!key) {
      EXPECT_EQ(alone[4].point_count, 0u);
    }
    for (uint32_t b = 0; b < alone.size(); ++b)
      EXPECT_EQ(std::memcmp(&alone[b], &paired[b], sizeof alone[b]), 0) << "area " << b << (key ? " key" : " inter");
  }
}

TEST(BlockShapes, ReductionTakesTheTwoMiddleValues) {
  // {1, 2, 3, 4} in every arrangement gives (2 + 3) >> 1.
  uint8_t v[4] = {1, 2, 3, 4};
  do {
    uint8_t area[256] = {}, reduced[64];
    area[0] = v[0];
    area[1] = v[1];
    area[16] = v[2];
    area[17] = v[3];
    ReduceArea(area, 16, reduced);
    EXPECT_EQ(reduced[0], 2);
  } while (std::next_permutation(v, v + 4));
}

TEST(BlockShapes, ScanRunThresholdsRiseByTheSmallestBreak) {
  // Along pattern 5 (column halves), values 0, 3 | 80, 87 | 160, 180 | then 250: the passes at
  // t = 0, 3, 7 find smallest breaks 3, 7 and 20.
  const uint8_t values[] = {0, 3, 80, 87, 160, 180};
  uint8_t reduced[64];
  for (int i = 0; i < 64; ++i) reduced[VornScanPatterns[5][i]] = i < 6 ? values[i] : 250;
  uint8_t smoothed[64];
  EXPECT_EQ(SmoothScanRuns(reduced, 5, 0, smoothed), 3u);
  EXPECT_EQ(SmoothScanRuns(reduced, 5, 3, smoothed), 7u);
  EXPECT_EQ(SmoothScanRuns(reduced, 5, 7, smoothed), 20u);
  // At t = 20 the runs 0 3 | 80 87 | 160 180 become their medians (rounded down).
  SmoothScanRuns(reduced, 5, 20, smoothed);
  const uint8_t expected[] = {1, 1, 83, 83, 170, 170, 250};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(smoothed[i], expected[i]) << i;
  // A block without breaks: one pass, runs of 16.
  std::fill(reduced, reduced + 64, 5);
  EXPECT_EQ(SmoothScanRuns(reduced, 0, 0, smoothed), 256u);
}

TEST(BlockShapes, SegmentsFollowTheWritersRules) {
  struct Case {
    const char* what;
    std::vector<uint8_t> values;  // the first ones; the rest alternate 1, 2, ...
    std::vector<std::pair<int, bool>> segments;
    bool lone_last;
  } cases[] = {
      {"all equal: runs of 16", std::vector<uint8_t>(64, 7), {{16, true}, {16, true}, {16, true}, {16, true}}, false},
  };
  for (const Case& c : cases) {
    ScanSegments s;
    SegmentScanRuns(c.values.data(), &s);
    ASSERT_EQ(s.count, c.segments.size()) << c.what;
    for (unsigned i = 0; i < s.count; ++i) {
      EXPECT_EQ(s.segment[i].length, c.segments[i].first) << c.what;
      EXPECT_EQ(s.segment[i].equal, c.segments[i].second) << c.what;
    }
    EXPECT_EQ(s.lone_last, c.lone_last) << c.what;
  }
  // Every value different from its successor: stretches of 16; the last stretch reaches the
  // 63rd pixel with room and takes the 64th.
  uint8_t alternating[64];
  for (int i = 0; i < 64; ++i) alternating[i] = uint8_t(i);
  ScanSegments s;
  SegmentScanRuns(alternating, &s);
  ASSERT_EQ(s.count, 4u);
  EXPECT_FALSE(s.lone_last);
  // 15 stretch pixels then 16 equal... : 47 different values, then 16 equal, then one more
  // different: the 64th pixel stands alone.
  uint8_t mixed[64];
  for (int i = 0; i < 64; ++i) mixed[i] = i < 47 ? uint8_t(i) : i < 63 ? 200 : 9;
  SegmentScanRuns(mixed, &s);
  EXPECT_TRUE(s.lone_last);
  EXPECT_EQ(s.segment[s.count - 1].length, 16);
  EXPECT_TRUE(s.segment[s.count - 1].equal);
}

}  // namespace
