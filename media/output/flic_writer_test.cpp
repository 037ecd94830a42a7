/*
 * Tests the writer end to end through files in a temporary folder. Frames parses a written file
 * into frame records and chunks and checks that every size adds up; PixelKinds reduces each frame
 * to its pixel chunk type; WriteFlic drives create, put and close. The tests check the header byte
 * by byte, palette chunks, the choice of pixel coding, a round trip through the FLIC reader that
 * includes the ring frame, the sizes and names Create takes, and failures injected through the
 * platform's file fault hooks.
 */
#include "media/output/flic_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/input/flic_reader.h"
#include "media/output/flic_encode.h"
#include "platform/file.h"
#include "testing/flic_files.h"
#include "testing/fuzz_seeds.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"

namespace {

using testing_support::FlicAnimation;
using testing_support::FlicDecoded;
using testing_support::FlicReadFrames;
using testing_support::MakeFlicAnimation;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using Bytes = std::vector<uint8_t>;

struct ParsedChunk {
  uint16_t type;
  Bytes data;
};
struct ParsedFrame {
  uint32_t size;
  uint16_t type, count;
  Bytes rest;  // the header's last 8 bytes
  std::vector<ParsedChunk> chunks;
};

// The frames of a written file, every size checked to add up exactly.
std::vector<ParsedFrame> Frames(const Bytes& file) {
  std::vector<ParsedFrame> frames;
  // Frames begin after the 128-byte file header.
  size_t pos = 128;
  while (pos < file.size()) {
    EXPECT_GE(file.size() - pos, 16u);
    // Each size check is reported and then breaks the loop, so a bad file fails the test instead
    // of being read past its end.
    if (file.size() - pos < 16) break;
    ParsedFrame f{load_le32(&file[pos]),
                  load_le16(&file[pos + 4]),
                  load_le16(&file[pos + 6]),
                  Bytes(file.begin() + long(pos + 8), file.begin() + long(pos + 16)),
                  {}};
    EXPECT_GE(file.size() - pos, f.size);
    // A frame size under 16 would let `pos` stall or move backward, so parsing stops.
    if (file.size() - pos < f.size || f.size < 16) break;
    size_t at = pos + 16;
    for (uint32_t k = 0; k < f.count; ++k) {
      const uint32_t size = load_le32(&file[at]);
      EXPECT_GE(size, 6u);
      EXPECT_LE(at + size, pos + f.size);
      // A chunk size under 6 would let `at` stall or miss the chunk data, so parsing stops.
      if (size < 6 || at + size > pos + f.size) break;
      f.chunks.push_back(
          {load_le16(&file[at + 4]), Bytes(file.begin() + long(at + 6), file.begin() + long(at + size))});
      at += size;
    }
    // The chunks must fill the frame exactly, with no bytes left over.
    EXPECT_EQ(at, pos + f.size);
    pos += f.size;
    frames.push_back(f);
  }
  return frames;
}

// Pixel chunk types of each frame (0 for a frame without one).
std::vector<uint16_t> PixelKinds(const std::vector<ParsedFrame>& frames) {
  std::vector<uint16_t> kinds;
  for (const ParsedFrame& f : frames) {
    uint16_t kind = 0;
    for (const ParsedChunk& c : f.chunks)
      if (c.type != kFlicOutColor256) kind = c.type;
    kinds.push_back(kind);
  }
  return kinds;
}

// Writes the frames with their palettes (null: unchanged) and gives the close's result.
uint32_t WriteFlic(const std::string& path, uint32_t w, uint32_t h, int32_t rate, const std::vector<Bytes>& frames,
                   const std::vector<const Bytes*>& palettes = {}) {
  QELOFlic* f = QELOFlicCreate(path.c_str(), w, h, rate);
  EXPECT_NE(f, nullptr);
  if (!f) return 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Frames beyond the palette list get a null palette, which the writer reads as no change.
    const Bytes* p = i < palettes.size() ? palettes[i] : nullptr;
    EXPECT_EQ(QELOFlicPutNext(f, frames[i].data(), p ? p->data() : nullptr), 1u) << "frame " << i;
  }
  return QELOFlicClose(f);
}

