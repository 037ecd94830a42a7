#include "vorn/make/coefficient_writer.h"

#include <algorithm>
#include <cstdlib>

#include "vorn/decode/plane_tables.h"
#include "vorn/decode/residue.h"

namespace {

unsigned BitLength(uint32_t v) { return v ? 32u - unsigned(__builtin_clz(v)) : 0u; }

// Counts bits, or writes them.
struct BitCounter {
  uint32_t bits = 0;
  void put(uint32_t, unsigned n) { bits += n; }
};

// Answers the coding list's tests from the block's magnitudes, sending every answer to the
// sink: the mirror of the decoder's reader.
template <class Sink>
struct CoefficientCoder {
  Sink& sink;
  uint16_t magnitude[64];  // by coded position
  uint8_t negative[64];
  uint8_t length[64];
  unsigned plane = 0;

  unsigned largest(VornListEntry e) const {
    unsigned span = e.kind == VornListSingle ? 1 : e.kind == VornListGroup ? 4 : e.kind == VornListBlock ? 16 : 20;
    return *std::max_element(length + e.k, length + e.k + span);
  }
  bool entry_set(VornListEntry e) {
    bool set = largest(e) == plane;
    sink.put(set, 1);
    return set;
  }
  bool member_waits(unsigned k) {
    bool waits = length[k] < plane;
    sink.put(waits, 1);
    return waits;
  }
  // The low plane - 1 bits of the magnitude, the sign above them.
  bool significant(unsigned k) {
    uint32_t low = magnitude[k] & ((1u << (plane - 1)) - 1);
    sink.put(low | uint32_t(negative[k]) << (plane - 1), plane);
    return true;
  }
};

template <class Sink>
void Walk(const int16_t* quantised, Sink& sink) {
  CoefficientCoder<Sink> coder{sink, {}, {}, {}, 0};
  unsigned planes = 0;
  for (unsigned k = 0; k < 64; ++k) {
    int v = k == 0 ? 0 : quantised[VornCoefficientOrder[k]];
    coder.magnitude[k] = uint16_t(std::abs(v));
    coder.negative[k] = v < 0;
    coder.length[k] = uint8_t(BitLength(uint32_t(std::abs(v))));
    planes = std::max<unsigned>(planes, coder.length[k]);
  }
  sink.put(planes, 4);
  if (planes == 0) return;
  VornCodingList list;
  VornStartCoefficientList(list);
  for (coder.plane = planes; coder.plane >= 1; --coder.plane) VornScanCodingPlane(list, coder);
}

}  // namespace

uint32_t CoefficientBits(const int16_t* quantised) {
  BitCounter counter;
  Walk(quantised, counter);
  return counter.bits;
}

void WriteCoefficients(const int16_t* quantised, VornBitList& out) { Walk(quantised, out); }
