/*
 * Checks the Huffman encoder by decoding its output with a separate bit reader in the test. Encode
 * drives the encoder the way a caller would: open, set the output file, then for each block count
 * the symbols, start encoding and write the same symbols. The bytes and bit total it returns are
 * parsed by Reader, ReadByteTree and ReadWordTree, and decoded with DecodeWith and DecodeWord.
 * Each test compares the decoded symbols, the description's bits or the returned size figure with
 * what the block should give.
 */
#include "util/huffman_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_files.h"

namespace {

// Closes the encoder through HuffClose when the unique_ptr goes out of scope, including after a
// failed assertion.
struct EncoderCloser {
  void operator()(HuffEncoder* e) const { HuffClose(e); }
};
using Encoder = std::unique_ptr<HuffEncoder, EncoderCloser>;

// Encodes blocks of symbols into a file and gives back the bytes and each block's result.
struct Encoded {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> results;
  uint64_t bits = 0;
};

// Blocks share one encoder and one file, so each block's description and codes follow the previous
// block's bits directly. A negative result stops the loop before any symbols of that block are
// written, and later blocks are skipped.
Encoded Encode(bool eight_bit, const std::vector<std::vector<uint16_t>>& blocks, const std::string& path) {
  Encoded out;
  QELFile* f = QELFileCreate(0, path.c_str());
  EXPECT_NE(f, nullptr);
  Encoder e(HuffOpen(eight_bit ? 1 : 0));
  EXPECT_NE(e, nullptr);
  HuffSetOutput(e.get(), f);
  for (const auto& block : blocks) {
    HuffInitStats(e.get());
    for (uint16_t s : block) HuffAddStat(e.get(), s);
    int32_t r = HuffStartEncode(e.get());
    out.results.push_back(r);
    if (r < 0) break;
    for (uint16_t s : block) HuffEncode(e.get(), s);
  }
  // The count is taken before closing: the file position gives whole bytes, and the bit position
  // adds the code bits still waiting in the partial byte. The padding that closing adds is not
  // counted.
  out.bits = QELFileGetPos(f) * 8 + QELFileBitPos(f);
  QELFileClose(f);
  // The file is read only after QELFileClose, so the padded last byte is in the file.
  out.bytes = testing_support::ReadFileBytes(path);
  return out;
}

// An independent reader of the description and codes: least significant bit of each byte first.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : bytes_(b) {}
  // Bit k of the stream is bit k % 8 of byte k / 8. Reading past the bytes throws, which makes a
  // test fail instead of reading garbage.
  uint32_t Bit() {
    if (pos_ / 8 >= bytes_.size()) throw std::runtime_error("read past the end");
    uint32_t bit = bytes_[pos_ / 8] >> (pos_ % 8) & 1;
    ++pos_;
    return bit;
  }
  // The first bit read becomes bit 0 of the value, which matches Lsb below.
  uint32_t Bits(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= Bit() << i;
    return v;
  }
  uint64_t pos() const { return pos_; }

 private:
  const std::vector<uint8_t>& bytes_;
  uint64_t pos_ = 0;
};

struct Node {
  bool leaf = false;
  uint32_t value = 0;
  int left = -1, right = -1;
};

struct Tree {
  bool present = false;
  std::vector<Node> nodes;  // nodes[0] is the root
  uint32_t branches = 0;
};

struct WordTree {
  Tree low, high, words;
  uint32_t escape[3] = {};
  uint32_t recent[3] = {};
};

// A 1 bit goes to the right child and a 0 bit to the left. A tree whose root is a leaf reads no
// bits, so a lone symbol costs nothing to code.
uint32_t DecodeWith(Reader& r, const Tree& t) {
  int n = 0;
  while (!t.nodes[size_t(n)].leaf) n = r.Bit() ? t.nodes[size_t(n)].right : t.nodes[size_t(n)].left;
  return t.nodes[size_t(n)].value;
}

// Reads a tree whose leaf values come from `leaf`.
template <class Leaf>
void ReadTree(Reader& r, Tree* t, Leaf leaf) {
  t->nodes.clear();
  // Nodes are read in preorder. Each child is preceded by one flag bit: 1 for a branch and 0 for a
  // leaf. A leaf's value is read right after its flag. Indices are taken before recursing because
  // push_back may move the vector.
  auto read_node = [&](auto&& self, bool branch) -> int {
    int index = int(t->nodes.size());
    t->nodes.push_back({});
    if (branch) {
      ++t->branches;
      int l = r.Bit() ? self(self, true) : self(self, false);
      int rr = r.Bit() ? self(self, true) : self(self, false);
      t->nodes[size_t(index)].left = l;
      t->nodes[size_t(index)].right = rr;
    } else {
      t->nodes[size_t(index)].leaf = true;
      t->nodes[size_t(index)].value = leaf();
    }
    return index;
  };
  // The root has its own flag bit. The whole tree is followed by one 0 bit.
  read_node(read_node, r.Bit() != 0);
  if (r.Bit() != 0) throw std::runtime_error("closing bit is not 0");
}

