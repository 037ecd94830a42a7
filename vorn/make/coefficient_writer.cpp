#include "vorn/make/coefficient_writer.h"

#include <algorithm>
#include <cstdlib>

#include "util/cpu_features.h"
#include "vorn/make/coefficient_squares.h"
#include "vorn/make/forward_dct.h"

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

// The writer's coder: the same answers, each entry's largest length looked up from the
// groups' (every group of the coding list is four positions from a multiple of 4, and a block
// is the four groups after its first position, a group-and-block the five from it), and the
// bits gathered in a word that goes to the list 32 bits at a time.
struct CoefficientWriter {
  explicit CoefficientWriter(VornBitList& list) : out(list) {}
  VornBitList& out;
  uint64_t held = 0;
  unsigned used = 0;
  uint16_t magnitude[64];
  uint8_t negative[64];
  uint8_t length[64];
  uint8_t group_largest[16];  // by first position / 4
  uint8_t block_largest[16];  // the four groups from it
  uint8_t both_largest[16];   // the five groups from it
  unsigned plane = 0;

  // n <= 16, and fewer than 32 bits are held between calls.
  void put(uint32_t v, unsigned n) {
    held |= uint64_t(v & ((1u << n) - 1)) << used;
    used += n;
    if (used >= 32) {
      out.put(uint32_t(held), 32);
      held >>= 32;
      used -= 32;
    }
  }
  void flush() { out.put(uint32_t(held), used); }
  unsigned largest(VornListEntry e) const {
    switch (e.kind) {
      case VornListSingle: return length[e.k];
      case VornListGroup: return group_largest[e.k / 4];
      case VornListBlock: return block_largest[e.k / 4];
      default: return both_largest[e.k / 4];
    }
  }
  bool entry_set(VornListEntry e) {
    bool set = largest(e) == plane;
    put(set, 1);
    return set;
  }
  bool member_waits(unsigned k) {
    bool waits = length[k] < plane;
    put(waits, 1);
    return waits;
  }
  bool significant(unsigned k) {
    uint32_t low = magnitude[k] & ((1u << (plane - 1)) - 1);
    put(low | uint32_t(negative[k]) << (plane - 1), plane);
    return true;
  }
};

// Tests of an entry that is in the list from plane p on and is set in plane m (m <= p; an
// entry whose positions are all 0 is tested in every plane down to 1).
inline unsigned Tests(unsigned p, unsigned m) { return p + 1 - (m > 1 ? m : 1); }

// The square each group of the coding list covers (groups are 2x2 squares), by group.
struct GroupSquares {
  uint8_t square[16];
  GroupSquares() {
    for (unsigned g = 0; g < 16; ++g) square[g] = uint8_t(MakeSquareOfGroup(g));
  }
};

// The walk writes the planes' count, every significant magnitude in as many bits as it is
// long, and the tests. Each entry is tested once in every plane from the one it joins the
// list in down to the one its largest length equals. The three initial groups-and-blocks
// open their first group there and become blocks of the next sixteen positions; a block
// opens into four groups in the plane it is set in. A group opened in plane m has four flag
// bits, and its members shorter than m become single entries tested from plane m - 1 down
// to their length: 4 + 4 m - (the sum of max(length, 1) over the group) bits in all. The
// sum is taken without branches: for an entry whose positions are all 0 (a group or block
// that never opens) every term but its own tests comes to 0, since the group's sum of
// max(length, 1) is then 4 and Tests(0, 0) is 0.
uint32_t BitsFromSquares(const MakeCoefficientSquares& s) {
  static const GroupSquares groups;
  unsigned largest[16], floor_sum[16];
  unsigned planes = 0;
  for (unsigned g = 1; g < 16; ++g) {
    largest[g] = unsigned(s.largest[groups.square[g]]);
    floor_sum[g] = unsigned(s.floor_sum[groups.square[g]]);
    planes = std::max(planes, largest[g]);
  }
  unsigned single[4];
  for (unsigned k = 1; k < 4; ++k) {
    single[k] = unsigned(s.length[VornCoefficientOrder[k]]);
    planes = std::max(planes, single[k]);
  }
  if (planes == 0) return 4;
  unsigned bits = 4 + unsigned(s.length_sum) - unsigned(s.length[VornCoefficientOrder[0]]);
  for (unsigned k = 1; k < 4; ++k) bits += Tests(planes, single[k]);
  for (unsigned a = 1; a < 16; a += 5) {
    unsigned block = std::max({largest[a + 1], largest[a + 2], largest[a + 3], largest[a + 4]});
    unsigned first = std::max(largest[a], block);
    bits += Tests(planes, first) + 4 + 4 * first - floor_sum[a] + Tests(first, block);
    for (unsigned g = a + 1; g < a + 5; ++g) bits += Tests(block, largest[g]) + 4 + 4 * largest[g] - floor_sum[g];
  }
  return bits;
}

