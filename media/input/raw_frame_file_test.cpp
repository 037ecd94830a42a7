/*
 * Tests the raw frame reader against byte images built in memory. A table of headers checks which
 * ones are accepted and what rates they give. Files written to a temporary directory are then read
 * frame by frame to check the tags, the padded rows and files that end early. Header and Put32 lay
 * out the little-endian fields in the order RawFrameParseHeader reads them.
 */
#include "media/input/raw_frame_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/fuzz_seeds.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes* b, uint32_t v) {
  uint8_t w[4];
  store_le32(w, v);
  b->insert(b->end(), w, w + 4);
}

// The code is stored by its bit pattern, so negative codes survive the uint32_t cast and are read
// back as the same int32_t.
Bytes Header(uint32_t frames, uint32_t width, uint32_t height, int32_t code, const char* signature = "QFRX") {
  Bytes b(signature, signature + 4);
  Put32(&b, frames);
  Put32(&b, width);
  Put32(&b, height);
  Put32(&b, uint32_t(code));
  return b;
}

// Drops the last byte, so the 20-byte header becomes 19 bytes and fails the size check.
Bytes Short(Bytes b) {
  b.pop_back();
  return b;
}

TEST(RawFrameFile, HeaderSidesCountAndRate) {
  struct Row {
    Bytes bytes;
    bool accepted;
    uint32_t numerator, denominator;
  } rows[] = {
      {Header(3, 4, 2, 4000), true, 25, 1},  // 4000 x 10 us
      {Header(3, 4, 2, -40), true, 25, 1},   // 40 ms
      {Header(3, 4, 2, 3337), true, 100000, 3337},
      {Header(3, 4, 2, -1001), true, 1000, 1001},
      {Header(3, 4, 2, 0), true, 15, 1},  // no frame time: the still-image rate
      {Header(3, 4, 2, INT32_MIN), true, 125, 268435456},
      {Header(1, 8192, 8192, 1), true, 100000, 1},
      {Header(3, 4, 2, 40, "QFRY"), false, 0, 0},
      {Header(0, 4, 2, 40), false, 0, 0},
      {Header(3, 0, 2, 40), false, 0, 0},
      {Header(3, 4, 0, 40), false, 0, 0},
      {Header(3, 8193, 2, 40), false, 0, 0},
      {Header(3, 4, 8193, 40), false, 0, 0},
      {Header(3, 0xFFFFFFFF, 0xFFFFFFFF, 40), false, 0, 0},
      {Short(Header(3, 4, 2, 40)), false, 0, 0},
  };
  for (const Row& r : rows) {
    RawFrameHeader h;
    // &r - rows is the row's index, printed when a row is accepted or rejected against
    // expectation.
    ASSERT_EQ(RawFrameParseHeader(r.bytes.data(), r.bytes.size(), &h), r.accepted) << &r - rows;
    // Rejected rows carry no rate or count to compare.
    if (!r.accepted) continue;
    EXPECT_EQ(h.rate_numerator, r.numerator) << h.rate_code;
    EXPECT_EQ(h.rate_denominator, r.denominator) << h.rate_code;
    EXPECT_EQ(h.frame_count, load_le32(&r.bytes[4]));
  }
}

