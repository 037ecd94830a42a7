#include "media/input/palette_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

uint32_t Rand(std::mt19937& rng) { return uint32_t(rng()); }

std::string Text(ColourError e) {
  std::string s;
  do {
    s.insert(s.begin(), char('0' + int(e % 10)));
    e /= 10;
  } while (e);
  return s;
}

std::string Text(PaletteColour c) {
  return "(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

// The cut search done the long way: every one of the 512 cuts, its sides' means and errors
// colour by colour from the squared-difference table, the first smallest total kept.
struct BruteSplit {
  uint32_t cut = BoxSplit::kNone;
  std::vector<HistogramColour> lower, upper;
  PaletteColour lower_mean{}, upper_mean{};
  ColourError lower_error = 0, upper_error = 0;
};

PaletteColour MeanByHand(const std::vector<HistogramColour>& run) {
  unsigned __int128 n = 0, r = 0, g = 0, b = 0;
  for (const HistogramColour& c : run)
    n += c.count, r += uint64_t(c.count) * ColourKeyRed(c.key), g += uint64_t(c.count) * ColourKeyGreen(c.key),
        b += uint64_t(c.count) * ColourKeyBlue(c.key);
  return {uint8_t(4 * r / n), uint8_t(4 * g / n), uint8_t(4 * b / n)};
}

ColourError ErrorByHand(const std::vector<HistogramColour>& run, PaletteColour mean) {
  ColourError e = 0;
  for (const HistogramColour& c : run)
    e += ColourError(c.count) * (30 * SquaredDifference(ColourKeyRed(c.key), mean.red >> 2) +
                                 58 * SquaredDifference(ColourKeyGreen(c.key), mean.green >> 2) +
                                 12 * SquaredDifference(ColourKeyBlue(c.key), mean.blue >> 2));
  return e;
}

BruteSplit SplitByHand(const std::vector<HistogramColour>& run) {
  BruteSplit best;
  bool found = false;
  ColourError best_total = 0;
  for (uint32_t cut = 0; cut < 512; ++cut) {
    const uint32_t v = cut & 63;
    std::vector<HistogramColour> lower, upper;
    for (const HistogramColour& c : run) {
      const bool up = (!(cut & 64) && ColourKeyRed(c.key) > v) || (!(cut & 128) && ColourKeyGreen(c.key) > v) ||
                      (!(cut & 256) && ColourKeyBlue(c.key) > v);
      (up ? upper : lower).push_back(c);
    }
    if (lower.empty() || upper.empty()) continue;
    const PaletteColour lm = MeanByHand(lower), um = MeanByHand(upper);
    const ColourError le = ErrorByHand(lower, lm), ue = ErrorByHand(upper, um);
    if (!found || le + ue < best_total) {
      found = true, best_total = le + ue;
      best = {cut, lower, upper, lm, um, le, ue};
    }
  }
  return best;
}

// Random runs in key order, with channels from a narrow range so that many cuts tie, and
// counts small, large or at the counters' top.
std::vector<HistogramColour> RandomRun(std::mt19937& rng, uint32_t colours, uint32_t spread, uint32_t count_kind) {
  std::set<uint32_t> keys;
  const uint32_t base = Rand(rng) % (64 - spread);
  while (keys.size() < colours)
    keys.insert(ColourKey(base + Rand(rng) % spread, base + Rand(rng) % spread, base + Rand(rng) % spread));
  std::vector<HistogramColour> run;
  for (uint32_t k : keys) {
    const uint32_t count = count_kind == 0   ? 1 + Rand(rng) % 4
                           : count_kind == 1 ? 1 + Rand(rng)
                                             : UINT32_MAX - Rand(rng) % 3;
    run.push_back({k, count});
  }
  return run;
}

TEST(BoxSplit, BestCutIsTheFirstOfTheSmallestErrorOverAllCuts) {
  std::mt19937 rng(20240605);
  for (int trial = 0; trial < 400; ++trial) {
    const uint32_t spread = 2 + uint32_t(trial % 7) * 3;
    const uint32_t colours = 3 + Rand(rng) % std::min<uint32_t>(40, spread * spread * spread - 3);
    const std::vector<HistogramColour> run = RandomRun(rng, colours, spread, uint32_t(trial % 3));
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(run.size()) + " colours");
    const BruteSplit want = SplitByHand(run);
    const BoxSplit got = BestBoxSplit(run.data(), uint32_t(run.size()));
    ASSERT_EQ(got.cut, want.cut);
    ASSERT_EQ(got.lower_colours, want.lower.size());
    ASSERT_EQ(got.lower_mean, want.lower_mean) << Text(got.lower_mean) << " " << Text(want.lower_mean);
    ASSERT_EQ(got.upper_mean, want.upper_mean) << Text(got.upper_mean) << " " << Text(want.upper_mean);
    ASSERT_TRUE(got.lower_error == want.lower_error) << Text(got.lower_error) << " " << Text(want.lower_error);
    ASSERT_TRUE(got.upper_error == want.upper_error) << Text(got.upper_error) << " " << Text(want.upper_error);
    // The run's own mean and error by the same rules.
    ASSERT_EQ(BoxMean(run.data(), uint32_t(run.size())), MeanByHand(run));
    ASSERT_TRUE(BoxError(run.data(), uint32_t(run.size()), MeanByHand(run)) == ErrorByHand(run, MeanByHand(run)));
    // Splitting moves the upper side to the end, each side in its order.
    std::vector<HistogramColour> moved = run;
    ApplyBoxSplit(moved.data(), uint32_t(moved.size()), got);
    std::vector<HistogramColour> expected = want.lower;
    expected.insert(expected.end(), want.upper.begin(), want.upper.end());
    for (size_t i = 0; i < run.size(); ++i) ASSERT_EQ(moved[i].key, expected[i].key) << i;
  }
}

