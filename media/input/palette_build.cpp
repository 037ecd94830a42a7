#include "media/input/palette_build.h"

#include <algorithm>
#include <cmath>

#include "media/input/colour_match.h"
#include "util/status_report.h"

std::vector<HistogramColour> ListHistogramColours(const ColourHistogram& histogram) {
  std::vector<HistogramColour> list;
  if (!histogram.counts) return list;
  for (uint32_t key = 0; key < ColourHistogram::kEntries; ++key)
    if (histogram.counts[key]) list.push_back({key, histogram.counts[key]});
  return list;
}

namespace {

// The sums a run of colours' mean and error follow from: colours, counts, and per channel the
// sums of count x channel and count x channel^2. Counts are at most 2^32 - 1 and a run has at
// most 2^18 colours, so every sum stays below 2^63.
struct Moments {
  uint64_t colours = 0, n = 0;
  uint64_t r = 0, g = 0, b = 0;
  uint64_t rr = 0, gg = 0, bb = 0;

  void Add(const HistogramColour& c) {
    const uint64_t n1 = c.count, r1 = n1 * ColourKeyRed(c.key), g1 = n1 * ColourKeyGreen(c.key),
                   b1 = n1 * ColourKeyBlue(c.key);
    colours += 1, n += n1;
    r += r1, g += g1, b += b1;
    rr += r1 * ColourKeyRed(c.key), gg += g1 * ColourKeyGreen(c.key), bb += b1 * ColourKeyBlue(c.key);
  }
  void operator+=(const Moments& o) {
    colours += o.colours, n += o.n;
    r += o.r, g += o.g, b += o.b;
    rr += o.rr, gg += o.gg, bb += o.bb;
  }
  Moments operator-(const Moments& o) const {
    return {colours - o.colours, n - o.n, r - o.r, g - o.g, b - o.b, rr - o.rr, gg - o.gg, bb - o.bb};
  }
};

uint8_t MeanChannel(uint64_t sum, uint64_t n) { return uint8_t(4 * sum / n); }
PaletteColour MeanOf(const Moments& m) { return {MeanChannel(m.r, m.n), MeanChannel(m.g, m.n), MeanChannel(m.b, m.n)}; }

// Sum of count x (channel - M)^2 with M = floor(sum / n), the mean's top 6 bits: expanded, the
// same sum the squared-difference table gives colour by colour.
uint64_t ChannelError(uint64_t n, uint64_t sum, uint64_t squares) {
  const uint64_t m = sum / n;
  return squares + m * m * n - 2 * m * sum;
}
ColourError ErrorOf(const Moments& m) {
  return ColourError(kErrorWeightRed) * ChannelError(m.n, m.r, m.rr) +
         ColourError(kErrorWeightGreen) * ChannelError(m.n, m.g, m.gg) +
         ColourError(kErrorWeightBlue) * ChannelError(m.n, m.b, m.bb);
}

PaletteColour ColourOfKey(uint32_t key) {
  return {uint8_t(ColourKeyRed(key) * 4), uint8_t(ColourKeyGreen(key) * 4), uint8_t(ColourKeyBlue(key) * 4)};
}

// The cut families that can leave both sides some colour: every subset of the channels but
// the empty one constrained. Family f holds cuts f x 64 .. f x 64 + 63; its colours go up by
// the largest constrained channel.
constexpr uint32_t kCutFamilies = 7;

}  // namespace

PaletteColour BoxMean(const HistogramColour* colours, uint32_t n) {
  Moments m;
  for (uint32_t i = 0; i < n; ++i) m.Add(colours[i]);
  return m.n ? MeanOf(m) : PaletteColour{};
}

