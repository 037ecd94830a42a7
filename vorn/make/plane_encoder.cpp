/*
 * Encodes one plane's blocks, as analysed, into a bit stream in two passes, writing as it goes the
 * same reconstruction a decoder would make. The first pass (Gather, per band of four block rows)
 * turns each block's chosen mode into values in per-kind streams plus per-row side bits. Join then
 * concatenates the bands and cuts each stream into packets. Plan histograms the values, picks a
 * code tree per slot and records where each chunk of eight rows starts in every stream, so
 * WriteChunk can write any chunk by itself. Put then joins trees and chunks; callers run
 * PreparePlaneBands, GatherPlaneBand per band, JoinGatheredPlane, WriteGatheredChunk per chunk and
 * PutGatheredPlane in that order, with work.joined stopping the later steps after a failed band.
 */
#include "vorn/make/plane_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "util/cpu_features.h"
#include "vorn/decode/block_put.h"
#include "vorn/decode/idct.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/plane_streams.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/make/block_shapes.h"
#include "vorn/make/coefficient_writer.h"
#include "vorn/make/forward_dct.h"

namespace {

// Bits needed to hold v, e.g. 5 gives 3; the zero test comes first because __builtin_clz is
// undefined for 0.
unsigned BitLength(uint32_t v) { return v ? 32u - unsigned(__builtin_clz(v)) : 0u; }

// --- Tree choice ---------------------------------------------------------------------------

struct MergeOrder {
  // order[k] is the symbol given tree position k, that is, the tree's k-th code and length.
  uint8_t order[16];
  // Bits used in `bits`: always 8 swap bits, then one per merge comparison.
  uint32_t decision_bits;
  uint8_t bits[64];  // the decisions in writing order (8 swaps, then the merges)
};

// The order a merge description gives when every symbol is placed by its ideal length, level
// by level: `at()` runs after the swaps and after each of the `levels` merge levels.
template <class At>
void MergeLevels(const uint8_t ideal[16], unsigned levels, MergeOrder& m, At at) {
  // Clears decision_bits as well, so the same MergeOrder can be passed in again.
  m = MergeOrder{};
  // Each pair (2p, 2p + 1) is swapped only when the odd symbol's ideal length is strictly shorter;
  // equal lengths keep ascending order and write a 0.
  for (uint8_t p = 0; p < 8; ++p) {
    bool swap = ideal[2 * p + 1] < ideal[2 * p];
    m.order[2 * p] = uint8_t(swap ? 2 * p + 1 : 2 * p);
    m.order[2 * p + 1] = uint8_t(swap ? 2 * p : 2 * p + 1);
    m.bits[m.decision_bits++] = swap;
  }
  at();
  // Each level merges neighbouring sorted runs of `size` into runs of twice that, so three levels
  // (runs of 2, 4 and 8) leave all 16 in one run.
  for (unsigned level = 0, size = 2; level < levels; ++level, size *= 2) {
    uint8_t merged[16];
    for (unsigned g = 0; g < 16; g += 2 * size) {
      const uint8_t* a = m.order + g;
      const uint8_t* b = m.order + g + size;
      unsigned ia = 0, ib = 0, out = g;
      // A bit is written only while both runs still have symbols; the rest of the other run
      // follows with no bits, because which run ran out is known from the bits so far.
      while (ia < size && ib < size) {
        unsigned la = ideal[a[ia]], lb = ideal[b[ib]];
        // On equal lengths the run with fewer left wins: with size 2, ia = 0 and ib = 1, 2 - 1 < 2
        // - 0 takes b.
        bool second = lb < la || (lb == la && size - ib < size - ia);
        m.bits[m.decision_bits++] = second;
        merged[out++] = second ? b[ib++] : a[ia++];
      }
      while (ia < size) merged[out++] = a[ia++];
      while (ib < size) merged[out++] = b[ib++];
    }
    // Copied back only after every group of the level is merged, since a and b point into m.order.
    std::memcpy(m.order, merged, 16);
    // at() thus runs levels + 1 times, once for each description of 0 to `levels` levels, each
    // seeing the order that description gives.
    at();
  }
}

// The order a merge description with `levels` levels gives.
MergeOrder MergeDescription(const uint8_t ideal[16], unsigned levels) {
  MergeOrder m;
  // Only the order after the last level is wanted, so the callback does nothing.
  MergeLevels(ideal, levels, m, [] {});
  return m;
}

// Bits to code every symbol: position k's length times the count of the symbol placed there; e.g.
// length 2 at a position holding a symbol seen 10 times adds 20.
uint64_t CodedBits(const uint8_t* length, const uint8_t order[16], const uint32_t counts[16]) {
  uint64_t bits = 0;
  for (unsigned k = 0; k < 16; ++k) bits += uint64_t(length[k]) * counts[order[k]];
  return bits;
}

// Symbols of equal count are ranked in ascending symbol order (a stable sort); the rank
// decides ideal lengths, so this choice is part of the output.
struct SymbolRanks {
  // Sorted by count, highest first; stable_sort keeps equal counts in ascending symbol order, e.g.
  // symbols 2 and 5 both seen 7 times give 2 before 5.
  uint8_t frequency[16];  // the symbols, most frequent first
  // Inverse of frequency: rank[frequency[k]] == k.
  uint8_t rank[16];       // by symbol
  // All symbols counted; PlainTree prices them at 4 bits each.
  uint64_t total;
  explicit SymbolRanks(const uint32_t counts[16]) {
    for (uint8_t s = 0; s < 16; ++s) frequency[s] = s;
    std::stable_sort(frequency, frequency + 16, [&](uint8_t a, uint8_t b) { return counts[a] > counts[b]; });
    for (uint8_t k = 0; k < 16; ++k) rank[frequency[k]] = k;
    total = 0;
    for (unsigned s = 0; s < 16; ++s) total += counts[s];
  }
};

// Tree 0 with symbols in their own order, priced at 4 bits per symbol and no description bits.
MakeTreePlan PlainTree(const SymbolRanks& ranks) {
  MakeTreePlan plan{};
  for (uint8_t s = 0; s < 16; ++s) plan.order[s] = s;
  plan.cost = 4 * ranks.total;
  return plan;
}

// The cheapest explicit list of n + 1 leading symbols for tree t; the lowest n on ties.
MakeTreePlan ListedPlan(unsigned t, const SymbolRanks& ranks, const uint32_t counts[16]) {
  // Tries n from 0 to 7; symbols not in the first n + 1 of the frequency list follow in ascending
  // symbol order.
  const uint8_t* length = VornHuffmanTrees[t].length;
  MakeTreePlan listed{};
  listed.tree = t;
  listed.explicit_list = true;
  // Starts at the largest value so that the first n tried always replaces it.
  listed.cost = ~uint64_t(0);
  for (unsigned n = 0; n < 8; ++n) {
    uint8_t order[16];
    std::memcpy(order, ranks.frequency, n + 1);
    unsigned at = n + 1;
    for (uint8_t s = 0; s < 16; ++s)
      if (ranks.rank[s] > n) order[at++] = s;
    // Description priced at 7 + 4n bits; e.g. n = 0 lists only the most frequent symbol and costs
    // 7 plus the coded bits.
    uint64_t cost = 7 + 4 * n + CodedBits(length, order, counts);
    // Strict comparison keeps the lowest n among equal costs.
    if (cost < listed.cost) {
      listed.cost = cost;
      listed.extent = n;
      std::memcpy(listed.order, order, 16);
    }
  }
  return listed;
}

// Tree t's plan: its cheapest merge description (found by `merges`), or the explicit list
// when that costs less.
template <class Merges>
MakeTreePlan TreePlan(unsigned t, const SymbolRanks& ranks, const uint32_t counts[16], Merges merges) {
  const uint8_t* length = VornHuffmanTrees[t].length;
  MakeTreePlan plan{};
  plan.tree = t;
  plan.cost = ~uint64_t(0);
  uint8_t ideal[16];
  // ideal[s] is the length the tree gives to position rank[s], i.e. what s would get if symbols
  // took positions by frequency; the merge decisions try to reach that order.
  for (unsigned s = 0; s < 16; ++s) ideal[s] = length[ranks.rank[s]];
  // A description of `levels` levels; the lowest on ties.
  merges(ideal, [&](const MergeOrder& merge, unsigned levels) {
    // Priced at the decision bits plus 2.
    uint64_t cost = merge.decision_bits + 2 + CodedBits(length, merge.order, counts);
    // Both callers price levels in ascending order, so the strict comparison keeps the fewest
    // levels on ties.
    if (cost < plan.cost) {
      plan.cost = cost;
      plan.extent = levels;
      std::memcpy(plan.order, merge.order, 16);
    }
  });
  const MakeTreePlan listed = ListedPlan(t, ranks, counts);
  // The merge description wins ties against the explicit list.
  return listed.cost < plan.cost ? listed : plan;
}

// Each tree's code lengths, shortest first.
struct ShortestFirst {
  // Sorted copies of the lengths, built once, for the lower bound in PlanStreamTree.
  uint8_t length[16][16];
  ShortestFirst() {
    for (unsigned t = 0; t < 16; ++t) {
      std::memcpy(length[t], VornHuffmanTrees[t].length, 16);
      std::sort(length[t], length[t] + 16);
    }
  }
};

}  // namespace

