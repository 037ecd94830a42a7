/*
 * Decodes the segmented symbol streams of one plane from a bit reader that stops at a byte limit,
 * and sizes those streams from the output width. The tree readers pick one of the shared lookup
 * tables and a symbol order, which can be folded into a 128-entry table of length and symbol. Each
 * stream kind goes through ReadSegment, which reads the segment's count and chooses a checked or
 * unchecked decode depending on whether the data limit can be reached. A kind-specific lambda then
 * fills the stream's buffer. The shared reader moves forward only when the private copy is written
 * back after the segment. Most kinds have a folded-table variant and a plain variant that decodes
 * through the tree.
 */
#include "vorn/decode/plane_streams.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "vorn/decode/plane_tables.h"

namespace {

// Clears the low four bits, so 541 becomes 528.
constexpr uint64_t RoundDown16(uint64_t v) { return v & ~uint64_t(15); }

uint32_t Saturate32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

// A segment whose values cannot reach the data limit whatever they hold is read without
// checking it value by value.
bool FitsBeforeLimit(const VornPlaneReader& r, uint32_t count, unsigned max_bits_per_value) {
  // The 64 bits are slack on top of the worst case. For example, 100 values of at most 7 bits pass
  // while bits_read() + 764 stays below limit_bits.
  return r.bits.bits_read() + 64 + uint64_t(count) * max_bits_per_value < r.limit_bits;
}

// Reads a segment's count and hands the values to `read(checked, reader, tree, count)`,
// which returns false when the data ran out; a count of 0 or above the limit ends the stream,
// and so does data that runs out. The values are read with a private copy of the reader,
// which the stores into the value buffer cannot disturb.
template <class Read>
void ReadSegment(VornSymbolStream& s, VornPlaneReader& shared, unsigned max_bits_per_value, Read read) {
  // A stream still delivering its current segment is left alone; only a used-up stream reads the
  // next count.
  if (!s.used_up()) return;
  VornPlaneReader r = shared;
  uint32_t count = 0;
  // At the limit no count is read, so count stays 0 and the stream finishes.
  if (!r.at_limit()) count = r.bits.get(s.count_bits);
  if (count == 0 || count > s.limit || count > s.capacity) {
    // A rejected count still moves the shared reader past the count bits.
    shared = r;
    s.finish();
    return;
  }
  s.position = 0;
  s.end = count;
  VornStreamTree& tree = s.tree;
  // The unchecked instantiation skips every per-value limit test, which FitsBeforeLimit allows.
  bool complete = FitsBeforeLimit(r, count, max_bits_per_value) ? read(std::false_type{}, r, tree, count)
                                                                : read(std::true_type{}, r, tree, count);
  shared = r;
  // A segment cut short still commits the bits consumed and keeps the values already stored.
  if (!complete) s.finish();
}

// Fill mode (one value for the whole segment) or values one by one: `fill()` and `value()`
// decode one value each.
template <class Checked, class T, class Fill, class Value>
bool ReadFillOrValues(Checked, VornPlaneReader& r, T* out, uint32_t count, Fill fill, Value value) {
  // One leading bit chooses the mode: with 1, fill() runs once and its value is copied count
  // times; with 0, value() runs for each position.
  if (Checked::value && r.at_limit()) return false;
  if (r.bits.get1()) {
    T v = fill();
    std::fill(out, out + count, v);
    return true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (Checked::value && r.at_limit()) return false;
    out[i] = value();
  }
  return true;
}

// Old layout colours are a sign and a magnitude around 128.
uint8_t OldColour(uint32_t byte) { return uint8_t(byte & 0x80 ? 128 - (byte & 127) : 128 + (byte & 127)); }

// One symbol of `tree`, plain or through its folded table.
template <bool kFolded>
[[gnu::always_inline]] inline uint32_t Symbol(VornPlaneBitReader& bits, const VornStreamTree& tree) {
  // kFolded is a compile-time choice, so each instantiation calls only one decoder.
  return kFolded ? VornDecodeFoldedSymbol(bits, tree.symbols) : VornDecodeSymbol(bits, tree);
}

// Before the values of a segment: the folded readers need the folded table.
template <bool kFolded>
void NeedFolded(VornStreamTree& tree) {
  // Called once per segment before any value, so the value loops can index tree.symbols directly.
  if (kFolded) VornFoldedSymbols(tree);
}

// Two symbols from the held bits, of which there must be at least 14: the first through
// `first`, the second through `second`; both folded tables.
[[gnu::always_inline]] inline uint32_t HeldSymbolPair(VornPlaneBitReader& bits, const uint8_t* first,
                                                      const uint8_t* second) {
  uint64_t held = bits.peek_held();
  // A folded entry holds the code length in its high nibble and the symbol in its low nibble,
  // indexed by 7 bits.
  uint32_t a = first[held & 127];
  // The second lookup starts after the first code: a = 0x35 (3 bits, symbol 5) shifts held by 3
  // before indexing second.
  uint32_t b = second[(held >> (a >> 4)) & 127];
  bits.skip_held((a >> 4) + (b >> 4));
  // The first symbol becomes the high nibble, so symbols 5 and 9 give 0x59.
  return (a & 15) << 4 | (b & 15);
}

// Each colour byte takes its high nibble from one of c's 16 trees, chosen by the previous byte's
// high nibble, and its low nibble from the segment's tree. c.previous_high carries that choice
// from one segment to the next.
template <bool kOld, bool kFolded>
void ReadColours(VornSymbolStream& s, VornPlaneReader& shared, VornColourContext& c) {
  ReadSegment(s, shared, 14, [&](auto checked, VornPlaneReader& r, VornStreamTree& low_tree, uint32_t count) {
    NeedFolded<kFolded>(low_tree);
    VornStreamTree plain_trees[kFolded ? 1 : 16];
    // The plain path decodes through a local copy of the 16 context trees.
    if (!kFolded) std::memcpy(plain_trees, c.trees, sizeof plain_trees);
    uint32_t previous_high = c.previous_high;
    auto colour = [&]() {
      uint32_t byte;
      if constexpr (kFolded) {
        // Fetched per value because the tree changes with previous_high.
        const uint8_t* high_symbols = VornFoldedSymbols(c.trees[previous_high]);
        // Refilling first gives HeldSymbolPair the 14 held bits it needs.
        r.bits.fill();
        byte = HeldSymbolPair(r.bits, high_symbols, low_tree.symbols);
      } else {
        uint32_t high = VornDecodeSymbol(r.bits, plain_trees[previous_high]);
        byte = high << 4 | VornDecodeSymbol(r.bits, low_tree);
      }
      previous_high = byte >> 4;
      // The old layout maps 0x85 to 128 - 5 = 123 and 0x05 to 133.
      return kOld ? OldColour(byte) : uint8_t(byte);
    };
    // The same lambda serves both modes, so fill mode decodes one byte, updates previous_high once
    // and repeats that byte.
    bool complete = ReadFillOrValues(checked, r, s.bytes, count, colour, colour);
    // Written back even when the segment stopped early.
    c.previous_high = previous_high;
    return complete;
  });
}

// Fill mode stores a raw 4-bit value. Otherwise symbols 0 to 11 are literals, and 12 to 15 repeat
// the last literal 4, 8, 12 or 32 times. previous restarts at 0 in each segment, so a leading
// repeat writes zeros.
template <bool kFolded>
void ReadTypes(VornSymbolStream& s, VornPlaneReader& shared) {
  ReadSegment(s, shared, 7, [&](auto checked, VornPlaneReader& r, VornStreamTree& tree, uint32_t count) {
    constexpr bool kChecked = decltype(checked)::value;
    uint8_t* out = s.bytes;
    if (kChecked && r.at_limit()) return false;
    if (r.bits.get1()) {
      std::memset(out, int(r.bits.get(4)), count);
      return true;
    }
    NeedFolded<kFolded>(tree);
    static constexpr uint32_t kRepeats[4] = {4, 8, 12, 32};
    uint8_t previous = 0;
    for (uint32_t i = 0; i < count;) {
      if (kChecked && r.at_limit()) return false;
      uint32_t symbol = Symbol<kFolded>(r.bits, tree);
      if (symbol < 12) {
        previous = uint8_t(symbol);
        out[i++] = previous;
        continue;
      }
      // Symbol 13 gives 8 copies of previous.
      uint32_t n = kRepeats[symbol - 12];
      // A repeat longer than what is still due stops the segment here; the values after it
      // are whatever the buffer held.
      if (n > count - i) return true;
      std::memset(out + i, previous, n);
      i += n;
    }
    return true;
  });
}

template <bool kFolded>
void ReadPatterns(VornSymbolStream& s, VornPlaneReader& shared) {
  // Each byte takes two symbols of the same tree; the first decoded is its low nibble.
  ReadSegment(s, shared, 14, [&](auto checked, VornPlaneReader& r, VornStreamTree& tree, uint32_t count) {
    constexpr bool kChecked = decltype(checked)::value;
    uint8_t* out = s.bytes;
    NeedFolded<kFolded>(tree);
    for (uint32_t i = 0; i < count; ++i) {
      if (kChecked && r.at_limit()) return false;
      if constexpr (kFolded) {
        r.bits.fill();
        uint32_t pair = HeldSymbolPair(r.bits, tree.symbols, tree.symbols);  // low nibble first
        // Swapping nibbles turns pair 0x3A into 0xA3.
        out[i] = uint8_t(pair >> 4 | pair << 4);
      } else {
        uint32_t low = VornDecodeSymbol(r.bits, tree);
        uint32_t high = VornDecodeSymbol(r.bits, tree);
        out[i] = uint8_t(high << 4 | low);
      }
    }
    return true;
  });
}

template <bool kFolded>
void ReadRuns(VornSymbolStream& s, VornPlaneReader& shared) {
  // Fill mode stores a raw 4-bit value; otherwise each value is one tree symbol.
  ReadSegment(s, shared, 7, [&](auto checked, VornPlaneReader& r, VornStreamTree& tree, uint32_t count) {
    NeedFolded<kFolded>(tree);
    return ReadFillOrValues(
        checked, r, s.bytes, count, [&] { return uint8_t(r.bits.get(4)); },
        [&] { return uint8_t(Symbol<kFolded>(r.bits, tree)); });
  });
}

// An offset's magnitude is followed by its sign bit unless it is 0.
uint8_t WithSign(VornPlaneBitReader& bits, uint32_t magnitude) {
  // A magnitude of 5 with sign bit 1 gives 251; a magnitude of 0 reads no sign bit.
  return uint8_t(magnitude && bits.get1() ? 0u - magnitude : magnitude);
}

}  // namespace