ColourError BoxError(const HistogramColour* colours, uint32_t n, PaletteColour mean) {
  const uint32_t r6 = mean.red >> 2, g6 = mean.green >> 2, b6 = mean.blue >> 2;
  ColourError e = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t k = colours[i].key;
    const uint64_t d = uint64_t(kErrorWeightRed) * SquaredDifference(ColourKeyRed(k), r6) +
                       uint64_t(kErrorWeightGreen) * SquaredDifference(ColourKeyGreen(k), g6) +
                       uint64_t(kErrorWeightBlue) * SquaredDifference(ColourKeyBlue(k), b6);
    e += ColourError(colours[i].count) * d;
  }
  return e;
}

BoxSplit BestBoxSplit(const HistogramColour* colours, uint32_t n) {
  BoxSplit s;
  if (n < 2) return s;
  if (n == 2) {
    s.cut = BoxSplit::kByColours;
    s.lower_colours = 1;
    s.lower_mean = ColourOfKey(colours[0].key);
    s.upper_mean = ColourOfKey(colours[1].key);
    return s;
  }
  // Each family's colours sorted into 64 buckets by the channel value that decides their side:
  // the lower side of cut v is then buckets 0..v.
  Moments buckets[kCutFamilies][64] = {};
  Moments total;
  for (uint32_t i = 0; i < n; ++i) {
    const HistogramColour& c = colours[i];
    const uint32_t r = ColourKeyRed(c.key), g = ColourKeyGreen(c.key), b = ColourKeyBlue(c.key);
    const uint32_t by[kCutFamilies] = {std::max({r, g, b}), std::max(g, b), std::max(r, b), b, std::max(r, g), g, r};
    Moments one;
    one.Add(c);
    total += one;
    for (uint32_t f = 0; f < kCutFamilies; ++f) buckets[f][by[f]] += one;
  }
  bool found = false;
  ColourError best = 0;
  Moments best_lower;
  for (uint32_t f = 0; f < kCutFamilies; ++f) {
    Moments lower;
    for (uint32_t v = 0; v < 64; ++v) {
      lower += buckets[f][v];
      if (lower.n == 0 || lower.n == total.n) continue;
      const ColourError e = ErrorOf(lower) + ErrorOf(total - lower);
      if (!found || e < best) {
        found = true, best = e;
        s.cut = f * 64 + v;
        best_lower = lower;
      }
    }
  }
  // Distinct colours differ in some channel, and the family constraining that one alone parts
  // them: only a run of one colour listed again and again (or of no count) finds no cut.
  if (!found) return BoxSplit{};
  const Moments upper = total - best_lower;
  s.lower_colours = uint32_t(best_lower.colours);
  s.lower_mean = MeanOf(best_lower);
  s.upper_mean = MeanOf(upper);
  s.lower_error = ErrorOf(best_lower);
  s.upper_error = ErrorOf(upper);
  return s;
}

void ApplyBoxSplit(HistogramColour* colours, uint32_t n, const BoxSplit& split) {
  if (split.cut >= kBoxCuts) return;
  std::stable_partition(colours, colours + n,
                        [cut = split.cut](const HistogramColour& c) { return !CutPutsUpper(cut, c.key); });
}

namespace {

struct Box {
  uint32_t start, n;
  PaletteColour mean;
  ColourError error;
  BoxSplit split;
  __int128 gain;  // error less the halves' errors; below 2^71 either way
};

Box MakeBox(std::vector<HistogramColour>& colours, uint32_t start, uint32_t n, PaletteColour mean, ColourError error) {
  Box b{start, n, mean, error, BestBoxSplit(colours.data() + start, n), 0};
  b.gain = __int128(error) - __int128(b.split.lower_error + b.split.upper_error);
  return b;
}

}  // namespace

