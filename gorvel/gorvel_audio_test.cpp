#include "gorvel/gorvel_audio.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ChunkCase {
  const char* name;
  std::vector<uint8_t> coded;
  uint32_t decoded;
  std::vector<uint8_t> expected;
};

// Hand-made chunks of each layout: kind bits, trees (each after an ignored bit), first
// samples right before left and high before low, then the difference codes.
const ChunkCase kChunks[] = {
    // Tree 0 -> 3, 1 -> 4; first sample 250; codes 0, 1.
    {"mono 8-bit", {0xD9, 0x00, 0x02, 0xFA, 0x02, 0x00, 0x00, 0x00}, 3, {0xFA, 0xFD, 0x01}},
    // One-leaf trees: low +1, high 0; first bytes 0x01, 0xFF (511), then 512.
    {"mono 16-bit", {0x2D, 0x40, 0x00, 0x02, 0xFE, 0x01}, 4, {0xFF, 0x01, 0x00, 0x02}},
    // Left +1, right +2; first samples right 20, left 10.
    {"stereo 8-bit", {0x2B, 0x40, 0x02, 0x28, 0x14, 0x00}, 4, {0x0A, 0x14, 0x0B, 0x16}},
    {"one sample frame reads no codes", {0xD9, 0x00, 0x02, 0xFA}, 1, {0xFA}},
    {"decoded size 0 writes nothing", {0xD9, 0x00, 0x02, 0xFA}, 0, {}},
};

TEST(GorvelAudioChunk, HandMadeChunksOfEachLayoutDecodeByteForByte) {
  for (const ChunkCase& c : kChunks) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(c.decoded + 8, 0xEE);
    const size_t n = GorvDecodeAudioChunk(c.coded.data(), c.coded.size(), c.decoded, out.data(), c.decoded, false);
    EXPECT_EQ(n, c.decoded);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(n)), c.expected);
    for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "written past the decoded size at " << i;
  }
}

TEST(GorvelAudioChunk, NeverWritesPastTheCapacityOrTheDecodedSize) {
  // Stereo 16-bit: a decoded size of 5 bytes is no whole frame; capacity 3 cuts further.
  const std::vector<uint8_t> mono8 = {0xD9, 0x00, 0x02, 0xFA, 0x02, 0x00, 0x00, 0x00};
  for (uint32_t capacity : {0u, 1u, 2u, 3u}) {
    std::vector<uint8_t> out(8, 0xEE);
    EXPECT_EQ(GorvDecodeAudioChunk(mono8.data(), mono8.size(), 3, out.data(), capacity, false), capacity);
    for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  }
  const std::vector<uint8_t> stereo8 = {0x2B, 0x40, 0x02, 0x28, 0x14, 0x00};
  std::vector<uint8_t> out(8, 0xEE);
  EXPECT_EQ(GorvDecodeAudioChunk(stereo8.data(), stereo8.size(), 5, out.data(), 8, false), 5u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), (std::vector<uint8_t>{10, 20, 11, 22, 12, 0xEE}));
}

TEST(GorvelAudioChunk, ChunksWithoutSoundOrWithDamagedTreesGiveSilence) {
  struct Case {
    const char* name;
    std::vector<uint8_t> coded;
    bool sixteen;
    uint8_t silence;
  };
  const Case cases[] = {
      {"present bit 0, 8-bit track", {0x00}, false, 0x80},
      {"present bit 0, 16-bit track", {0x00}, true, 0x00},
      {"a tree of 600 branches", std::vector<uint8_t>(80, 0xFF), false, 0x80},
      {"cut inside the trees", {0xD9}, false, 0x80},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(16, 0x55);
    EXPECT_EQ(GorvDecodeAudioChunk(c.coded.data(), c.coded.size(), 12, out.data(), 16, c.sixteen), 12u) << c.name;
    for (size_t i = 0; i < 12; ++i) ASSERT_EQ(out[i], c.silence) << c.name;
    EXPECT_EQ(out[12], 0x55) << c.name;
  }
  // Codes that run out hold the last sample frame.
  const std::vector<uint8_t> cut = {0xD9, 0x00, 0x02, 0xFA};
  std::vector<uint8_t> out(6, 0);
  ASSERT_EQ(GorvDecodeAudioChunk(cut.data(), cut.size(), 6, out.data(), 6, false), 6u);
  EXPECT_EQ(out, std::vector<uint8_t>(6, 0xFA));
}

}  // namespace