// The width is rounded up to 16 and b counts its 8-pixel blocks. Each stream gets its values per
// row plus 527, rounded down to 16, with extra tails for colours, patterns and runs. For width
// 100, w16 is 112 and b is 14, so colours get 1423 → 1408 + 64 = 1472.
VornStreamCapacities VornComputeStreamCapacities(uint32_t output_width) {
  uint64_t w16 = (uint64_t(output_width) + 15) / 16 * 16;
  uint64_t b = w16 / 8;
  VornStreamCapacities c;
  c.bytes[StreamBlockTypes] = Saturate32(RoundDown16(b + 527));
  c.bytes[StreamSubBlockTypes] = Saturate32(RoundDown16(w16 / 16 + 527));
  c.bytes[StreamColours] = Saturate32(RoundDown16(64 * b + 527) + 64);
  c.bytes[StreamPatterns] = Saturate32(RoundDown16(8 * b + 527) + 8);
  c.bytes[StreamOffsetX] = c.bytes[StreamOffsetY] = Saturate32(RoundDown16(b + 527));
  // The DC buffers are sized as two bytes per value.
  c.bytes[StreamIntraDc] = c.bytes[StreamInterDc] = Saturate32(RoundDown16(2 * b + 1039));
  c.bytes[StreamRuns] = Saturate32(RoundDown16(48 * b + 527) + 64);
  return c;
}