TEST(RawFrameFile, FramesOfTagsIntoPaddedRows) {
  // A width of 5 rounds up to the next multiple of 4, a pitch of 8, so each row has 3 padding
  // bytes.
  const uint32_t w = 5, h = 3, pitch = RawFramePitch(w);
  ASSERT_EQ(pitch, 8u);
  Bytes file = Header(5, w, h, -40);
  Bytes palette(768);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 3);
  Bytes pixels(w * h);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(10 + i);
  // 1: palette and pixels; 2: pixels; 3: an unknown tag; 4: pixels the file ends inside.
  Put32(&file, kRawFrameTagPalette);
  file.insert(file.end(), palette.begin(), palette.end());
  Put32(&file, kRawFrameTagPixels);
  file.insert(file.end(), pixels.begin(), pixels.end());
  Put32(&file, kRawFrameTagPixels);
  // The second frame is the first one reversed, so rows from the two frames can be told apart.
  Bytes second(pixels.rbegin(), pixels.rend());
  file.insert(file.end(), second.begin(), second.end());
  // Tag 7 is neither palette nor pixels, so the third frame ends right after it with nothing read.
  Put32(&file, 7);
  Put32(&file, kRawFrameTagPixels);
  // Only 7 of the 15 pixels are written: row 0 gets all 5 bytes, row 1 its first 2 and row 2 none.
  file.insert(file.end(), pixels.begin(), pixels.begin() + 7);

  testing_support::TempDir dir;
  const std::string name = dir.file("clip.raw");
  testing_support::WriteFileBytes(name, file);
  testing_support::WriteFuzzSeed("raw_frame_fuzz", "four_frames", file);
  QELFile* f = QELFileOpen(4096, name.c_str(), 250);
  ASSERT_NE(f, nullptr);
  RawFrameHeader header;
  ASSERT_TRUE(RawFrameReadHeader(f, &header));
  EXPECT_EQ(header.width, w);

  // 0xEE marks bytes the reader must not write, so any change to the padding shows.
  Bytes frame(pitch * h, 0xEE), colours(768, 0);
  auto row = [&](uint32_t y) { return Bytes(frame.begin() + y * pitch, frame.begin() + y * pitch + w); };
  auto source_row = [&](const Bytes& p, uint32_t y) { return Bytes(p.begin() + y * w, p.begin() + (y + 1) * w); };
  auto padding_kept = [&] {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = w; x < pitch; ++x)
        if (frame[y * pitch + x] != 0xEE) return false;
    return true;
  };

  RawFrameTags t = RawFrameReadFrame(f, w, h, frame.data(), pitch, colours.data());
  EXPECT_TRUE(t.palette && t.pixels);
  EXPECT_EQ(colours, palette);
  for (uint32_t y = 0; y < h; ++y) EXPECT_EQ(row(y), source_row(pixels, y)) << y;
  EXPECT_TRUE(padding_kept());

  t = RawFrameReadFrame(f, w, h, frame.data(), pitch, colours.data());
  EXPECT_TRUE(!t.palette && t.pixels);
  for (uint32_t y = 0; y < h; ++y) EXPECT_EQ(row(y), source_row(second, y)) << y;

  t = RawFrameReadFrame(f, w, h, frame.data(), pitch, colours.data());
  EXPECT_TRUE(!t.palette && !t.pixels);
  // The unknown tag leaves the buffer holding the second frame unchanged.
  for (uint32_t y = 0; y < h; ++y) EXPECT_EQ(row(y), source_row(second, y)) << y;

  t = RawFrameReadFrame(f, w, h, frame.data(), pitch, colours.data());
  // pixels is reported even though the file ends inside them.
  EXPECT_TRUE(t.pixels);
  EXPECT_EQ(row(0), source_row(pixels, 0));
  // Row 1 holds pixels 5 and 6 from the partial read; the rest of that row is not checked.
  EXPECT_EQ(Bytes(frame.begin() + pitch, frame.begin() + pitch + 2), Bytes(pixels.begin() + 5, pixels.begin() + 7));
  // Row 2 was never reached, so it still holds the second frame's row.
  EXPECT_EQ(row(2), source_row(second, 2));
  EXPECT_TRUE(padding_kept());

  // Past the end there is nothing more to read, and no tag is made up.
  t = RawFrameReadFrame(f, w, h, frame.data(), pitch, colours.data());
  EXPECT_TRUE(!t.palette && !t.pixels);
  QELFileClose(f);
}

TEST(RawFrameFile, APaletteTheFileEndsInsideLeavesThePaletteAlone) {
  Bytes file = Header(1, 2, 2, 40);
  Put32(&file, kRawFrameTagPalette);
  // Only 100 palette bytes follow the tag, far short of 768, so the palette read fails.
  file.insert(file.end(), 100, 0x55);
  testing_support::TempDir dir;
  const std::string name = dir.file("short.raw");
  testing_support::WriteFileBytes(name, file);
  QELFile* f = QELFileOpen(4096, name.c_str(), 250);
  ASSERT_NE(f, nullptr);
  RawFrameHeader header;
  ASSERT_TRUE(RawFrameReadHeader(f, &header));
  // Both buffers are pre-filled, so any write by the reader would show in the comparisons below.
  Bytes frame(8, 1), colours(768, 9);
  const RawFrameTags t = RawFrameReadFrame(f, 2, 2, frame.data(), 4, colours.data());
  EXPECT_TRUE(!t.palette && !t.pixels);
  EXPECT_EQ(colours, Bytes(768, 9));
  EXPECT_EQ(frame, Bytes(8, 1));
  QELFileClose(f);
}

}  // namespace
