/*
 * Builds plane bitstreams by hand for decoder tests. PlaneWriter collects each block row's values
 * per stream plus raw row bits. write trims the rows, cuts every stream into segments that start
 * at row boundaries, runs one counting pass to choose Huffman trees, then writes the plane in a
 * second pass through the same emitter. WriteCoefficients hands off to the compressor's
 * coefficient writer, and WriteResidueBlock codes an 8x8 residue as bit planes by following the
 * decoder's significance scan.
 */
#include "testing/plane_writer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vorn/decode/plane_tables.h"
#include "vorn/decode/residue.h"
#include "vorn/make/coefficient_writer.h"

namespace testing_support {

namespace {

// Tree slots in the order the plane gives its tree choices.
constexpr unsigned kSlotTypes = 0, kSlotSubTypes = 1, kSlotContexts = 2, kSlotColours = 18, kSlotPatterns = 19,
                   kSlotOffsetX = 20, kSlotOffsetY = 21, kSlotRuns = 22, kSlots = 23;

// The number of bits needed for v; for example, 0 gives 0 and 5 gives 3.
unsigned BitLength(uint32_t v) { return unsigned(std::bit_width(v)); }

// Aborts instead of returning, so a value the format cannot hold stops the test run with the
// message on stderr.
void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "PlaneWriter: %s\n", what);
    std::abort();
  }
}

// Writes symbols with the trees chosen for their slots, or only counts them.
struct Emitter {
  BitWriter* out = nullptr;  // null: counting
  // Filled only in the counting pass, as one count per slot and symbol.
  uint32_t histogram[kSlots][16] = {};
  unsigned tree[kSlots] = {};
  // Filled by choose; the position of a symbol indexes the chosen tree's code and length tables.
  uint8_t position[kSlots][16];  // symbol -> order position

  void raw(uint32_t v, unsigned n) {
    if (out) out->put(v, n);
  }
  // When writing, the symbol's position picks the code; for example, position 2 writes code[2] in
  // length[2] bits.
  void symbol(unsigned slot, unsigned s) {
    if (!out) {
      ++histogram[slot][s];
      return;
    }
    const VornHuffmanTree& t = VornHuffmanTrees[tree[slot]];
    unsigned k = position[slot][s];
    out->put(t.code[k], t.length[k]);
  }

  // Tree 0 everywhere, or for each slot the cheapest tree with an explicit list of its eight
  // most frequent symbols.
  void choose(bool cheapest, BitWriter& w) {
    for (unsigned slot = 0; slot < kSlots; ++slot) {
      uint8_t order[16];
      for (uint8_t i = 0; i < 16; ++i) order[i] = i;
      unsigned best = 0;
      uint64_t total = 0;
      for (uint32_t c : histogram[slot]) total += c;
      // Tree 0 is costed at 4 bits a symbol and needs no list.
      uint64_t best_cost = 4 * total;
      uint8_t listed[16];
      for (uint8_t i = 0; i < 16; ++i) listed[i] = i;
      // A stable sort keeps equal counts in symbol order, so ties list the lower symbol first.
      std::stable_sort(listed, listed + 16,
                       [&](uint8_t a, uint8_t b) { return histogram[slot][a] > histogram[slot][b]; });
      uint8_t candidate[16];
      std::memcpy(candidate, listed, 8);
      // The candidate order is the eight most frequent symbols by frequency, then the other eight
      // in ascending order, since only the first eight are written out.
      std::sort(listed + 8, listed + 16);
      std::memcpy(candidate + 8, listed + 8, 8);
      if (cheapest)
        for (unsigned t = 1; t < 16; ++t) {
          // The 1, 3 and 32 bits are the two fields and the eight 4-bit symbols written below; the
          // 4-bit tree number is paid by every choice and left out of every cost.
          uint64_t cost = 1 + 3 + 32;
          for (unsigned k = 0; k < 16; ++k)
            cost += uint64_t(VornHuffmanTrees[t].length[k]) * histogram[slot][candidate[k]];
          // A strict comparison keeps the lower tree number on ties.
          if (cost < best_cost) {
            best_cost = cost;
            best = t;
          }
        }
      tree[slot] = best;
      w.put(best, 4);
      if (best) {
        std::memcpy(order, candidate, 16);
        w.put(1, 1).put(7, 3);
        for (unsigned k = 0; k < 8; ++k) w.put(order[k], 4);
      }
      // For tree 0 the order is the identity, so each symbol maps to itself.
      for (uint8_t k = 0; k < 16; ++k) position[slot][order[k]] = k;
    }
  }