uint32_t VornStreamValuesPerRow(VornStreamKind kind, uint32_t width) {
  // Unlike the capacities, width is not rounded: width 100 gives 12 blocks and 6 sub-block types.
  uint32_t blocks = width / 8;
  switch (kind) {
    case StreamSubBlockTypes: return width / 16;
    case StreamColours: return 64 * blocks;
    case StreamPatterns: return 8 * blocks;
    case StreamRuns: return 48 * blocks;
    default: return blocks;
  }
}

uint32_t VornSegmentCountBits(VornStreamKind kind, uint32_t width) {
  // For width 100, colours give 768 + 511 = 1279, which needs 11 bits; the result is capped at 15.
  return std::min<uint32_t>(uint32_t(std::bit_width(VornStreamValuesPerRow(kind, width) + 511)), 15);
}

uint32_t VornSegmentLimit(VornStreamKind kind, uint32_t width) {
  uint64_t n = VornStreamValuesPerRow(kind, width);
  // With n = 12, 2·12 + 1039 = 1063 rounds to 1056, giving 528. The non-DC formula gives 539 →
  // 528.
  if (kind == StreamIntraDc || kind == StreamInterDc) return uint32_t(RoundDown16(2 * n + 1039) / 2);
  return uint32_t(RoundDown16(n + 527));
}