Tree ReadByteTree(Reader& r) {
  Tree t;
  t.present = r.Bit() != 0;
  // An absent tree is a single 0 bit, as in the "no symbols" row.
  if (t.present) ReadTree(r, &t, [&] { return r.Bits(8); });
  return t;
}

// Layout: a presence bit, the low-byte tree, the high-byte tree, three 16-bit escape values, and
// then the word tree. The word tree's leaf values are coded with the two byte trees, and a byte
// whose tree is absent reads as 0.
WordTree ReadWordTree(Reader& r) {
  WordTree w;
  w.words.present = r.Bit() != 0;
  if (!w.words.present) return w;
  w.low = ReadByteTree(r);
  w.high = ReadByteTree(r);
  for (uint32_t& e : w.escape) e = r.Bits(16);
  ReadTree(r, &w.words, [&] {
    uint32_t lo = w.low.present ? DecodeWith(r, w.low) : 0;
    uint32_t hi = w.high.present ? DecodeWith(r, w.high) : 0;
    return lo | hi << 8;
  });
  return w;
}

// A decoded escape value stands for the recent word in its slot. The match stops at the first
// slot, so several escapes with the same value all mean recent[0]. Any word other than recent[0]
// is pushed to the front.
uint32_t DecodeWord(Reader& r, WordTree& w) {
  uint32_t v = DecodeWith(r, w.words);
  for (uint32_t k = 0; k < 3; ++k) {
    if (v == w.escape[k]) {
      v = w.recent[k];
      break;
    }
  }
  if (v != w.recent[0]) {
    w.recent[2] = w.recent[1];
    w.recent[1] = w.recent[0];
    w.recent[0] = v;
  }
  return v;
}

// Renders the first `bits` bits in stream order, so expected strings read left to right as
// written.
std::string BitString(const std::vector<uint8_t>& bytes, uint64_t bits) {
  std::string s;
  for (uint64_t i = 0; i < bits; ++i) s += char('0' + (bytes[i / 8] >> (i % 8) & 1));
  return s;
}

std::string Lsb(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char('0' + (v >> i & 1));
  return s;
}

class HuffmanEncoder : public ::testing::Test {
 protected:
  // Each call gives a fresh file name in the test's temporary directory: codes0, codes1, and so
  // on.
  std::string Path() { return dir_.file("codes" + std::to_string(n_++)); }
  testing_support::TempDir dir_;
  int n_ = 0;
};

TEST_F(HuffmanEncoder, SmallTreesHaveTheirExactDescriptions) {
  struct Row {
    const char* what;
    std::vector<uint16_t> symbols;
    int32_t result;
    std::string bits;
  } rows[] = {
      {"no symbols", {}, 12, "0"},
      {"one value, any number of times", {0x41, 0x41, 0x41}, 20, "10" + Lsb(0x41, 8) + "0"},
      {"two values once each", {0x07, 0x03}, 24, "110" + Lsb(0x03, 8) + "0" + Lsb(0x07, 8) + "0" + "1" + "0"},
  };
  // For two values, "110" is presence, root branch and a leaf flag. It is followed by 0x03, a leaf
  // flag, 0x07 and the closing 0. Then 0x07 is coded as 1 and 0x03 as 0. The result 24 equals 8 ×
  // 1 branch + 16.
  for (const Row& r : rows) {
    Encoded e = Encode(true, {r.symbols}, Path());
    ASSERT_EQ(e.results.size(), 1u) << r.what;
    EXPECT_EQ(e.results[0], r.result) << r.what;
    EXPECT_EQ(BitString(e.bytes, e.bits), r.bits) << r.what;
  }
}