// Leading bytes followed by a stretch of `from`.
Bytes Join(std::initializer_list<uint8_t> head, Bytes::const_iterator from, Bytes::const_iterator to) {
  Bytes out;
  out.reserve(head.size() + size_t(to - from));
  out.insert(out.end(), head);
  out.insert(out.end(), from, to);
  return out;
}

// Values wrap at 256: Ramp(768, 7) gives 7 to 255, then 0 onward.
Bytes Ramp(size_t n, uint8_t start = 0) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(start + i);
  return out;
}

// A seeded generator, so the same seed always gives the same bytes.
Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

TEST(FlicWriterHeader, FieldsStandWhereReadersLookAndTheRestIsZero) {
  struct Row {
    uint32_t width, height;
    int32_t rate;
    uint32_t speed;
    int32_t creator;
  } rows[] = {
      {4, 2, -4000, 40, -4000},                // 25 frames a second
      {4, 2, -3333, 33, -3333},                // 30 frames a second, kept exactly
      {4, 2, -3336, 33, -3336},                // 29.97 frames a second
      {320, 200, -7142, 71, -7142},            // the size of the old animations
      {4, 2, 0, 0, 0},                         // no time
      {4, 2, 50, 50, 0},                       // a speed in milliseconds
      {4, 2, INT32_MIN, 21474836, INT32_MIN},  // no overflow
  };
  TempDir dir;
  for (const Row& r : rows) {
    const std::string path = dir.file("header.flc");
    const Bytes frame(size_t(r.width) * r.height, 1);
    // Two equal frames: the second and the ring frame are empty records, so the file holds three
    // frames.
    const uint32_t size = WriteFlic(path, r.width, r.height, r.rate, {frame, frame});
    const Bytes file = ReadFileBytes(path);
    ASSERT_GE(file.size(), 128u);
    EXPECT_EQ(size, file.size());
    const std::vector<ParsedFrame> frames = Frames(file);
    ASSERT_EQ(frames.size(), 3u);
    Bytes expected(128, 0);
    store_le32(&expected[0], uint32_t(file.size()));
    store_le16(&expected[4], 0xAF12);
    // The header counts the two frames given, not the ring frame.
    store_le16(&expected[6], 2);
    store_le16(&expected[8], uint16_t(r.width));
    store_le16(&expected[10], uint16_t(r.height));
    store_le16(&expected[12], 8);
    store_le16(&expected[14], 3);
    store_le32(&expected[16], r.speed);
    store_le32(&expected[26], uint32_t(r.creator));
    const bool vga = r.width == 320;
    store_le16(&expected[38], vga ? 6 : 1);
    store_le16(&expected[40], vga ? 5 : 1);
    store_le32(&expected[80], 128);
    // The second frame begins right after the header and the first frame.
    store_le32(&expected[84], 128 + frames[0].size);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 128), expected) << r.rate;
    // The reader takes the exact frame time back.
    FlicDecoded decoded;
    ASSERT_TRUE(FlicReadFrames(path, &decoded));
    // Only negative codes whose speed lies between 1 and 30000 are compared with what the reader
    // gives back.
    if (r.rate < 0 && r.speed > 0 && r.speed <= 30000) {
      EXPECT_EQ(decoded.rate_code, r.rate);
    }
  }
}