// Prices every tree 1 to 15, rebuilding each description of 0 to 3 levels from the start and
// skipping no tree; the plain tree is kept unless some plan costs strictly less.
MakeTreePlan PlanStreamTreeEveryTree(const uint32_t counts[16]) {
  const SymbolRanks ranks(counts);
  MakeTreePlan best = PlainTree(ranks);
  for (unsigned t = 1; t < 16; ++t) {
    // price receives each level count's order in turn, 0 to 3.
    const MakeTreePlan plan = TreePlan(t, ranks, counts, [](const uint8_t ideal[16], auto price) {
      for (unsigned m = 0; m < 4; ++m) price(MergeDescription(ideal, m), m);
    });
    if (plan.cost < best.cost) best = plan;
  }
  return best;
}

// A tree is passed over when even its shortest codes given to the most frequent symbols, with
// the shortest description (7 bits), cost no less than the best plan so far (which an equal
// cost keeps); the merge descriptions of 0 to 3 levels are priced as one description grows
// level by level.
MakeTreePlan PlanStreamTree(const uint32_t counts[16]) {
  // A function-local static, so the sorted table is built on the first call only.
  static const ShortestFirst shortest;
  const SymbolRanks ranks(counts);
  uint32_t by_rank[16];
  // Counts from highest to lowest, in frequency order.
  for (unsigned k = 0; k < 16; ++k) by_rank[k] = counts[ranks.frequency[k]];
  MakeTreePlan best = PlainTree(ranks);
  for (unsigned t = 1; t < 16; ++t) {
    uint64_t least = 7;
    // Shortest lengths times largest counts is the fewest coded bits any order of this tree can
    // reach, and no description is priced below 7 bits, so no plan of tree t costs less than
    // least.
    for (unsigned k = 0; k < 16; ++k) least += uint64_t(shortest.length[t][k]) * by_rank[k];
    // Greater or equal, since an equal plan would not replace best anyway.
    if (least >= best.cost) continue;
    const MakeTreePlan plan = TreePlan(t, ranks, counts, [](const uint8_t ideal[16], auto price) {
      MergeOrder merge;
      unsigned levels = 0;
      // One MergeOrder grows a level at a time; the callback runs after the swaps and after each
      // of 3 levels, pricing levels 0, 1, 2 and 3.
      MergeLevels(ideal, 3, merge, [&] { price(merge, levels++); });
    });
    if (plan.cost < best.cost) best = plan;
  }
  return best;
}

// Writes the 4-bit tree index; for trees other than 0 a flag bit, then either a 3-bit extent and
// extent + 1 symbols of 4 bits, or a 2-bit level count and the merge decision bits. Then fills
// `codes` so each symbol maps to the code of its position.
void ChooseStreamTree(const uint32_t counts[16], VornBitList& out, MakeSymbolCodes* codes) {
  MakeTreePlan plan = PlanStreamTree(counts);
  out.put(plan.tree, 4);
  if (plan.tree != 0) {
    out.put(plan.explicit_list, 1);
    if (plan.explicit_list) {
      out.put(plan.extent, 3);
      for (unsigned i = 0; i <= plan.extent; ++i) out.put(plan.order[i], 4);
    } else {
      // The description is rebuilt from the same ideal lengths the plan used.
      const SymbolRanks ranks(counts);
      uint8_t ideal[16];
      // A plan keeps only the order and level count, so the decision bits are recomputed from the
      // same ranks and tree.
      for (unsigned s = 0; s < 16; ++s) ideal[s] = VornHuffmanTrees[plan.tree].length[ranks.rank[s]];
      MergeOrder merge = MergeDescription(ideal, plan.extent);
      out.put(plan.extent, 2);
      for (uint32_t i = 0; i < merge.decision_bits; ++i) out.put(merge.bits[i], 1);
    }
  }
  const VornHuffmanTree& tree = VornHuffmanTrees[plan.tree];
  for (unsigned k = 0; k < 16; ++k) {
    // For tree 0 the order is the identity, so symbol s gets the tree's code s.
    codes->code[plan.order[k]] = tree.code[k];
    codes->length[plan.order[k]] = tree.length[k];
  }
}