ColourReduction ReduceColours(std::vector<HistogramColour>& colours, uint32_t target, StatusCallback status) {
  ColourReduction out;
  if (colours.empty() || target == 0) return out;
  std::vector<Box> boxes;
  boxes.reserve(target);
  const uint32_t all = uint32_t(colours.size());
  const PaletteColour mean = BoxMean(colours.data(), all);
  boxes.push_back(MakeBox(colours, 0, all, mean, BoxError(colours.data(), all, mean)));
  while (boxes.size() < target) {
    const uint32_t made = uint32_t(boxes.size());
    if (StatusReport(status, made == 1 ? StatusFirstProgress : StatusProgress,
                     "Reducing the number of colors (%i%%)...", int(uint64_t(made) * 100 / target + 1))) {
      out.stopped = true;
      break;
    }
    uint32_t pick = made;
    for (uint32_t i = 0; i < made; ++i)
      if (boxes[i].split.cut != BoxSplit::kNone && (pick == made || boxes[i].gain > boxes[pick].gain)) pick = i;
    if (pick == made) break;
    const Box b = boxes[pick];
    ApplyBoxSplit(colours.data() + b.start, b.n, b.split);
    const uint32_t lower = b.split.lower_colours;
    boxes[pick] = MakeBox(colours, b.start, lower, b.split.lower_mean, b.split.lower_error);
    boxes.push_back(MakeBox(colours, b.start + lower, b.n - lower, b.split.upper_mean, b.split.upper_error));
  }
  for (const Box& b : boxes) out.colours.push_back(b.mean);
  return out;
}

uint32_t ArrangementCost(PaletteColour c, const uint8_t* current) {
  const int32_t dr = int32_t(c.red) - current[0], dg = int32_t(c.green) - current[1], db = int32_t(c.blue) - current[2];
  const double squared = double(dr * dr + dg * dg + db * db);
  return uint32_t(std::lround(std::sqrt(10000.0 * squared)));
}

namespace {

constexpr uint32_t kNoIndex = 0xFFFFFFFF;

struct PairRating {
  uint64_t product, weight;
  uint32_t cost, distance;
};

// A better best pair for a colour or a slot: smaller product, then larger weight, smaller
// cost, smaller distance.
bool BetterBest(const PairRating& a, const PairRating& b) {
  if (a.product != b.product) return a.product < b.product;
  if (a.weight != b.weight) return a.weight > b.weight;
  if (a.cost != b.cost) return a.cost < b.cost;
  return a.distance < b.distance;
}
// The pair chosen first among the bests: larger product, then larger weight, smaller cost,
// smaller distance.
bool ChosenBefore(const PairRating& a, const PairRating& b) {
  if (a.product != b.product) return a.product > b.product;
  if (a.weight != b.weight) return a.weight > b.weight;
  if (a.cost != b.cost) return a.cost < b.cost;
  return a.distance < b.distance;
}
// Whether the runner-up's pair takes the chosen colour to its slot: larger product, or equal
// and larger weight, or equal and larger cost, or equal and smaller distance.
bool RunnerUpWins(const PairRating& second, const PairRating& first) {
  if (second.product != first.product) return second.product > first.product;
  if (second.weight != first.weight) return second.weight > first.weight;
  if (second.cost != first.cost) return second.cost > first.cost;
  return second.distance < first.distance;
}

// The costs and weights of pairing `colours` with the slots first_slot .. first_slot + slots
// - 1, and which colours and slots are still free.
class Pairing {
 public:
  Pairing(const std::vector<PaletteColour>& colours, const uint8_t* palette, uint32_t first_slot, uint32_t slots,
          const PaletteUsage& usage)
      : colours_(uint32_t(colours.size())),
        slots_(first_slot < 256 ? std::min(slots, 256 - first_slot) : 0),
        first_slot_(first_slot),
        costs_(size_t(colours_) * slots_),
        weights_(slots_),
        colour_free_(colours_, true),
        slot_free_(slots_, true) {
    for (uint32_t s = 0; s < slots_; ++s) weights_[s] = usage[first_slot + s];
    for (uint32_t j = 0; j < colours_; ++j)
      for (uint32_t s = 0; s < slots_; ++s)
        costs_[size_t(j) * slots_ + s] = ArrangementCost(colours[j], palette + 3 * (first_slot + s));
  }

