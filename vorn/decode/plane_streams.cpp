#include "vorn/decode/plane_streams.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "vorn/decode/plane_tables.h"

namespace {

constexpr uint64_t RoundDown16(uint64_t v) { return v & ~uint64_t(15); }

uint32_t Saturate32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

uint32_t BitLength(uint32_t v) {
  uint32_t n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

// A segment whose values cannot reach the data limit whatever they hold is read without
// checking it value by value.
bool FitsBeforeLimit(const VornPlaneReader& r, uint32_t count, unsigned max_bits_per_value) {
  return r.bits.bits_read() + 64 + uint64_t(count) * max_bits_per_value < r.limit_bits;
}

// Reads a segment's count and hands the values to `read(checked, count)`, which returns false
// when the data ran out; a count of 0 or above the limit ends the stream, and so does data
// that runs out.
template <class Read>
void ReadSegment(VornSymbolStream& s, VornPlaneReader& r, unsigned max_bits_per_value, Read read) {
  if (!s.used_up()) return;
  if (r.at_limit()) {
    s.finish();
    return;
  }
  uint32_t count = r.bits.get(s.count_bits);
  if (count == 0 || count > s.limit) {
    s.finish();
    return;
  }
  s.position = 0;
  s.end = count;
  bool complete = FitsBeforeLimit(r, count, max_bits_per_value) ? read(std::false_type{}, count)
                                                                  : read(std::true_type{}, count);
  if (!complete) s.finish();
}

// Fill mode or values one by one: `value()` decodes one value.
template <class Checked, class T, class Value>
bool ReadFillOrValues(Checked, VornPlaneReader& r, T* out, uint32_t count, Value value) {
  if (Checked::value && r.at_limit()) return false;
  if (r.bits.get1()) {
    T v = value();
    std::fill(out, out + count, v);
    return true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (Checked::value && r.at_limit()) return false;
    out[i] = value();
  }
  return true;
}

template <class Checked>
bool ReadValues(Checked, VornPlaneReader& r, uint8_t* out, uint32_t count, const VornStreamTree& tree) {
  for (uint32_t i = 0; i < count; ++i) {
    if (Checked::value && r.at_limit()) return false;
    out[i] = uint8_t(VornDecodeSymbol(r.bits, tree));
  }
  return true;
}

// Old layout colours are a sign and a magnitude around 128.
uint8_t OldColour(uint32_t byte) { return uint8_t(byte & 0x80 ? 128 - (byte & 127) : 128 + (byte & 127)); }

template <bool kOld>
void ReadColours(VornSymbolStream& s, VornPlaneReader& r, VornColourContext& c) {
  auto colour = [&]() {
    uint32_t high = VornDecodeSymbol(r.bits, c.trees[c.previous_high]);
    uint32_t low = VornDecodeSymbol(r.bits, s.tree);
    c.previous_high = high;
    uint32_t byte = high << 4 | low;
    return kOld ? OldColour(byte) : uint8_t(byte);
  };
  ReadSegment(s, r, 14, [&](auto checked, uint32_t count) {
    return ReadFillOrValues(checked, r, s.bytes, count, colour);
  });
}

}  // namespace

VornStreamCapacities VornComputeStreamCapacities(uint32_t output_width) {
  uint64_t w16 = (uint64_t(output_width) + 15) / 16 * 16;
  uint64_t b = w16 / 8;
  VornStreamCapacities c;
  c.bytes[StreamBlockTypes] = Saturate32(RoundDown16(b + 527));
  c.bytes[StreamSubBlockTypes] = Saturate32(RoundDown16(w16 / 16 + 527));
  c.bytes[StreamColours] = Saturate32(RoundDown16(64 * b + 527) + 64);
  c.bytes[StreamPatterns] = Saturate32(RoundDown16(8 * b + 527) + 8);
  c.bytes[StreamOffsetX] = c.bytes[StreamOffsetY] = Saturate32(RoundDown16(b + 527));
  c.bytes[StreamIntraDc] = c.bytes[StreamInterDc] = Saturate32(RoundDown16(2 * b + 1039));
  c.bytes[StreamRuns] = Saturate32(RoundDown16(48 * b + 527) + 64);
  return c;
}

uint32_t VornStreamValuesPerRow(VornStreamKind kind, uint32_t width) {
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
  return std::min<uint32_t>(BitLength(VornStreamValuesPerRow(kind, width) + 511), 15);
}

uint32_t VornSegmentLimit(VornStreamKind kind, uint32_t width) {
  uint64_t n = VornStreamValuesPerRow(kind, width);
  if (kind == StreamIntraDc || kind == StreamInterDc) return uint32_t(RoundDown16(2 * n + 1039) / 2);
  return uint32_t(RoundDown16(n + 527));
}

VornPlaneReader VornOpenPlaneReader(const uint8_t* data, uint64_t data_bytes, uint64_t start, uint64_t limit) {
  VornPlaneReader r;
  uint64_t first = std::min(start, data_bytes);
  r.bits = VornPlaneBitReader(data + first, data + data_bytes);
  r.start = start;
  // next_word() >= limit  <=>  ceil(bits / 32) >= ceil((limit - start) / 4).
  if (limit > start) {
    uint64_t words = (limit - start + 3) / 4;
    r.limit_bits = 32 * (words - 1) + 1;
  }
  return r;
}

void VornReadTreeChoice(VornPlaneReader& reader, VornStreamTree* tree) {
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
  uint32_t levels = b.get(2);
  uint8_t order[16];
  for (uint8_t p = 0; p < 8; ++p) {
    bool swap = b.get1();
    order[2 * p] = uint8_t(swap ? 2 * p + 1 : 2 * p);
    order[2 * p + 1] = uint8_t(swap ? 2 * p : 2 * p + 1);
  }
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

void VornReadTypeStream(VornSymbolStream& s, VornPlaneReader& r) {
  ReadSegment(s, r, 7, [&](auto checked, uint32_t count) {
    constexpr bool kChecked = decltype(checked)::value;
    if (kChecked && r.at_limit()) return false;
    if (r.bits.get1()) {
      std::memset(s.bytes, int(r.bits.get(4)), count);
      return true;
    }
    static constexpr uint32_t kRepeats[4] = {4, 8, 12, 32};
    uint8_t previous = 0;
    for (uint32_t i = 0; i < count;) {
      if (kChecked && r.at_limit()) return false;
      uint32_t symbol = VornDecodeSymbol(r.bits, s.tree);
      if (symbol < 12) {
        previous = uint8_t(symbol);
        s.bytes[i++] = previous;
        continue;
      }
      uint32_t n = kRepeats[symbol - 12];
      // A repeat longer than what is still due stops the segment here; the values after it
      // are whatever the buffer held.
      if (n > count - i) return true;
      std::memset(s.bytes + i, previous, n);
      i += n;
    }
    return true;
  });
}

void VornReadColourStream(VornSymbolStream& s, VornPlaneReader& r, VornColourContext& c) {
  ReadColours<false>(s, r, c);
}

void VornReadColourStreamOld(VornSymbolStream& s, VornPlaneReader& r, VornColourContext& c) {
  ReadColours<true>(s, r, c);
}

void VornReadPatternStream(VornSymbolStream& s, VornPlaneReader& r) {
  ReadSegment(s, r, 14, [&](auto checked, uint32_t count) {
    constexpr bool kChecked = decltype(checked)::value;
    for (uint32_t i = 0; i < count; ++i) {
      if (kChecked && r.at_limit()) return false;
      uint32_t low = VornDecodeSymbol(r.bits, s.tree);
      uint32_t high = VornDecodeSymbol(r.bits, s.tree);
      s.bytes[i] = uint8_t(high << 4 | low);
    }
    return true;
  });
}

void VornReadOffsetStream(VornSymbolStream& s, VornPlaneReader& r) {
  auto signed_offset = [&](uint32_t magnitude) {
    return uint8_t(magnitude && r.bits.get1() ? 0u - magnitude : magnitude);
  };
  ReadSegment(s, r, 8, [&](auto checked, uint32_t count) {
    constexpr bool kChecked = decltype(checked)::value;
    if (kChecked && r.at_limit()) return false;
    if (r.bits.get1()) {
      std::memset(s.bytes, signed_offset(r.bits.get(4)), count);
      return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (kChecked && r.at_limit()) return false;
      s.bytes[i] = signed_offset(VornDecodeSymbol(r.bits, s.tree));
    }
    return true;
  });
}

void VornReadDcStream(VornSymbolStream& s, VornPlaneReader& r) {
  ReadSegment(s, r, 21, [&](auto checked, uint32_t count) {
    constexpr bool kChecked = decltype(checked)::value;
    VornPlaneBitReader& b = r.bits;
    if (kChecked && r.at_limit()) return false;
    uint16_t previous;
    if (s.inter) {
      uint32_t magnitude = b.get(10);
      previous = uint16_t(magnitude && b.get1() ? 0u - magnitude : magnitude);
    } else {
      previous = uint16_t(b.get(11));
    }
    s.words[0] = previous;
    for (uint32_t i = 1; i < count;) {
      if (kChecked && r.at_limit()) return false;
      uint32_t group = std::min<uint32_t>(8, count - i);
      uint32_t width = b.get(4);
      if (width == 0) {
        std::fill(s.words + i, s.words + i + group, previous);
        i += group;
        continue;
      }
      for (uint32_t end = i + group; i < end; ++i) {
        if (kChecked && r.at_limit()) return false;
        uint32_t d = b.get(width);
        previous = uint16_t(d && b.get1() ? previous - d : previous + d);
        s.words[i] = previous;
      }
    }
    return true;
  });
}

void VornReadRunStream(VornSymbolStream& s, VornPlaneReader& r) {
  ReadSegment(s, r, 7, [&](auto checked, uint32_t count) {
    constexpr bool kChecked = decltype(checked)::value;
    if (kChecked && r.at_limit()) return false;
    if (r.bits.get1()) {
      std::memset(s.bytes, int(r.bits.get(4)), count);
      return true;
    }
    return ReadValues(checked, r, s.bytes, count, s.tree);
  });
}
