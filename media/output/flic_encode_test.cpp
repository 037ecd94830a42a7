/*
 * Tests the three pixel codings and the palette coding by decoding their output with the FLIC
 * chunk decoder. Each pair case draws a previous and a next frame from functions of x and y.
 * RoundTrip codes the pair into a buffer that ends exactly at the limit, puts a 6-byte chunk
 * header in front, decodes the chunk over a copy of the previous frame and compares the result
 * with the next frame. The other tests pin exact sizes for small changes, the limit boundary, the
 * leading count of byte-run lines, the line delta's packet cap and the palette packet layout.
 */
#include "media/output/flic_encode.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "media/input/flic_chunks.h"
#include "util/byte_order.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A picture as a function of x and y.
using Picture = std::function<uint8_t(uint32_t x, uint32_t y)>;

// Rows go one after another, top row first, as FlicFramePair expects; the size_t casts keep the
// index from wrapping in 32 bits.
Bytes Draw(uint32_t w, uint32_t h, const Picture& p) {
  Bytes out(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) out[size_t(y) * w + x] = p(x, y);
  return out;
}

// A fixed picture that gives the same value for the same x and y, so a case that uses it for both
// frames differs only where its own function makes it differ.
uint8_t Noise(uint32_t x, uint32_t y) { return uint8_t((x * 2654435761u ^ y * 40503u) >> 13); }

struct PairCase {
  const char* what;
  uint32_t width, height;
  Picture previous, next;
};

// Every width here is even, because the word delta needs even widths and every case runs through
// all three coders.
std::vector<PairCase> PairCases() {
  // A picture of one value everywhere.
  auto flat = [](uint8_t v) { return [v](uint32_t, uint32_t) { return v; }; };
  return {
      {"one pixel", 8, 4, flat(0), [](uint32_t x, uint32_t y) { return uint8_t(x == 5 && y == 2 ? 9 : 0); }},
      {"pixels at both ends of a line", 8, 4, flat(0),
       [](uint32_t x, uint32_t y) { return uint8_t(y == 1 && (x == 0 || x == 7) ? 9 : 0); }},
      {"far apart on a wide line", 1000, 3, flat(0),
       [](uint32_t x, uint32_t y) { return uint8_t(y == 1 && (x == 2 || x == 600 || x == 999) ? 9 : 0); }},
      {"far apart on a 320 line", 320, 4, flat(0),
       [](uint32_t x, uint32_t) { return uint8_t(x == 0 || x == 300 ? 9 : 0); }},
      {"long runs", 600, 2, flat(0), [](uint32_t x, uint32_t) { return uint8_t(x < 400 ? 7 : 8); }},
      {"long literals", 600, 2, flat(0), Noise},
      {"runs of two and three", 64, 2, flat(0),
       [](uint32_t x, uint32_t) { return uint8_t(1 + (x / 2) % 2 + (x / 7)); }},
      {"pairs that repeat", 64, 2, flat(0), [](uint32_t x, uint32_t) { return uint8_t(x % 2 ? 3 : 4); }},
      {"changes every other pixel", 64, 3, flat(1), [](uint32_t x, uint32_t y) { return uint8_t(x % 2 ? 1 : y + 2); }},
      {"unchanged stretches inside a literal", 64, 2, Noise,
       [](uint32_t x, uint32_t y) { return x % 5 < 2 ? Noise(x, y) : uint8_t(Noise(x, y) + 1); }},
      {"first and last lines", 8, 40, flat(0),
       [](uint32_t x, uint32_t y) { return uint8_t(y == 0 || y == 39 ? x : 0); }},
      {"many unchanged lines", 2, 20000, flat(0), [](uint32_t, uint32_t y) { return uint8_t(y == 19999 ? 1 : 0); }},
      {"narrowest", 2, 1, flat(0), flat(3)},
      {"everything changed", 32, 8, flat(0), Noise},
  };
}

using Coder = bool (*)(const FlicFramePair&, uint8_t*, size_t, size_t*);