  uint32_t colours() const { return colours_; }
  uint32_t slots() const { return slots_; }
  bool colour_free(uint32_t j) const { return colour_free_[j]; }
  bool slot_free(uint32_t s) const { return slot_free_[s]; }
  uint32_t steps() const { return std::min(colours_, slots_); }

  PairRating Rate(uint32_t j, uint32_t s) const {
    const uint32_t k = first_slot_ + s, c = costs_[size_t(j) * slots_ + s];
    return {weights_[s] * c, weights_[s], c, j > k ? j - k : k - j};
  }

  // The best free slot of colour j.
  uint32_t BestSlot(uint32_t j) const {
    uint32_t best = kNoIndex;
    for (uint32_t s = 0; s < slots_; ++s)
      if (slot_free_[s] && (best == kNoIndex || BetterBest(Rate(j, s), Rate(j, best)))) best = s;
    return best;
  }
  // The two best free colours of slot s, the first of equals first.
  void BestColours(uint32_t s, uint32_t* best, uint32_t* second) const {
    *best = *second = kNoIndex;
    for (uint32_t j = 0; j < colours_; ++j) {
      if (!colour_free_[j]) continue;
      if (*best == kNoIndex || BetterBest(Rate(j, s), Rate(*best, s))) {
        *second = *best, *best = j;
      } else if (*second == kNoIndex || BetterBest(Rate(j, s), Rate(*second, s))) {
        *second = j;
      }
    }
  }

  void Pair(uint32_t j, uint32_t s, PaletteArrangement* a) {
    colour_free_[j] = false, slot_free_[s] = false;
    a->slot_of_colour[j] = first_slot_ + s;
    a->total += weights_[s] * costs_[size_t(j) * slots_ + s];
  }

 private:
  uint32_t colours_, slots_, first_slot_;
  std::vector<uint32_t> costs_;
  std::vector<uint64_t> weights_;
  std::vector<bool> colour_free_, slot_free_;
};

PaletteArrangement Unplaced(uint32_t colours) { return {std::vector<uint32_t>(colours, kNoIndex), 0}; }

}  // namespace

PaletteArrangement ArrangeColourFirst(const std::vector<PaletteColour>& colours, const uint8_t* palette,
                                      uint32_t first_slot, uint32_t slots, const PaletteUsage& usage) {
  Pairing p(colours, palette, first_slot, slots, usage);
  PaletteArrangement a = Unplaced(p.colours());
  std::vector<uint32_t> best(p.colours());
  for (uint32_t j = 0; j < p.colours(); ++j) best[j] = p.BestSlot(j);
  for (uint32_t step = 0; step < p.steps(); ++step) {
    // The chosen colour and the runner-up, each by its best pair.
    uint32_t j1 = kNoIndex, j2 = kNoIndex;
    for (uint32_t j = 0; j < p.colours(); ++j) {
      if (!p.colour_free(j)) continue;
      const PairRating r = p.Rate(j, best[j]);
      if (j1 == kNoIndex || ChosenBefore(r, p.Rate(j1, best[j1]))) {
        j2 = j1, j1 = j;
      } else if (j2 == kNoIndex || ChosenBefore(r, p.Rate(j2, best[j2]))) {
        j2 = j;
      }
    }
    uint32_t s = best[j1];
    if (j2 != kNoIndex && RunnerUpWins(p.Rate(j2, best[j2]), p.Rate(j1, best[j1]))) s = best[j2];
    p.Pair(j1, s, &a);
    for (uint32_t j = 0; j < p.colours(); ++j)
      if (p.colour_free(j) && best[j] == s) best[j] = p.BestSlot(j);
  }
  return a;
}