TEST(FlicWriterFrames, FirstFrameHasTheWholePaletteAndTheRingFrameOfOneFrameIsEmpty) {
  TempDir dir;
  const std::string path = dir.file("one.flc");
  const Bytes palette = Ramp(768, 7);
  const Bytes pixels = Ramp(8 * 4);
  ASSERT_GT(WriteFlic(path, 8, 4, -4000, {pixels}, {&palette}), 0u);
  const Bytes file = ReadFileBytes(path);
  testing_support::WriteFuzzSeed("flic_file_fuzz", "written one frame", file);
  EXPECT_EQ(load_le16(&file[6]), 1u);
  const std::vector<ParsedFrame> frames = Frames(file);
  ASSERT_EQ(frames.size(), 2u);
  for (const ParsedFrame& f : frames) {
    EXPECT_EQ(f.type, 0xF1FA);
    EXPECT_EQ(f.rest, Bytes(8, 0));
  }
  ASSERT_EQ(frames[0].chunks.size(), 2u);
  EXPECT_EQ(frames[0].chunks[0].type, kFlicOutColor256);
  // One packet, skip 0, count 0 for all 256 entries, then the 768 colour bytes.
  EXPECT_EQ(frames[0].chunks[0].data, Join({1, 0, 0, 0}, palette.begin(), palette.end()));
  EXPECT_EQ(frames[0].chunks[1].type, kFlicOutCopy);
  // Ramp(32) has no repeats, so byte runs would need a leading byte and a literal count on top of
  // the 32 pixels; raw pixels are smaller.
  EXPECT_EQ(frames[0].chunks[1].data, pixels);
  // The ring frame leads from the last frame, which is the first, back to it: nothing.
  EXPECT_EQ(frames[1].size, 16u);
  EXPECT_EQ(frames[1].count, 0u);
  EXPECT_EQ(load_le32(&file[84]), 128 + frames[0].size);

  // Without a palette the first frame still carries one, all black.
  ASSERT_GT(WriteFlic(path, 8, 4, -4000, {pixels}), 0u);
  const std::vector<ParsedFrame> black = Frames(ReadFileBytes(path));
  ASSERT_FALSE(black.empty());
  ASSERT_EQ(black[0].chunks.size(), 2u);
  Bytes zeros = {1, 0, 0, 0};
  zeros.resize(4 + 768, 0);
  EXPECT_EQ(black[0].chunks[0].data, zeros);
}

TEST(FlicWriterFrames, PaletteChunksHoldOnlyTheChangedRunsAndEqualFramesAreEmptyRecords) {
  TempDir dir;
  const std::string path = dir.file("palette.flc");
  const Bytes first = Ramp(768);
  Bytes changed = first;
  for (size_t i = 30; i < 39; ++i) changed[i] = 0;  // entries 10 to 12
  const Bytes pixels(6 * 2, 3);
  // Frame 3 passes `changed` again, which equals the palette already in force.
  ASSERT_GT(WriteFlic(path, 6, 2, -4000, {pixels, pixels, pixels, pixels}, {&first, &changed, nullptr, &changed}), 0u);
  const std::vector<ParsedFrame> frames = Frames(ReadFileBytes(path));
  ASSERT_EQ(frames.size(), 5u);
  // One packet: skip 10, count 3, then the nine changed bytes.
  const Bytes packet = Join({1, 0, 10, 3}, changed.begin() + 30, changed.begin() + 39);
  ASSERT_EQ(frames[1].chunks.size(), 1u);
  EXPECT_EQ(frames[1].chunks[0].type, kFlicOutColor256);
  EXPECT_EQ(frames[1].chunks[0].data, packet);
  // No palette, or the same palette, and the same pixels: a bare frame record.
  for (int i : {2, 3}) {
    EXPECT_EQ(frames[size_t(i)].size, 16u) << i;
    EXPECT_EQ(frames[size_t(i)].count, 0u) << i;
  }
  // The ring frame puts the first frame's colours back.
  ASSERT_EQ(frames[4].chunks.size(), 1u);
  // The ring frame changes entries 10 to 12 back, and its packet holds the first palette's bytes.
  EXPECT_EQ(frames[4].chunks[0].data, Join({1, 0, 10, 3}, first.begin() + 30, first.begin() + 39));
}