// Codes the pair, checks that the chunk decodes into `next` over `previous`, and gives the
// data's size (0 when the coder declined).
size_t RoundTrip(Coder coder, uint16_t type, const PairCase& c, size_t limit, std::string* why) {
  const Bytes previous = Draw(c.width, c.height, c.previous), next = Draw(c.width, c.height, c.next);
  // The first six bytes hold the chunk header, which is filled in after coding; the coder gets
  // exactly `limit` bytes, so a write past the limit falls outside the vector.
  Bytes out(limit + 6);
  size_t bytes = 0;
  // A declined coding returns 0 before anything is decoded.
  if (!coder(FlicFramePair{previous.data(), next.data(), c.width, c.height}, out.data() + 6, limit, &bytes)) return 0;
  EXPECT_LE(bytes, limit);
  // The chunk size counts its own 6-byte header: 8 bytes of data give 14.
  store_le32(out.data(), uint32_t(6 + bytes));
  store_le16(out.data() + 4, type);
  out.resize(6 + bytes);
  // The decode starts from the previous frame because delta chunks only touch changed pixels;
  // comparing the whole picture afterwards also catches stray writes.
  Bytes picture = previous;
  uint8_t palette[768] = {};
  FlicDecodeFrameData(out.data(), out.size(), 1, FlicCanvas{picture.data(), c.width, c.width, c.height}, palette);
  if (picture != next) *why = "decodes to another picture";
  return bytes;
}

struct NamedCoder {
  const char* name;
  Coder coder;
  uint16_t type;
};
const NamedCoder kCoders[] = {{"line delta", FlicEncodeLineDelta, kFlicOutLineDelta},
                              {"word delta", FlicEncodeWordDelta, kFlicOutWordDelta},
                              {"byte runs", FlicEncodeByteRun, kFlicOutByteRun}};

TEST(FlicEncode, EveryCodingDecodesToTheNewFrame) {
  for (const PairCase& c : PairCases()) {
    for (const NamedCoder& k : kCoders) {
      std::string why;
      // Four bytes a pixel plus 64 is far more than any coding here needs, so a 0 would mean the
      // coder declined for some reason other than room.
      EXPECT_GT(RoundTrip(k.coder, k.type, c, 4 * size_t(c.width) * c.height + 64, &why), 0u)
          << c.what << ", " << k.name;
      EXPECT_EQ(why, "") << c.what << ", " << k.name;
    }
  }
}

TEST(FlicEncode, CodingsStopAtTheirLimit) {
  const PairCase noise{"noise", 64, 8, [](uint32_t, uint32_t) { return uint8_t(0); }, Noise};
  for (const NamedCoder& k : kCoders) {
    std::string why;
    // The exact size is measured with ample room, then the same size must still fit and one byte
    // less must be refused.
    const size_t needed = RoundTrip(k.coder, k.type, noise, 4096, &why);
    ASSERT_GT(needed, 0u);
    EXPECT_EQ(RoundTrip(k.coder, k.type, noise, needed, &why), needed) << k.name;
    // One byte less does not fit; RoundTrip's buffer has no room beyond the limit, so a
    // write past it would show under the address checker.
    EXPECT_EQ(RoundTrip(k.coder, k.type, noise, needed - 1, &why), 0u) << k.name;
    EXPECT_EQ(why, "") << k.name;
  }
}

TEST(FlicEncode, SmallChangesCodeSmall) {
  // One changed pixel on a large frame: a line skip and one packet, not the frame.
  const PairCase one{"one pixel", 320, 200, [](uint32_t, uint32_t) { return uint8_t(0); },
                     [](uint32_t x, uint32_t y) { return uint8_t(x == 100 && y == 150 ? 1 : 0); }};
  std::string why;
  // In the well-known line delta layout this is the skip of 150 lines and the line count (4
  // bytes), the line's packet count (1), and one packet of skip 100, count 1 and the pixel (3).
  EXPECT_EQ(RoundTrip(FlicEncodeLineDelta, kFlicOutLineDelta, one, 64000, &why), 4u + 1 + 3);
  // In the word delta: line count, a skip word for 150 lines, the packet count, then one packet of
  // skip, count and one pixel pair.
  EXPECT_EQ(RoundTrip(FlicEncodeWordDelta, kFlicOutWordDelta, one, 64000, &why), 2u + 2 + 2 + 4);
  // A flat frame of byte runs: per line its leading byte and three packets (127 + 127 + 66).
  const PairCase flat{"flat", 320, 200, [](uint32_t, uint32_t) { return uint8_t(0); },
                      [](uint32_t, uint32_t) { return uint8_t(5); }};
  // Per line: 1 leading byte plus three run packets of count and value, 1 + 3 × 2 = 7 bytes; 200
  // lines give 1400.
  EXPECT_EQ(RoundTrip(FlicEncodeByteRun, kFlicOutByteRun, flat, 64000, &why), 200u * 7);
  EXPECT_EQ(why, "");
}