namespace {

// --- First pass ------------------------------------------------------------------------------

constexpr uint32_t kPacketValues = 512;

// Repeats of the previous value of a type stream: escapes for 32, 12, 8 and 4 repeats, the
// last 1 to 4 as the value itself.
template <class Emit>
void EmitRepeats(uint32_t repeats, unsigned value, Emit emit) {
  // E.g. 45 repeats give 15 (32), 14 (12) and the value once; exactly 32 gives 14, 13 and 12 (12 +
  // 8 + 4) rather than 15, which needs more than 32.
  while (repeats > 0) {
    if (repeats > 32) {
      emit(15u);
      repeats -= 32;
    } else if (repeats >= 13) {
      emit(14u);
      repeats -= 12;
    } else if (repeats >= 9) {
      emit(13u);
      repeats -= 8;
    } else if (repeats >= 5) {
      emit(12u);
      repeats -= 4;
    } else {
      // Only 1 to 4 repeats reach here; each is written as the previous value again.
      for (; repeats > 0; --repeats) emit(value);
    }
  }
}

// The symbols a type segment is written with (the previous value is 0 at its start).
template <class Emit>
void TypeSymbols(const uint16_t* v, uint32_t n, Emit emit) {
  // Starting at 0 means leading zeros count as repeats: values 0, 0, 3 give 0, 0, 3 with no
  // escape.
  unsigned previous = 0;
  uint32_t repeats = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (v[i] == previous) {
      ++repeats;
      continue;
    }
    // Pending repeats are flushed before the new value, which is then written once and becomes the
    // value later repeats refer to.
    EmitRepeats(repeats, previous, emit);
    repeats = 0;
    previous = v[i];
    emit(previous);
  }
  // Repeats at the end of the segment.
  EmitRepeats(repeats, previous, emit);
}

// The AVX2 routine is listed as needing both SSE2 and AVX2; the plain one needs nothing.
constexpr VornRoutineEntry<MakeSquaredDifferencesRoutine> kSquaredDifferences[] = {
    {"plain", MakeSquaredDifferencesPlain, 0},
    {"avx2", MakeSquaredDifferencesAvx2, kCpuSse2 | kCpuAvx2},
};

// The routine is chosen from the CPU's features on every call.
MakeSquaredDifferencesRoutine SquaredDifferences() {
  return VornChooseRoutine(std::span<const VornRoutineEntry<MakeSquaredDifferencesRoutine>>(kSquaredDifferences),
                           CpuFeatures())
      .routine;
}

// Block rows in a band of the first pass: an even number, so that a half-resolution area's two
// rows fall in one band.
constexpr uint32_t kBandRows = 4;
// Block rows in a chunk of the second pass.
constexpr uint32_t kChunkRows = 8;

class PlaneCoder {
 public:
  // The pitch is the width, so rows lie back to back in source, reference and reconstruction.
  PlaneCoder(const MakePlaneInput& in, MakePlaneWork& work) : in_(in), w_(work), pitch_(in.width) {}
  MakeEncodeStatus Gather(uint32_t band);
  void Join();
  void Plan();
  void WriteChunk(uint32_t chunk);
  MakeEncodeStatus Put(VornPlaneBitWriter& out);

 private:
  enum class StreamStep { none, packet, end };
  // Moves stream k on at block row `row`: a stream writes its next packet (up to the new
  // segment end) at the first row that finds the values of the packets before it used up, or,
  // after the last, its end (a count of 0); else nothing.
  StreamStep Step(uint32_t k, uint32_t row, MakeStreamPlace& s) const {
    // Values of stream k written by all rows before `row` (0 at row 0).
    const uint32_t consumed = row ? w_.row_end[k][row - 1] : 0;
    // Packet ends are always row ends, so the count meets segment_end exactly at the row after the
    // packet's last; the packet is then written in one piece.
    if (s.ended || consumed != s.segment_end) return StreamStep::none;
    // No packets left: the stream ends here, written as a count of 0.
    if (s.next_packet == w_.packet_end[k].size()) {
      s.ended = true;
      return StreamStep::end;
    }
    s.segment_end = w_.packet_end[k][s.next_packet++];
    return StreamStep::packet;
  }
  // Appends to the band being gathered; band_ is set only by Gather, so Value is valid only inside
  // it.
  void Value(VornStreamKind kind, uint32_t v) { band_->values[kind].push_back(uint16_t(v)); }
  // Bits outside the streams for the current block row, written after that row's packets.
  VornBitList& Side() { return w_.side[row_]; }
  bool Block(const MakeBlockAnalysis& record, uint32_t x, uint32_t y, uint32_t* columns);
  bool Moved(const MakeBlockAnalysis& record, uint32_t x, uint32_t y, const uint8_t** source);
  void TwoColours(const uint8_t block[64], uint8_t lower, uint8_t upper, uint8_t shape[64]);
  void Transform(const int32_t* coefficients, unsigned q, bool inter, int16_t* quantised);
  bool HalfRes(const MakeBlockAnalysis& record, unsigned sub_type, uint32_t x, uint32_t y);

  const MakePlaneInput& in_;
  MakePlaneWork& w_;
  ptrdiff_t pitch_;
  // Block row being gathered; Block and HalfRes read it.
  uint32_t row_ = 0;
  MakePlaneBand* band_ = nullptr;
};