TEST(FlicWriterFrames, EachFrameTakesTheChunkKindItsChangeCallsFor) {
  auto flat = [](uint32_t w, uint32_t h, uint8_t v) { return Bytes(size_t(w) * h, v); };
  auto dot = [](Bytes b, size_t at) {
    b[at] ^= 0x55;
    return b;
  };
  // Runs of three down every line, over a picture that differs everywhere: pairs hardly
  // repeat, bytes do.
  auto threes = [](uint32_t w, uint32_t h) {
    Bytes b(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) b[y * w + x] = uint8_t(1 + x / 3 + 10 * y);
    return b;
  };
  struct Row {
    const char* what;
    uint32_t width, height;
    std::vector<Bytes> frames;
    std::vector<uint16_t> kinds;  // the ring frame's included
  } rows[] = {
      {"flat first frame: runs", 8, 4, {flat(8, 4, 5)}, {kFlicOutByteRun, 0}},
      {"noisy first frame: raw", 8, 4, {Noise(32, 1)}, {kFlicOutCopy, 0}},
      {"a dot: word delta",
       8,
       4,
       {flat(8, 4, 5), dot(flat(8, 4, 5), 9)},
       {kFlicOutByteRun, kFlicOutWordDelta, kFlicOutWordDelta}},
      {"a dot at 320 x 200: line delta",
       320,
       200,
       {flat(320, 200, 5), dot(flat(320, 200, 5), 30000)},
       {kFlicOutByteRun, kFlicOutLineDelta, kFlicOutLineDelta}},
      {"noise after flat: raw",
       8,
       4,
       {flat(8, 4, 5), Noise(32, 2)},
       {kFlicOutByteRun, kFlicOutCopy, kFlicOutWordDelta}},
      {"noise at 320 x 200: raw",
       320,
       200,
       {flat(320, 200, 5), Noise(64000, 3)},
       {kFlicOutByteRun, kFlicOutCopy, kFlicOutLineDelta}},
      {"runs the delta cannot use: runs",
       8,
       4,
       {Noise(32, 4), threes(8, 4)},
       {kFlicOutCopy, kFlicOutByteRun, kFlicOutCopy}},
      {"the same frame: none", 8, 4, {Noise(32, 5), Noise(32, 5)}, {kFlicOutCopy, 0, 0}},
  };
  TempDir dir;
  for (const Row& r : rows) {
    const std::string path = dir.file("kinds.flc");
    ASSERT_GT(WriteFlic(path, r.width, r.height, -4000, r.frames), 0u) << r.what;
    const Bytes file = ReadFileBytes(path);
    testing_support::WriteFuzzSeed("flic_file_fuzz", std::string("written ") + r.what, file);
    EXPECT_EQ(PixelKinds(Frames(file)), r.kinds) << r.what;
    FlicDecoded decoded;
    ASSERT_TRUE(FlicReadFrames(path, &decoded));
    // Every frame must also come back from the reader exactly as it was written.
    EXPECT_EQ(decoded.pictures, r.frames) << r.what;
  }
}

