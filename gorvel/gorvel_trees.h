// The Huffman trees of a Gorvel movie. A byte tree is a pre-order description (bit 1 a
// branch, bit 0 a leaf and its 8-bit value, then one closing bit 0). A word tree codes
// 16-bit values: a presence bit, an optional low-byte and high-byte tree, three escape
// values and a pre-order tree whose leaves are coded with the two byte trees. A leaf equal
// to escape k stands for the tree's recent value k. Every reader here is bounded by the
// bits it is given and by its node limits; a description that breaks them is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/decode/plane_bit_reader.h"

// Gorvel bit streams have the plane reader's order: bytes from their lowest bit upward.
using GorvBitReader = VornPlaneBitReader;

constexpr uint32_t kGorvByteTreeMaxNodes = 511;
constexpr uint32_t kGorvWordTreeMaxNodes = 2 * 65536 - 1;
constexpr uint32_t kGorvLeaf = 0x80000000u;

// Nodes in pre-order: a leaf is kGorvLeaf | value, a branch the index of its right child
// (its left child is the next node). No nodes: the tree is absent and codes 0 with no bits.
struct GorvByteTree {
  uint32_t count;
  uint32_t nodes[kGorvByteTreeMaxNodes];
};

// False when the description has more than 511 nodes or runs past the end of the bits.
bool GorvReadByteTree(GorvBitReader& bits, GorvByteTree* tree);
uint8_t GorvDecodeByte(const GorvByteTree& tree, GorvBitReader& bits);

enum GorvTreeIndex : uint32_t { kGorvMonoMapTree = 0, kGorvMonoColourTree = 1, kGorvFullTree = 2, kGorvTypeTree = 3 };
// Bits settled by one table look-up: 12 for the mono map, mono colour and full trees, 10 for
// the type tree.
constexpr uint32_t kGorvCacheBits[4] = {12, 12, 12, 10};

// Word-tree nodes: a branch is the index of its right child; a leaf is kGorvLeaf | value,
// or for an escape leaf kGorvLeaf | (k + 1) << 16, standing for recent value k.
struct GorvWordTree {
  uint32_t present;
  uint32_t cache_bits;
  uint32_t node_count;
  uint32_t* nodes;  // an aligned block of node_count words
  // For every value of the next cache_bits stream bits: the node reached from the root,
  // stopping at a leaf, as index << 8 | bits used.
  uint32_t cache[1u << 12];
  uint16_t recent[3];
};

// The four trees of a movie, in stream order: mono map, mono colours, full, type.
struct GorvTrees {
  GorvWordTree tree[4];
};

// Reads one word-tree description; `scratch` holds kGorvWordTreeMaxNodes + 2 words. False on
// a description that breaks the limits, runs past the bits or cannot be stored.
bool GorvReadWordTree(GorvBitReader& bits, GorvWordTree* tree, uint32_t cache_bits, uint32_t* scratch);
// Decodes one value and updates the recent values; an absent tree gives 0 without bits.
inline uint16_t GorvDecodeWord(GorvWordTree& t, GorvBitReader& bits) {
  if (!t.present) return 0;
  const uint32_t entry = t.cache[bits.peek(t.cache_bits)];
  bits.skip(entry & 0xFF);
  uint32_t n = entry >> 8;
  while (!(t.nodes[n] & kGorvLeaf)) n = bits.get1() ? t.nodes[n] : n + 1;
  const uint32_t node = t.nodes[n];
  const uint32_t escape = (node >> 16) & 3;
  const uint16_t v = escape ? t.recent[escape - 1] : uint16_t(node);
  if (v != t.recent[0]) {
    t.recent[2] = t.recent[1];
    t.recent[1] = t.recent[0];
    t.recent[0] = v;
  }
  return v;
}

// Reads the four descriptions from `bytes` (the packed trees) into a new block; null when
// they are damaged or memory runs out. Free it with GorvFreeTrees.
GorvTrees* GorvUnpackTrees(const uint8_t* bytes, size_t size);
void GorvFreeTrees(GorvTrees* trees);
// Sets the recent values of all four trees to 0, as at the start of every frame.
void GorvResetRecentValues(GorvTrees* trees);
