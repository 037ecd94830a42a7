/*
 * Checks the plane stream code against hand-written bit strings and fixed numbers: the segment
 * count widths, limits and buffer capacities, where a plane reader's limit falls, how a tree
 * choice sets the order and the look-up table, what each segment reader leaves in its buffer and
 * how many bits it takes, and that the folded readers match the plain ones on random bytes. Bits,
 * Reading and Stream build the inputs. Bits makes a writer from a string of bits. Reading opens a
 * plane reader over the written bytes with the data limit past their end. Stream sets up a stream
 * with buffers of the plane's capacity and tree 0.
 */
#include "vorn/decode/plane_streams.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/bit_writer.h"
#include "testing/stream_reader_check.h"
#include "vorn/decode/plane_tables.h"

namespace {

using testing_support::BitWriter;

// Bits in reading order; blanks are for the eye.
BitWriter Bits(const std::string& s) {
  BitWriter w;
  // Any character other than 0 or 1 is skipped, so the blanks add no bits, and each bit is put
  // singly in the string's order.
  for (char c : s)
    if (c == '0' || c == '1') w.put(c == '1', 1);
  return w;
}

// Owns the bytes the reader points into, so the reader is usable only while its Reading lives. The
// plane starts at offset 0 and its data limit lies spare_limit bytes past the written data.
struct Reading {
  std::vector<uint8_t> data;
  VornPlaneReader reader;
  explicit Reading(const BitWriter& w, uint64_t spare_limit = 4) : data(w.bytes()) {
    reader = VornOpenPlaneReader(data.data(), data.size(), 0, data.size() + spare_limit);
  }
};

// One expected count width and largest valid count for a stream kind at a plane width.
struct GeometryCase {
  uint32_t width;
  VornStreamKind kind;
  uint32_t bits, limit;
};

TEST(StreamGeometry, CountWidthsAndLimits) {
  const GeometryCase cases[] = {
      {8, StreamBlockTypes, 10, 528},       {8, StreamSubBlockTypes, 9, 512}, {8, StreamColours, 10, 576},
      {8, StreamPatterns, 10, 528},         {8, StreamOffsetX, 10, 528},      {8, StreamOffsetY, 10, 528},
      {8, StreamIntraDc, 10, 520},          {8, StreamInterDc, 10, 520},      {8, StreamRuns, 10, 560},
      {64, StreamColours, 10, 1024},        {64, StreamIntraDc, 10, 520},     {1920, StreamColours, 14, 15872},
      {1920, StreamPatterns, 12, 2432},     {1920, StreamRuns, 14, 12032},    {1920, StreamBlockTypes, 10, 752},
      {1920, StreamSubBlockTypes, 10, 640}, {4096, StreamColours, 15, 33280}, {4096, StreamRuns, 15, 25088},
  };
  for (const GeometryCase& c : cases) {
    // Width and kind are printed on failure so the failing row of the table can be found.
    EXPECT_EQ(VornSegmentCountBits(c.kind, c.width), c.bits) << c.width << " " << c.kind;
    EXPECT_EQ(VornSegmentLimit(c.kind, c.width), c.limit) << c.width << " " << c.kind;
  }
}

// A valid DC segment may hold N + 511 values; the limit must let it through.
TEST(StreamGeometry, DcLimitHoldsTheLargestValidSegment) {
  // Every plane width in steps of 8 up to 65536. The DC limit must be at least the row's value
  // count plus 511, so that no valid segment is refused as too large.
  for (uint32_t width = 8; width <= 65536; width += 8) {
    uint32_t n = VornStreamValuesPerRow(StreamIntraDc, width);
    ASSERT_GE(VornSegmentLimit(StreamIntraDc, width), n + 511) << width;
  }
}

TEST(StreamGeometry, CapacitiesHoldTheLimitsAndOneBlock) {
  // The block's worth added for colours (64), patterns (8) and runs (64); the other kinds get the
  // segment limit alone.
  const uint32_t extra[kVornStreamKinds] = {0, 0, 64, 8, 0, 0, 0, 0, 64};
  // Every width up to 64, then steps of 24, so that small planes are covered closely and large
  // ones more sparsely.
  for (uint32_t width = 1; width <= 65536; width = width < 64 ? width + 1 : width + 24) {
    VornStreamCapacities c = VornComputeStreamCapacities(width);
    // Limits are taken at the width rounded up to 16 (100 becomes 112), so the capacity for the
    // shown width must cover that padded plane.
    uint32_t w16 = (width + 15) / 16 * 16;
    for (uint32_t k = 0; k < kVornStreamKinds; ++k) {
      auto kind = VornStreamKind(k);
      // DC values are 16-bit, so each needs two bytes of the capacity.
      uint32_t per_value = (kind == StreamIntraDc || kind == StreamInterDc) ? 2 : 1;
      ASSERT_GE(c.bytes[k], per_value * (VornSegmentLimit(kind, w16) + extra[k])) << width << " " << k;
      // At least 68 values are needed, because taking past a segment reads indices 4 to 4 + 63 =
      // 67.
      ASSERT_GE(c.bytes[k] / per_value, 68u);
    }
  }
  // Spot values at width 1280; colours add one block's 64 bytes to a 10752-byte limit.
  VornStreamCapacities c = VornComputeStreamCapacities(1280);
  EXPECT_EQ(c.bytes[StreamBlockTypes], 672u);
  EXPECT_EQ(c.bytes[StreamColours], 10752u + 64);
  EXPECT_EQ(c.bytes[StreamIntraDc], 1344u);
}

// Reopens the reader for each count of bits taken and compares at_limit with next_word, for starts
// and limits on and off word boundaries, including limits below the start. For example, with start
// 4 and limit 20: after 96 bits next_word is 4 + 3·4 = 16, so the reader is not at the limit;
// after 97 bits it is 4 + 4·4 = 20, so it is.
TEST(PlaneReader, LimitIsWhereTheNextWordReachesIt) {
  std::vector<uint8_t> data(64);
  for (uint64_t start : {0, 4, 8, 12})
    for (uint64_t limit : {0, 4, 5, 20, 23, 24, 40}) {
      for (unsigned bits = 0; bits <= 300; ++bits) {
        VornPlaneReader r = VornOpenPlaneReader(data.data(), data.size(), start, limit);
        for (unsigned i = 0; i < bits; ++i) r.bits.get1();
        ASSERT_EQ(r.at_limit(), r.next_word() >= limit) << start << " " << limit << " " << bits;
      }
    }
}

// After exactly 32 bits one word has been touched, so the next word starts at byte 4; one more bit
// touches the second word and moves it to 8.
TEST(PlaneReader, NextWordAfterAnExactWordEnd) {
  Reading a(Bits(std::string(64, '0')));
  for (int i = 0; i < 32; ++i) a.reader.bits.get1();
  EXPECT_EQ(a.reader.next_word(), 4u);
  a.reader.bits.get1();
  EXPECT_EQ(a.reader.next_word(), 8u);
}

// A tree choice's bits, the order it must produce, and the index of the look-up table it must
// select.
struct TreeChoiceCase {
  const char* name;
  std::string bits;
  std::vector<uint8_t> order;
  unsigned tree;
};

// In these cases the first four bits give the table, with the first bit read as the lowest: 1010
// is 5, 1100 is 3, 1111 is 15. In the explicit lists, the symbols not named follow in ascending
// order.
TEST(TreeChoice, Orders) {
  const TreeChoiceCase cases[] = {
      {"tree 0 takes four bits", "0000", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 0},
      {"explicit list of one", "1010 1 000 1110", {7, 0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15}, 5},
      {"explicit list of eight",
       "1100 1 111 0000 1000 0100 1100 0010 1010 0110 1110",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       3},
      {"explicit list of eight, reversed",
       "1100 1 111 1111 0111 1011 0011 1101 0101 1001 0001",
       {15, 14, 13, 12, 11, 10, 9, 8, 0, 1, 2, 3, 4, 5, 6, 7},
       3},
      // A damaged list repeating one symbol fills the 16 positions and no more.
      {"explicit list repeating a symbol",
       "1100 1 111 1010 1010 1010 1010 1010 1010 1010 1010",
       {5, 5, 5, 5, 5, 5, 5, 5, 0, 1, 2, 3, 4, 6, 7, 8},
       3},
      {"merge with no levels: pairs only",
       "0100 0 00 10000001",
       {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 14},
       2},
      {"merge, one level",
       "0100 0 10 10000000 11 00 010 101",
       {2, 3, 1, 0, 4, 5, 6, 7, 8, 10, 9, 11, 14, 12, 15, 13},
       2},
      {"merge, three levels, the last ending early",
       "1111 0 11 00000000 00 00 00 00 1111 0000 010101010101010",
       {4, 8, 5, 9, 6, 10, 7, 11, 0, 12, 1, 13, 2, 14, 3, 15},
       15},
  };
  for (const TreeChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w = Bits(c.bits);
    size_t want_bits = w.bit_count();
    // Thirty-two ones follow the choice, so a reader that took too many bits would show it in
    // bits_read.
    w.put(0xFFFFFFFF, 32);
    Reading a(w);
    VornStreamTree tree;
    VornReadTreeChoice(a.reader, &tree);
    EXPECT_EQ(a.reader.bits.bits_read(), want_bits);
    EXPECT_EQ(std::vector<uint8_t>(tree.order, tree.order + 16), c.order);
    // Compared by address: the tree must point at the shared table, not at a copy of it.
    EXPECT_EQ(tree.lookup, VornHuffmanLookups[c.tree].data());
  }
}

// A stream over a buffer of the plane's capacity, with tree 0.
struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> words;
  VornSymbolStream s;
  VornColourContext context;
  // Buffers are filled with 0xEE (0xEEEE for words) so that entries a reader did not write stay
  // visible. Tree 0 with the identity order makes each symbol the four bits that put(v, 4) writes,
  // which the tests below rely on. The colour contexts start with the same tree.
  Stream(VornStreamKind kind, uint32_t width) {
    VornStreamCapacities c = VornComputeStreamCapacities(width);
    if (kind == StreamIntraDc || kind == StreamInterDc) {
      // DC kinds use the word buffer, whose capacity counts 16-bit values, that is half the bytes.
      words.assign(c.bytes[kind] / 2, 0xEEEE);
      s.words = words.data();
      s.capacity = uint32_t(words.size());
    } else {
      bytes.assign(c.bytes[kind], 0xEE);
      s.bytes = bytes.data();
      s.capacity = uint32_t(bytes.size());
    }
    s.count_bits = VornSegmentCountBits(kind, width);
    s.limit = VornSegmentLimit(kind, width);
    s.inter = kind == StreamInterDc;
    s.tree.lookup = VornHuffmanLookups[0].data();
    for (uint8_t i = 0; i < 16; ++i) s.tree.order[i] = i;
    for (VornStreamTree& t : context.trees) t = s.tree;
  }
};

