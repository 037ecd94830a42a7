#include "vorn/decode/residue.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "vorn/decode/block_put.h"
#include "vorn/decode/plane_tables.h"

namespace {

// Consecutive entry tests that answer 0 are taken together.
inline unsigned ClearRun(VornPlaneBitReader& reader, unsigned max) {
  uint64_t bits = reader.peek(32);
  unsigned run = unsigned(std::countr_zero(bits | uint64_t(1) << std::min(max, 32u)));
  reader.skip_held(run);
  return run;
}
// Reads the significance tests of coefficient data for plane n. The reader is the coder's own
// copy: with no pointer to it anywhere, it stays in registers, out of reach of the stores into
// the blocks and lists.
struct CoefficientReader {
  VornPlaneBitReader reader;
  int16_t* coefficients;  // raster order
  unsigned n;

  unsigned clear_run(unsigned max) { return ClearRun(reader, max); }
  void take_set() { reader.skip_held(1); }  // the clear run peeked it
  bool entry_set(VornListEntry) { return reader.get1() != 0; }
  bool member_waits(unsigned) { return reader.get1() != 0; }
  bool significant(unsigned k) {
    set(k, reader.get(n));
    return true;
  }
  // Each member's c bit and, unless it waits, the n value bits behind it, with no branch on
  // the c bits, which over many blocks follow no pattern a predictor can learn: a member that
  // waits is written to the list all the same but not counted, and stores what its value would
  // be into entry 0, the DC, which the reader puts back once the block is read.
  [[gnu::always_inline]] bool group(unsigned k, VornListEntry* next, unsigned& waiting) {
    reader.fill();
    uint64_t bits = reader.peek_held();
    unsigned used = 0;
    auto member = [&](unsigned j) __attribute__((always_inline)) {
      unsigned waits = unsigned(bits & 1);
      unsigned taken = 1 + (n & (waits - 1));
      uint32_t f = uint32_t(bits >> 1);
      uint32_t top = 1u << (n - 1);
      int32_t magnitude = int32_t(top + (f & (top - 1)));
      int32_t negative = -int32_t((f >> (n - 1)) & 1);
      coefficients[VornCoefficientOrder[j] & (waits - 1)] = int16_t((magnitude ^ negative) - negative);
      next[-1 - int(waiting)] = {uint8_t(j & 63), VornListSingle};
      waiting += waits;
      bits >>= taken;
      used += taken;
    };
    member(k);
    member(k + 1);
    if (n > 13) {  // four members could take more than the 56 bits held
      reader.skip_held(used);
      reader.fill();
      bits = reader.peek_held();
      used = 0;
    }
    member(k + 2);
    member(k + 3);
    reader.skip_held(used);
    return true;
  }
  void set(unsigned k, uint32_t f) {
    uint32_t top = 1u << (n - 1);
    int32_t magnitude = int32_t(top + (f & (top - 1)));
    coefficients[VornCoefficientOrder[k]] = int16_t((f & top) ? -magnitude : magnitude);
  }
};

// Reads residue significance for the plane of step `step`, counting events against the
// limit. Like the coefficient reader, it holds its own copy of the reader and counts.
struct ResidueReader {
  VornPlaneBitReader reader;
  int8_t* residue;
  uint8_t* order;  // positions in the order they became significant
  unsigned significant_count;
  unsigned events;
  unsigned limit;
  unsigned step;