bool PlaneCoder::Moved(const MakeBlockAnalysis& record, uint32_t x, uint32_t y, const uint8_t** source) {
  // Summed in 64 bits so a negative offset gives a negative position rather than wrapping.
  int64_t sx = int64_t(x) + record.motion_x, sy = int64_t(y) + record.motion_y;
  // A source outside the plane would make the decoder leave the block as it was and read
  // nothing more for it: never write one.
  if (!in_.reference || sx < 0 || sy < 0 || sx + 8 > in_.width || sy + 8 > in_.height) return false;
  // Offsets are kept to -15..15 so each magnitude is one of the 16 symbols of its slot, with the
  // sign as a separate bit.
  if (record.motion_x < -15 || record.motion_x > 15 || record.motion_y < -15 || record.motion_y > 15) return false;
  *source = in_.reference + sy * pitch_ + sx;
  // Stored as the byte of the signed value; Plan and WriteChunk read it back as int8_t.
  Value(StreamOffsetX, uint8_t(record.motion_x));
  Value(StreamOffsetY, uint8_t(record.motion_y));
  return true;
}

void PlaneCoder::TwoColours(const uint8_t block[64], uint8_t lower, uint8_t upper, uint8_t shape[64]) {
  TwoColourShape(block, lower, upper, shape);
  // A pattern bit is set where the pixel does not take the lower colour (everywhere when the
  // colours are one): each row's bytes are compared with the lower colour at once, the high
  // bit of every byte that differs kept, and the eight bits gathered by one multiplication
  // (byte j's bit lands on bit 56 + j, and no two products meet).
  constexpr uint64_t kHigh = 0x8080808080808080ull, kLow = 0x7F7F7F7F7F7F7F7Full, kOnes = 0x0101010101010101ull;
  // One byte per row, one bit per pixel.
  uint8_t pattern[8];
  unsigned highs = 0;
  for (int r = 0; r < 8; ++r) {
    uint64_t row;
    std::memcpy(&row, shape + 8 * r, 8);
    // Bytes equal to the lower colour become 0.
    const uint64_t differs = row ^ (kOnes * lower);
    // Adding 0x7F to the low 7 bits carries into the high bit when any is set, and OR with differs
    // adds a set high bit: 0x01 and 0x80 mark the pixel, 0x00 does not; each byte's sum stays
    // below 0x100, so no carry crosses bytes.
    const uint64_t set = lower == upper ? kHigh : (((differs & kLow) + kLow) | differs) & kHigh;
    pattern[r] = uint8_t(((set >> 7) * 0x0102040810204080ull) >> 56);
    // Counts the pixels that do not take the lower colour.
    highs += unsigned(__builtin_popcountll(set));
  }
  // The colour most pixels take is written first.
  bool invert = 64 - highs < 32;
  // E.g. 40 set bits leave 24 lower pixels, fewer than 32, so every pattern byte is inverted and
  // the upper colour is written first.
  for (uint8_t p : pattern) Value(StreamPatterns, invert ? uint8_t(~p) : p);
  Value(StreamColours, invert ? upper : lower);
  Value(StreamColours, invert ? lower : upper);
}

// q & 15 chooses the reciprocal table; the DC goes to its own stream and the other coefficients,
// then q in 4 bits, go to the row's side bits.
void PlaneCoder::Transform(const int32_t* coefficients, unsigned q, bool inter, int16_t* quantised) {
  const VornDequantTable& reciprocals = inter ? VornInterReciprocal : VornIntraReciprocal;
  MakeQuantiseFor(CpuFeatures())(reciprocals[q & 15].data(), coefficients, quantised);
  if (inter) {
    // Raising quantised[0] here also changes what the caller reconstructs from, so both sides use
    // the same DC.
    quantised[0] = std::max(quantised[0], kInterDcMinimum);
    // Stored as uint16_t; WriteChunk reads DC values back as int16_t.
    Value(StreamInterDc, uint16_t(quantised[0]));
  } else {
    Value(StreamIntraDc, uint16_t(quantised[0]));
  }
  WriteCoefficients(quantised, Side());
  Side().put(q, 4);
}

// The 16x16 area at (x, y) is reduced to 8x8, coded as sub_type, and its reconstruction drawn
// doubled back to 16x16.
bool PlaneCoder::HalfRes(const MakeBlockAnalysis& record, unsigned sub_type, uint32_t x, uint32_t y) {
  const uint8_t* area = in_.source + y * pitch_ + x;
  uint8_t* dst = in_.reconstruction + y * pitch_ + x;
  uint8_t reduced[64], shape[64];
  ReduceArea(area, pitch_, reduced);
  uint32_t parameter = record.chosen_parameter;
  switch (sub_type) {
    case BlockScanRuns: {
      // Bits 8 to 11 choose the scan pattern; the low byte goes to the smoothing.
      unsigned pattern = (parameter >> 8) & 15;
      uint8_t smoothed[64];
      SmoothScanRuns(reduced, pattern, parameter & 255, smoothed);
      ScanSegments segments;
      SegmentScanRuns(smoothed, &segments);
      Side().put(pattern, 4);
      // Each segment writes its length - 1 as a run, an equal flag bit, then one colour when equal
      // or all its colours when not.
      for (unsigned s = 0; s < segments.count; ++s) {
        const ScanSegment& g = segments.segment[s];
        Value(StreamRuns, g.length - 1u);
        Side().put(g.equal, 1);
        for (unsigned i = 0; i < (g.equal ? 1u : g.length); ++i) Value(StreamColours, smoothed[g.start + i]);
      }
      // A last pixel left outside every segment is written as one more colour.
      if (segments.lone_last) Value(StreamColours, smoothed[63]);
      const uint8_t* order = VornScanPatterns[pattern].data();
      // order maps a scan position to its pixel, so the block is rebuilt in pixel order before
      // doubling.
      for (int i = 0; i < 64; ++i) shape[order[i]] = smoothed[i];
      VornPutBlockDoubled(dst, pitch_, shape);
      return true;
    }
    case BlockIntraTransform: {
      int32_t coefficients[64];
      int16_t quantised[64];
      MakeForwardDctFor(CpuFeatures()).routine(reduced, 8, coefficients);
      Transform(coefficients, parameter & 15, false, quantised);
      // Unlike the 8x8 transform, this put scales the result to the 16x16 area.
      VornIdctPutScaled(dst, pitch_, quantised, VornIntraDequant[parameter & 15].data());
      return true;
    }
    case BlockSolid:
      Value(StreamColours, parameter & 255);
      // Fills all 16 rows and columns of the area.
      VornFillBlock(dst, pitch_, uint8_t(parameter), 16);
      return true;
    case BlockTwoColour:
      TwoColours(reduced, uint8_t(parameter), uint8_t(parameter >> 8), shape);
      VornPutBlockDoubled(dst, pitch_, shape);
      return true;
    case BlockLiteral:
      for (uint8_t c : reduced) Value(StreamColours, c);
      VornPutBlockDoubled(dst, pitch_, reduced);
      return true;
    default: return false;
  }
}