TEST(TypeStream, FirstSymbolTwelveYieldsFourZeros) {
  Stream st(StreamBlockTypes, 64);  // 10-bit counts
  BitWriter w;
  // A 10-bit count of 6 and fill bit 0. Symbol 12 gives four zeros and the two 3s complete the
  // count: 4 + 1 + 1 = 6.
  w.put(6, 10).put(0, 1).put(12, 4).put(3, 4).put(3, 4);
  Reading a(w);
  VornReadTypeStream(st.s, a.reader);
  EXPECT_EQ(st.s.end, 6u);
  EXPECT_EQ(std::vector<uint8_t>(st.bytes.begin(), st.bytes.begin() + 6), (std::vector<uint8_t>{0, 0, 0, 0, 3, 3}));
  EXPECT_EQ(a.reader.bits.bits_read(), w.bit_count());
}

TEST(TypeStream, RepeatPastTheSegmentEndStopsItsDecoding) {
  Stream st(StreamBlockTypes, 64);
  BitWriter w;
  w.put(10, 10).put(0, 1).put(2, 4).put(15, 4);  // 2, then 32 repeats with 9 values due
  w.put(0x5, 4);                                 // not part of the segment
  Reading a(w);
  VornReadTypeStream(st.s, a.reader);
  EXPECT_EQ(st.s.end, 10u);  // the segment keeps its count
  EXPECT_EQ(st.bytes[0], 2);
  EXPECT_EQ(st.bytes[1], 0xEE);  // what the buffer held
  // The count, the fill bit and two 4-bit symbols make 10 + 1 + 4 + 4 = 19 bits, so the nibble
  // after the segment is left untouched.
  EXPECT_EQ(a.reader.bits.bits_read(), 19u);
}