VornPlaneReader VornOpenPlaneReader(const uint8_t* data, uint64_t data_bytes, uint64_t start, uint64_t limit) {
  VornPlaneReader r;
  // A start beyond the data gives an empty bit range, while r.start keeps the requested value.
  uint64_t first = std::min(start, data_bytes);
  r.bits = VornPlaneBitReader(data + first, data + data_bytes);
  r.start = start;
  // next_word() >= limit  <=>  ceil(bits / 32) >= ceil((limit - start) / 4).
  if (limit > start) {
    uint64_t words = (limit - start + 3) / 4;
    // If limit − start is 10 bytes, words is 3 and limit_bits is 65, reached once the third word
    // is started. When limit ≤ start, limit_bits keeps its default.
    r.limit_bits = 32 * (words - 1) + 1;
  }
  return r;
}

namespace {

// A 4-bit index picks a shared lookup table, and order maps the lookup's symbol indices to
// symbols. Index 0 keeps the identity order and reads nothing more.
void ReadOrder(VornPlaneReader& reader, VornStreamTree* tree) {
  VornPlaneBitReader& b = reader.bits;
  uint32_t t = b.get(4);
  tree->lookup = VornHuffmanLookups[t].data();
  for (uint8_t i = 0; i < 16; ++i) tree->order[i] = i;
  if (t == 0) return;
  if (b.get1()) {
    // An explicit list; the symbols not listed follow in increasing order. A damaged list
    // may repeat a symbol: only the 16 positions are filled.
    uint32_t n = b.get(3);
    bool listed[16] = {};
    for (uint32_t i = 0; i <= n; ++i) {
      uint32_t s = b.get(4);
      tree->order[i] = uint8_t(s);
      listed[s] = true;
    }
    uint32_t position = n + 1;
    for (uint8_t s = 0; s < 16 && position < 16; ++s)
      if (!listed[s]) tree->order[position++] = s;
    return;
  }
  // Otherwise eight bits each may swap a pair. Then 0 to 3 levels merge neighbouring groups of 2,
  // 4 and 8, one bit per pick choosing the second group.
  uint32_t levels = b.get(2);
  uint8_t order[16];
  for (uint8_t p = 0; p < 8; ++p) {
    bool swap = b.get1();
    order[2 * p] = uint8_t(swap ? 2 * p + 1 : 2 * p);
    order[2 * p + 1] = uint8_t(swap ? 2 * p : 2 * p + 1);
  }
  // One level yields groups of 4; three levels end in a single group of 16.
  for (uint32_t level = 0, size = 2; level < levels; ++level, size *= 2) {
    uint8_t merged[16];
    for (uint32_t g = 0; g < 16; g += 2 * size) {
      const uint8_t* a = order + g;
      const uint8_t* bgroup = order + g + size;
      uint32_t ia = 0, ib = 0, out = g;
      while (ia < size && ib < size) merged[out++] = b.get1() ? bgroup[ib++] : a[ia++];
      while (ia < size) merged[out++] = a[ia++];
      while (ib < size) merged[out++] = bgroup[ib++];
    }
    std::memcpy(order, merged, 16);
  }
  std::memcpy(tree->order, order, 16);
}

}  // namespace

void VornReadTreeOrder(VornPlaneReader& reader, VornStreamTree* tree) {
  ReadOrder(reader, tree);
  // The symbols table is stale until VornFoldTree runs.
  tree->folded = false;
}

void VornFoldTree(VornStreamTree* tree) {
  for (uint32_t i = 0; i < 128; ++i) {
    uint8_t e = tree->lookup[i];
    // Keeps the length nibble and replaces the lookup's index with its ordered symbol: 0x32 with
    // order[2] = 7 becomes 0x37.
    tree->symbols[i] = uint8_t((e & 0xF0) | tree->order[e & 15]);
  }
  tree->folded = true;
}

void VornReadTreeChoice(VornPlaneReader& reader, VornStreamTree* tree) {
  ReadOrder(reader, tree);
  VornFoldTree(tree);
}

void VornFoldOffsetCodes(VornStreamTree& tree, VornOffsetCodes* codes) {
  const uint8_t* symbols = VornFoldedSymbols(tree);
  for (uint32_t i = 0; i < 256; ++i) {
    // Only the low 7 bits pick the code; the bit just after the code is the sign.
    uint32_t e = symbols[i & 127], length = e >> 4, magnitude = e & 15;
    bool negative = magnitude && ((i >> length) & 1);
    uint32_t value = negative ? 0u - magnitude : magnitude;
    // The low byte holds the value and the high byte holds the bits consumed. For length 3,
    // magnitude 5 and bit 3 of i set, the entry is 0x04FB.
    codes->entries[i] = uint16_t((value & 0xFF) | (length + (magnitude != 0)) << 8);
  }
  codes->folded = true;
}