// Writes the stream values for the block at pixel (x, y) and its reconstruction; false means the
// mode cannot be coded here, which fails the band. *columns tells Gather how many block columns
// were used.
bool PlaneCoder::Block(const MakeBlockAnalysis& record, uint32_t x, uint32_t y, uint32_t* columns) {
  const uint8_t* src = in_.source + y * pitch_ + x;
  uint8_t* dst = in_.reconstruction + y * pitch_ + x;
  uint32_t parameter = record.chosen_parameter;
  *columns = 1;
  switch (record.chosen_mode) {
    // Keeping the block needs a reference plane.
    case BlockKeep:
      if (!in_.reference) return false;
      Value(StreamBlockTypes, BlockKeep);
      VornCopyBlock8(dst, in_.reference + y * pitch_ + x, pitch_);
      return true;
    case BlockMove: {
      const uint8_t* from;
      if (!Moved(record, x, y, &from)) return false;
      Value(StreamBlockTypes, BlockMove);
      VornCopyBlock8(dst, from, pitch_);
      return true;
    }
    case BlockIntraTransform: {
      int32_t coefficients[64];
      int16_t quantised[64];
      MakeForwardDctFor(CpuFeatures()).routine(src, pitch_, coefficients);
      Transform(coefficients, parameter & 15, false, quantised);
      Value(StreamBlockTypes, BlockIntraTransform);
      VornIdctPut(dst, pitch_, quantised, VornIntraDequant[parameter & 15].data());
      return true;
    }
    case BlockSolid:
      Value(StreamColours, parameter & 255);
      Value(StreamBlockTypes, BlockSolid);
      VornFillBlock(dst, pitch_, uint8_t(parameter), 8);
      return true;
    case BlockMoveTransform: {
      const uint8_t* from;
      if (!Moved(record, x, y, &from)) return false;
      int8_t difference[64];
      for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j) difference[8 * r + j] = int8_t(uint8_t(src[r * pitch_ + j] - from[r * pitch_ + j]));
      int32_t coefficients[64];
      int16_t quantised[64];
      MakeForwardDctFor(CpuFeatures()).signed_routine(difference, 8, coefficients);
      Transform(coefficients, parameter & 15, true, quantised);
      Value(StreamBlockTypes, BlockMoveTransform);
      // Adds the dequantised result to the moved block rather than replacing it.
      VornIdctAdd(dst, pitch_, quantised, parameter & 15, from, pitch_);
      return true;
    }
    case BlockTwoColour: {
      uint8_t block[64], shape[64];
      for (int r = 0; r < 8; ++r) std::memcpy(block + 8 * r, src + r * pitch_, 8);
      TwoColours(block, uint8_t(parameter), uint8_t(parameter >> 8), shape);
      Value(StreamBlockTypes, BlockTwoColour);
      VornPutBlock8(dst, pitch_, shape);
      return true;
    }
    case BlockLiteral:
      for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j) Value(StreamColours, src[r * pitch_ + j]);
      Value(StreamBlockTypes, BlockLiteral);
      VornCopyBlock8(dst, src, pitch_);
      return true;
    case BlockHalfRes: {
      // Whole block columns only; pixels past the last multiple of 8 have no blocks.
      uint32_t b8 = in_.width / 8;
      uint32_t column = x / 8;
      // Only whole areas: both columns and both rows inside the plane.
      if (column + 1 >= b8 || (column & 1)) return false;
      *columns = 2;
      // The type is written in both block rows of the area; only the even row writes the rest.
      Value(StreamBlockTypes, BlockHalfRes);
      if (row_ & 1) return true;  // the lower half of the area the row above drew
      // The even row needs the row below it inside the plane.
      if (row_ + 1 >= in_.height / 8) return false;
      // The sub type comes from the record after this one, the right-hand column of the area,
      // which the column test above keeps in this row.
      unsigned sub_type = (&record)[1].chosen_mode;
      Value(StreamSubBlockTypes, sub_type);
      return HalfRes(record, sub_type, x, y);
    }
    default: return false;
  }
}

// Clears the band's streams, then codes each block row of the band; after every row it records,
// per stream, how many values the band holds so far.
MakeEncodeStatus PlaneCoder::Gather(uint32_t band) {
  const uint32_t b8 = in_.width / 8, r8 = in_.height / 8;
  band_ = &w_.bands[band];
  for (uint32_t k = 0; k < kVornStreamKinds; ++k) {
    band_->values[k].clear();
    band_->row_end[k].clear();
  }
  // The last band can be shorter: 10 block rows give bands of 4, 4 and 2.
  const uint32_t end = std::min(r8, (band + 1) * kBandRows);
  for (row_ = band * kBandRows; row_ < end; ++row_) {
    w_.side[row_].clear();
    for (uint32_t c = 0; c < b8;) {
      uint32_t columns;
      // Records are row-major by block, b8 per row.
      if (!Block(in_.blocks[row_ * b8 + c], c * 8, row_ * 8, &columns)) return MakeEncodeStatus::bad_block;
      c += columns;
    }
    for (uint32_t k = 0; k < kVornStreamKinds; ++k) band_->row_end[k].push_back(uint32_t(band_->values[k].size()));
  }
  return MakeEncodeStatus::ok;
}

// The bands' values one after another, and the packets cut from them: a packet ends after the
// first row that brings it to kPacketValues values or more, the last one with the plane.
void PlaneCoder::Join() {
  // row_end and packet_end are made plane-wide by adding to each band-relative count the values of
  // the bands before it.
  const uint32_t bands = MakePlaneBandCount(in_.height);
  for (uint32_t k = 0; k < kVornStreamKinds; ++k) {
    std::vector<uint16_t>& values = w_.values[k];
    std::vector<uint32_t>& row_end = w_.row_end[k];
    std::vector<uint32_t>& packet_end = w_.packet_end[k];
    values.clear();
    row_end.clear();
    packet_end.clear();
    uint32_t packet_start = 0;
    for (uint32_t b = 0; b < bands; ++b) {
      const MakePlaneBand& band = w_.bands[b];
      const uint32_t offset = uint32_t(values.size());
      values.insert(values.end(), band.values[k].begin(), band.values[k].end());
      for (uint32_t end : band.row_end[k]) {
        const uint32_t n = offset + end;
        row_end.push_back(n);
        // E.g. rows ending at 300 and 600 values close a packet at 600, as the first row end to
        // reach 512.
        if (n - packet_start >= kPacketValues) {
          packet_end.push_back(n);
          packet_start = n;
        }
      }
    }
    const uint32_t n = uint32_t(values.size());
    // Values after the last full packet form one more, shorter packet; an empty stream gets none.
    if (n > packet_start) packet_end.push_back(n);
  }
}