TEST(TypeStream, FillRepeatsOneValueAndAStreamWithValuesReadsNothing) {
  Stream st(StreamBlockTypes, 8);
  // Fill bit 1: one symbol, 9, fills all three values, and the 0xEE after them shows that nothing
  // more is written.
  Reading a(BitWriter().put(3, 10).put(1, 1).put(9, 4));
  VornReadTypeStream(st.s, a.reader);
  EXPECT_TRUE(st.s.has_values());
  EXPECT_EQ(std::vector<uint8_t>(st.bytes.begin(), st.bytes.begin() + 4), (std::vector<uint8_t>{9, 9, 9, 0xEE}));
  VornReadTypeStream(st.s, a.reader);
  // The second call finds values still there and takes no bits; the 15 bits are 10 + 1 + 4 from
  // the first call.
  EXPECT_EQ(a.reader.bits.bits_read(), 15u);
}

TEST(TypeStream, ZeroOrTooLargeCountEndsTheStream) {
  for (uint32_t count : {0u, 529u}) {  // zero, and over the limit of 528
    Stream st(StreamBlockTypes, 8);
    Reading a(BitWriter().put(count, 10).put(1, 1).put(9, 4).put(1, 10));
    VornReadTypeStream(st.s, a.reader);
    // Either count ends the stream: its position moves past end, so it neither holds values nor is
    // used up.
    EXPECT_FALSE(st.s.has_values());
    EXPECT_FALSE(st.s.used_up());
    EXPECT_EQ(a.reader.bits.bits_read(), 10u);  // no fill bit after a bad count
    VornReadTypeStream(st.s, a.reader);         // an ended stream reads nothing more
    EXPECT_EQ(a.reader.bits.bits_read(), 10u);
  }
}

