/*
 * Builds and updates the per-plane rate model and estimates entropy-coded sizes.
 * MakeDefaultRateModel sets each slot's bounds and seeds its four history entries. UpdateRateModel
 * then turns each history into a clamped average and ages it by one. HistogramBits stands apart
 * from the model.
 */
#include "vorn/make/make_records.h"

#include <algorithm>
#include <cmath>

MakeRateHistory& MakeRateModel::history(MakeRateSlot slot) {
  switch (slot) {
    case SlotBlockTypes: return block_types;
    case SlotSubBlockTypes: return sub_block_types;
    case SlotPatterns: return patterns;
    case SlotMotionOffsets: return motion_offsets;
    case SlotIntraDc: return intra_dc;
    case SlotInterDc: return inter_dc;
    // Any other slot, SlotColourCost included, lands here on runs.
    default: return runs;
  }
}

namespace {

// Every slot except SlotColourCost, so the update loop never touches the colour cost.
constexpr MakeRateSlot kHistorySlots[7] = {SlotBlockTypes, SlotMotionOffsets, SlotSubBlockTypes, SlotPatterns,
                                           SlotIntraDc,    SlotInterDc,       SlotRuns};

struct SlotDefaults {
  MakeRateSlot slot;
  uint32_t minimum, maximum;
  uint32_t actual[4];  // by plane: luma, Cr, Cb, alpha
};
constexpr SlotDefaults kDefaults[7] = {
    {SlotBlockTypes, 102, 1024, {17, 12, 12, 13}},     {SlotSubBlockTypes, 76, 1024, {13, 10, 10, 9}},
    {SlotPatterns, 8192, 16384, {510, 550, 550, 510}}, {SlotMotionOffsets, 1024, 2560, {80, 90, 90, 70}},
    {SlotIntraDc, 1152, 2816, {94, 98, 98, 92}},       {SlotInterDc, 947, 2816, {60, 65, 65, 57}},
    {SlotRuns, 384, 1024, {35, 35, 35, 31}},
};

}  // namespace

MakeRateModel MakeDefaultRateModel(MakePlane plane) {
  MakeRateModel m{};
  for (const SlotDefaults& d : kDefaults) {
    MakeRateHistory& h = m.history(d.slot);
    h.minimum = d.minimum;
    h.maximum = d.maximum;
    for (int i = 0; i < 4; ++i) {
      // All four history entries start at the plane's value over 10 symbols; plane & 3 keeps the
      // index within 0 to 3.
      h.actual_bits[i] = d.actual[plane & 3];
      h.symbol_count[i] = 10;
    }
  }
  m.colour.minimum = 640;
  m.colour.maximum = 2048;
  return m;
}

void UpdateRateModel(MakeRateModel& model) {
  for (MakeRateSlot slot : kHistorySlots) {
    MakeRateHistory& h = model.history(slot);
    uint32_t bits = 0, count = 0;
    for (int i = 0; i < 4; ++i) {
      bits += h.actual_bits[i];
      count += h.symbol_count[i];
    }
    // Average in 1/256 bit: luma block types at their defaults give 68 bits over 40 symbols,
    // 68*256/40 = 435, inside 102 to 1024. No symbols yields the maximum.
    uint32_t v = count ? uint32_t(bits * 256u) / count : h.maximum;
    model.value[slot] = std::clamp(v, h.minimum, h.maximum);
    // The oldest entry drops out; entry 0 stays, so it counts again unless rewritten.
    for (int i = 3; i > 0; --i) {
      h.actual_bits[i] = h.actual_bits[i - 1];
      h.symbol_count[i] = h.symbol_count[i - 1];
    }
  }
}

// The logarithm is evaluated in double precision; the sum is rounded to whole bytes once.
uint32_t HistogramBits(const uint32_t counts[256], uint64_t total) {
  if (total == 0) return 0;
  double bits = 0;
  for (int i = 0; i < 256; ++i) {
    if (!counts[i]) continue;
    double c = counts[i];
    // Each value costs -log2 of its probability, capped at 32 bits.
    bits += c * std::min(32.0, -std::log2(c / double(total)));
  }
  // Bits to bytes, rounded to nearest.
  return uint32_t(std::lround(bits * 0.125));
}