PaletteArrangement ArrangeSlotFirst(const std::vector<PaletteColour>& colours, const uint8_t* palette,
                                    uint32_t first_slot, uint32_t slots, const PaletteUsage& usage) {
  Pairing p(colours, palette, first_slot, slots, usage);
  PaletteArrangement a = Unplaced(p.colours());
  const uint32_t slot_count = p.slots();
  std::vector<uint32_t> best(slot_count), second(slot_count);
  for (uint32_t s = 0; s < slot_count; ++s) p.BestColours(s, &best[s], &second[s]);
  for (uint32_t step = 0; step < p.steps(); ++step) {
    uint32_t s1 = kNoIndex;
    for (uint32_t s = 0; s < slot_count; ++s)
      if (p.slot_free(s) && (s1 == kNoIndex || ChosenBefore(p.Rate(best[s], s), p.Rate(best[s1], s1)))) s1 = s;
    const uint32_t j1 = best[s1];
    // With j1 taken out: the slot whose best remaining pair comes first.
    uint32_t s2 = kNoIndex, j2 = kNoIndex;
    for (uint32_t s = 0; s < slot_count; ++s) {
      if (!p.slot_free(s)) continue;
      const uint32_t j = best[s] != j1 ? best[s] : second[s];
      if (j != kNoIndex && (s2 == kNoIndex || ChosenBefore(p.Rate(j, s), p.Rate(j2, s2)))) s2 = s, j2 = j;
    }
    uint32_t target = s1;
    if (s2 != kNoIndex && RunnerUpWins(p.Rate(j2, s2), p.Rate(j1, s1))) target = s2;
    p.Pair(j1, target, &a);
    for (uint32_t s = 0; s < slot_count; ++s)
      if (p.slot_free(s) && (best[s] == j1 || second[s] == j1)) p.BestColours(s, &best[s], &second[s]);
  }
  return a;
}

void ArrangeNewColours(const std::vector<PaletteColour>& colours, uint8_t* palette, uint32_t first_slot, uint32_t slots,
                       const PaletteUsage& usage) {
  const PaletteArrangement by_colour = ArrangeColourFirst(colours, palette, first_slot, slots, usage);
  const PaletteArrangement by_slot = ArrangeSlotFirst(colours, palette, first_slot, slots, usage);
  const PaletteArrangement& chosen = by_colour.total < by_slot.total ? by_colour : by_slot;
  for (size_t j = 0; j < colours.size(); ++j) {
    const uint32_t k = chosen.slot_of_colour[j];
    if (k == kNoIndex) continue;
    palette[3 * k] = colours[j].red, palette[3 * k + 1] = colours[j].green, palette[3 * k + 2] = colours[j].blue;
  }
}

PaletteBuildResult BuildReducedPalette(ColourHistogram& histogram, uint8_t* palette, const PaletteSlots& slots,
                                       const PaletteUsage& usage, StatusCallback status) {
  PaletteBuildResult result;
  if (!histogram.counts || slots.count > 256 || slots.first > 256 - slots.count ||
      uint64_t(slots.low) + slots.high >= slots.count)
    return result;
  // The reserved slots' colours are in the palette already.
  auto clear_slot = [&](uint32_t k) {
    const uint8_t* c = palette + 3 * k;
    histogram.counts[ColourKey(c[0] >> 2u, c[1] >> 2u, c[2] >> 2u)] = 0;
  };
  for (uint32_t i = 0; i < slots.low; ++i) clear_slot(slots.first + i);
  for (uint32_t i = 0; i < slots.high; ++i) clear_slot(slots.first + slots.count - 1 - i);
  std::vector<HistogramColour> list = ListHistogramColours(histogram);
  if (list.empty()) return result;
  const ColourReduction reduction = ReduceColours(list, slots.colours(), status);
  StatusReport(status, StatusFirstProgress, "Minimizing palette changes...");
  ArrangeNewColours(reduction.colours, palette, slots.colours_first(), slots.colours(), usage);
  result.colours = uint32_t(reduction.colours.size());
  result.stopped = reduction.stopped;
  return result;
}