TEST(ColourStream, FillModeUpdatesTheContext) {
  Stream st(StreamColours, 8);
  st.context.trees[0].lookup = VornHuffmanLookups[0].data();
  st.context.trees[0xA].lookup = VornHuffmanLookups[1].data();  // "0" is position 0
  BitWriter w;
  w.put(5, 10).put(1, 1).put(0xA, 4).put(0x5, 4);  // fill with 0xA5
  w.put(2, 10).put(0, 1).code("0").put(0x3, 4).code("1000").put(0x7, 4);
  Reading a(w);
  VornReadColourStream(st.s, a.reader, st.context);
  EXPECT_EQ(std::vector<uint8_t>(st.bytes.begin(), st.bytes.begin() + 5), std::vector<uint8_t>(5, 0xA5));
  EXPECT_EQ(st.context.previous_high, 0xAu);
  // Marking the stream used up again lets the next call read the second segment: count 2, no fill,
  // and each colour as a coded high nibble followed by four bits for the low one.
  st.s.position = st.s.end;
  VornReadColourStream(st.s, a.reader, st.context);
  // Context 0xA's tree decodes "0" to 0 and "1000" to 1: colours 0x03 and 0x17.
  EXPECT_EQ(st.bytes[0], 0x03);
  EXPECT_EQ(st.bytes[1], 0x17);
  EXPECT_EQ(a.reader.bits.bits_read(), w.bit_count());
}

TEST(ColourStream, OldLayoutIsSignAndMagnitude) {
  Stream st(StreamColours, 8);
  BitWriter w;
  w.put(4, 10).put(0, 1);
  // Each byte goes in as its high nibble, then its low one.
  for (uint8_t b : {uint8_t(0x85), uint8_t(0x05), uint8_t(0x80), uint8_t(0x7F)}) w.put(b >> 4, 4).put(b & 15, 4);
  Reading a(w);
  VornReadColourStreamOld(st.s, a.reader, st.context);
  // Each byte is a sign and a magnitude around 128: 0x85 has the sign bit and 5, giving 128 - 5 =
  // 123; 0x05 gives 133, 0x80 gives 128, and 0x7F gives 128 + 127 = 255.
  EXPECT_EQ(std::vector<uint8_t>(st.bytes.begin(), st.bytes.begin() + 4), (std::vector<uint8_t>{123, 133, 128, 255}));
  EXPECT_EQ(st.context.previous_high, 7u);  // the coded byte's nibble, not the colour's
}