// --- Second pass -----------------------------------------------------------------------------

// Tree slots in the order the plane gives its tree choices.
constexpr unsigned kSlotTypes = 0, kSlotSubTypes = 1, kSlotContexts = 2, kSlotColours = 18, kSlotPatterns = 19,
                   kSlotOffsetX = 20, kSlotOffsetY = 21, kSlotRuns = 22, kTreeSlots = kMakeTreeSlots;

// The histograms of every slot, the tree choices, and where each chunk's rows find the streams
// (see Step); the colour context after a colour segment is the high half of its last value,
// which the segment writes last (or as its one value when all its values are that value).
void PlaneCoder::Plan() {
  // Histograms, packet by packet.
  uint32_t histogram[kTreeSlots][16] = {};
  // Calls `each` once per packet; type symbols are counted per packet because TypeSymbols restarts
  // its previous value at 0 on each segment, as WriteChunk does.
  auto packets = [&](uint32_t k, auto each) {
    uint32_t begin = 0;
    for (uint32_t end : w_.packet_end[k]) {
      each(w_.values[k].data() + begin, end - begin);
      begin = end;
    }
  };
  packets(StreamBlockTypes,
          [&](const uint16_t* v, uint32_t n) { TypeSymbols(v, n, [&](unsigned s) { ++histogram[kSlotTypes][s]; }); });
  packets(StreamSubBlockTypes, [&](const uint16_t* v, uint32_t n) {
    TypeSymbols(v, n, [&](unsigned s) { ++histogram[kSlotSubTypes][s]; });
  });
  unsigned context = 0;
  for (uint16_t c : w_.values[StreamColours]) {
    // Colour high nibbles are counted under one of 16 context slots (2 to 17), chosen by the
    // previous colour's high nibble, starting at 0; low nibbles share one slot.
    ++histogram[kSlotContexts + context][c >> 4];
    ++histogram[kSlotColours][c & 15];
    context = c >> 4;
  }
  for (uint16_t p : w_.values[StreamPatterns]) {
    ++histogram[kSlotPatterns][p & 15];
    ++histogram[kSlotPatterns][p >> 4];
  }
  // Offsets are counted by magnitude only, since the sign is written as a raw bit.
  for (uint16_t v : w_.values[StreamOffsetX]) ++histogram[kSlotOffsetX][uint32_t(std::abs(int8_t(v)))];
  for (uint16_t v : w_.values[StreamOffsetY]) ++histogram[kSlotOffsetY][uint32_t(std::abs(int8_t(v)))];
  for (uint16_t v : w_.values[StreamRuns]) ++histogram[kSlotRuns][v & 15];

  w_.trees.clear();
  // Each slot's tree choice is appended to w_.trees in slot order.
  for (unsigned slot = 0; slot < kTreeSlots; ++slot) ChooseStreamTree(histogram[slot], w_.trees, &w_.codes[slot]);

  const uint32_t r8 = in_.height / 8;
  const uint32_t chunks = MakePlaneChunkCount(in_.height);
  // Chunks are only ever added, so earlier buffers are reused.
  if (w_.chunks.size() < chunks) w_.chunks.resize(chunks);
  MakeStreamPlace place[kVornStreamKinds];
  for (uint32_t row = 0; row < r8; ++row) {
    // A chunk's start keeps each stream's place before its first row steps, so WriteChunk can
    // replay Step from there alone.
    if (row % kChunkRows == 0) {
      MakePlaneChunk& chunk = w_.chunks[row / kChunkRows];
      std::copy_n(place, kVornStreamKinds, chunk.place);
      const uint32_t colours = place[StreamColours].segment_end;
      // Every packet started before the chunk has been written in full, so its last colour, or the
      // one colour of an all-same packet, sets the context.
      chunk.context = colours ? w_.values[StreamColours][colours - 1] >> 4 : 0;
    }
    for (uint32_t k = 0; k < kVornStreamKinds; ++k) Step(k, row, place[k]);
  }
}