TEST_F(HuffmanEncoder, RepeatsOfAWordBecomeAnEscapeLeaf) {
  // After the first 0x1234, each of the 40 repeats equals recent[0]. That is why escape 0 carries
  // weight 40 and the word itself only 1.
  std::vector<uint16_t> block(41, 0x1234);
  Encoded e = Encode(false, {block}, Path());
  EXPECT_EQ(e.results[0], 24);
  Reader r(e.bytes);
  WordTree w = ReadWordTree(r);
  EXPECT_EQ(w.escape[0], 0u);  // the lowest value never counted
  EXPECT_EQ(w.escape[1], 1u);
  EXPECT_EQ(w.escape[2], 2u);
  ASSERT_EQ(w.words.branches, 1u);  // leaves: escape 0 (weight 40) and the word itself
  // Reading must end exactly at the encoder's bit total, which proves that no extra bits were
  // written.
  for (uint16_t s : block) EXPECT_EQ(DecodeWord(r, w), s);
  EXPECT_EQ(r.pos(), e.bits);
}

TEST_F(HuffmanEncoder, EscapesReplaceRecentWordsOnlyWhenShorterAndWellUsed) {
  // Ten words of their own, and one word that comes back after each of them: the returning
  // word is counted through escape 1 and gets a short code there.
  std::vector<uint16_t> block;
  // 80 symbols: each of the ten words 1000 to 1009 appears four times, alternating with 500. After
  // the first round, 500 is always the word just before the previous one.
  for (int round = 0; round < 40; ++round) {
    block.push_back(uint16_t(1000 + round % 10));
    block.push_back(500);
  }
  Encoded e = Encode(false, {block}, Path());
  ASSERT_GT(e.results[0], 0);
  Reader r(e.bytes);
  WordTree w = ReadWordTree(r);
  uint64_t start = r.pos();
  for (uint16_t s : block) ASSERT_EQ(DecodeWord(r, w), s);
  EXPECT_EQ(r.pos(), e.bits);
  // The word 500 has weight 1 of its own, so it is coded through its escape.
  EXPECT_LT(e.bits - start, 80u * 5);

  // A word repeated fewer than 32 times gets no escape leaf; its own code is written.
  std::vector<uint16_t> few = {7, 7, 7, 7, 7, 9, 9, 9, 11};
  Encoded f = Encode(false, {few}, Path());
  Reader rf(f.bytes);
  WordTree wf = ReadWordTree(rf);
  // Only the three real words appear as leaves, so no escape value got a leaf.
  for (const Node& n : wf.words.nodes) {
    if (n.leaf) {
      EXPECT_TRUE(n.value == 7 || n.value == 9 || n.value == 11) << n.value;
    }
  }
  for (uint16_t s : few) EXPECT_EQ(DecodeWord(rf, wf), s);
}

TEST_F(HuffmanEncoder, TooDeepTreesFailForTheEncodersLife) {
  std::vector<uint16_t> fibonacci;
  uint64_t a = 1, b = 1;
  // Symbol s appears F(s+1) times (1, 1, 2, 3, 5, …). With these counts every merge takes the
  // previous subtree, which makes a chain of 32 leaves deeper than kHuffMaxCodeLength.
  for (uint16_t s = 0; s < 32; ++s) {
    for (uint64_t i = 0; i < a; ++i) fibonacci.push_back(s);
    uint64_t c = a + b;
    a = b;
    b = c;
  }
  // The second block alone would fit. Encode stops after the first failure, so only results[0]
  // exists.
  Encoded e = Encode(true, {fibonacci, {1, 2, 3}}, Path());
  EXPECT_EQ(e.results[0], -1);
  // A separate encoder shows the failure outlasts HuffInitStats: the small second block still gets
  // -1.
  Encoder enc(HuffOpen(1));
  QELFile* f = QELFileCreate(0, Path().c_str());
  HuffSetOutput(enc.get(), f);
  HuffInitStats(enc.get());
  for (uint16_t s : fibonacci) HuffAddStat(enc.get(), s);
  EXPECT_EQ(HuffStartEncode(enc.get()), -1);
  HuffInitStats(enc.get());
  HuffAddStat(enc.get(), 1);
  HuffAddStat(enc.get(), 2);
  EXPECT_EQ(HuffStartEncode(enc.get()), -1);
  QELFileClose(f);
}