TEST(FlicWriterRoundTrip, TheReaderGivesBackEveryFrameAndPaletteAndTheRingFrameLeadsToTheFirst) {
  struct Size {
    uint32_t width, height, frames;
  } sizes[] = {{2, 1, 30}, {8, 4, 60}, {14, 9, 60}, {320, 200, 40}, {600, 3, 40}, {2, 8192, 6}, {64, 64, 40}};
  TempDir dir;
  for (const Size& s : sizes) {
    // The seed comes from the size, so each size gets its own animation.
    const FlicAnimation a = MakeFlicAnimation(s.width, s.height, s.frames, s.width * 7919 + s.height);
    const std::string path = dir.file("trip.flc");
    ASSERT_GT(testing_support::WriteFlicAnimation(path, a, -3333), 0u);
    Bytes file = ReadFileBytes(path);
    const std::vector<uint16_t> kinds = PixelKinds(Frames(file));
    const bool vga = s.width == 320 && s.height == 200;
    // Sizes other than 320 × 200 never use the line delta, and 320 × 200 never uses the word
    // delta.
    for (uint16_t k : kinds) EXPECT_NE(k, vga ? kFlicOutWordDelta : kFlicOutLineDelta) << s.width << "x" << s.height;

    FlicDecoded decoded;
    ASSERT_TRUE(FlicReadFrames(path, &decoded));
    EXPECT_EQ(decoded.rate_code, -3333);
    ASSERT_EQ(decoded.pictures.size(), a.frames.size());
    const std::vector<Bytes> palettes = a.PalettesInForce();
    for (size_t i = 0; i < a.frames.size(); ++i) {
      // Compared whole, not printed: the pictures are large.
      EXPECT_TRUE(decoded.pictures[i] == a.frames[i]) << s.width << "x" << s.height << " frame " << i;
      EXPECT_TRUE(decoded.palettes[i] == palettes[i]) << s.width << "x" << s.height << " frame " << i;
    }
    // Counted in, the ring frame shows the first frame with its palette.
    store_le16(&file[6], uint16_t(s.frames + 1));
    testing_support::WriteFileBytes(path, file);
    FlicDecoded ring;
    ASSERT_TRUE(FlicReadFrames(path, &ring));
    ASSERT_EQ(ring.pictures.size(), a.frames.size() + 1);
    EXPECT_TRUE(ring.pictures.back() == a.frames.front()) << s.width << "x" << s.height;
    // After the ring frame the palette is back to the first frame's.
    EXPECT_TRUE(ring.palettes.back() == ring.palettes.front()) << s.width << "x" << s.height;
  }
}