// Every colour at the counters' top: the whole box's error passes 64 bits, and so must its
// halves' sums of moments.
TEST(BoxSplit, ErrorsOfHugeCountsDoNotWrap) {
  std::vector<HistogramColour> run;
  for (uint32_t k = 0; k < (1u << 18); ++k) run.push_back({k, UINT32_MAX});
  const uint32_t n = uint32_t(run.size());
  const PaletteColour mean = BoxMean(run.data(), n);
  EXPECT_EQ(mean, (PaletteColour{126, 126, 126}));
  const ColourError whole = BoxError(run.data(), n, mean);
  EXPECT_TRUE(whole == ErrorByHand(run, mean));
  EXPECT_TRUE(whole > ColourError(UINT64_MAX));
  const BoxSplit got = BestBoxSplit(run.data(), n);
  std::vector<HistogramColour> lower, upper;
  for (const HistogramColour& c : run) (CutPutsUpper(got.cut, c.key) ? upper : lower).push_back(c);
  ASSERT_EQ(got.lower_colours, lower.size());
  EXPECT_EQ(got.lower_mean, MeanByHand(lower));
  EXPECT_EQ(got.upper_mean, MeanByHand(upper));
  EXPECT_TRUE(got.lower_error == ErrorByHand(lower, got.lower_mean)) << Text(got.lower_error);
  EXPECT_TRUE(got.upper_error == ErrorByHand(upper, got.upper_mean)) << Text(got.upper_error);
  EXPECT_TRUE(got.lower_error + got.upper_error < whole);
}

TEST(BoxSplit, SmallBoxesSplitIntoTheirColours) {
  const std::vector<HistogramColour> two = {{ColourKey(1, 2, 3), 5}, {ColourKey(0, 40, 63), 1}};
  const BoxSplit s = BestBoxSplit(two.data(), 2);
  EXPECT_EQ(s.cut, BoxSplit::kByColours);
  EXPECT_EQ(s.lower_colours, 1u);
  EXPECT_EQ(s.lower_mean, (PaletteColour{4, 8, 12}));
  EXPECT_EQ(s.upper_mean, (PaletteColour{0, 160, 252}));
  EXPECT_TRUE(s.lower_error == 0 && s.upper_error == 0);
  EXPECT_EQ(BestBoxSplit(two.data(), 1).cut, BoxSplit::kNone);
  // A run listing one colour three times has no cut that parts it.
  const std::vector<HistogramColour> same(3, two[0]);
  EXPECT_EQ(BestBoxSplit(same.data(), 3).cut, BoxSplit::kNone);
}