  // The values of one segment of `kind`; `fill`: all equal, written once.
  void segment(VornStreamKind kind, const std::vector<uint32_t>& v, bool fill) {
    switch (kind) {
      case StreamBlockTypes:
      case StreamSubBlockTypes:
        raw(fill, 1);
        if (fill)
          raw(v[0], 4);
        else
          types(kind == StreamBlockTypes ? kSlotTypes : kSlotSubTypes, v);
        break;
      case StreamColours:
        raw(fill, 1);
        // A filled segment writes one colour, which still moves the colour context on.
        for (size_t i = 0; i < (fill ? 1 : v.size()); ++i) colour(v[i]);
        break;
      case StreamPatterns:
        for (uint32_t p : v) {
          // Each pattern byte is two symbols, low nibble first; this stream has no fill flag.
          symbol(kSlotPatterns, p & 15);
          symbol(kSlotPatterns, p >> 4);
        }
        break;
      case StreamOffsetX:
      case StreamOffsetY:
        raw(fill, 1);
        if (fill) {
          // A filled offset is a 4-bit magnitude, with a sign bit only when it is nonzero;
          // offset() keeps it within -15..15.
          int32_t s = int32_t(v[0]);
          raw(uint32_t(std::abs(s)), 4);
          if (s) raw(s < 0, 1);
        } else {
          for (uint32_t x : v) signed_value(kind == StreamOffsetX ? kSlotOffsetX : kSlotOffsetY, x);
        }
        break;
      case StreamIntraDc:
      case StreamInterDc: dc(kind, v); break;
      // Runs are stored as length minus one, so each fits a 4-bit symbol.
      default:  // runs
        raw(fill, 1);
        if (fill)
          raw(v[0], 4);
        else
          for (uint32_t x : v) symbol(kSlotRuns, x);
        break;
    }
  }

  // A colour: its high nibble in the context of the previous colour's, then its low nibble.
  uint32_t colour_context = 0;
  void colour(uint32_t c) {
    // The context slot is 2 plus the previous high nibble; for example, after 0x3A the next high
    // nibble uses slot 5.
    symbol(kSlotContexts + colour_context, c >> 4);
    symbol(kSlotColours, c & 15);
    colour_context = c >> 4;
  }

  // Type values: a change is its symbol; repeats of the previous value go in the longest
  // repeat symbols that fit, the rest as the value again.
  void types(unsigned slot, const std::vector<uint32_t>& v) {
    // previous starts at 0, so leading zeros are coded as repeats from the start.
    uint32_t previous = 0;
    for (size_t i = 0; i < v.size();) {
      if (v[i] != previous) {
        previous = v[i];
        symbol(slot, previous);
        ++i;
        continue;
      }
      size_t repeats = 0;
      while (i + repeats < v.size() && v[i + repeats] == previous) ++repeats;
      i += repeats;
      // Symbols 15, 14, 13 and 12 stand for 32, 12, 8 and 4 repeats. For example, 45 repeats give
      // 15 (13 left), then 14 (1 left), then the value once.
      while (repeats > 32) {
        symbol(slot, 15);
        repeats -= 32;
      }
      for (;;) {
        if (repeats >= 13) {
          symbol(slot, 14);
          repeats -= 12;
        } else if (repeats >= 9) {
          symbol(slot, 13);
          repeats -= 8;
        } else if (repeats >= 5) {
          symbol(slot, 12);
          repeats -= 4;
        } else {
          break;
        }
      }
      for (; repeats; --repeats) symbol(slot, previous);
    }
  }