// Replays Step from the chunk's saved places: each stream that starts a packet at a row writes its
// count and values, one that ends writes a count of 0, and the row's side bits follow. Bits per
// stream are kept for the rate model.
void PlaneCoder::WriteChunk(uint32_t chunk_number) {
  MakePlaneChunk& chunk = w_.chunks[chunk_number];
  VornBitList& out = chunk.bits;
  out.clear();
  chunk.status = MakeEncodeStatus::ok;
  const MakeSymbolCodes* codes = w_.codes;
  // The writes of a symbol and of a colour are inlined: a few instructions each, next to a call.
  auto symbol = [&](unsigned slot, unsigned s) __attribute__((always_inline)) {
    out.put(codes[slot].code[s], codes[slot].length[s]);
  };

  MakeStreamPlace state[kVornStreamKinds];
  uint64_t stream_bits[kVornStreamKinds] = {};
  std::copy_n(chunk.place, kVornStreamKinds, state);
  unsigned context = chunk.context;
  auto colour = [&](unsigned c) __attribute__((always_inline)) {
    symbol(kSlotContexts + context, c >> 4);
    symbol(kSlotColours, c & 15);
    context = c >> 4;
  };
  auto offset = [&](unsigned slot, uint16_t raw) {
    int v = int8_t(raw);
    symbol(slot, unsigned(std::abs(v)));
    // A sign bit only for nonzero offsets.
    if (v) out.put(v < 0, 1);
  };

  const uint32_t r8 = in_.height / 8, end_row = std::min(r8, (chunk_number + 1) * kChunkRows);
  for (uint32_t row = chunk_number * kChunkRows; row < end_row; ++row) {
    for (uint32_t k = 0; k < kVornStreamKinds; ++k) {
      const uint32_t begin = state[k].segment_end;
      const StreamStep step = Step(k, row, state[k]);
      if (step == StreamStep::none) continue;
      auto kind = VornStreamKind(k);
      // The width of a packet's count depends on the stream kind and plane width.
      uint32_t count_bits = VornSegmentCountBits(kind, in_.width);
      uint64_t before = out.bit_count();
      if (step == StreamStep::end) {
        out.put(0, count_bits);
        stream_bits[k] += out.bit_count() - before;
        continue;
      }
      uint32_t n = state[k].segment_end - begin;
      // A packet's count is at least 1, keeping 0 for the end; one that does not fit or passes the
      // limit fails the whole chunk, which Put reports.
      if (n >= (1u << count_bits) || n > VornSegmentLimit(kind, in_.width)) {
        chunk.status = MakeEncodeStatus::count_too_wide;
        return;
      }
      out.put(n, count_bits);
      const uint16_t* v = w_.values[k].data() + begin;
      // An all-zero packet of types, offsets or runs writes a flag bit and a 4-bit zero in place
      // of its symbols.
      bool all_zero = std::all_of(v, v + n, [](uint16_t x) { return x == 0; });
      switch (kind) {
        case StreamBlockTypes:
        case StreamSubBlockTypes: {
          out.put(all_zero, 1);
          unsigned slot = kind == StreamBlockTypes ? kSlotTypes : kSlotSubTypes;
          if (all_zero)
            out.put(0, 4);
          else
            TypeSymbols(v, n, [&](unsigned sym) { symbol(slot, sym); });
          break;
        }
        case StreamColours: {
          // A packet of one repeated colour writes that colour once; the context still follows it.
          bool same = std::all_of(v, v + n, [&](uint16_t x) { return x == v[0]; });
          out.put(same, 1);
          for (uint32_t i = 0; i < (same ? 1 : n); ++i) colour(v[i]);
          break;
        }
        case StreamPatterns:
          for (uint32_t i = 0; i < n; ++i) {
            symbol(kSlotPatterns, v[i] & 15);
            symbol(kSlotPatterns, v[i] >> 4);
          }
          break;
        case StreamOffsetX:
        case StreamOffsetY: {
          unsigned slot = kind == StreamOffsetX ? kSlotOffsetX : kSlotOffsetY;
          out.put(all_zero, 1);
          if (all_zero)
            out.put(0, 4);
          else
            for (uint32_t i = 0; i < n; ++i) offset(slot, v[i]);
          break;
        }
        case StreamIntraDc:
        case StreamInterDc: {
          if (kind == StreamIntraDc) {
            // The first DC is written raw: intra in 11 bits, inter as a 10-bit magnitude and a
            // sign bit when nonzero.
            out.put(v[0], 11);
          } else {
            int first = int16_t(v[0]);
            out.put(uint32_t(std::abs(first)), 10);
            if (first) out.put(first < 0, 1);
          }
          // The rest as deltas in groups of up to 8, each with a 4-bit width, the bit length of
          // its largest delta: deltas 3 and -1 give width 2, then 11 with sign 0 and 01 with sign
          // 1. Width 0 means all zero and writes nothing more.
          for (uint32_t i = 1; i < n; i += 8) {
            uint32_t group = std::min<uint32_t>(8, n - i);
            unsigned width = 0;
            for (uint32_t j = i; j < i + group; ++j)
              width = std::max(width, BitLength(uint32_t(std::abs(int16_t(v[j]) - int16_t(v[j - 1])))));
            out.put(width, 4);
            if (width == 0) continue;
            for (uint32_t j = i; j < i + group; ++j) {
              int d = int16_t(v[j]) - int16_t(v[j - 1]);
              out.put(uint32_t(std::abs(d)), width);
              if (d) out.put(d < 0, 1);
            }
          }
          break;
        }
        default:  // StreamRuns
          out.put(all_zero, 1);
          if (all_zero)
            out.put(0, 4);
          else
            for (uint32_t i = 0; i < n; ++i) symbol(kSlotRuns, v[i]);
          break;
      }
      stream_bits[k] += out.bit_count() - before;
    }
    // The row's side bits come after every stream's packet for the row.
    w_.side[row].append_to(out);
  }
  std::copy_n(stream_bits, kVornStreamKinds, chunk.stream_bits);
}

// Returns the first failed chunk's status; else appends the trees and every chunk in order, pads
// to a word, and reports a buffer too small as buffer_full.
MakeEncodeStatus PlaneCoder::Put(VornPlaneBitWriter& out) {
  const uint32_t chunks = MakePlaneChunkCount(in_.height);
  for (uint32_t c = 0; c < chunks; ++c)
    if (w_.chunks[c].status != MakeEncodeStatus::ok) return w_.chunks[c].status;
  w_.trees.append_to(out);
  uint64_t stream_bits[kVornStreamKinds] = {};
  for (uint32_t c = 0; c < chunks; ++c) {
    w_.chunks[c].bits.append_to(out);
    for (uint32_t k = 0; k < kVornStreamKinds; ++k) stream_bits[k] += w_.chunks[c].stream_bits[k];
  }
  out.align_word();
  if (out.overflowed()) return MakeEncodeStatus::buffer_full;

  // What each stream cost feeds the plane's rate model.
  if (MakeRateModel* m = in_.model) {
    auto feed = [&](MakeRateSlot slot, uint64_t bits, uint32_t values) {
      // Streams with 10 or fewer values leave the model's history as it was.
      if (values <= 10) return;
      MakeRateHistory& h = m->history(slot);
      h.actual_bits[0] = uint32_t(bits);
      h.symbol_count[0] = values + 1;
    };
    auto values = [&](VornStreamKind k) { return uint32_t(w_.values[k].size()); };
    feed(SlotBlockTypes, stream_bits[StreamBlockTypes], values(StreamBlockTypes));
    feed(SlotSubBlockTypes, stream_bits[StreamSubBlockTypes], values(StreamSubBlockTypes));
    // Two-colour blocks write 8 pattern bytes each, so this counts blocks.
    feed(SlotPatterns, stream_bits[StreamPatterns], values(StreamPatterns) / 8);
    // Both offset streams' bits, counted by the x offsets, one per moved block.
    feed(SlotMotionOffsets, stream_bits[StreamOffsetX] + stream_bits[StreamOffsetY], values(StreamOffsetX));
    feed(SlotIntraDc, stream_bits[StreamIntraDc], values(StreamIntraDc));
    feed(SlotInterDc, stream_bits[StreamInterDc], values(StreamInterDc));
    feed(SlotRuns, stream_bits[StreamRuns], values(StreamRuns));
    // Colours update the model's colour fields on the same rule of more than 10 values.
    if (values(StreamColours) > 10) {
      m->colour.correction = uint32_t(stream_bits[StreamColours]);
      m->colour.measured_count = values(StreamColours) + 1;
    }
  }
  return MakeEncodeStatus::ok;
}

}  // namespace