TEST(PatternStream, LowNibbleFirst) {
  Stream st(StreamPatterns, 8);
  // No fill bit follows the count here. Each byte is two nibbles, and the first one read becomes
  // the low nibble, so 3 then C give 0xC3.
  Reading a(BitWriter().put(2, 10).put(0x3, 4).put(0xC, 4).put(0xF, 4).put(0x0, 4));
  VornReadPatternStream(st.s, a.reader);
  EXPECT_EQ(st.bytes[0], 0xC3);
  EXPECT_EQ(st.bytes[1], 0x0F);
}

// The folded reader and the plain one.
void ReadOffsets(bool plain, VornSymbolStream& s, VornPlaneReader& r) {
  if (plain) return VornReadOffsetStreamPlain(s, r);
  // A fresh VornOffsetCodes on each call, so the folded reader builds its codes from the stream's
  // tree within the call.
  VornOffsetCodes codes;
  VornReadOffsetStream(s, r, codes);
}

TEST(OffsetStream, MagnitudeThenSign) {
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "folded");
    Stream st(StreamOffsetX, 8);
    // Magnitude 5 with sign 1 gives -5, magnitude 0 takes no sign bit, and magnitude 15 with sign
    // 0 gives 15.
    Reading a(BitWriter().put(3, 10).put(0, 1).put(5, 4).put(1, 1).put(0, 4).put(15, 4).put(0, 1));
    ReadOffsets(plain, st.s, a.reader);
    EXPECT_EQ(int8_t(st.bytes[0]), -5);
    EXPECT_EQ(int8_t(st.bytes[1]), 0);
    EXPECT_EQ(int8_t(st.bytes[2]), 15);
    EXPECT_EQ(a.reader.bits.bits_read(), 10u + 1 + 5 + 4 + 5);
    Stream fill(StreamOffsetY, 8);
    // Fill mode: one magnitude and sign, -7, fills both values.
    Reading b(BitWriter().put(2, 10).put(1, 1).put(7, 4).put(1, 1));
    ReadOffsets(plain, fill.s, b.reader);
    EXPECT_EQ(int8_t(fill.bytes[0]), -7);
    EXPECT_EQ(int8_t(fill.bytes[1]), -7);
  }
}

TEST(DcStream, GroupsOfEight) {
  Stream st(StreamIntraDc, 8);
  BitWriter w;
  // An intra segment: a count of 12 and an 11-bit first value. The other eleven values come in
  // groups of eight, each group led by a width nibble.
  w.put(12, 10).put(2000, 11);
  w.put(0, 4);                                                    // w = 0: eight values repeat 2000
  w.put(3, 4).put(5, 3).put(1, 1).put(0, 3).put(7, 3).put(0, 1);  // the last three: -5, 0, +7
  Reading a(w);
  VornReadDcStream(st.s, a.reader);
  // The deltas accumulate: 2000 - 5 = 1995, then 1995 + 0, then 1995 + 7 = 2002.
  std::vector<uint16_t> want = {2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 1995, 1995, 2002};
  EXPECT_EQ(st.s.end, 12u);
  EXPECT_EQ(std::vector<uint16_t>(st.words.begin(), st.words.begin() + 12), want);
  // The count, the first value and the first group's nibble, then the second group: nibble 4, 5
  // with sign 3 + 1, 0 in 3 bits, 7 with sign 3 + 1.
  EXPECT_EQ(a.reader.bits.bits_read(), 10u + 11 + 4 + 4 + 4 + 3 + 4);
}

TEST(DcStream, SingleValueAndSignedWrappingSums) {
  Stream one(StreamIntraDc, 8);
  Reading a(BitWriter().put(1, 10).put(2047, 11).put(0xF, 4));
  VornReadDcStream(one.s, a.reader);
  EXPECT_EQ(one.words[0], 2047);
  EXPECT_EQ(a.reader.bits.bits_read(), 21u);  // no width nibble

  Stream inter(StreamInterDc, 8);
  BitWriter w;
  w.put(3, 10).put(1000, 10).put(1, 1);                            // -1000
  w.put(15, 4).put(32767, 15).put(1, 1).put(32767, 15).put(1, 1);  // two steps of -32767
  Reading b(w);
  VornReadDcStream(inter.s, b.reader);
  EXPECT_EQ(int16_t(inter.words[0]), -1000);
  // The sums wrap in 16 bits: -33767 and -66534 are kept modulo 65536, which the uint16_t casts
  // express.
  EXPECT_EQ(inter.words[1], uint16_t(-1000 - 32767));
  EXPECT_EQ(inter.words[2], uint16_t(-1000 - 2 * 32767));
}