  void signed_value(unsigned slot, uint32_t v) {
    // The value is cast back to signed; its magnitude is the symbol, and a sign bit follows only
    // when it is nonzero.
    int32_t s = int32_t(v);
    symbol(slot, unsigned(std::abs(s)));
    if (s) raw(s < 0, 1);
  }

  // The first value whole, then groups of eight differences, each group in the bit length of
  // its largest difference.
  void dc(VornStreamKind kind, const std::vector<uint32_t>& v) {
    int32_t first = int32_t(v[0]);
    if (kind == StreamIntraDc) {
      // An intra first value fits 11 bits because intra_dc rejects 2048 and above.
      raw(uint32_t(first), 11);
    } else {
      raw(uint32_t(std::abs(first)), 10);
      if (first) raw(first < 0, 1);
    }
    // For example, values 100, 103, 99 have differences 3 and -4, so the width is 3. The writer
    // puts 3 in 4 bits, then 3 with sign 0, then 4 with sign 1. A width of 0 means the group
    // repeats and nothing follows it.
    for (size_t i = 1; i < v.size(); i += 8) {
      size_t end = std::min(v.size(), i + 8);
      unsigned width = 0;
      for (size_t j = i; j < end; ++j)
        width = std::max(width, BitLength(uint32_t(std::abs(int32_t(v[j]) - int32_t(v[j - 1])))));
      raw(width, 4);
      if (!width) continue;
      for (size_t j = i; j < end; ++j) {
        int32_t d = int32_t(v[j]) - int32_t(v[j - 1]);
        raw(uint32_t(std::abs(d)), width);
        if (d) raw(d < 0, 1);
      }
    }
  }
};

bool AllEqual(const std::vector<uint32_t>& v) {
  // On an empty vector this is true, but write_plane calls it only for non-empty segments.
  return std::all_of(v.begin(), v.end(), [&](uint32_t x) { return x == v[0]; });
}

}  // namespace

// Starts with one row, so values given before the first end_row go to row 0.
PlaneWriter::PlaneWriter(uint32_t width, uint32_t height) : width_(width), height_(height) { rows_.emplace_back(); }

PlaneWriter& PlaneWriter::type(unsigned t) {
  values(StreamBlockTypes).push_back(t);
  return *this;
}
PlaneWriter& PlaneWriter::sub_type(unsigned s) {
  values(StreamSubBlockTypes).push_back(s);
  return *this;
}
PlaneWriter& PlaneWriter::colour(uint8_t byte) {
  values(StreamColours).push_back(byte);
  return *this;
}
PlaneWriter& PlaneWriter::pattern(uint8_t byte) {
  values(StreamPatterns).push_back(byte);
  return *this;
}
PlaneWriter& PlaneWriter::offset(int dx, int dy) {
  Require(dx >= -15 && dx <= 15 && dy >= -15 && dy <= 15, "offset out of range");
  values(StreamOffsetX).push_back(uint32_t(dx));
  values(StreamOffsetY).push_back(uint32_t(dy));
  return *this;
}
PlaneWriter& PlaneWriter::intra_dc(unsigned dc) {
  Require(dc < 2048, "intra DC out of range");
  values(StreamIntraDc).push_back(dc);
  return *this;
}
PlaneWriter& PlaneWriter::inter_dc(int dc) {
  Require(dc > -1024 && dc < 1024, "inter DC out of range");
  values(StreamInterDc).push_back(uint32_t(dc));
  return *this;
}
PlaneWriter& PlaneWriter::run(unsigned length) {
  Require(length >= 1 && length <= 16, "run out of range");
  values(StreamRuns).push_back(length - 1);
  return *this;
}
PlaneWriter& PlaneWriter::end_row() {
  rows_.emplace_back();
  return *this;
}