// The byte run's leading byte per line holds the line's packet count, or 0 when the count exceeds
// 255.
TEST(FlicEncode, ByteRunLinesLeadWithTheirPacketCountWhereItFits) {
  for (const uint32_t width : {6u, 1000u}) {
    const Bytes next = Draw(width, 1, Noise);
    Bytes out(4 * width);
    size_t bytes = 0;
    // Passing `next` as the previous frame is harmless, since the byte runs ignore it.
    ASSERT_TRUE(FlicEncodeByteRun(FlicFramePair{next.data(), next.data(), width, 1}, out.data(), out.size(), &bytes));
    // Count the packets of the line.
    uint32_t packets = 0;
    // A positive count is a run of one value (2 bytes); a negative count is followed by that many
    // literal bytes. x adds up the pixels so the loop stops at the line's end.
    for (size_t pos = 1, x = 0; x < width; ++packets) {
      const int count = int8_t(out[pos]);
      pos += count > 0 ? 2 : 1 + size_t(-count);
      x += size_t(count > 0 ? count : -count);
    }
    EXPECT_EQ(out[0], packets <= 255 ? packets : 0u) << width;
  }
}

// Changing pixels 0, 4, 8 and so on gives 1200 / 4 = 300 packets, more than the line delta's
// one-byte packet count can hold; the word delta's packet count is a 16-bit word, so it still
// codes the line.
TEST(FlicEncode, LineDeltaDeclinesALineOfMoreThan255Packets) {
  // One pixel in four changed on a 1200-pixel line: 300 packets.
  const PairCase c{"one in four", 1200, 1, [](uint32_t, uint32_t) { return uint8_t(0); },
                   [](uint32_t x, uint32_t) { return uint8_t(x % 4 ? 0 : 1); }};
  std::string why;
  EXPECT_EQ(RoundTrip(FlicEncodeLineDelta, kFlicOutLineDelta, c, 1 << 20, &why), 0u);
  EXPECT_GT(RoundTrip(FlicEncodeWordDelta, kFlicOutWordDelta, c, 1 << 20, &why), 0u);
  EXPECT_EQ(why, "");
}

// Entries 10 to 12, 20 and 255 change. After entry 12 the next is 13, so entry 20 needs a skip of
// 7; after 20 comes 21, so entry 255 needs 234. The data begins with a 16-bit packet count of 3.
TEST(FlicEncode, PalettePacketsHoldTheChangedRuns) {
  Bytes current(768, 0), next(768, 0);
  for (int i = 0; i < 768; ++i) current[size_t(i)] = next[size_t(i)] = uint8_t(i);
  for (int i = 30; i < 39; ++i) next[size_t(i)] ^= 0xFF;  // entries 10 to 12
  next[3 * 20 + 1] ^= 1;                                  // entry 20
  next[3 * 255] ^= 1;                                     // entry 255
  uint8_t out[kFlicPaletteDataRoom];
  const size_t n = FlicEncodePalette(current.data(), next.data(), false, out);
  Bytes expected = {3, 0, 10, 3};
  expected.insert(expected.end(), next.begin() + 30, next.begin() + 39);
  expected.insert(expected.end(), {7, 1});
  expected.insert(expected.end(), next.begin() + 60, next.begin() + 63);
  expected.insert(expected.end(), {234, 1});
  expected.insert(expected.end(), next.begin() + 765, next.end());
  EXPECT_EQ(Bytes(out, out + n), expected);
  // The whole palette is one packet of count 0.
  ASSERT_EQ(FlicEncodePalette(current.data(), next.data(), true, out), kFlicPaletteDataRoom);
  // One packet, skip 0, count 0, which stands for all 256 entries.
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(Bytes(out + 4, out + kFlicPaletteDataRoom), next);
  // The most packets there can be: every other entry changed.
  Bytes alternate = current;
  for (int i = 0; i < 256; i += 2) alternate[size_t(3 * i)] ^= 0x80;
  // Each even entry gets its own packet of skip, count and three colour bytes: 128 × 5 bytes plus
  // the 2-byte packet count, 642 bytes.
  EXPECT_EQ(FlicEncodePalette(current.data(), alternate.data(), false, out), 2u + 128 * 5);
}

}  // namespace