TEST(RunStream, ValuesAndFill) {
  Stream st(StreamRuns, 8);
  // Count 2, no fill, four bits for each run value.
  Reading a(BitWriter().put(2, 10).put(0, 1).put(15, 4).put(0, 4));
  VornReadRunStream(st.s, a.reader);
  EXPECT_EQ(st.bytes[0], 15);
  EXPECT_EQ(st.bytes[1], 0);
}

TEST(Segments, DataRunningOutEndsTheStream) {
  // Twenty values announced, the frame ends after four words; the limit is its end plus 4.
  Stream st(StreamRuns, 8);
  BitWriter w;
  w.put(300, 10).put(0, 1);
  for (int i = 0; i < 30; ++i) w.put(3, 4);
  std::vector<uint8_t> data = w.bytes();
  data.resize(8);
  // The count of 300 far exceeds what the 8 kept bytes can hold, and the data limit sits at 12.
  VornPlaneReader r = VornOpenPlaneReader(data.data(), data.size(), 0, data.size() + 4);
  VornReadRunStream(st.s, r);
  EXPECT_FALSE(st.s.has_values());
  EXPECT_FALSE(st.s.used_up());
  // Reaching the limit ends the stream in the middle of the segment. No word starting past 12 was
  // touched, so next_word is at most 16.
  EXPECT_LE(r.next_word(), 16u);
}

TEST(Segments, TakingPastTheEndUsesTheFifthValueOnAfreshPerBlock) {
  Stream st(StreamColours, 8);
  // Each byte holds its own index, so a fallback read shows which index it used.
  for (int i = 0; i < 80; ++i) st.bytes[i] = uint8_t(i);
  // Position and end at 0 leave the stream used up, so every take falls back.
  st.s.position = st.s.end = 0;
  EXPECT_EQ(st.s.take(1), 4);
  EXPECT_EQ(st.s.take(1), 5);
  EXPECT_EQ(st.s.take(2), 4);
  // Over 100 takes in one block, the index wraps through 4 + (n & 63) and never reaches 68.
  for (int i = 0; i < 100; ++i) ASSERT_LT(st.s.take(3), 68);
}

// On any bytes the folded readers leave the same values, positions and bits taken as the
// plain ones: random tree choices, segments of random bytes (made mostly zeros or mostly ones
// too, for fill modes, repeats and long codes) cut at every length up to a few hundred bytes,
// so that the data limit falls everywhere in a segment, three segments in a row.
TEST(Segments, FoldedReadersMatchPlainOnAnyBytes) {
  // A fixed seed, so a failing trial repeats on every run.
  std::mt19937 rng(23);
  const uint32_t widths[] = {8, 64, 200, 1280};
  for (int trial = 0; trial < 3000; ++trial) {
    // 96 random bytes feed the tree choices, and the data is 1 to 320 bytes long.
    std::vector<uint8_t> trees(96), data(size_t(1 + rng() % 320));
    const int kind = trial % 3;
    for (uint8_t& b : trees) b = uint8_t(rng());
    for (uint8_t& b : data) {
      b = uint8_t(rng());
      // The AND of two random bytes sets each bit with chance 1/4, giving mostly zeros.
      if (kind == 1) b &= uint8_t(rng());
      // The OR of three random bytes sets each bit with chance 7/8, giving mostly ones.
      if (kind == 2) b = uint8_t(b | rng() | rng());
    }
    for (testing_support::CheckedStream stream : testing_support::kCheckedStreams) {
      const uint32_t width = widths[rng() % 4];
      // An empty string means the folded and plain readers agreed. Anything else is a description,
      // printed with the trial, stream and width.
      ASSERT_EQ(testing_support::CompareStreamReaders(stream, width, trees, data, 3), "")
          << "trial " << trial << " stream " << int(stream) << " width " << width;
    }
  }
}

}  // namespace
