#include "gorvel/gorvel_trees.h"

#include <cstring>

#include "util/aligned_alloc.h"

namespace {

constexpr uint32_t kEndMark = 0xFFFFFFFFu;
constexpr uint32_t kTopMark = 0xFFFFFFFEu;

// The pre-order walk shared by byte and word trees: `leaf` reads a leaf's value and gives
// its node word (it may also rewrite earlier nodes). `stack` holds capacity + 2 entries.
template <typename Leaf>
bool ReadPreorder(GorvBitReader& bits, uint32_t* nodes, uint32_t capacity, uint32_t* stack, uint32_t* count,
                  Leaf&& leaf) {
  uint32_t depth = 0, n = 0;
  stack[depth++] = kEndMark;
  stack[depth++] = kTopMark;
  for (;;) {
    const uint32_t bit = bits.get1();
    if (bits.overrun()) return false;
    const uint32_t top = stack[depth - 1];
    if (bit) {
      // Only the closing 0 may follow a complete tree.
      if (top == kEndMark || n >= capacity) return false;
      nodes[n] = 0;
      stack[depth++] = n++;
      continue;
    }
    if (top == kEndMark) break;
    if (n >= capacity) return false;
    const uint32_t at = n++;
    nodes[at] = leaf(at);
    if (bits.overrun()) return false;
    --depth;
    if (top != kTopMark) nodes[top] = n;  // the right child starts at the next free node
  }
  *count = n;
  return true;
}

}  // namespace

bool GorvReadByteTree(GorvBitReader& bits, GorvByteTree* tree) {
  uint32_t stack[kGorvByteTreeMaxNodes + 2];
  tree->count = 0;
  uint32_t count = 0;
  if (!ReadPreorder(bits, tree->nodes, kGorvByteTreeMaxNodes, stack, &count,
                    [&](uint32_t) { return kGorvLeaf | bits.get(8); }))
    return false;
  tree->count = count;
  return true;
}

uint8_t GorvDecodeByte(const GorvByteTree& tree, GorvBitReader& bits) {
  if (tree.count == 0) return 0;
  uint32_t n = 0;
  while (!(tree.nodes[n] & kGorvLeaf)) n = bits.get1() ? tree.nodes[n] : n + 1;
  return uint8_t(tree.nodes[n]);
}

bool GorvReadWordTree(GorvBitReader& bits, GorvWordTree* t, uint32_t cache_bits, uint32_t* scratch) {
  AlignedFree(t->nodes);
  std::memset(t, 0, sizeof *t);
  t->cache_bits = cache_bits;
  const uint32_t present = bits.get1();
  if (bits.overrun()) return false;
  if (!present) return true;

  // The byte trees live only while the leaves are read; an absent one codes its byte as 0.
  GorvByteTree low{}, high{};
  if (bits.get1() && !GorvReadByteTree(bits, &low)) return false;
  if (bits.get1() && !GorvReadByteTree(bits, &high)) return false;
  uint32_t escapes[3];
  for (uint32_t& e : escapes) e = bits.get(16);
  if (bits.overrun()) return false;

  uint32_t escape_leaf[3] = {kEndMark, kEndMark, kEndMark};
  uint32_t* nodes = scratch;
  uint32_t* stack = scratch + kGorvWordTreeMaxNodes;
  uint32_t count = 0;
  const bool ok = ReadPreorder(bits, nodes, kGorvWordTreeMaxNodes, stack, &count, [&](uint32_t at) {
    const uint32_t v = uint32_t(GorvDecodeByte(low, bits)) | uint32_t(GorvDecodeByte(high, bits)) << 8;
    for (uint32_t k = 0; k < 3; ++k) {
      if (v != escapes[k]) continue;
      // With several leaves for one escape the last one stands for it; earlier ones give 0.
      if (escape_leaf[k] != kEndMark) nodes[escape_leaf[k]] = kGorvLeaf;
      escape_leaf[k] = at;
      return kGorvLeaf | (k + 1) << 16;
    }
    return kGorvLeaf | v;
  });
  if (!ok) return false;

  t->nodes = static_cast<uint32_t*>(AlignedAlloc(size_t(count) * sizeof(uint32_t)));
  if (!t->nodes) return false;
  std::memcpy(t->nodes, nodes, size_t(count) * sizeof(uint32_t));
  t->node_count = count;
  t->present = 1;

  // The cache: each prefix walked from the root, lowest bit first, up to cache_bits bits.
  const uint32_t entries = 1u << cache_bits;
  for (uint32_t p = 0; p < entries; ++p) {
    uint32_t n = 0, used = 0;
    while (!(t->nodes[n] & kGorvLeaf) && used < cache_bits) {
      n = (p >> used) & 1 ? t->nodes[n] : n + 1;
      ++used;
    }
    t->cache[p] = n << 8 | used;
  }
  return true;
}

GorvTrees* GorvUnpackTrees(const uint8_t* bytes, size_t size) {
  auto* trees = static_cast<GorvTrees*>(AlignedAlloc(sizeof(GorvTrees)));
  if (!trees) return nullptr;
  std::memset(trees, 0, sizeof *trees);
  // Nodes and the branch stack of the largest tree the format allows.
  auto* scratch = static_cast<uint32_t*>(AlignedAlloc((2 * size_t(kGorvWordTreeMaxNodes) + 2) * sizeof(uint32_t)));
  bool ok = scratch != nullptr;
  GorvBitReader bits(bytes, bytes + size);
  for (uint32_t k = 0; ok && k < 4; ++k) ok = GorvReadWordTree(bits, &trees->tree[k], kGorvCacheBits[k], scratch);
  AlignedFree(scratch);
  if (!ok) {
    GorvFreeTrees(trees);
    return nullptr;
  }
  return trees;
}

void GorvFreeTrees(GorvTrees* trees) {
  if (!trees) return;
  for (GorvWordTree& t : trees->tree) AlignedFree(t.nodes);
  AlignedFree(trees);
}

void GorvResetRecentValues(GorvTrees* trees) {
  for (GorvWordTree& t : trees->tree) t.recent[0] = t.recent[1] = t.recent[2] = 0;
}
