/*
 * Checks the Gorvel tree readers two ways: against descriptions written bit by bit with BitWriter,
 * and against streams from the Huffman encoder. Hand-built word trees pin each decoded value, the
 * exact bits consumed and the recent values afterwards. A comb tree drives codes of 1 to 35 bits
 * through both cache sizes. Byte-tree limits and damaged input must be refused, and
 * GorvUnpackTrees must read four trees in stream order. ReadTree owns one word tree's node block,
 * so each case frees it when it leaves scope.
 */
#include "gorvel/gorvel_trees.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "testing/bit_writer.h"
#include "testing/temp_files.h"
#include "util/aligned_alloc.h"
#include "util/huffman_encoder.h"
#include "util/qel_file.h"

namespace {

using testing_support::BitWriter;

// Keeps just the bytes that hold the written bits, for example 76 bits give 10 bytes. A reader
// therefore overruns as soon as it goes past the description.
std::vector<uint8_t> Exact(const BitWriter& bw) {
  std::vector<uint8_t> b = bw.bytes();
  b.resize(size_t((bw.bit_count() + 7) / 8));
  return b;
}

// A word tree read from bytes, freed with the fixture.
struct ReadTree {
  GorvWordTree tree{};
  bool ok = false;
  ReadTree() = default;
  ReadTree(GorvBitReader& bits, uint32_t cache_bits) {
    // Nodes come first, followed by a branch stack of kGorvWordTreeMaxNodes + 2 entries, the same
    // layout GorvUnpackTrees allocates.
    std::vector<uint32_t> scratch(2 * size_t(kGorvWordTreeMaxNodes) + 2);
    ok = GorvReadWordTree(bits, &tree, cache_bits, scratch.data());
  }
  // The tree starts zeroed, so a failed read leaves nothing to free or a block that the reader
  // set. Copying is deleted so the block is freed once.
  ~ReadTree() { AlignedFree(tree.nodes); }
  ReadTree(const ReadTree&) = delete;
  ReadTree& operator=(const ReadTree&) = delete;
};

// Leaf bit, 8-bit value, closing bit: a one-leaf byte tree that yields its value without reading
// any code bits.
void OneLeaf(BitWriter& bw, uint32_t v) { bw.put(0, 1).put(v, 8).put(0, 1); }
// Present byte tree 1, 0, x, 0, y, 0: bit 0 codes x, bit 1 codes y.
void TwoLeaves(BitWriter& bw, uint32_t x, uint32_t y) {
  // The leading 1 is the byte tree's presence bit inside a word-tree description.
  bw.put(1, 1).put(1, 1).put(0, 1).put(x, 8).put(0, 1).put(y, 8).put(0, 1);
}
// The three escape values, in the order escape 0, 1 and 2 are read.
void Escapes(BitWriter& bw, uint32_t a, uint32_t b, uint32_t c) { bw.put(a, 16).put(b, 16).put(c, 16); }

struct WordCase {
  const char* name;
  void (*description)(BitWriter&);
  const char* codes;  // stream bits after the description
  // Expected values in decode order, then recent[0..2] after the last one.
  std::vector<uint16_t> values;
  std::vector<uint16_t> recent_after;
};

const WordCase kWordCases[] = {
    {"absent tree: one bit, then 0 without bits", [](BitWriter& bw) { bw.put(0, 1); }, "", {0, 0}, {0, 0, 0}},
    {"one leaf: no bits per value",
     [](BitWriter& bw) {
       // Word tree present, then the low byte tree present.
       bw.put(1, 1).put(1, 1);
       OneLeaf(bw, 0x34);
       bw.put(1, 1);
       OneLeaf(bw, 0x12);
       Escapes(bw, 0, 1, 2);
       bw.code("0 0");  // the leaf with two empty byte codes, the closing bit
     },
     "",
     {0x1234, 0x1234},
     {0x1234, 0, 0}},
    {"two leaves, recents after 5 7 5 5",
     [](BitWriter& bw) {
       // The leading bit marks the word tree as present. TwoLeaves supplies the low tree's own
       // presence bit.
       bw.put(1, 1);
       TwoLeaves(bw, 7, 5);
       bw.put(0, 1);  // no high tree: high bytes decode as 0
       Escapes(bw, 0x100, 0x200, 0x300);
       // Node 0 branches to node 2, so code 1 gives 5 and code 0 gives 7. Recents run 5,0,0, then
       // 7,5,0, then 5,7,5. The last 5 equals recent[0], so nothing shifts.
       bw.code("1 0 0 0 1 0");  // branch, leaf (low code 0 = 7), leaf (low code 1 = 5), close
     },
     "1 0 1 1",
     {5, 7, 5, 5},
     {5, 7, 5}},
    {"equal escapes: the leaf stands for recent 0 only",
     [](BitWriter& bw) {
       bw.put(1, 1);
       TwoLeaves(bw, 9, 5);
       bw.put(0, 1);
       // Value 9 matches escape 0 first and stands for recent[0]. Escape 1 gets no leaf. Code 0
       // therefore first gives recent 0, which is 0, and after 5 is decoded it gives 5.
       Escapes(bw, 9, 9, 0x300);
       bw.code("1 0 0 0 1 0");  // leaf 9 (code 0) is the escape leaf, leaf 5 (code 1)
     },
     "0 1 0",
     {0, 5, 5},
     {5, 0, 0}},
    {"several leaves equal one escape: the last stands for it, earlier ones give 0",
     [](BitWriter& bw) {
       bw.put(1, 1);
       TwoLeaves(bw, 9, 5);
       bw.put(0, 1);
       Escapes(bw, 9, 0x200, 0x300);
       // The second leaf 9, at node 3, takes escape 0 and rewrites node 1 to plain value 0. Codes
       // 11, 10 and 0 then reach 5, recent 5 and 0.
       bw.code("1 0 0 1 0 0 0 1 0");  // leaf 9, branch (leaf 9, leaf 5)
     },
     "11 10 0",
     {5, 5, 0},
     {0, 5, 0}},
    {"absent low byte tree inside a present word tree: that byte is 0",
     [](BitWriter& bw) {
       // Present word tree, absent low tree, present high tree, so a value is 0xAB << 8.
       bw.put(1, 1).put(0, 1).put(1, 1);
       OneLeaf(bw, 0xAB);
       Escapes(bw, 1, 2, 3);
       bw.code("0 0");
     },
     "",
     {0xAB00},
     {0xAB00, 0, 0}},
};

TEST(GorvelWordTree, HandBuiltDescriptionsDecodeValueByValue) {
  for (const WordCase& c : kWordCases) {
    SCOPED_TRACE(c.name);
    BitWriter bw;
    c.description(bw);
    const uint64_t description_bits = bw.bit_count();
    bw.code(c.codes);
    const uint64_t all_bits = bw.bit_count();
    // Trailing one bits would change the result if either the description or the codes read past
    // their end.
    bw.put(0xFFFF, 16);  // whatever follows must stay unread
    const std::vector<uint8_t> bytes = bw.bytes();
    GorvBitReader bits(bytes.data(), bytes.data() + bytes.size());
    ReadTree t(bits, 12);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(bits.bits_read(), description_bits);
    std::vector<uint16_t> got;
    for (size_t i = 0; i < c.values.size(); ++i) got.push_back(GorvDecodeWord(t.tree, bits));
    EXPECT_EQ(got, c.values);
    // The cache looks ahead up to 12 bits, but skip and the node walk must consume exactly the
    // code's own bits.
    EXPECT_EQ(bits.bits_read(), all_bits);
    EXPECT_EQ(std::vector<uint16_t>(t.tree.recent, t.tree.recent + 3), c.recent_after);
  }
}

// A right spine of 35 branches makes x's code n ones then a 0, and y's code 35 ones. Codes longer
// than 10 or 12 bits finish in the walk after the cache look-up.
TEST(GorvelWordTree, CodesOfEveryLengthUpTo35BitsDecodeThroughBothCacheSizes) {
  // A comb: leaf x at every depth 1..35 on the left, leaf y at the bottom right.
  BitWriter desc;
  desc.put(1, 1);
  TwoLeaves(desc, 0x11, 0x22);  // x: low code 0, y: low code 1
  desc.put(0, 1);
  Escapes(desc, 0x100, 0x200, 0x300);
  // Branch, then a left leaf whose low code 0 is x.
  for (int d = 0; d < 35; ++d) desc.code("1 0 0");  // branch, left leaf x
  // The final leaf's low code 1 is y, and the closing bit follows.
  desc.code("0 1 0");                               // the last right child: leaf y; close
  for (uint32_t cache_bits : {12u, 10u}) {
    SCOPED_TRACE(cache_bits);
    BitWriter bw = desc;
    std::vector<uint16_t> expected;
    for (int n = 0; n < 35; ++n) {
      bw.code(std::string(size_t(n), '1') + "0");
      expected.push_back(0x11);
    }
    bw.code(std::string(35, '1'));
    expected.push_back(0x22);
    const uint64_t all_bits = bw.bit_count();
    const std::vector<uint8_t> bytes = bw.bytes();
    GorvBitReader bits(bytes.data(), bytes.data() + bytes.size());
    ReadTree t(bits, cache_bits);
    ASSERT_TRUE(t.ok);
    std::vector<uint16_t> got;
    for (size_t i = 0; i < expected.size(); ++i) got.push_back(GorvDecodeWord(t.tree, bits));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(bits.bits_read(), all_bits);
  }
}

TEST(GorvelByteTree, ReadsPreorderAndRefusesWhatBreaksItsLimits) {
  {
    BitWriter bw;
    // Branch, leaf 0x41, leaf 0x42, close, then codes 0 and 1 follow the description.
    bw.put(1, 1).put(0, 1).put(0x41, 8).put(0, 1).put(0x42, 8).put(0, 1).code("0 1");
    const auto bytes = Exact(bw);
    GorvBitReader bits(bytes.data(), bytes.data() + bytes.size());
    GorvByteTree tree;
    ASSERT_TRUE(GorvReadByteTree(bits, &tree));
    EXPECT_EQ(tree.count, 3u);
    EXPECT_EQ(GorvDecodeByte(tree, bits), 0x41);
    EXPECT_EQ(GorvDecodeByte(tree, bits), 0x42);
  }
  // 255 branches and 256 leaves fit in 511 nodes; one branch more does not.
  for (int branches : {255, 256}) {
    BitWriter bw;
    // Each branch has a leaf on its left, so the tree grows down its right side. 255 branches and
    // 256 leaves make 511 nodes; 256 branches make 513, and node 512 is refused.
    for (int i = 0; i < branches; ++i) bw.code("1 0").put(uint32_t(i), 8);
    bw.code("0").put(0, 8).code("0");
    const auto bytes = Exact(bw);
    GorvBitReader bits(bytes.data(), bytes.data() + bytes.size());
    GorvByteTree tree;
    EXPECT_EQ(GorvReadByteTree(bits, &tree), branches == 255) << branches;
  }
  struct Hostile {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Hostile hostile[] = {
      {"4000 one bits", std::vector<uint8_t>(500, 0xFF)},
      {"cut inside a leaf", {0x01, 0x00}},
      {"nothing", {}},
  };
  for (const Hostile& h : hostile) {
    // All ones exceed the node limit, two bytes end inside the second leaf's value, and empty
    // input overruns on the first bit.
    GorvBitReader bits(h.bytes.data(), h.bytes.data() + h.bytes.size());
    GorvByteTree tree;
    EXPECT_FALSE(GorvReadByteTree(bits, &tree)) << h.name;
  }
  const std::vector<uint8_t> ones(500, 0xFF);
  GorvBitReader bits(ones.data(), ones.data() + ones.size());
  // The word tree and its low byte tree read as present, then the byte tree never leaves its
  // branches and hits its limit.
  ReadTree t(bits, 12);
  EXPECT_FALSE(t.ok);
}

TEST(GorvelTrees, FourTreesUnpackInStreamOrderAndRecentValuesReset) {
  // Mono map, mono colour and full absent; the type tree's single leaf 0x2A03 with escapes 0, 1, 2.
  BitWriter bw;
  // Three absent word trees, then the type tree present with its low byte tree present.
  bw.code("0 0 0 1 1");
  OneLeaf(bw, 0x03);
  bw.put(1, 1);
  OneLeaf(bw, 0x2A);
  Escapes(bw, 0, 1, 2);
  bw.code("0 0");
  const std::vector<uint8_t> packed = Exact(bw);
  // Pins the bit packing, so a change in writer order shows here before the unpacking checks run.
  EXPECT_EQ(packed, (std::vector<uint8_t>{0xD8, 0x80, 0x54, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00}));
  GorvTrees* trees = GorvUnpackTrees(packed.data(), packed.size());
  ASSERT_NE(trees, nullptr);
  EXPECT_FALSE(trees->tree[kGorvMonoMapTree].present);
  EXPECT_TRUE(trees->tree[kGorvTypeTree].present);
  // With a single leaf, every cache entry is node 0 with 0 bits used, so the value is decoded from
  // a reader that holds no bytes.
  GorvBitReader none(nullptr, nullptr);
  EXPECT_EQ(GorvDecodeWord(trees->tree[kGorvTypeTree], none), 0x2A03);
  EXPECT_EQ(trees->tree[kGorvTypeTree].recent[0], 0x2A03);
  GorvResetRecentValues(trees);
  EXPECT_EQ(trees->tree[kGorvTypeTree].recent[0], 0);
  GorvFreeTrees(trees);
  // Cut short: refused.
  EXPECT_EQ(GorvUnpackTrees(packed.data(), packed.size() - 2), nullptr);
}

// The encoder's descriptions and codes, read back by the tree reader.
std::vector<uint8_t> EncodeFrames(const std::vector<std::vector<uint16_t>>& frames, bool eight_bit, int32_t* size) {
  testing_support::TempDir dir;
  const std::string path = dir.file("codes.bin");
  QELFile* f = QELFileCreate(0, path.c_str());
  HuffEncoder* e = HuffOpen(eight_bit ? 1 : 0);
  HuffSetOutput(e, f);
  // Counts go in first, frame by frame; HuffStartEncode then settles the codes, and the same
  // frames are encoded in the same order.
  HuffInitStats(e);
  for (const auto& frame : frames) {
    HuffInitLasts(e);
    for (uint16_t v : frame) HuffAddStat(e, v);
  }
  *size = HuffStartEncode(e);
  for (const auto& frame : frames) {
    HuffInitLasts(e);
    for (uint16_t v : frame) HuffEncode(e, v);
  }
  HuffClose(e);
  QELFileClose(f);
  return testing_support::ReadFileBytes(path);
}

TEST(GorvelTrees, ReadBackWhatTheHuffmanEncoderWrites) {
  // A fixed seed makes every source give the same values on each run.
  std::mt19937 engine(16);
  auto rng = [&] { return uint32_t(engine()); };
  struct Source {
    const char* name;
    std::function<uint16_t()> next;
  };
  // Holds up to the three latest new values. Because it is captured by reference, it carries over
  // between frames and between the 8-bit and 16-bit runs.
  std::vector<uint16_t> last = {0};
  const Source sources[] = {
      // Repeats of recent values make escapes, some used often enough to become leaves.
      {"recent repeats",
       [&] {
         const uint32_t r = rng() % 10;
         // Four draws in ten repeat one of the last values, which is what produces escape leaves.
         if (r < 4 && !last.empty()) return last[rng() % last.size()];
         const uint16_t v = uint16_t(rng() % 300);
         last.push_back(v);
         if (last.size() > 3) last.erase(last.begin());
         return v;
       }},
      {"wide values", [&] { return uint16_t(rng()); }},
      // Counts of about 2^i make codes up to 18 bits, across both cache sizes.
      {"skewed",
       [&] {
         uint32_t i = 0;
         while (i < 17 && (rng() & 1)) ++i;
         // i stops at each step with even odds, so value 0x0101 * i + 3 appears about half as
         // often as the one before it.
         return uint16_t(0x0101 * i + 3);
       }},
      {"one value", [] { return uint16_t(0x4321); }},
  };
  for (const Source& s : sources) {
    for (bool eight_bit : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (eight_bit ? " 8-bit" : " 16-bit"));
      std::vector<std::vector<uint16_t>> frames(5);
      for (auto& frame : frames)
        for (int i = 0; i < 400; ++i) frame.push_back(eight_bit ? uint16_t(s.next() & 0xFF) : s.next());
      int32_t size = 0;
      const std::vector<uint8_t> bytes = EncodeFrames(frames, eight_bit, &size);
      ASSERT_GT(size, 0);
      GorvBitReader bits(bytes.data(), bytes.data() + bytes.size());
      if (eight_bit) {
        // An 8-bit stream is a presence bit followed by a single byte tree, with no escapes or
        // word tree.
        ASSERT_EQ(bits.get1(), 1u);
        GorvByteTree tree;
        ASSERT_TRUE(GorvReadByteTree(bits, &tree));
        EXPECT_GE(uint32_t(size), tree.count * 4 + 12);
        for (const auto& frame : frames)
          for (uint16_t v : frame) ASSERT_EQ(GorvDecodeByte(tree, bits), v);
      } else {
        for (uint32_t cache_bits : {12u, 10u}) {
          // Each cache size reads from the start with its own reader, so the two passes cannot
          // disturb each other.
          GorvBitReader again(bytes.data(), bytes.data() + bytes.size());
          ReadTree t(again, cache_bits);
          ASSERT_TRUE(t.ok);
          EXPECT_GE(uint32_t(size), t.tree.node_count * 4 + 12);
          for (const auto& frame : frames) {
            // Recents are cleared once per frame, at the same point where EncodeFrames calls
            // HuffInitLasts.
            t.tree.recent[0] = t.tree.recent[1] = t.tree.recent[2] = 0;
            for (uint16_t v : frame) ASSERT_EQ(GorvDecodeWord(t.tree, again), v);
          }
          // Every frame decoded without reading past the encoder's bytes.
          EXPECT_FALSE(again.overrun());
        }
      }
    }
  }
}

}  // namespace
