// Coefficient data of transform blocks and residue data of moved blocks: both are coded
// bit plane by bit plane over a list of untested groups and insignificant positions, and
// both address positions k in VornCoefficientOrder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/decode/plane_bit_reader.h"

// --- The coding list -----------------------------------------------------------------------
enum VornListKind : uint8_t {
  VornListSingle,         // one position, not yet significant
  VornListGroup,          // four positions k..k+3
  VornListBlock,          // sixteen positions k..k+15
  VornListGroupAndBlock,  // four positions k..k+3, then sixteen k+4..k+19
};
struct VornListEntry {
  uint8_t k;
  uint8_t kind;
};

// The entries cover disjoint positions of one block, so 64 are always enough; a plane's
// scan also appends at most nine group entries behind them.
struct VornCodingList {
  VornListEntry entries[80];
  unsigned count;
};

// One plane of the scan. `coder` answers for every test in the order the data holds them:
//   bool entry_set(entry)     the entry's t bit,
//   bool member_waits(k)      a group member's c bit (true: not significant yet),
//   bool significant(k)       the position becomes significant; false stops the scan;
// and may offer
//   unsigned clear_run(max)   how many of the next (at most max) entry tests answer 0, taken
//                             at once; the entries keep their place.
// Entries appended at the back are reached in the same plane; positions that wait go to the
// front, the most recent first, and are reached in the next plane. Returns false when the
// coder stopped the scan.
template <class Coder>
bool VornScanCodingPlane(VornCodingList& list, Coder& coder) {
  VornListEntry front[64];
  unsigned waiting = 0, kept = 0;
  auto group = [&](unsigned k) {
    for (unsigned j = k; j < k + 4; ++j) {
      if (coder.member_waits(j)) {
        front[waiting++] = {uint8_t(j), VornListSingle};
      } else if (!coder.significant(j)) {
        return false;
      }
    }
    return true;
  };
  for (unsigned i = 0; i < list.count; ++i) {
    if constexpr (requires { coder.clear_run(1u); }) {
      unsigned run = coder.clear_run(list.count - i);
      for (unsigned end = i + run; i < end; ++i) list.entries[kept++] = list.entries[i];
      if (i == list.count) break;
    }
    VornListEntry e = list.entries[i];
    for (;;) {
      if (!coder.entry_set(e)) {
        list.entries[kept++] = e;
        break;
      }
      if (e.kind == VornListSingle) {
        if (!coder.significant(e.k)) return false;
        break;
      }
      if (e.kind == VornListGroup) {
        if (!group(e.k)) return false;
        break;
      }
      if (e.kind == VornListBlock) {
        e.kind = VornListGroup;
        for (unsigned g = 4; g <= 12; g += 4) list.entries[list.count++] = {uint8_t(e.k + g), VornListGroup};
        continue;
      }
      unsigned k = e.k;  // group and block
      e = {uint8_t(k + 4), VornListBlock};
      if (!group(k)) return false;
    }
  }
  for (unsigned i = kept; i-- > 0;) list.entries[i + waiting] = list.entries[i];
  for (unsigned i = 0; i < waiting; ++i) list.entries[i] = front[waiting - 1 - i];
  list.count = waiting + kept;
  return true;
}

// --- Readers --------------------------------------------------------------------------------
// Sets coefficients 1..63 (raster order, zero when not coded); entry 0, the DC, is the
// caller's.
void VornReadDctCoefficients(int16_t* coefficients, VornPlaneBitReader& reader);

// Adds the coded residue (by coded position k) into a zeroed block; stops after limit + 1
// significant or refined values, or when the planes run out.
void VornReadResidue(int8_t* residue, VornPlaneBitReader& reader, unsigned limit);

// dst = src + the residue read with `limit`, modulo 256, row by row (each source row read
// before that destination row is written).
void VornAddResidue(uint8_t* dst, ptrdiff_t pitch, VornPlaneBitReader& reader, unsigned limit,
                    const uint8_t* src, ptrdiff_t src_pitch);