constexpr MakeCoefficientBitsEntry kCoefficientBits[] = {
    {"plain", CoefficientBitsWalked, 0},
    {"counted", CoefficientBitsCounted, 0},
    {"counted avx2", CoefficientBitsCountedAvx2, kCpuSse2 | kCpuAvx2},
    {"group lengths avx2", CoefficientBitsSquaresAvx2, kCpuSse2 | kCpuAvx2},
};

constexpr MakeQuantiserLadderEntry kQuantiserLadders[] = {
    {"plain", QuantiserLadderPlain, 0},
    {"avx2", QuantiserLadderAvx2, kCpuSse2 | kCpuAvx2},
    {"avx512", QuantiserLadderAvx512, kCpuSse2 | kCpuAvx2 | kCpuAvx512},
};

}  // namespace

uint32_t CoefficientBitsWalked(const int16_t* quantised) {
  BitCounter counter;
  Walk(quantised, counter);
  return counter.bits;
}

void CoefficientSquaresPlain(const int16_t* quantised, MakeCoefficientSquares* out) {
  *out = {};
  for (unsigned i = 0; i < 64; ++i) {
    int v = quantised[i];
    int32_t length = int32_t(BitLength(uint32_t(v < 0 ? -v : v)));
    unsigned square = i / 16 * 4 + i % 8 / 2;
    out->length[i] = length;
    out->length_sum += length;
    out->largest[square] = std::max(out->largest[square], length);
    out->floor_sum[square] += std::max(length, 1);
  }
}

MakeCountShuffles MakeCountShufflesFor(const uint8_t byte_of_square[16]) {
  MakeCountShuffles s;
  std::fill(s.inner, s.inner + 16, uint8_t(0x80));
  std::fill(s.first, s.first + 16, uint8_t(0x80));
  for (unsigned j = 0; j < 3; ++j) {
    unsigned a = 1 + 5 * j;
    s.first[4 * j] = byte_of_square[MakeSquareOfGroup(a)];
    for (unsigned i = 0; i < 4; ++i) s.inner[4 * j + i] = byte_of_square[MakeSquareOfGroup(a + 1 + i)];
  }
  s.first[12] = byte_of_square[0];
  return s;
}

uint32_t CoefficientBitsCounted(const int16_t* quantised) {
  MakeCoefficientSquares squares;
  CoefficientSquaresPlain(quantised, &squares);
  return BitsFromSquares(squares);
}

uint32_t CoefficientBitsCountedAvx2(const int16_t* quantised) {
  MakeCoefficientSquares squares;
  CoefficientSquaresAvx2(quantised, &squares);
  return BitsFromSquares(squares);
}

uint32_t CoefficientBits(const int16_t* quantised) { return MakeCoefficientBitsFor(CpuFeatures())(quantised); }

MakeCoefficientBitsRoutine MakeCoefficientBitsFor(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeCoefficientBitsEntry>(kCoefficientBits), features).routine;
}