// 4 x (sum of count x channel) / (sum of counts), not 4 x the truncated 6-bit mean: red 1 and
// 2 give 6, whose top 6 bits (1) are what the error is measured against.
TEST(BoxSplit, MeanTruncatesOnlyOnce) {
  const std::vector<HistogramColour> run = {{ColourKey(1, 0, 0), 1}, {ColourKey(2, 0, 0), 1}};
  EXPECT_EQ(BoxMean(run.data(), 2), (PaletteColour{6, 0, 0}));
  EXPECT_TRUE(BoxError(run.data(), 2, {6, 0, 0}) == 30);
}

std::vector<HistogramColour> Reds(std::initializer_list<uint32_t> reds) {
  std::vector<HistogramColour> run;
  for (uint32_t r : reds) run.push_back({ColourKey(r, 0, 0), 1});
  return run;
}

struct Report {
  std::string text;
  uint32_t type;
  bool operator==(const Report&) const = default;
};
std::vector<Report> g_reports;
uint32_t g_stop_at = 0;  // answer nonzero to this report (1-based); 0: never
uint32_t Record(const char* text, uint32_t type) {
  g_reports.push_back({text, type});
  return g_reports.size() == g_stop_at;
}

std::vector<PaletteColour> Reduce(std::vector<HistogramColour> run, uint32_t target, bool* stopped = nullptr) {
  g_reports.clear();
  const ColourReduction r = ReduceColours(run, target, Record);
  if (stopped) *stopped = r.stopped;
  return r.colours;
}