void VornReadTypeStream(VornSymbolStream& s, VornPlaneReader& r) { ReadTypes<true>(s, r); }
void VornReadTypeStreamPlain(VornSymbolStream& s, VornPlaneReader& r) { ReadTypes<false>(s, r); }

void VornReadColourStream(VornSymbolStream& s, VornPlaneReader& r, VornColourContext& c) {
  ReadColours<false, true>(s, r, c);
}
void VornReadColourStreamOld(VornSymbolStream& s, VornPlaneReader& r, VornColourContext& c) {
  ReadColours<true, true>(s, r, c);
}
void VornReadColourStreamPlain(VornSymbolStream& s, VornPlaneReader& r, VornColourContext& c) {
  ReadColours<false, false>(s, r, c);
}
void VornReadColourStreamOldPlain(VornSymbolStream& s, VornPlaneReader& r, VornColourContext& c) {
  ReadColours<true, false>(s, r, c);
}

void VornReadPatternStream(VornSymbolStream& s, VornPlaneReader& r) { ReadPatterns<true>(s, r); }
void VornReadPatternStreamPlain(VornSymbolStream& s, VornPlaneReader& r) { ReadPatterns<false>(s, r); }

void VornReadOffsetStream(VornSymbolStream& s, VornPlaneReader& shared, VornOffsetCodes& codes) {
  ReadSegment(s, shared, 8, [&](auto checked, VornPlaneReader& r, VornStreamTree& tree, uint32_t count) {
    // The table is built only while codes.folded is false; later segments reuse it even if their
    // tree differs.
    if (!codes.folded) VornFoldOffsetCodes(tree, &codes);
    return ReadFillOrValues(
        checked, r, s.bytes, count, [&] { return WithSign(r.bits, r.bits.get(4)); },
        [&] {
          // One 8-bit peek covers the code and its sign.
          uint32_t e = codes.entries[r.bits.peek(8)];
          r.bits.skip_held(e >> 8);
          return uint8_t(e);
        });
  });
}

void VornReadOffsetStreamPlain(VornSymbolStream& s, VornPlaneReader& shared) {
  ReadSegment(s, shared, 8, [&](auto checked, VornPlaneReader& r, const VornStreamTree& tree, uint32_t count) {
    return ReadFillOrValues(
        checked, r, s.bytes, count, [&] { return WithSign(r.bits, r.bits.get(4)); },
        [&] { return WithSign(r.bits, VornDecodeSymbol(r.bits, tree)); });
  });
}

void VornReadRunStream(VornSymbolStream& s, VornPlaneReader& r) { ReadRuns<true>(s, r); }
void VornReadRunStreamPlain(VornSymbolStream& s, VornPlaneReader& r) { ReadRuns<false>(s, r); }

void VornReadDcStream(VornSymbolStream& s, VornPlaneReader& shared) {
  // The first value is raw: a 10-bit magnitude plus sign for inter, or 11 unsigned bits for intra.
  // Groups of up to 8 deltas follow, each group with a 4-bit width, and width 0 repeats previous
  // across the group.
  ReadSegment(s, shared, 21, [&](auto checked, VornPlaneReader& r, const VornStreamTree&, uint32_t count) {
    constexpr bool kChecked = decltype(checked)::value;
    VornPlaneBitReader& b = r.bits;
    uint16_t* out = s.words;
    if (kChecked && r.at_limit()) return false;
    uint16_t previous;
    if (s.inter) {
      uint32_t magnitude = b.get(10);
      previous = uint16_t(magnitude && b.get1() ? 0u - magnitude : magnitude);
    } else {
      previous = uint16_t(b.get(11));
    }
    out[0] = previous;
    for (uint32_t i = 1; i < count;) {
      if (kChecked && r.at_limit()) return false;
      uint32_t group = std::min<uint32_t>(8, count - i);
      uint32_t width = b.get(4);
      if (width == 0) {
        std::fill(out + i, out + i + group, previous);
        i += group;
        continue;
      }
      for (uint32_t end = i + group; i < end; ++i) {
        if (kChecked && r.at_limit()) return false;
        uint32_t d = b.get(width);
        // With previous 100, width 3, d = 5 and sign 1, the value is 95; sums wrap modulo 65536.
        previous = uint16_t(d && b.get1() ? previous - d : previous + d);
        out[i] = previous;
      }
    }
    return true;
  });
}