std::span<const MakeCoefficientBitsEntry> MakeCoefficientBitsList() { return kCoefficientBits; }

void WriteCoefficientsPlain(const int16_t* quantised, VornBitList& out) { Walk(quantised, out); }

void WriteCoefficients(const int16_t* quantised, VornBitList& out) {
  CoefficientWriter writer(out);
  unsigned planes = 0;
  for (unsigned k = 0; k < 64; ++k) {
    int v = k == 0 ? 0 : quantised[VornCoefficientOrder[k]];
    writer.magnitude[k] = uint16_t(std::abs(v));
    writer.negative[k] = v < 0;
    writer.length[k] = uint8_t(BitLength(uint32_t(std::abs(v))));
    planes = std::max<unsigned>(planes, writer.length[k]);
  }
  writer.put(planes, 4);
  if (planes == 0) {
    writer.flush();
    return;
  }
  for (unsigned g = 0; g < 16; ++g)
    writer.group_largest[g] =
        std::max({writer.length[4 * g], writer.length[4 * g + 1], writer.length[4 * g + 2], writer.length[4 * g + 3]});
  for (unsigned g = 0; g + 4 <= 16; ++g) {
    writer.block_largest[g] = std::max({writer.group_largest[g], writer.group_largest[g + 1],
                                        writer.group_largest[g + 2], writer.group_largest[g + 3]});
    writer.both_largest[g] =
        g + 5 <= 16 ? std::max(writer.block_largest[g], writer.group_largest[g + 4]) : writer.block_largest[g];
  }
  VornCodingList list;
  VornStartCoefficientList(list);
  for (writer.plane = planes; writer.plane >= 1; --writer.plane) VornScanCodingPlane(list, writer);
  writer.flush();
}

MakeQuantiserRows::MakeQuantiserRows(const VornDequantTable& rows)
    : reciprocals(rows), odd_by_four{}, by_four{}, wide_by_four{} {
  for (unsigned q = 0; q < 16; ++q)
    for (unsigned i = 0; i < 64; i += 2) {
      // Entries 4 to 7 and 8 to 11 of every sixteen change places.
      const unsigned place = i % 16 / 4 == 1 || i % 16 / 4 == 2 ? i ^ 12 : i;
      odd_by_four[q][place] = rows[q][i + 1] * 4;
      by_four[q][place] = rows[q][i] * 4;
      by_four[q][place + 1] = rows[q][i + 1] * 4;
      const unsigned even_place = i / 16 * 16 + i % 16 / 2;
      wide_by_four[q][even_place] = uint64_t(rows[q][i]) * 4;
      wide_by_four[q][even_place + 8] = uint64_t(rows[q][i + 1]) * 4;
    }
}

const MakeQuantiserRows& MakeIntraQuantiserRows() {
  static const MakeQuantiserRows rows(VornIntraReciprocal);
  return rows;
}

const MakeQuantiserRows& MakeInterQuantiserRows() {
  static const MakeQuantiserRows rows(VornInterReciprocal);
  return rows;
}

unsigned QuantiserLadderPlain(const MakeQuantiserRows& rows, const int32_t* coefficients, int16_t dc_minimum,
                              MakeQuantiserLadder* out) {
  for (unsigned q = 0; q < 16; ++q) {
    int16_t* rung = out->quantised[q];
    QuantisePlain(rows.reciprocals[q].data(), coefficients, rung);
    rung[0] = std::max(rung[0], dc_minimum);
    out->bits[q] = CoefficientBitsCounted(rung);
    if (AcAllZero(rung)) return q;
  }
  return 16;
}

std::span<const MakeQuantiserLadderEntry> MakeQuantiserLadderList() { return kQuantiserLadders; }

MakeQuantiserLadderRoutine MakeQuantiserLadderFor(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeQuantiserLadderEntry>(kQuantiserLadders), features).routine;
}
