// Building a reduced palette from a colour histogram: the colours are cut into boxes, each
// split where one of 512 cuts gives the smallest weighted error, the box whose split gains the
// most first; the boxes' mean colours are then placed into the palette slots so that the frame
// on screen changes as little as possible.
#pragma once

#include <cstdint>
#include <vector>

#include "media/input/colour_histogram.h"
#include "media/input/static_colours.h"
#include "qelutil.h"

// --- Boxes of histogram colours ----------------------------------------------------------
// A listed colour: its 18-bit key and its (nonzero) count.
struct HistogramColour {
  uint32_t key;
  uint32_t count;
};

// Every nonzero counter of the histogram, in key order.
std::vector<HistogramColour> ListHistogramColours(const ColourHistogram& histogram);

// An 8-bit colour.
struct PaletteColour {
  uint8_t red, green, blue;
  bool operator==(const PaletteColour&) const = default;
};

// Weighted errors can pass 64 bits: a 32-bit count times 100 x 63^2, summed over 2^18 colours.
using ColourError = unsigned __int128;

// The weights of the red, green and blue squared 6-bit differences in a colour error.
constexpr uint32_t kErrorWeightRed = 30, kErrorWeightGreen = 58, kErrorWeightBlue = 12;

// The weighted mean of a run of colours, per channel 4 x (sum of count x channel6) / (sum of
// counts), truncating.
PaletteColour BoxMean(const HistogramColour* colours, uint32_t n);
// The sum over the run of count x (30 dr^2 + 58 dg^2 + 12 db^2), each d the difference of a
// colour's 6-bit channel and the top 6 bits of `mean`'s.
ColourError BoxError(const HistogramColour* colours, uint32_t n, PaletteColour mean);

// The cuts: for cut c (0..511) with v = c & 63, a colour goes to the upper side when any
// constrained channel exceeds v; bits 6, 7 and 8 of c leave red, green and blue unconstrained.
constexpr uint32_t kBoxCuts = 512;
constexpr bool CutPutsUpper(uint32_t cut, uint32_t key) {
  const uint32_t v = cut & 63;
  return (!(cut & 64) && ColourKeyRed(key) > v) || (!(cut & 128) && ColourKeyGreen(key) > v) ||
         (!(cut & 256) && ColourKeyBlue(key) > v);
}

// How a box splits best.
struct BoxSplit {
  static constexpr uint32_t kNone = 0xFFFFFFFF;  // a box of one colour does not split
  static constexpr uint32_t kByColours = 512;    // a box of two colours splits into its colours
  uint32_t cut = kNone;                          // 0..511 for a box of three colours or more
  uint32_t lower_colours = 0;
  PaletteColour lower_mean{}, upper_mean{};
  ColourError lower_error = 0, upper_error = 0;
};

// The best split of a run of colours: of the cuts that leave both sides some colour, the one
// whose two sides' errors (each against its own mean) add up to the least, the first such cut
// on ties. A run of two colours splits into its first and its second colour (each 6-bit
// channel times 4, with error 0).
BoxSplit BestBoxSplit(const HistogramColour* colours, uint32_t n);
// Moves the upper side's colours of `split` to the end of the run, each side keeping its order
// (so that the runs of all boxes stay in key order).
void ApplyBoxSplit(HistogramColour* colours, uint32_t n, const BoxSplit& split);

// --- The split loop ----------------------------------------------------------------------
struct ColourReduction {
  std::vector<PaletteColour> colours;  // the boxes' means, in box order
  bool stopped = false;                // the status routine asked for a stop
};

// Cuts `colours` (reordered in place) into at most `target` boxes. Box 0 holds every colour;
// each round reports "Reducing the number of colors (%i%%)..." with (boxes so far x 100) /
// target + 1 (the first report as a first progress line), stopping with the boxes made so far
// on a nonzero answer; then the box whose best split gains the most (its error less its two
// halves' errors; the lowest-numbered box on ties) splits: its lower half keeps its number,
// the upper half becomes the last box. Every box of two colours or more can split, whatever
// its gain: the halves' errors are measured against truncated means, so on rare skewed
// counts they can add up to more than the whole box's, and such a box still holds colours
// that deserve a slot of their own. The loop ends when only boxes of one colour are left.
ColourReduction ReduceColours(std::vector<HistogramColour>& colours, uint32_t target, StatusCallback status);

// --- Arrangement ---------------------------------------------------------------------------
// The cost of giving new colour `c` to a slot now holding `current` (red, green, blue):
// round(sqrt(10000 x squared distance)).
uint32_t ArrangementCost(PaletteColour c, const uint8_t* current);

// Where each new colour goes (its palette index), and the sum over the slots of usage x cost
// against the palette as it was.
struct PaletteArrangement {
  std::vector<uint32_t> slot_of_colour;
  uint64_t total = 0;
};

// The two ways of pairing the new colours (numbered 0.. in box order) with `slots` slots from
// palette index `first_slot`, one pair a step until no colour or no slot is left. A pair of
// colour j and slot k is rated by its product usage[k] x cost, its weight usage[k], its cost
// and its distance |j - k|.
// Colour first: each colour's best slot (smallest product, then larger weight, smaller cost,
// smaller distance); the colour whose best is largest by product (then larger weight, smaller
// cost, smaller distance) takes it, unless the runner-up colour's best pair has a larger
// product, or an equal one and a larger weight, or an equal weight and a larger cost, or an
// equal cost and a smaller distance: then the chosen colour takes the runner-up's slot.
PaletteArrangement ArrangeColourFirst(const std::vector<PaletteColour>& colours, const uint8_t* palette,
                                      uint32_t first_slot, uint32_t slots, const PaletteUsage& usage);
// Slot first: each slot's best colour (smallest product, then smaller cost, smaller distance);
// the slot whose best is largest (by product, then larger weight, smaller cost, smaller
// distance) takes its colour, unless, with that colour taken out, the slot whose best
// remaining pair is largest by the same order beats the first pair by the runner-up rule
// above: then the colour goes to that slot.
PaletteArrangement ArrangeSlotFirst(const std::vector<PaletteColour>& colours, const uint8_t* palette,
                                    uint32_t first_slot, uint32_t slots, const PaletteUsage& usage);
// Writes the arrangement with the smaller total into the palette (slot first on equal
// totals); slots that get no colour keep theirs.
void ArrangeNewColours(const std::vector<PaletteColour>& colours, uint8_t* palette, uint32_t first_slot, uint32_t slots,
                       const PaletteUsage& usage);

// --- Building ------------------------------------------------------------------------------
struct PaletteBuildResult {
  uint32_t colours = 0;  // new colours written
  bool stopped = false;  // the split loop was stopped by the status routine
};

// Builds the palette of `slots` into `palette`: clears from the histogram the colours the
// reserved slots already hold, lists the histogram's colours (none: nothing is written),
// reduces them to at most slots.colours() boxes and, after reporting "Minimizing palette
// changes..." (a first progress line), arranges the boxes' means into the slots after the low
// reservation. Nothing is written outside those slots; a range without such slots builds
// nothing.
PaletteBuildResult BuildReducedPalette(ColourHistogram& histogram, uint8_t* palette, const PaletteSlots& slots,
                                       const PaletteUsage& usage, StatusCallback status);