std::vector<uint8_t> PlaneWriter::finish() {
  BitWriter w;
  write(w);
  return w.bytes();
}

void PlaneWriter::trim_rows() {
  // Rows of 8 pixels; for example, a height of 20 gives 2 block rows. Trailing rows that are fully
  // empty are dropped, and missing rows are added as empty ones.
  uint32_t block_rows = height_ / 8;
  while (rows_.size() > block_rows && rows_.back().bits.bit_count() == 0) {
    bool empty = true;
    for (auto& v : rows_.back().values) empty = empty && v.empty();
    if (!empty) break;
    rows_.pop_back();
  }
  Require(rows_.size() <= block_rows, "more block rows than the plane has");
  rows_.resize(block_rows);
}

// Packets: a stream's values closed after the first row that brings them to 512, and at the
// plane's end. A packet is written as a segment at the first row start at which the decoder
// has used up the segments before it.
std::vector<PlaneWriter::Segment> PlaneWriter::segments(VornStreamKind kind) const {
  uint32_t block_rows = uint32_t(rows_.size());
  std::vector<std::vector<uint32_t>> packets(1);
  for (const Row& row : rows_) {
    const auto& v = row.values[kind];
    packets.back().insert(packets.back().end(), v.begin(), v.end());
    // A packet closes after the row that brings it to 512 or more, so it can go past 512 by up to
    // one row's values; the limit check below catches overflow.
    if (packets.back().size() >= 512) packets.emplace_back();
  }
  if (packets.back().empty()) packets.pop_back();
  std::vector<Segment> segments(block_rows);
  size_t next = 0, written = 0, used = 0;
  for (uint32_t r = 0; r < block_rows; ++r) {
    // A segment may start only where the rows so far have used every value already written. For
    // example, a 600-value packet at row 0 delays the next segment until the rows' counts reach
    // 600.
    if (used == written) {
      Segment& s = segments[r];
      s.starts = true;
      if (next < packets.size()) s.values = packets[next++];
      written += s.values.size();
      Require(s.values.size() <= VornSegmentLimit(kind, width_), "segment over its limit");
      // An empty segment still writes its zero count, marking the end of the stream; no segment of
      // this kind starts after it.
      if (s.values.empty()) break;  // the stream ends
    }
    used += rows_[r].values[kind].size();
  }
  return segments;
}

template <class Emitter>
void PlaneWriter::write_plane(Emitter& e, const std::vector<Segment>* segments) const {
  // The context is reset so that both passes code the same symbols.
  e.colour_context = 0;
  for (size_t r = 0; r < rows_.size(); ++r) {
    for (uint32_t kind = 0; kind < kVornStreamKinds; ++kind) {
      const Segment& seg = segments[kind][r];
      if (!seg.starts) continue;
      e.raw(uint32_t(seg.values.size()), VornSegmentCountBits(VornStreamKind(kind), width_));
      if (!seg.values.empty()) e.segment(VornStreamKind(kind), seg.values, use_fill_ && AllEqual(seg.values));
    }
    // Raw row bits follow that row's segments and are copied low bit first; the counting pass
    // skips them.
    if (e.out) {
      const BitWriter& bits = rows_[r].bits;
      std::vector<uint8_t> bytes = bits.bytes();
      uint64_t n = bits.bit_count();
      for (uint64_t i = 0; i < n; ++i) e.out->put((bytes[i / 8] >> (i % 8)) & 1, 1);
    }
  }
}

void PlaneWriter::write(BitWriter& out) {
  trim_rows();
  std::vector<Segment> streams[kVornStreamKinds];
  for (uint32_t kind = 0; kind < kVornStreamKinds; ++kind) streams[kind] = segments(VornStreamKind(kind));
  // A counting pass gives the symbol frequencies the trees are chosen from.
  Emitter e;
  write_plane(e, streams);
  // The tree choices come before the plane's first segment; the second pass then writes with those
  // trees.
  e.choose(choose_trees_, out);
  e.out = &out;
  write_plane(e, streams);
  out.align_word();
}

