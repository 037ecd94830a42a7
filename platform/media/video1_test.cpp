// Video 1 frames: hand-made blocks of every form, pictures of every form coded by the test
// encoder and drawn back exactly (both depths, sizes that are no multiple of 4, skips over the
// previous frame), and cut frames that stop inside the data.
#include "platform/media/video1.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "testing/fuzz_seeds.h"
#include "testing/video1_encoder.h"
#include "util/byte_order.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Video1Picture;

constexpr uint8_t kUntouched = 0xAB;

// Rows are padded to whole 4-byte units: 13 pixels at 8 bits take 16 bytes, and 15 pixels at 16
// bits take 32.
size_t PitchOf(uint32_t width, uint32_t bits) { return (size_t(width) * bits / 8 + 3) & ~size_t(3); }

// The canvas as pixel values, bottom-up.
std::vector<uint16_t> CanvasPixels(const Bytes& canvas, uint32_t width, uint32_t height, uint32_t bits) {
  std::vector<uint16_t> v;
  const size_t pitch = PitchOf(width, bits);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      v.push_back(bits == 8 ? canvas[y * pitch + x] : load_le16(&canvas[y * pitch + 2 * x]));
  return v;
}

// Draws `frame` from a copy of its exact bytes (so that a read past them is caught).
bool Draw(const Bytes& frame, uint32_t bits, uint32_t width, uint32_t height, Bytes* canvas) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size() + 1]);
  std::copy(frame.begin(), frame.end(), exact.get());
  return media::DrawVideo1(exact.get(), frame.size(), bits, width, height, canvas->data(), PitchOf(width, bits));
}

