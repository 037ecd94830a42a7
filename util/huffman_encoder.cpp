#include "util/huffman_encoder.h"

#include <cstring>
#include <new>
#include <vector>

#include "util/aligned_alloc.h"

namespace {

constexpr uint32_t kInternal = 0x10000;  // node references from here on are internal nodes
constexpr uint32_t kEscapeLeafMinimum = 32;
// The description's size limit: 8 bytes per internal node under one left child.
constexpr uint64_t kTreeSizeLimit = 0x7FFF8;

// The tree of one description, built per call so that encoders on several threads never
// share it.
struct TreeWork {
  const uint32_t* counts;
  std::vector<uint32_t> weight, left, right;  // by internal node
  std::vector<uint32_t> list;                 // falling weight
  uint32_t size = 0;

  explicit TreeWork(const uint32_t* c, uint32_t symbols) : counts(c), list(symbols) {}
  uint32_t Weight(uint32_t ref) const { return ref < kInternal ? counts[ref] : weight[ref - kInternal]; }

  // Behind every entry of the same or a greater weight. When everything from that place on weighs
  // the same, the entry there moves to the end instead of shifting them all.
  void Insert(uint32_t ref) {
    uint32_t w = Weight(ref), lo = 0, hi = size;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      if (Weight(list[mid]) >= w)
        lo = mid + 1;
      else
        hi = mid;
    }
    uint32_t place = lo;
    if (place < size && Weight(list[place]) == Weight(list[size - 1])) {
      list[size] = list[place];
    } else if (place < size) {
      std::memmove(&list[place + 1], &list[place], (size - place) * sizeof(uint32_t));
    }
    list[place] = ref;
    ++size;
  }

  uint32_t Merge(uint32_t a, uint32_t b) {
    weight.push_back(Weight(a) + Weight(b));
    left.push_back(a);
    right.push_back(b);
    return kInternal + uint32_t(weight.size() - 1);
  }

  uint32_t InternalNodesUnder(uint32_t ref) const {
    if (ref < kInternal) return 0;
    return 1 + InternalNodesUnder(left[ref - kInternal]) + InternalNodesUnder(right[ref - kInternal]);
  }
};

bool Is16Bit(const HuffEncoder* e) { return e->low != nullptr; }

void PutBits(HuffEncoder* e, uint32_t value, uint32_t count) {
  if (count) QELFilePutBits(e->output, value, count);
}

void UpdateRecent(HuffEncoder* e, uint32_t s) {
  if (s == e->recent[0]) return;
  e->recent[2] = e->recent[1];
  e->recent[1] = e->recent[0];
  e->recent[0] = s;
}

void PutLeafValue(HuffEncoder* e, uint32_t v) {
  if (!Is16Bit(e)) {
    PutBits(e, v, 8);
    return;
  }
  PutBits(e, e->low->codes[v & 0xFF], e->low->lengths[v & 0xFF]);
  PutBits(e, e->high->codes[v >> 8], e->high->lengths[v >> 8]);
}

void PutEscapes(HuffEncoder* e) {
  for (uint32_t k = 0; k < 3; ++k) QELFilePut16(e->output, uint16_t(e->escape[k]));
}

// Escape k takes the lowest symbol value above the previous escape's that no symbol uses. A
// well-used escape becomes a leaf; a rare one gets none. When no value is spare, the escape
// repeats the previous one's value (a decoder takes the first equal escape) and is never used.
void ChooseEscapes(HuffEncoder* e) {
  uint32_t next = 0;
  for (uint32_t k = 0; k < 3; ++k) {
    uint32_t v = next;
    while (v < e->symbol_count && e->codes[v] != 0) ++v;
    if (v >= e->symbol_count || (k > 0 && !e->escape_usable[k - 1])) {
      e->escape_usable[k] = 0;
      e->escape[k] = k ? e->escape[k - 1] : 0;
      continue;
    }
    e->escape_usable[k] = 1;
    if (e->escape[k] < kEscapeLeafMinimum)
      e->lengths[v] = 0xFF;
    else
      e->codes[v] = e->escape[k];
    e->escape[k] = v;
    next = v + 1;
  }
}

// Codes from the root's paths; false when one passes the longest code.
bool AssignCodes(HuffEncoder* e, const TreeWork& t, uint32_t ref, uint32_t path, uint32_t depth) {
  if (depth > kHuffMaxCodeLength) {
    e->too_deep = 1;
    return false;
  }
  if (ref < kInternal) {
    e->codes[ref] = path;
    e->lengths[ref] = uint8_t(depth);
    return true;
  }
  uint32_t n = ref - kInternal;
  return AssignCodes(e, t, t.left[n], path, depth + 1) &&
         AssignCodes(e, t, t.right[n], path | (1u << depth), depth + 1);
}

void PutSubtree(HuffEncoder* e, const TreeWork& t, uint32_t ref) {
  if (ref < kInternal) {
    PutBits(e, 0, 1);
    PutLeafValue(e, ref);
    return;
  }
  e->bit_count += 8;
  PutBits(e, 1, 1);
  PutSubtree(e, t, t.left[ref - kInternal]);
  PutSubtree(e, t, t.right[ref - kInternal]);
}

