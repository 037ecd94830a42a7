/*
 * Tests the container helpers on movies built by the test writer: where the header, track tables
 * and frame index land, and each header check in the order VornCheckHeader makes them. It also
 * covers the revision flag values and the packet walk on whole and truncated packets. Each header
 * case edits one or two fields of the same small movie and is also saved as a container fuzz seed.
 */
#include "vorn/decode/vorn_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "testing/fuzz_seeds.h"
#include "testing/vorn_writer.h"
#include "util/byte_order.h"

namespace {

using testing_support::VornTestFile;
using testing_support::VornTestFrame;

// Two tracks, three frames with only the first a key frame, and two spare index entries, so the
// header holds 5 entries.
VornTestFile small_movie() {
  VornTestFile f;
  f.width = 17;
  f.height = 9;
  f.tracks = {{4096, 22050 | VornTrackDct | VornTrack16Bit, 0}, {100, 8000, 7}};
  for (int i = 0; i < 3; ++i) {
    VornTestFrame fr;
    fr.key = i == 0;
    fr.audio = {{1, 2, 3, 4, 5}, {}};
    fr.video = std::vector<uint8_t>(10 + i, uint8_t(i));
    f.frames.push_back(fr);
  }
  f.spare_index_entries = 2;
  return f;
}

TEST(VornFormat, HeaderTablesAndIndexLieWhereTheyBelong) {
  VornTestFile f = small_movie();
  std::vector<uint8_t> bytes = f.build();
  VornFileHeader h = VornParseHeader(bytes.data());
  EXPECT_EQ(VornRevisionOf(h), 'i');
  EXPECT_EQ(h.size + 8, bytes.size());
  EXPECT_EQ(h.frames, 3u);
  EXPECT_EQ(h.index_entries, 5u);
  EXPECT_EQ(h.width, 17u);
  EXPECT_EQ(h.height, 9u);
  EXPECT_EQ(h.tracks, 2u);
  EXPECT_EQ(VornCheckHeader(h), VornHeaderCheck::kOk);

  // With 2 tracks the size table starts at byte 44, the format table at 52 and the id table at 60;
  // adding 4 picks the second track's word.
  EXPECT_EQ(load_le32(&bytes[VornTrackSizeTableOffset(2)]), 4096u);
  EXPECT_EQ(load_le32(&bytes[VornTrackFormatTableOffset(2) + 4]), 8000u);
  EXPECT_EQ(load_le32(&bytes[VornTrackIdTableOffset(2) + 4]), 7u);

  uint64_t index = VornFrameIndexOffset(2);
  uint32_t w0 = load_le32(&bytes[index]);
  EXPECT_TRUE(VornIndexIsKey(w0));
  // The first packet starts right after the index, which with 5 entries takes 6 words.
  EXPECT_EQ(VornIndexOffset(w0), index + 4 * 6);  // index entries + 1 words
  uint32_t largest = 0;
  for (uint32_t n = 0; n < 3; ++n) {
    uint32_t a = load_le32(&bytes[index + 4 * n]), b = load_le32(&bytes[index + 4 * n + 4]);
    EXPECT_EQ(VornIndexOffset(a) % 2, 0u);
    EXPECT_EQ(VornIndexIsKey(a), n == 0);
    largest = std::max(largest, VornIndexOffset(b) - VornIndexOffset(a));
  }
  // The word after the last frame holds the end of the data; reserved words repeat it.
  EXPECT_EQ(load_le32(&bytes[index + 12]), bytes.size());
  // Index + 20 is word 5, the last of the six.
  EXPECT_EQ(load_le32(&bytes[index + 20]), bytes.size());
  // The header's largest frame may not exceed the largest gap between consecutive packet offsets.
  EXPECT_GE(largest, h.largest_frame);

  // Storing the parsed header must give back the file's first 44 bytes exactly.
  uint8_t again[kVornHeaderBytes];
  VornStoreHeader(h, again);
  EXPECT_EQ(0, memcmp(again, bytes.data(), kVornHeaderBytes));
}

TEST(VornFormat, HeaderChecksInTheirOrder) {
  struct Case {
    const char* what;
    std::function<void(VornTestFile&)> edit;
    VornHeaderCheck expect;
  } cases[] = {
      {"valid", [](VornTestFile&) {}, VornHeaderCheck::kOk},
      {"revision f", [](VornTestFile& f) { f.revision = 'f'; }, VornHeaderCheck::kOk},
      {"revision e", [](VornTestFile& f) { f.revision = 'e'; }, VornHeaderCheck::kNotVorn},
      {"revision j", [](VornTestFile& f) { f.revision = 'j'; }, VornHeaderCheck::kNotVorn},
      {"revision upper case", [](VornTestFile& f) { f.revision = 'I'; }, VornHeaderCheck::kNotVorn},
      {"signature", [](VornTestFile& f) { f.signature = "GRV2"; }, VornHeaderCheck::kNotVorn},
      {"no frames", [](VornTestFile& f) { f.frame_count = 0; }, VornHeaderCheck::kNoFrames},
      // Checked before the corrupt-header rules.
      {"no frames and too many tracks",
       [](VornTestFile& f) {
         f.frame_count = 0;
         f.track_count = 300;
       },
       VornHeaderCheck::kNoFrames},
      {"frames = index entries", [](VornTestFile& f) { f.spare_index_entries = 0; }, VornHeaderCheck::kOk},
      {"index entries < frames", [](VornTestFile& f) { f.index_entries = 2; }, VornHeaderCheck::kCorrupt},
      {"index entries 1000000",
       [](VornTestFile& f) {
         // Size is raised because a million entries with 2 tracks make the least size 12,000,000
         // bytes; only the entry limit is then under test.
         f.index_entries = 1000000;
         f.size = 0x7FFFFFFF;
       },
       VornHeaderCheck::kOk},
      {"index entries 1000001",
       [](VornTestFile& f) {
         f.index_entries = 1000001;
         f.size = 0x7FFFFFFF;
       },
       VornHeaderCheck::kCorrupt},
      {"largest frame = size", [](VornTestFile& f) { f.largest_frame = f.header().size; }, VornHeaderCheck::kOk},
      {"largest frame > size", [](VornTestFile& f) { f.largest_frame = f.header().size + 1; },
       VornHeaderCheck::kCorrupt},
      {"256 tracks",
       [](VornTestFile& f) {
         // Size is raised so that the least size, (256 + 1) * 5 * 4 = 5140, cannot decide the
         // case.
         f.track_count = 256;
         f.size = 0x7FFFFFFF;
       },
       VornHeaderCheck::kOk},
      {"257 tracks",
       [](VornTestFile& f) {
         f.track_count = 257;
         f.size = 0x7FFFFFFF;
       },
       VornHeaderCheck::kCorrupt},
      // (tracks + 1) * index entries * 4 = 3 * 5 * 4.
      {"size at the least",
       [](VornTestFile& f) {
         f.size = 60;
         // The largest frame is lowered too, since it may not exceed the size.
         f.largest_frame = 10;
       },
       VornHeaderCheck::kOk},
      {"size one short",
       [](VornTestFile& f) {
         f.size = 59;
         f.largest_frame = 10;
       },
       VornHeaderCheck::kCorrupt},
      {"width 32767", [](VornTestFile& f) { f.width = 32767; }, VornHeaderCheck::kOk},
      {"width 32768", [](VornTestFile& f) { f.width = 32768; }, VornHeaderCheck::kCorrupt},
      {"height 32768", [](VornTestFile& f) { f.height = 32768; }, VornHeaderCheck::kCorrupt},
      {"width 0", [](VornTestFile& f) { f.width = 0; }, VornHeaderCheck::kCorrupt},
      {"height 0", [](VornTestFile& f) { f.height = 0; }, VornHeaderCheck::kCorrupt},
      {"rate numerator 0", [](VornTestFile& f) { f.rate_numerator = 0; }, VornHeaderCheck::kCorrupt},
      {"rate denominator 0", [](VornTestFile& f) { f.rate_denominator = 0; }, VornHeaderCheck::kCorrupt},
  };
  // Numbers the seeds header0, header1 and so on, in case order.
  int seed = 0;
  for (const Case& c : cases) {
    VornTestFile f = small_movie();
    c.edit(f);
    std::vector<uint8_t> bytes = f.build();
    EXPECT_EQ(VornCheckHeader(VornParseHeader(bytes.data())), c.expect) << c.what;
    // Every edited movie, valid or not, is kept as a container fuzz seed.
    testing_support::WriteFuzzSeed("container_fuzz", "header" + std::to_string(seed++), bytes);
  }
}

TEST(VornFormat, RevisionFlags) {
  EXPECT_EQ(VornRevisionFlags('f'), 0x18000u);
  EXPECT_EQ(VornRevisionFlags('g'), 0x18000u);
  EXPECT_EQ(VornRevisionFlags('h'), 0x8000u);
  EXPECT_EQ(VornRevisionFlags('i'), 0u);
}

TEST(VornFormat, PacketWalkSkipsEveryTrackByItsLength) {
  VornTestFrame fr;
  fr.audio = {{}, std::vector<uint8_t>(12, 0xEE), {}};
  fr.video = {9, 8, 7};
  std::vector<uint8_t> p = testing_support::VornTestPacket(fr, 3);
  VornPacketPiece audio[3];
  VornPacketLayout layout;
  ASSERT_EQ(VornWalkFramePacket(p.data(), uint32_t(p.size()), 3, audio, &layout), 3u);
  // Three length words plus track 1's 12 bytes put the video at 24.
  EXPECT_EQ(layout.video_offset, 4u + 0 + 4 + 12 + 4 + 0);
  EXPECT_EQ(audio[0].bytes, 0u);
  EXPECT_EQ(audio[1].offset, 8u);
  EXPECT_EQ(audio[1].bytes, 12u);
  EXPECT_EQ(audio[2].bytes, 0u);
  EXPECT_EQ(p[layout.video_offset], 9);

  // A length word or a packet that runs past the end of the frame stops the walk; it says how
  // many tracks it got through, and the pieces it did not reach are empty.
  const struct { uint32_t cut, walked; } cuts[] = {{0, 0}, {3, 0}, {7, 1}, {19, 1}, {23, 2}, {24, 3}};
  for (const auto& c : cuts) {
    // Filled with 77 so that the check below proves the walk cleared the pieces it did not reach.
    for (VornPacketPiece& a : audio) a = {77, 77};
    EXPECT_EQ(VornWalkFramePacket(p.data(), c.cut, 3, audio, &layout), c.walked) << c.cut;
    for (uint32_t t = c.walked; t < 3; ++t) EXPECT_EQ(audio[t].bytes, 0u) << c.cut;
  }
  // A length of 0xFFFFFFFF with two bytes behind it cannot be skipped, and null audio and layout
  // pointers are accepted.
  std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(VornWalkFramePacket(huge.data(), uint32_t(huge.size()), 1, nullptr, nullptr), 0u);
}

}  // namespace