TEST(Video1Frames, HandMadeBlocksOfEveryFormDrawAsCoded) {
  struct Case {
    const char* name;
    uint32_t bits, width;
    Bytes frame;
    std::vector<uint16_t> rows;  // bottom-up, 4 rows of the picture
  };
  // Flags 0x4821 set bits 0, 5, 11 and 14, so those pixels take the first colour 1 and the rest
  // take 2. The all-zero 16-bit word paints the second colour everywhere.
  const Case cases[] = {
      {"8 bits, two colours: flag 1 is the first",
       8,
       4,
       {0x01, 0x00, 5, 9},
       {5, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
      {"8 bits, two colours, flags row by row from the bottom",
       8,
       4,
       {0x21, 0x48, 1, 2},
       {1, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 1, 2, 2, 1, 2}},
      {"8 bits, one colour below the skip codes", 8, 4, {0x07, 0x83}, std::vector<uint16_t>(16, 7)},
      {"8 bits, one colour above the skip codes", 8, 4, {0x07, 0x8F}, std::vector<uint16_t>(16, 7)},
      {"8 bits, two colours per quarter from high byte 0x90",
       8,
       4,
       {0x0F, 0x90, 1, 2, 3, 4, 5, 6, 7, 8},
       {1, 1, 3, 3, 2, 2, 4, 4, 6, 6, 8, 8, 5, 6, 8, 7}},
      {"8 bits, a skip then one colour",
       8,
       8,
       {0x01, 0x84, 0x03, 0x80},
       {kUntouched, kUntouched, kUntouched, kUntouched, 3, 3, 3, 3,
        kUntouched, kUntouched, kUntouched, kUntouched, 3, 3, 3, 3,
        kUntouched, kUntouched, kUntouched, kUntouched, 3, 3, 3, 3,
        kUntouched, kUntouched, kUntouched, kUntouched, 3, 3, 3, 3}},
      {"16 bits, two colours", 16, 4, {0x00, 0x00, 0x1F, 0x00, 0x00, 0x7C}, std::vector<uint16_t>(16, 0x7C00)},
      {"16 bits, eight colours from bit 15 of the first",
       16,
       4,
       {0x0F, 0x0F, 0x01, 0x80, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00, 0x08, 0x80},
       {1, 1, 3, 3, 2, 2, 4, 4, 5, 5, 7, 7, 6, 6, 8, 8}},
      {"16 bits, one colour without bit 15", 16, 4, {0x1F, 0xFC}, std::vector<uint16_t>(16, 0x7C1F)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four picture rows, the one block row each of these frames codes.
    Bytes canvas(PitchOf(c.width, c.bits) * 4, kUntouched);
    EXPECT_TRUE(Draw(c.frame, c.bits, c.width, 4, &canvas));
    std::vector<uint16_t> want = c.rows;
    // An untouched 16-bit pixel reads as two 0xAB bytes, 0xABAB, so the expected rows are raised
    // to match.
    if (c.bits == 16)
      for (uint16_t& v : want)
        if (v == kUntouched) v = kUntouched * 0x101;
    EXPECT_EQ(CanvasPixels(canvas, c.width, 4, c.bits), want);
  }
}

// A picture whose blocks cycle through the forms: one colour, two colours, two per quarter, and
// (for 16 bits) a single colour whose word reads as a skip code.
Video1Picture MixedPicture(uint32_t width, uint32_t height, uint32_t bits, uint32_t seed) {
  // Seeded, so each picture is the same from run to run.
  std::mt19937 random(seed);
  auto colour = [&] { return uint16_t(bits == 8 ? random() % 256 : random() % 0x8000); };
  Video1Picture p{width, height, bits, std::vector<uint16_t>(size_t(width) * height)};
  for (uint32_t by = 0; by * 4 < height; ++by) {
    for (uint32_t bx = 0; bx * 4 < width; ++bx) {
      // Forms cycle with the block's column and row, so any four blocks side by side cover all
      // four forms.
      const uint32_t form = (bx + 3 * by + seed) % 4;
      uint16_t pairs[4][2];
      for (auto& pair : pairs) pair[0] = colour(), pair[1] = colour();
      // One-colour words carry bit 15, so a 16-bit colour from 0x0400 to 0x07FF would read as a
      // skip code from 0x8400 to 0x87FF.
      if (form == 3) pairs[0][0] = uint16_t(bits == 8 ? 0x84 : 0x0400 + random() % 0x400);
      for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Blocks cut by the picture's edge are filled only where they lie inside it.
        if (x >= width || y >= height) continue;
        // The 2x2 quarter of entry i: i = 14 is row 3, column 2, quarter 3.
        const uint32_t q = form == 2 ? (i / 4 >= 2) * 2 + (i % 4 >= 2) : 0;
        // Forms 0 and 3 fill the block with one colour; form 1 picks each pixel from one pair, and
        // form 2 picks from its quarter's pair.
        p.at(x, y) = form == 0 || form == 3 ? pairs[0][0] : pairs[q][random() % 2];
      }
    }
  }
  return p;
}

TEST(Video1Frames, CodedPicturesDrawBackExactlyAtBothDepthsAndEverySize) {
  struct Case {
    uint32_t bits, width, height;
  };
  const Case cases[] = {{8, 4, 4},  {8, 16, 12}, {8, 13, 10},  {8, 2, 3},
                        {16, 4, 4}, {16, 24, 8}, {16, 15, 17}, {16, 7, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + "x" + std::to_string(c.height));
    // The seed follows the size: 13x10 gives 101.
    const Video1Picture p = MixedPicture(c.width, c.height, c.bits, c.width * 7 + c.height);
    // Each picture is coded four ways, over both settings of the encoder's two flags, and every
    // way must draw back alike.
    for (bool end_word : {false, true}) {
      for (bool no_one_colour : {false, true}) {
        Bytes frame;
        testing_support::Video1Forms forms;
        ASSERT_TRUE(testing_support::EncodeVideo1(p, {nullptr, end_word, no_one_colour}, &frame, &forms));
        // Whole blocks only: 13x10 has 3 x 2 = 6, and 2x3 has none.
        const uint32_t blocks = (c.width / 4) * (c.height / 4);
        EXPECT_EQ(forms.one_colour + forms.two_colours + forms.eight_colours, blocks);
        // These counts hold only from four blocks up; smaller pictures may lack a form.
        if (blocks >= 4) {
          EXPECT_GT(forms.two_colours, 0u);
          EXPECT_GT(forms.eight_colours, 0u);
          EXPECT_EQ(forms.one_colour > 0, !no_one_colour);
        }
        // Each frame coded here is also saved by WriteFuzzSeed under video1_frame_fuzz, keyed by
        // depth and size.
        testing_support::WriteFuzzSeed(
            "video1_frame_fuzz",
            "key_" + std::to_string(c.bits) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height),
            testing_support::Video1FuzzInput(c.bits, c.width, c.height, frame));
        // Prefilled with 0xAB so that every pixel outside the whole blocks still shows it after
        // drawing.
        Bytes canvas(PitchOf(c.width, c.bits) * c.height, kUntouched);
        EXPECT_TRUE(Draw(frame, c.bits, c.width, c.height, &canvas));
        const std::vector<uint16_t> got = CanvasPixels(canvas, c.width, c.height, c.bits);
        for (uint32_t y = 0; y < c.height; ++y) {
          for (uint32_t x = 0; x < c.width; ++x) {
            // Only whole blocks are coded; the rest keeps the canvas.
            const bool coded = x < c.width / 4 * 4 && y < c.height / 4 * 4;
            const uint16_t untouched = c.bits == 8 ? kUntouched : kUntouched * 0x101;
            ASSERT_EQ(got[size_t(y) * c.width + x], coded ? p.at(x, y) : untouched) << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(Video1Frames, SkippedBlocksKeepThePreviousFrameOverLongRuns) {
  for (uint32_t bits : {8u, 16u}) {
    SCOPED_TRACE(bits);
    // 64 x 18 blocks: more than the 1023 a skip code can name.
    const uint32_t w = 256, h = 72;
    const Video1Picture first = MixedPicture(w, h, bits, 1);
    Video1Picture second = first;
    // Flipping low colour bits changes exactly two blocks, numbers 65 (1, 1) and 1151 (63, 17), so
    // 1150 of the 1152 are skipped.
    for (uint32_t i = 0; i < 16; ++i) second.at(4 + i % 4, 4 + i / 4) ^= 1;          // block (1, 1)
    for (uint32_t i = 0; i < 16; ++i) second.at(w - 4 + i % 4, h - 4 + i / 4) ^= 2;  // the last block
    Bytes key, delta;
    ASSERT_TRUE(testing_support::EncodeVideo1(first, {}, &key));
    testing_support::Video1Forms forms;
    ASSERT_TRUE(testing_support::EncodeVideo1(second, {&first}, &delta, &forms));
    EXPECT_EQ(forms.skipped, 64u * 18 - 2);
    // The runs of 65 blocks before block 65 and 1085 blocks between the two changes need 1 + 2
    // codes, as one code skips at most 1023.
    EXPECT_GE(forms.skip_codes, 3u);
    Bytes canvas(PitchOf(w, bits) * h, 0);
    ASSERT_TRUE(Draw(key, bits, w, h, &canvas));
    EXPECT_EQ(CanvasPixels(canvas, w, h, bits), first.pixels);
    // The delta is drawn over the canvas the key frame left.
    ASSERT_TRUE(Draw(delta, bits, w, h, &canvas));
    EXPECT_EQ(CanvasPixels(canvas, w, h, bits), second.pixels);
    // A frame of skips alone leaves the canvas as it was; a skip past the end stops at the end.
    const Bytes skips = {0xFF, 0x87, 0xFF, 0x87};
    ASSERT_TRUE(Draw(skips, bits, w, h, &canvas));
    EXPECT_EQ(CanvasPixels(canvas, w, h, bits), second.pixels);
  }
}

TEST(Video1Frames, ACutFrameStopsInsideItsDataAndOtherDepthsAreRefused) {
  for (uint32_t bits : {8u, 16u}) {
    SCOPED_TRACE(bits);
    const Video1Picture p = MixedPicture(16, 8, bits, 5);
    Bytes frame;
    ASSERT_TRUE(testing_support::EncodeVideo1(p, {}, &frame));
    // Every prefix shorter than the whole frame must fail, from the empty one, which has no first
    // word, upwards.
    for (size_t cut = 0; cut < frame.size(); ++cut) {
      const Bytes part(frame.begin(), frame.begin() + ptrdiff_t(cut));
      Bytes canvas(PitchOf(16, bits) * 8, kUntouched);
      EXPECT_FALSE(Draw(part, bits, 16, 8, &canvas)) << cut;
    }
  }
  Bytes canvas(64, 0);
  // Depths other than 8 and 16 are refused before any word is read.
  EXPECT_FALSE(Draw({0x00, 0x80}, 24, 4, 4, &canvas));
  EXPECT_FALSE(Draw({0x00, 0x80}, 4, 4, 4, &canvas));
}

}  // namespace
