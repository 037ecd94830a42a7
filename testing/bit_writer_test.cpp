/*
 * Checks BitWriter's bit and byte order by hand, then reads random fields back through
 * VornPlaneBitReader. The tests also check where the reader says the next word starts and what it
 * returns past a hard end.
 */
#include "testing/bit_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "vorn/decode/plane_bit_reader.h"

namespace {

using testing_support::BitWriter;

TEST(BitWriter, PacksLeastSignificantBitFirstIntoLittleEndianWords) {
  BitWriter w;
  w.put(5, 3).put(31, 5);  // 101 then 11111, low bits first: 0xFD
  w.code("1");             // bit 8
  EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{0xFD, 0x01, 0x00, 0x00}));
  // After padding, the 32-bit value fills the second word, its bytes low first.
  w.align_word().put(0xABCDEF01u, 32);
  EXPECT_EQ(w.bit_count(), 64u);
  std::vector<uint8_t> b = w.bytes();
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 4, b.end()), (std::vector<uint8_t>{0x01, 0xEF, 0xCD, 0xAB}));
}

TEST(BitWriter, CodesAreWrittenInReadingOrder) {
  BitWriter w;
  w.code("110");  // read first: 1, 1, 0
  std::vector<uint8_t> bytes = w.bytes();
  VornPlaneBitReader rr(bytes.data(), bytes.data() + bytes.size());
  EXPECT_EQ(rr.get1(), 1u);
  EXPECT_EQ(rr.get1(), 1u);
  EXPECT_EQ(rr.get1(), 0u);
  BitWriter spaced;
  spaced.code("01 1");
  EXPECT_EQ(spaced.bit_count(), 3u);
  // The bits 0, 1, 1 from position 0 give 0b110.
  EXPECT_EQ(spaced.bytes()[0], 0x6);
  EXPECT_THROW(BitWriter().code("01x"), std::invalid_argument);
}

TEST(BitWriter, PlaneBitReaderReadsBackFieldsAcrossWords) {
  std::mt19937 rng(7);
  std::vector<std::pair<uint32_t, unsigned>> fields;
  BitWriter w;
  for (int i = 0; i < 2000; ++i) {
    // Widths of 1 to 32, so fields often straddle word boundaries.
    unsigned n = 1 + rng() % 32;
    uint32_t v = uint32_t(rng()) & (n == 32 ? ~0u : (1u << n) - 1);
    fields.push_back({v, n});
    w.put(v, n);
  }
  std::vector<uint8_t> bytes = w.bytes();
  VornPlaneBitReader r(bytes.data(), bytes.data() + bytes.size());
  uint64_t bits = 0;
  for (auto [v, n] : fields) {
    // peek is compared only for widths up to 16.
    if (n <= 16) {
      EXPECT_EQ(r.peek(n), v);
    }
    ASSERT_EQ(r.get(n), v);
    bits += n;
    // Where the next plane would start: after the last word holding a bit taken.
    ASSERT_EQ(r.next_word(), bytes.data() + (bits + 31) / 32 * 4);
  }
  EXPECT_FALSE(r.overrun());
  EXPECT_EQ(r.get(32), 0u);  // past the end: zeros
  EXPECT_TRUE(r.overrun());
}

TEST(BitWriter, ReaderStopsAtAHardEndThatIsNotAWholeWord) {
  std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Only five bytes belong to the reader; the sixth must never be seen.
  VornPlaneBitReader r(bytes.data(), bytes.data() + 5);
  EXPECT_EQ(r.get(32), 0xFFFFFFFFu);
  // Only the fifth byte remains, so the upper byte of these 16 bits reads as zero.
  EXPECT_EQ(r.get(16), 0x00FFu);
  EXPECT_EQ(r.get(32), 0u);
  VornPlaneBitReader empty(bytes.data(), bytes.data());
  EXPECT_EQ(empty.get(7), 0u);
  EXPECT_TRUE(empty.overrun());
}

}  // namespace
