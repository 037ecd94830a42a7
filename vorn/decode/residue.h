// Coefficient data of transform blocks and residue data of moved blocks: both are coded
// bit plane by bit plane over a list of untested groups and insignificant positions, and
// both address positions k in VornCoefficientOrder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "vorn/decode/plane_bit_reader.h"

// --- The coding list -----------------------------------------------------------------------
enum VornListKind : uint8_t {
  VornListSingle,         // one position, not yet significant
  VornListGroup,          // four positions k..k+3
  VornListBlock,          // sixteen positions k..k+15
  VornListGroupAndBlock,  // four positions k..k+3, then sixteen k+4..k+19
};
// One byte an entry, so that the scan moves runs of entries in few loads and stores.
struct VornListEntry {
  uint8_t k : 6;
  uint8_t kind : 2;
};
static_assert(sizeof(VornListEntry) == 1);

// The list of one plane lives in one half of `entries`, and the scan builds the next plane's
// list in the other: survivors from kFront on, waiting positions in front of them, the most
// recent first. The entries cover disjoint positions of one block, so 64 are always enough,
// and a plane's scan appends at most nine group entries behind them; runs of survivors are
// moved 32 entries at a time, which the last 32 entries leave room for.
struct VornCodingList {
  static constexpr unsigned kFront = 64;
  VornListEntry entries[2][kFront + 80 + 32];
  unsigned side, first, count;  // the list: entries[side][first .. first + count)
};
inline void VornStartCodingList(VornCodingList& list, std::initializer_list<VornListEntry> entries) {
  list.side = 0;
  list.first = VornCodingList::kFront;
  list.count = 0;
  for (VornListEntry e : entries) list.entries[0][list.first + list.count++] = e;
}
// The lists coefficient data and residue data start from.
inline void VornStartCoefficientList(VornCodingList& list) {
  VornStartCodingList(list, {{4, VornListGroupAndBlock},
                             {24, VornListGroupAndBlock},
                             {44, VornListGroupAndBlock},
                             {1, VornListSingle},
                             {2, VornListSingle},
                             {3, VornListSingle}});
}
inline void VornStartResidueList(VornCodingList& list) {
  VornStartCodingList(
      list, {{4, VornListGroupAndBlock}, {24, VornListGroupAndBlock}, {44, VornListGroupAndBlock}, {0, VornListGroup}});
}

// One plane of the scan. `coder` answers for every test in the order the data holds them:
//   bool entry_set(entry)     the entry's t bit,
//   bool member_waits(k)      a group member's c bit (true: not significant yet),
//   bool significant(k)       the position becomes significant; false stops the scan;
// and may offer
//   unsigned clear_run(max)   how many of the next (at most max, at most 32) entry tests answer
//                             0, taken at once; the entries keep their place;
//   void take_set()           takes the entry test that a clear run shorter than 32 stopped
//                             at, which answers 1;
//   bool group(k, next, waiting)  in place of the member tests: a group's four members at
//                             once, each that waits written at next[-1 - waiting++]; false
//                             stops the scan.
// Entries appended at the back are reached in the same plane; positions that wait go to the
// front, the most recent first, and are reached in the next plane. Returns false when the
// coder stopped the scan.
template <class Coder>
bool VornScanCodingPlane(VornCodingList& list, Coder& coder) {
  VornListEntry* scan = list.entries[list.side] + list.first;
  VornListEntry* next = list.entries[1 - list.side] + VornCodingList::kFront;
  unsigned count = list.count, waiting = 0, kept = 0;
  auto group = [&](unsigned k) __attribute__((always_inline)) {
    if constexpr (requires { coder.group(k, next, waiting); }) {
      return coder.group(k, next, waiting);
    } else {
      for (unsigned j = k; j < k + 4; ++j) {
        if (coder.member_waits(j))
          next[-1 - int(waiting++)] = {uint8_t(j & 63), VornListSingle};
        else if (!coder.significant(j))
          return false;
      }
      return true;
    }
  };
  for (unsigned i = 0; i < count; ++i) {
    bool known_set = false;
    if constexpr (requires { coder.clear_run(1u); }) {
      unsigned run = coder.clear_run(count - i);  // at most 32
      std::memcpy(next + kept, scan + i, 32 * sizeof(VornListEntry));
      kept += run;
      i += run;
      if (i == count) break;
      if (run < 32) {
        coder.take_set();
        known_set = true;
      }
    }
    VornListEntry e = scan[i];
    for (;;) {
      if (!known_set && !coder.entry_set(e)) {
        next[kept++] = e;
        break;
      }
      known_set = false;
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
        for (unsigned g = 4; g <= 12; g += 4) scan[count++] = {uint8_t((e.k + g) & 63), VornListGroup};
        continue;
      }
      unsigned k = e.k;  // group and block
      e = {uint8_t((k + 4) & 63), VornListBlock};
      if (!group(k)) return false;
    }
  }
  list.side = 1 - list.side;
  list.first = VornCodingList::kFront - waiting;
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

// The plain forms of the two readers, which take the tests one bit at a time over the
// VornCodingList above: the reference the fast ones are checked against, on any bytes.
void VornReadDctCoefficientsPlain(int16_t* coefficients, VornPlaneBitReader& reader);
void VornReadResiduePlain(int8_t* residue, VornPlaneBitReader& reader, unsigned limit);

// dst = src + the residue read with `limit`, modulo 256, row by row (each source row read
// before that destination row is written).
void VornAddResidue(uint8_t* dst, ptrdiff_t pitch, VornPlaneBitReader& reader, unsigned limit, const uint8_t* src,
                    ptrdiff_t src_pitch);