TEST_F(HuffmanEncoder, EveryValueInUseLeavesNoEscapeAndFailsTheBlock) {
  std::vector<uint16_t> all;
  // XOR with a constant maps 0 to 65535 onto itself one to one, so every 16-bit value occurs once
  // and no value is left for an escape.
  for (uint32_t v = 0; v < 65536; ++v) all.push_back(uint16_t(v ^ 0x5A5A));
  Encoded e = Encode(false, {all}, Path());
  EXPECT_EQ(e.results[0], -1);

  // One value spare: escape 0 takes it and the two others repeat it without being used.
  std::vector<uint16_t> most;
  // 0x8000 is the only unused value. The 40 extra 0xFFFF symbols make a recent-word escape
  // worthwhile.
  for (uint32_t v = 0; v < 65536; ++v)
    if (v != 0x8000) most.push_back(uint16_t(v));
  for (int i = 0; i < 40; ++i) most.push_back(0xFFFF);
  Encoded m = Encode(false, {most}, Path());
  ASSERT_GT(m.results[0], 0);
  Reader r(m.bytes);
  WordTree w = ReadWordTree(r);
  EXPECT_EQ(w.escape[0], 0x8000u);
  EXPECT_EQ(w.escape[1], 0x8000u);
  EXPECT_EQ(w.escape[2], 0x8000u);
  for (uint16_t s : most) ASSERT_EQ(DecodeWord(r, w), s);
  EXPECT_EQ(r.pos(), m.bits);
}

// Random blocks, skewed and with runs, decode back; the size figure is 8 per branch plus 16.
TEST_F(HuffmanEncoder, RandomBlocksDecodeBackAndTheSizeFigureCountsBranches) {
  // A fixed seed makes every round repeatable. Failures report the round number.
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    bool eight_bit = round % 2 == 0;
    std::vector<std::vector<uint16_t>> blocks;
    for (int b = 0; b < 3; ++b) {
      std::vector<uint16_t> block;
      // Block sizes run from 0 to 2999, so empty blocks occur. They are skipped after their
      // description is read.
      size_t n = rng() % 3000;
      std::geometric_distribution<int> skew(0.02 + 0.1 * double(rng() % 5));
      // 8-bit encoders get bytes. 16-bit encoders get either 64 values (odd rounds divisible by 3)
      // or the full range.
      uint32_t range = eight_bit ? 256 : (round % 3 == 0 ? 64 : 65536);
      while (block.size() < n) {
        uint16_t s = uint16_t((skew(rng) * 37 + rng() % 3) % range);
        size_t run = rng() % 4 == 0 ? rng() % 50 : 1;
        for (size_t i = 0; i < run && block.size() < n; ++i) block.push_back(s);
        // Repeating the symbol from three places back exercises the recent-word escapes.
        if (!eight_bit && rng() % 3 == 0 && block.size() > 3) block.push_back(block[block.size() - 3]);
      }
      blocks.push_back(block);
    }
    Encoded e = Encode(eight_bit, blocks, Path());
    Reader r(e.bytes);
    for (size_t b = 0; b < blocks.size(); ++b) {
      ASSERT_GT(e.results[b], 0) << round;
      if (eight_bit) {
        Tree t = ReadByteTree(r);
        if (blocks[b].empty()) continue;
        // A single-leaf description is 4 bits longer in this figure (20 instead of 16). For
        // example, 3 branches give 8 × 3 + 16 = 40.
        EXPECT_EQ(e.results[b], int32_t(8 * t.branches + (t.branches ? 16 : 20))) << round;
        for (uint16_t s : blocks[b]) ASSERT_EQ(t.nodes.size() == 1 ? t.nodes[0].value : DecodeWith(r, t), s) << round;
      } else {
        WordTree w = ReadWordTree(r);
        if (blocks[b].empty()) continue;
        EXPECT_EQ(e.results[b], int32_t(8 * w.words.branches + (w.words.branches ? 16 : 20))) << round;
        for (uint16_t s : blocks[b]) ASSERT_EQ(DecodeWord(r, w), s) << round << " block " << b;
      }
    }
    // All three blocks are read back to back, so every description and code must join with no gap.
    EXPECT_EQ(r.pos(), e.bits) << round;
  }
}

TEST_F(HuffmanEncoder, EncodersOnTwoThreadsGetTheirOwnTrees) {
  std::vector<uint16_t> a, b;
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    a.push_back(uint16_t(rng() % 300));
    b.push_back(uint16_t(rng() % 7 * 1000));
  }
  // The threaded runs write to their own files. The reference runs write to two others first.
  std::string pa = Path(), pb = Path();
  Encoded alone_a = Encode(false, {a, a}, Path()), alone_b = Encode(false, {b, b}, Path());
  Encoded ta, tb;
  // The two encoders run at the same time with different data. Their files must match byte for
  // byte the files written by each one alone.
  std::thread first([&] { ta = Encode(false, {a, a}, pa); });
  std::thread second([&] { tb = Encode(false, {b, b}, pb); });
  first.join();
  second.join();
  EXPECT_EQ(ta.bytes, alone_a.bytes);
  EXPECT_EQ(tb.bytes, alone_b.bytes);
}

}  // namespace