namespace {

// The writers mirror the readers' scan: each test is answered from the bit lengths of the
// magnitudes and written.
struct SignificanceWriter {
  BitWriter& out;
  const uint32_t* lengths;  // by coded position
  unsigned n;

  bool entry_set(VornListEntry e) {
    static constexpr unsigned kCovered[4] = {1, 4, 16, 20};
    unsigned longest = 0;
    // An entry covers 1, 4, 16 or 20 coded positions from e.k according to its kind, capped at 64.
    // It is set when its longest magnitude has exactly n bits.
    for (unsigned k = e.k; k < e.k + kCovered[e.kind] && k < 64; ++k) longest = std::max(longest, lengths[k]);
    bool set = longest == n;
    out.put(set, 1);
    return set;
  }
  bool member_waits(unsigned k) {
    // A member waits while its magnitude needs fewer than n bits.
    bool waits = lengths[k] < n;
    out.put(waits, 1);
    return waits;
  }
};

template <class T>
void BitLengths(const T* values, uint32_t* lengths) {
  for (unsigned k = 0; k < 64; ++k) lengths[k] = BitLength(uint32_t(std::abs(int32_t(values[k]))));
}

struct ResidueWriter : SignificanceWriter {
  const int8_t* residue;
  unsigned& events;
  unsigned total_events;
  uint8_t* order;
  unsigned& significant_count;
  // Writes the sign and records the position for later refinement. Returns false at the last
  // event, which ends the scan.
  bool significant(unsigned k) {
    out.put(residue[k] < 0, 1);
    order[significant_count++] = uint8_t(k);
    return ++events < total_events;
  }
};

}  // namespace

void WriteCoefficients(BitWriter& out, const int16_t* coefficients) {
  // Only coded positions 1 to 63 are checked.
  for (unsigned k = 1; k < 64; ++k)
    Require(coefficients[VornCoefficientOrder[k]] != INT16_MIN, "coefficient too large");
  VornBitList bits;
  ::WriteCoefficients(coefficients, bits);
  bits.append_to(out);
}

void WriteResidueBlock(BitWriter& out, const int8_t* residue) {
  // At least one plane, so an all-zero block still has a plane count.
  unsigned planes = 1, total = 0;
  for (unsigned k = 0; k < 64; ++k) {
    uint32_t m = uint32_t(std::abs(int32_t(residue[k])));
    Require(m < 128, "residue too large");
    planes = std::max(planes, BitLength(m));
    // Each set magnitude bit is one event; for example, a residue of -5 (binary 101) adds 2.
    for (; m; m &= m - 1) ++total;
  }
  Require(total <= 128, "too many residue events");
  uint32_t lengths[64];
  BitLengths(residue, lengths);
  // The field holds total minus one, so 5 events are written as 4; a block with no events is
  // written as 127.
  out.put(total ? total - 1 : 127, 7);
  out.put(planes - 1, 3);
  VornCodingList list;
  VornStartResidueList(list);
  uint8_t order[64];
  unsigned significant = 0, events = 0;
  // Planes run from high to low. Each plane first refines the positions already significant, in
  // the order they became significant, then scans for new ones.
  for (unsigned n = planes; n >= 1; --n) {
    unsigned before = significant;
    for (unsigned i = 0; i < before; ++i) {
      bool bit = (uint32_t(std::abs(int32_t(residue[order[i]]))) >> (n - 1)) & 1;
      out.put(bit, 1);
      // Writing stops right after the last event's bit.
      if (bit && ++events == total) return;
    }
    ResidueWriter w{{out, lengths, n}, residue, events, total, order, significant};
    // The scan returns false once the writer reports the last event.
    if (!VornScanCodingPlane(list, w)) return;
  }
}

}  // namespace testing_support