// The symbols TypeSymbols gives for one segment, one byte each.
std::vector<uint8_t> MakeTypeSegmentSymbols(const uint16_t* values, uint32_t count) {
  std::vector<uint8_t> symbols;
  TypeSymbols(values, count, [&](unsigned s) { symbols.push_back(uint8_t(s)); });
  return symbols;
}

// Block rows over kBandRows, rounded up: height 80 gives 10 rows and 3 bands.
uint32_t MakePlaneBandCount(uint32_t height) { return (height / 8 + kBandRows - 1) / kBandRows; }

// Buffers only grow, so they can be reused across planes.
void PreparePlaneBands(const MakePlaneInput& input, MakePlaneWork& work) {
  const uint32_t r8 = input.height / 8, bands = MakePlaneBandCount(input.height);
  if (work.side.size() < r8) work.side.resize(r8);
  if (work.bands.size() < bands) work.bands.resize(bands);
}

// Gathers the band, then sums squared differences between reconstruction and source over its pixel
// rows; a failed band gets error 0.
void GatherPlaneBand(const MakePlaneInput& input, MakePlaneWork& work, uint32_t band) {
  PlaneCoder coder(input, work);
  MakePlaneBand& b = work.bands[band];
  b.status = coder.Gather(band);
  b.error = 0;
  if (b.status != MakeEncodeStatus::ok) return;
  // First pixel of the band: 4 block rows of 8 pixel rows each.
  const size_t first = size_t(band) * kBandRows * 8 * input.width;
  const size_t end = std::min(size_t(input.height), size_t(band + 1) * kBandRows * 8) * input.width;
  b.error = SquaredDifferences()(input.reconstruction + first, input.source + first, end - first);
}

// Block rows over kChunkRows, rounded up: 10 rows give 2 chunks.
uint32_t MakePlaneChunkCount(uint32_t height) { return (height / 8 + kChunkRows - 1) / kChunkRows; }

// Stops at the first band that failed, keeping its status in work.joined so the later steps do
// nothing.
MakeEncodeStatus JoinGatheredPlane(const MakePlaneInput& input, MakePlaneWork& work) {
  work.joined = MakeEncodeStatus::ok;
  const uint32_t bands = MakePlaneBandCount(input.height);
  for (uint32_t b = 0; b < bands; ++b)
    if (work.bands[b].status != MakeEncodeStatus::ok) return work.joined = work.bands[b].status;
  PlaneCoder coder(input, work);
  coder.Join();
  coder.Plan();
  return MakeEncodeStatus::ok;
}

void WriteGatheredChunk(const MakePlaneInput& input, MakePlaneWork& work, uint32_t chunk) {
  if (work.joined != MakeEncodeStatus::ok) return;
  // Each call writes only its own chunk's entry.
  PlaneCoder(input, work).WriteChunk(chunk);
}

MakeEncodeStatus PutGatheredPlane(const MakePlaneInput& input, MakePlaneWork& work, uint8_t* out, size_t capacity,
                                  size_t* bytes) {
  *bytes = 0;
  if (work.joined != MakeEncodeStatus::ok) return work.joined;
  VornPlaneBitWriter writer(out, capacity);
  MakeEncodeStatus status = PlaneCoder(input, work).Put(writer);
  // *bytes stays 0 unless the plane fits.
  if (status == MakeEncodeStatus::ok) *bytes = writer.bytes_written();
  return status;
}

MakeEncodeStatus WriteGatheredPlane(const MakePlaneInput& input, MakePlaneWork& work, uint8_t* out, size_t capacity,
                                    size_t* bytes) {
  *bytes = 0;
  // A failed join returns the failing band's status.
  if (JoinGatheredPlane(input, work) != MakeEncodeStatus::ok) return work.joined;
  for (uint32_t c = 0; c < MakePlaneChunkCount(input.height); ++c) WriteGatheredChunk(input, work, c);
  return PutGatheredPlane(input, work, out, capacity, bytes);
}

// Sum of the band errors from GatherPlaneBand.
uint64_t GatheredPlaneError(const MakePlaneInput& input, const MakePlaneWork& work) {
  uint64_t sum = 0;
  for (uint32_t b = 0; b < MakePlaneBandCount(input.height); ++b) sum += work.bands[b].error;
  return sum;
}

// Runs every step in order on one thread, stopping at the first band that fails.
MakeEncodeStatus EncodePlane(const MakePlaneInput& input, MakePlaneWork& work, uint8_t* out, size_t capacity,
                             size_t* bytes) {
  PreparePlaneBands(input, work);
  for (uint32_t b = 0; b < MakePlaneBandCount(input.height); ++b) {
    GatherPlaneBand(input, work, b);
    if (work.bands[b].status != MakeEncodeStatus::ok) {
      *bytes = 0;
      return work.bands[b].status;
    }
  }
  return WriteGatheredPlane(input, work, out, capacity, bytes);
}

uint64_t MakeSquaredDifferencesPlain(const uint8_t* a, const uint8_t* b, size_t count) {
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const int d = int(a[i]) - int(b[i]);
    // d * d is at most 65025, which fits an int.
    sum += uint64_t(d * d);
  }
  return sum;
}

std::span<const VornRoutineEntry<MakeSquaredDifferencesRoutine>> MakeSquaredDifferencesList() {
  return kSquaredDifferences;
}

// Pixels plus a tenth plus 4096, rounded up to a multiple of 4: 640x480 gives 307200 + 30720 +
// 4096 = 342016. Sizes too large give 0.
size_t MakePlaneBufferBytes(uint32_t width, uint32_t height) {
  constexpr uint64_t kMargin = 4096;
  uint64_t pixels = uint64_t(width) * height;
  uint64_t bytes = pixels + pixels / 10 + kMargin;
  // Checked before the cast and the + 3, so neither can overflow size_t.
  if (bytes > SIZE_MAX / 2) return 0;
  return size_t(bytes + 3) / 4 * 4;
}