  unsigned clear_run(unsigned max) { return ClearRun(reader, max); }
  void take_set() { reader.skip_held(1); }  // the clear run peeked it
  bool entry_set(VornListEntry) { return reader.get1() != 0; }
  bool member_waits(unsigned) { return reader.get1() != 0; }
  bool significant(unsigned k) { return set(k, reader.get1()); }
  // A group's four members. While the limit is four or more events away, none can stop the
  // scan, and they are read with no branch on their c bits, as the coefficient reader's are: a
  // member that waits stores back the value it holds and is neither ordered nor counted.
  [[gnu::always_inline]] bool group(unsigned k, VornListEntry* next, unsigned& waiting) {
    if (limit - events < 4) {
      for (unsigned j = k; j < k + 4; ++j) {
        uint32_t bits = reader.peek(2);
        if (bits & 1) {
          reader.skip_held(1);
          next[-1 - int(waiting++)] = {uint8_t(j & 63), VornListSingle};
          continue;
        }
        reader.skip_held(2);
        if (!set(j, bits >> 1)) return false;
      }
      return true;
    }
    reader.fill();
    uint64_t bits = reader.peek_held();
    unsigned used = 0;
    const int8_t plus = int8_t(uint8_t(step)), minus = int8_t(uint8_t(0u - step));
#pragma GCC unroll 4
    for (unsigned j = k; j < k + 4; ++j) {
      unsigned waits = unsigned(bits & 1);
      int8_t value = bits & 2 ? minus : plus;
      residue[j] = waits ? residue[j] : value;
      order[significant_count] = uint8_t(j);
      significant_count += 1 - waits;
      events += 1 - waits;
      next[-1 - int(waiting)] = {uint8_t(j & 63), VornListSingle};
      waiting += waits;
      bits >>= 2 - waits;
      used += 2 - waits;
    }
    reader.skip_held(used);
    return true;
  }
  bool set(unsigned k, uint32_t negative) {
    residue[k] = int8_t(uint8_t(negative ? 0u - step : step));
    order[significant_count++] = uint8_t(k);
    return count_event();
  }
  // False once the event that reached the limit has been stored.
  bool count_event() {
    if (events == limit) return false;
    ++events;
    return true;
  }
};

// A coder seen through the three tests alone: the scan then takes every bit one at a time.
template <class Coder>
struct OneTestAtATime {
  Coder& coder;
  bool entry_set(VornListEntry e) { return coder.entry_set(e); }
  bool member_waits(unsigned k) { return coder.member_waits(k); }
  bool significant(unsigned k) { return coder.significant(k); }
};

// Coefficient data, each test taken alone (`kFast` false) or with the coder's shortcuts.
template <bool kFast>
void ReadCoefficients(int16_t* coefficients, VornPlaneBitReader& shared) {
  CoefficientReader coder{shared, coefficients, 0};
  int16_t dc = coefficients[0];
  std::memset(coefficients, 0, 64 * sizeof(int16_t));
  coefficients[0] = dc;
  unsigned planes = coder.reader.get(4);
  if (planes) {
    VornCodingList list;
    VornStartCoefficientList(list);
    for (coder.n = planes; coder.n >= 1; --coder.n) {
      if constexpr (kFast) {
        VornScanCodingPlane(list, coder);
      } else {
        OneTestAtATime<CoefficientReader> plain{coder};
        VornScanCodingPlane(list, plain);
      }
    }
    coefficients[0] = dc;
  }
  shared = coder.reader;
}

template <bool kFast>
void ReadResidue(int8_t* residue, VornPlaneBitReader& shared, unsigned limit) {
  uint8_t order[64 + 1];  // and one more for the entry a member that waits writes
  ResidueReader coder{shared, residue, order, 0, 0, limit, 0};
  VornPlaneBitReader& reader = coder.reader;
  unsigned planes = reader.get(3) + 1;
  VornCodingList list;
  VornStartResidueList(list);
  for (coder.step = 1u << (planes - 1); planes; --planes, coder.step >>= 1) {
    const unsigned step = coder.step;
    // Refinement of the values significant before this plane, away from zero.
    unsigned before = coder.significant_count;
    bool stopped = false;
    auto refine = [&](unsigned i) {
      int8_t& r = residue[order[i]];
      r = int8_t(uint8_t(r >= 0 ? uint8_t(r) + step : uint8_t(r) - step));
      stopped = !coder.count_event();
    };
    if constexpr (kFast) {
      // Runs of values left as they are, taken together.
      for (unsigned i = 0; i < before && !stopped;) {
        unsigned tests = std::min(before - i, 32u);
        uint32_t bits = reader.peek(tests);
        if (!bits) {
          reader.skip_held(tests);
          i += tests;
          continue;
        }
        unsigned passed = unsigned(std::countr_zero(bits));
        reader.skip_held(passed + 1);
        i += passed;
        refine(i++);
      }
    } else {
      for (unsigned i = 0; i < before && !stopped; ++i)
        if (reader.get1()) refine(i);
    }
    if (stopped) break;
    if constexpr (kFast) {
      if (!VornScanCodingPlane(list, coder)) break;
    } else {
      OneTestAtATime<ResidueReader> plain{coder};
      if (!VornScanCodingPlane(list, plain)) break;
    }
  }
  shared = reader;
}

}  // namespace

void VornReadDctCoefficients(int16_t* coefficients, VornPlaneBitReader& reader) {
  ReadCoefficients<true>(coefficients, reader);
}
void VornReadDctCoefficientsPlain(int16_t* coefficients, VornPlaneBitReader& reader) {
  ReadCoefficients<false>(coefficients, reader);
}

void VornReadResidue(int8_t* residue, VornPlaneBitReader& reader, unsigned limit) {
  ReadResidue<true>(residue, reader, limit);
}
void VornReadResiduePlain(int8_t* residue, VornPlaneBitReader& reader, unsigned limit) {
  ReadResidue<false>(residue, reader, limit);
}

void VornAddResidue(uint8_t* dst, ptrdiff_t pitch, VornPlaneBitReader& reader, unsigned limit, const uint8_t* src,
                    ptrdiff_t src_pitch) {
  int8_t residue[64] = {};
  VornReadResidue(residue, reader, limit);
  uint8_t raster[64];
  for (unsigned k = 0; k < 64; ++k) raster[VornCoefficientOrder[k]] = uint8_t(residue[k]);
  VornAddBlock8(dst, pitch, src, src_pitch, raster);
}