TEST(FlicWriterCreate, RefusesSizesTheHeaderCannotHoldAndNamesGetAnExtension) {
  TempDir dir;
  struct Row {
    uint32_t width, height;
    bool made;
  } rows[] = {{2, 1, true},      {7, 4, false},     {0, 4, false},    {4, 0, false},
              {65536, 1, false}, {2, 65536, false}, {65534, 1, true}, {2, 65535, true}};
  for (const Row& r : rows) {
    const std::string path = dir.file("size.flc");
    // Removing the file first lets FileExists show what this call alone left behind.
    std::remove(path.c_str());
    QELOFlic* f = QELOFlicCreate(path.c_str(), r.width, r.height, -4000);
    EXPECT_EQ(f != nullptr, r.made) << r.width << "x" << r.height;
    // A refused writer leaves no file behind.
    EXPECT_EQ(testing_support::FileExists(path), r.made) << r.width << "x" << r.height;
    // Refused rows pass null here, which answers 0.
    QELOFlicClose(f);
  }
  // The folder does not exist, so creating the file fails and no writer is returned.
  EXPECT_EQ(QELOFlicCreate(dir.file("no/such/folder/a.flc").c_str(), 4, 4, -4000), nullptr);
  EXPECT_EQ(QELOFlicCreate(nullptr, 4, 4, -4000), nullptr);

  QELOFlic* plain = QELOFlicCreate(dir.file("anim").c_str(), 4, 4, -4000);
  ASSERT_NE(plain, nullptr);
  // A writer with no frames still closes to a file holding just its header.
  EXPECT_GT(QELOFlicClose(plain), 0u);
  EXPECT_TRUE(testing_support::FileExists(dir.file("anim.flc")));
  QELOFlic* kept = QELOFlicCreate(dir.file("anim.dat").c_str(), 4, 4, -4000);
  ASSERT_NE(kept, nullptr);
  EXPECT_GT(QELOFlicClose(kept), 0u);
  EXPECT_TRUE(testing_support::FileExists(dir.file("anim.dat")));
  // Nothing answers without a writer.
  EXPECT_EQ(QELOFlicPutNext(nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(QELOFlicClose(nullptr), 0u);
}

class FlicWriterFaults : public ::testing::Test {
 protected:
  // Faults are reset even when a test stops early, so they cannot leak into later tests.
  void TearDown() override { plat::ResetFileFaults(); }
};

TEST_F(FlicWriterFaults, AFailedWriteMakesEveryLaterFrameAndTheCloseAnswerZero) {
  TempDir dir;
  QELOFlic* f = QELOFlicCreate(dir.file("full.flc").c_str(), 320, 200, -4000);
  ASSERT_NE(f, nullptr);
  plat::file_faults().write_budget = 100000;
  std::vector<uint32_t> results;
  // Raw 320 × 200 noise frames are about 64000 bytes each. The first fits the write budget, and
  // the second write fails.
  for (uint32_t i = 0; i < 6; ++i) results.push_back(QELOFlicPutNext(f, Noise(64000, i).data(), nullptr));
  plat::file_faults().write_budget = -1;
  results.push_back(QELOFlicPutNext(f, Noise(64000, 99).data(), nullptr));
  // The frame after the budget is changed still answers 0, because the error flag stays set.
  EXPECT_EQ(results, (std::vector<uint32_t>{1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(f->write_error, 1u);
  EXPECT_EQ(QELOFlicClose(f), 0u);
}

TEST_F(FlicWriterFaults, FailuresThatShowOnlyAtTheCloseAreReportedByIt) {
  struct Row {
    const char* what;
    void (*fault)();
  } rows[] = {
      {"the last bytes do not fit", [] { plat::file_faults().write_budget = 50; }},
      {"the system reports the close failed", [] { plat::file_faults().fail_close = true; }},
      {"the header cannot be read back", [] { plat::file_faults().read_budget = 0; }},
  };
  TempDir dir;
  for (const Row& r : rows) {
    QELOFlic* f = QELOFlicCreate(dir.file("late.flc").c_str(), 8, 4, -4000);
    ASSERT_NE(f, nullptr);
    // Everything so far waits in the file's buffer.
    EXPECT_EQ(QELOFlicPutNext(f, Noise(32, 1).data(), nullptr), 1u) << r.what;
    EXPECT_EQ(QELOFlicPutNext(f, Noise(32, 2).data(), nullptr), 1u) << r.what;
    r.fault();
    EXPECT_EQ(QELOFlicClose(f), 0u) << r.what;
    plat::ResetFileFaults();
  }
}

TEST_F(FlicWriterFaults, FramesBeyondWhatTheHeaderCountsAreRefused) {
  TempDir dir;
  const std::string path = dir.file("many.flc");
  QELOFlic* f = QELOFlicCreate(path.c_str(), 2, 1, -4000);
  ASSERT_NE(f, nullptr);
  const uint8_t pixels[2] = {1, 2};
  uint32_t taken = 0;
  // Every frame equals the one before, so all frames after the first are bare 16-byte records.
  for (uint32_t i = 0; i < kFlicOutMaxFrames; ++i) taken += QELOFlicPutNext(f, pixels, nullptr);
  EXPECT_EQ(taken, kFlicOutMaxFrames);
  EXPECT_EQ(QELOFlicPutNext(f, pixels, nullptr), 0u);
  // The refused frame set the error flag, so the close answers 0 even though the file is complete.
  EXPECT_EQ(QELOFlicClose(f), 0u);
  // The frames that were taken make a whole file.
  const Bytes file = ReadFileBytes(path);
  EXPECT_EQ(load_le16(&file[6]), kFlicOutMaxFrames);
  EXPECT_EQ(load_le32(&file[0]), file.size());
  // Header 128, then the first frame: its 16-byte header, the whole palette chunk (6 + 4 + 768)
  // and a 2-byte raw pixel chunk. Then 65534 empty frames and the empty ring frame, 16 bytes each.
  EXPECT_EQ(file.size(), 128 + (16 + 6 + 772 + 6 + 2) + (kFlicOutMaxFrames - 1) * 16 + 16);
}

}  // namespace