TEST(ColourReduction, SplitOrderAndTies) {
  struct Case {
    const char* what;
    std::vector<HistogramColour> run;
    uint32_t target;
    std::vector<PaletteColour> colours;
  };
  const std::vector<Case> cases = {
      // Box 0 splits into {0, 2} and {60, 62}, whose gains are equal (60 each): box 0, the
      // lower number, splits first and its upper half becomes box 2.
      {"equal gains", Reds({0, 2, 60, 62}), 3, {{0, 0, 0}, {244, 0, 0}, {8, 0, 0}}},
      {"equal gains, then the other", Reds({0, 2, 60, 62}), 4, {{0, 0, 0}, {240, 0, 0}, {8, 0, 0}, {248, 0, 0}}},
      // {57, 63} gains 540 against {0, 2}'s 60.
      {"larger gain first", Reds({0, 2, 57, 63}), 3, {{4, 0, 0}, {228, 0, 0}, {252, 0, 0}}},
      {"one box", Reds({0, 2, 57, 63}), 1, {{122, 0, 0}}},
      // Boxes of one colour do not split: three colours give three boxes however many are
      // asked for.
      {"fewer colours than boxes", Reds({5, 9, 30}), 10, {{20, 0, 0}, {120, 0, 0}, {36, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<PaletteColour> got = Reduce(c.run, c.target);
    ASSERT_EQ(got.size(), c.colours.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.colours[i]) << i << ": " << Text(got[i]);
  }
}

// Against means truncated to 6 bits, skewed counts can make the best halves' errors add up to
// more than the whole box's; the box still splits, for its colours are not the same.
TEST(ColourReduction, BoxWhoseBestSplitLosesStillSplits) {
  const std::vector<HistogramColour> run = {
      {ColourKey(2, 3, 2), 1}, {ColourKey(3, 1, 4), 518}, {ColourKey(5, 0, 5), 1}};
  const BoxSplit s = BestBoxSplit(run.data(), 3);
  ASSERT_TRUE(s.lower_error + s.upper_error > BoxError(run.data(), 3, BoxMean(run.data(), 3)));
  EXPECT_EQ(Reduce(run, 3).size(), 3u);
}

TEST(ColourReduction, ReportsProgressAndStopsWhenAsked) {
  g_stop_at = 0;
  EXPECT_EQ(Reduce(Reds({0, 2, 60, 62}), 4).size(), 4u);
  EXPECT_EQ(g_reports, (std::vector<Report>{{"Reducing the number of colors (26%)...", StatusFirstProgress},
                                            {"Reducing the number of colors (51%)...", StatusProgress},
                                            {"Reducing the number of colors (76%)...", StatusProgress}}));
  // Three colours and ten boxes asked for: the round that finds nothing to split reports too.
  Reduce(Reds({5, 9, 30}), 10);
  EXPECT_EQ(g_reports.size(), 3u);
  EXPECT_EQ(g_reports.back().text, "Reducing the number of colors (31%)...");

  g_stop_at = 2;
  bool stopped = false;
  const std::vector<PaletteColour> got = Reduce(Reds({0, 2, 60, 62}), 4, &stopped);
  g_stop_at = 0;
  EXPECT_TRUE(stopped);
  EXPECT_EQ(got, (std::vector<PaletteColour>{{4, 0, 0}, {244, 0, 0}}));
  EXPECT_EQ(g_reports.size(), 2u);
}

TEST(Arrangement, CostIsAHundredTimesTheDistanceRounded) {
  const uint8_t black[3] = {0, 0, 0};
  EXPECT_EQ(ArrangementCost({3, 4, 0}, black), 500u);
  EXPECT_EQ(ArrangementCost({1, 1, 1}, black), 173u);  // 173.2
  EXPECT_EQ(ArrangementCost({1, 1, 0}, black), 141u);  // 141.4
  EXPECT_EQ(ArrangementCost({255, 255, 255}, black), 44167u);
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) {
    const PaletteColour c{uint8_t(Rand(rng)), uint8_t(Rand(rng)), uint8_t(Rand(rng))};
    const uint8_t slot[3] = {uint8_t(Rand(rng)), uint8_t(Rand(rng)), uint8_t(Rand(rng))};
    const double d = std::hypot(double(c.red - slot[0]), double(c.green - slot[1]), double(c.blue - slot[2]));
    ASSERT_EQ(ArrangementCost(c, slot), uint32_t(std::lround(100 * d)));
  }
}

// A palette whose slots 0.. hold the given reds, with their usage.
struct Slots {
  std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
  PaletteUsage usage{};
  Slots(std::initializer_list<std::pair<uint8_t, uint64_t>> slots) {
    uint32_t k = 0;
    for (auto [red, weight] : slots) palette[3 * k] = red, usage[k] = weight, ++k;
  }
};

std::vector<PaletteColour> RedColours(std::initializer_list<uint8_t> reds) {
  std::vector<PaletteColour> c;
  for (uint8_t r : reds) c.push_back({r, 0, 0});
  return c;
}

// Hand-worked pairings (reds only, so that a cost is 100 x the difference).
TEST(Arrangement, ColourFirstAndSlotFirstRules) {
  struct Case {
    const char* what;
    std::vector<PaletteColour> colours;
    Slots slots;
    uint32_t slot_count;
    std::vector<uint32_t> colour_first, slot_first;
    uint64_t colour_first_total, slot_first_total;
  };
  const std::vector<Case> cases = {
      // Both colours are best in slot 0; colour 1 (20) gets it, its product there (2000 x 5)
      // being the larger. Slot first: slot 1's best pair (colour 1, 18000) comes first.
      {"the colour whose best product is largest goes first",
       RedColours({10, 20}),
       {{0, 5}, {200, 1}},
       2,
       {1, 0},
       {0, 1},
       10000 + 19000,
       5000 + 18000},
      // No frame on screen: every product and weight is 0. Colour first picks colour 0 (cost
      // 0 in slot 0), but the runner-up, colour 1, has an equal product and weight and a
      // larger cost (1000 in slot 1), so colour 0 goes to slot 1. Slot first picks slot 0
      // (cost 0) for colour 0; without colour 0, slot 1's best pair (colour 1, cost 1000)
      // comes first and beats it the same way.
      {"runner-up with equal product and weight and a larger cost takes the colour to its slot",
       RedColours({0, 90}),
       {{0, 0}, {100, 0}},
       2,
       {1, 0},
       {1, 0},
       0,
       0},
      // Slot first: both slots' best colour is 14; slot 1 (cost 1600) is served worst and
      // picks it, but without 14 slot 0 would be left with 100 (cost 10000, product 10000 >
      // 1600): 14 goes to slot 0 instead. Colour first: colour 1's best (slot 1, 7000) is the
      // larger and is taken first.
      {"slot first sends the colour where its loss hurts most",
       RedColours({14, 100}),
       {{0, 1}, {30, 1}},
       2,
       {0, 1},
       {0, 1},
       1400 + 7000,
       1400 + 7000},
      // Colour first: colour 0's best is slot 0 (product 0 at weight 0); colour 1's best is
      // slot 2 (product 0, the larger weight 1), and colour 1 goes first by that weight.
      // Slot first: slot 1 (product 2000 for colour 0) comes first, then colour 1 takes slot 2.
      {"equal products: the larger weight",
       RedColours({40, 10}),
       {{20, 0}, {50, 2}, {10, 1}},
       3,
       {0, 2},
       {1, 2},
       0,
       2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PaletteArrangement cf = ArrangeColourFirst(c.colours, c.slots.palette.data(), 0, c.slot_count, c.slots.usage);
    const PaletteArrangement sf = ArrangeSlotFirst(c.colours, c.slots.palette.data(), 0, c.slot_count, c.slots.usage);
    EXPECT_EQ(cf.slot_of_colour, c.colour_first);
    EXPECT_EQ(sf.slot_of_colour, c.slot_first);
    EXPECT_EQ(cf.total, c.colour_first_total);
    EXPECT_EQ(sf.total, c.slot_first_total);
  }
}

TEST(Arrangement, SmallerTotalIsWrittenSlotFirstOnEqualTotals) {
  struct Case {
    const char* what;
    std::vector<PaletteColour> colours;
    Slots slots;
    uint32_t slot_count;
    std::vector<uint8_t> reds;  // the slots' reds afterwards
  };
  const std::vector<Case> cases = {
      // Colour first totals 0 (colour 0 to slot 0, colour 1 to slot 2), slot first 2000.
      {"colour first smaller", RedColours({40, 10}), {{20, 0}, {50, 2}, {10, 1}}, 3, {40, 50, 10}},
      // Colour first: colour 1 (cost 0 in slot 1) first, colour 0 to slot 0, total 3000.
      // Slot first: slot 0 takes colour 1 (product 1000), colour 0 goes to slot 1, total 1000.
      {"slot first smaller", RedColours({10, 50}), {{40, 1}, {50, 0}}, 2, {50, 10}},
      // Both slots hold 0 with weight 1: colour first keeps colour 0 in slot 0 (total 5000);
      // slot first ends with them the other way round, also 5000, and is written.
      {"equal totals", RedColours({40, 10}), {{0, 1}, {0, 1}}, 2, {10, 40}},
      // One colour for three slots: it goes to the slot the frame on screen does not use
      // (colour first, total 0), and the slots on screen keep theirs.
      {"more slots than colours", RedColours({40}), {{0, 5}, {44, 5}, {99, 0}}, 3, {0, 44, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> palette = c.slots.palette;
    ArrangeNewColours(c.colours, palette.data(), 0, c.slot_count, c.slots.usage);
    for (uint32_t k = 0; k < c.reds.size(); ++k) EXPECT_EQ(palette[3 * k], c.reds[k]) << "slot " << k;
    for (size_t i = 3 * c.reds.size(); i < palette.size(); ++i) ASSERT_EQ(palette[i], c.slots.palette[i]) << i;
  }
}

// The palette of a frame already on screen with that palette: each slot in use already holds
// its colour (cost 0) and keeps it, whichever arrangement is written.
TEST(Arrangement, ColoursOnScreenKeepTheirSlots) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    const uint32_t first = 10, slots = 236;
    // Distinct colours, so that each colour on screen matches one slot alone.
    std::vector<uint8_t> palette(768);
    std::set<uint32_t> seen;
    for (uint32_t k = 0; k < 256; ++k) {
      uint32_t rgb;
      do rgb = Rand(rng) & 0xFCFCFC;
      while (!seen.insert(rgb).second);
      palette[3 * k] = uint8_t(rgb >> 16), palette[3 * k + 1] = uint8_t(rgb >> 8), palette[3 * k + 2] = uint8_t(rgb);
    }
    PaletteUsage usage{};
    std::vector<PaletteColour> colours;
    std::vector<uint32_t> used;
    for (uint32_t k = first; k < first + slots; ++k)
      if (Rand(rng) % 3) {
        usage[k] = 1 + Rand(rng) % 1000;
        used.push_back(k);
        colours.push_back({palette[3 * k], palette[3 * k + 1], palette[3 * k + 2]});
      }
    std::shuffle(colours.begin(), colours.end(), rng);
    std::vector<uint8_t> out = palette;
    ArrangeNewColours(colours, out.data(), first, slots, usage);
    for (uint32_t k : used) ASSERT_TRUE(std::equal(&out[3 * k], &out[3 * k + 3], &palette[3 * k])) << "slot " << k;
  }
}

std::vector<uint8_t> GreyPalette() {
  std::vector<uint8_t> p(768);
  for (uint32_t k = 0; k < 256; ++k) p[3 * k] = p[3 * k + 1] = p[3 * k + 2] = uint8_t(k);
  return p;
}

TEST(BuildReducedPalette, ReservedColoursAreNotMadeAgain) {
  ColourHistogram h;
  ASSERT_TRUE(h.MakeCleared());
  h.counts[ColourKey(0, 0, 0)] = 50;     // slot 0's black
  h.counts[ColourKey(63, 63, 63)] = 50;  // slot 255's white
  h.counts[ColourKey(10, 20, 30)] = 3;
  h.counts[ColourKey(40, 20, 10)] = 3;
  std::vector<uint8_t> palette = GreyPalette();
  WriteStaticColours(palette.data());
  const std::vector<uint8_t> before = palette;
  g_reports.clear();
  const PaletteBuildResult r = BuildReducedPalette(h, palette.data(), ReservePaletteSlots(0, 256, 0), {}, Record);
  EXPECT_EQ(r.colours, 2u);
  EXPECT_FALSE(r.stopped);
  std::set<std::vector<uint8_t>> changed;
  for (uint32_t k = 0; k < 256; ++k)
    if (!std::equal(&palette[3 * k], &palette[3 * k + 3], &before[3 * k])) {
      EXPECT_TRUE(k >= 10 && k < 246) << k;
      changed.insert({palette[3 * k], palette[3 * k + 1], palette[3 * k + 2]});
    }
  EXPECT_EQ(changed, (std::set<std::vector<uint8_t>>{{40, 80, 120}, {160, 80, 40}}));
  ASSERT_FALSE(g_reports.empty());
  EXPECT_EQ(g_reports.back(), (Report{"Minimizing palette changes...", StatusFirstProgress}));
}

TEST(BuildReducedPalette, NothingIsWrittenWithoutColoursOrSlots) {
  ColourHistogram h;
  ASSERT_TRUE(h.MakeCleared());
  std::vector<uint8_t> palette = GreyPalette();
  g_reports.clear();
  EXPECT_EQ(BuildReducedPalette(h, palette.data(), ReservePaletteSlots(0, 256, 2), {}, Record).colours, 0u);
  EXPECT_TRUE(g_reports.empty());
  h.counts[ColourKey(1, 2, 3)] = 1;
  for (const PaletteSlots& s : {ReservePaletteSlots(0, 5, 0), ReservePaletteSlots(250, 6, 0),
                                PaletteSlots{200, 100, 0, 0}, PaletteSlots{0, 10, 6, 6}})
    EXPECT_EQ(BuildReducedPalette(h, palette.data(), s, {}, Record).colours, 0u);
  EXPECT_EQ(palette, GreyPalette());
  EXPECT_TRUE(g_reports.empty());
}

}  // namespace