HuffEncoder* Open(bool eight_bit) {
  auto* e = static_cast<HuffEncoder*>(AlignedAlloc(sizeof(HuffEncoder)));
  if (!e) return nullptr;
  std::memset(e, 0, sizeof *e);
  e->symbol_count = eight_bit ? 256 : 65536;
  size_t table = size_t(e->symbol_count) * 5;
  e->lengths = static_cast<uint8_t*>(AlignedAlloc(table));
  if (!e->lengths) {
    AlignedFree(e);
    return nullptr;
  }
  std::memset(e->lengths, 0, table);
  e->codes = reinterpret_cast<uint32_t*>(e->lengths + e->symbol_count);
  if (!eight_bit) {
    e->low = Open(true);
    e->high = e->low ? Open(true) : nullptr;
    if (!e->high) {
      HuffClose(e);
      return nullptr;
    }
  }
  return e;
}

int32_t StartEncode(HuffEncoder* e) {
  HuffInitLasts(e);
  if (!e->has_data) {
    PutBits(e, 0, 1);
    return 12;
  }
  PutBits(e, 1, 1);
  if (Is16Bit(e)) {
    HuffInitStats(e->low);
    HuffInitStats(e->high);
    ChooseEscapes(e);
    // Every value is a symbol: no escape can be told from a leaf.
    if (!e->escape_usable[0]) return -1;
  }
  TreeWork t(e->codes, e->symbol_count);
  for (uint32_t v = 0; v < e->symbol_count; ++v) {
    if (e->codes[v] == 0) continue;
    if (Is16Bit(e)) {
      HuffAddStat(e->low, uint16_t(v & 0xFF));
      HuffAddStat(e->high, uint16_t(v >> 8));
    }
    t.Insert(v);
  }
  if (Is16Bit(e)) {
    HuffStartEncode(e->low);
    HuffStartEncode(e->high);
  }
  if (t.size == 1) {
    uint32_t only = t.list[0];
    e->lengths[only] = 0;
    e->codes[only] = 0;
    if (Is16Bit(e)) PutEscapes(e);
    PutBits(e, 0, 1);
    PutLeafValue(e, only);
    PutBits(e, 0, 1);
    e->symbols_encoded = e->bit_count = 0;
    return 20;
  }
  while (t.size >= 2) {
    uint32_t right = t.list[t.size - 1], left = t.list[t.size - 2];
    t.size -= 2;
    t.Insert(t.Merge(left, right));
  }
  uint32_t root = t.list[0];
  if (e->too_deep || !AssignCodes(e, t, root, 0, 0)) return -1;
  if (Is16Bit(e)) PutEscapes(e);
  PutBits(e, 1, 1);
  e->bit_count = 0;
  for (uint32_t n = root; n >= kInternal; n = t.right[n - kInternal]) {
    uint32_t l = t.left[n - kInternal];
    if (l >= kInternal && 8ull * t.InternalNodesUnder(l) > kTreeSizeLimit) return -1;
  }
  e->bit_count += 8;  // the root
  PutSubtree(e, t, t.left[root - kInternal]);
  PutSubtree(e, t, t.right[root - kInternal]);
  PutBits(e, 0, 1);
  int32_t size = int32_t(e->bit_count + 16);
  e->symbols_encoded = e->bit_count = 0;
  return size;
}

}  // namespace

extern "C" {

HuffEncoder* HuffOpen(uint8_t eight_bit) { return Open(eight_bit != 0); }

void HuffSetOutput(HuffEncoder* e, QELFile* output) {
  if (!e) return;
  e->output = output;
  if (e->low) HuffSetOutput(e->low, output);
  if (e->high) HuffSetOutput(e->high, output);
}

void HuffClose(HuffEncoder* e) {
  if (!e) return;
  HuffClose(e->low);
  HuffClose(e->high);
  AlignedFree(e->lengths);
  AlignedFree(e);
}

void HuffInitStats(HuffEncoder* e) {
  std::memset(e->codes, 0, e->symbol_count * sizeof(uint32_t));
  // Stale lengths of an earlier block could otherwise let an escape win against a new code.
  std::memset(e->lengths, 0, e->symbol_count);
  e->has_data = 0;
  std::memset(e->recent, 0, sizeof e->recent);
  std::memset(e->escape, 0, sizeof e->escape);
}

void HuffInitLasts(HuffEncoder* e) { std::memset(e->recent, 0, sizeof e->recent); }

void HuffAddStat(HuffEncoder* e, uint16_t symbol) {
  e->has_data = 1;
  uint32_t s = symbol;
  if (!Is16Bit(e)) {
    ++e->codes[s & 0xFF];
    return;
  }
  uint32_t k = 0;
  while (k < 3 && e->recent[k] != s) ++k;
  if (k < 3) {
    ++e->escape[k];
    if (e->codes[s] == 0) e->codes[s] = 1;
  } else {
    ++e->codes[s];
  }
  UpdateRecent(e, s);
}

int32_t HuffStartEncode(HuffEncoder* e) {
  try {
    return StartEncode(e);
  } catch (const std::bad_alloc&) {
    return -1;  // the block cannot be coded
  }
}

void HuffEncode(HuffEncoder* e, uint16_t symbol) {
  uint32_t s = Is16Bit(e) ? symbol : symbol & 0xFFu;
  uint32_t code = e->codes[s], length = e->lengths[s];
  if (Is16Bit(e)) {
    for (uint32_t k = 0; k < 3; ++k) {
      if (e->recent[k] == s && e->escape_usable[k] && e->lengths[e->escape[k]] < length) {
        code = e->codes[e->escape[k]];
        length = e->lengths[e->escape[k]];
        break;
      }
    }
    UpdateRecent(e, s);
    e->symbols_encoded += 2;
  } else {
    e->symbols_encoded += 1;
  }
  if (length > kHuffMaxCodeLength) return;  // never coded in this block
  e->bit_count += length;
  PutBits(e, code, length);
}

}  // extern "C"
