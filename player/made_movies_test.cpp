// The movies made from nothing through the compressor library: the end logo the programs
// carry (a one-frame movie of the form players expect, whose picture is the drawn logo within
// the compressor's error) and the demo movie (its pictures and tune come back from a decode).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/end_logo.h"
#include "testing/playback_movie.h"
#include "testing/temp_files.h"
#include "tools/movie_synthesis.h"
#include "util/byte_order.h"
#include "vorn/decode/vorn_format.h"

namespace {

std::vector<uint8_t> EmbeddedLogo() { return std::vector<uint8_t>(kVornEndLogo, kVornEndLogo + kVornEndLogoBytes); }

uint32_t Word(const std::vector<uint8_t>& b, size_t at) { return load_le32(b.data() + at); }

// The whole picture within the coder's error (peak signal to noise over every colour), and no
// 8 x 8 block of it far off (a block in the wrong place or of the wrong colour shows there, not
// in the whole).
void ExpectCloseTo(const std::vector<uint32_t>& shown, const std::vector<uint32_t>& drawn, uint32_t w, uint32_t h,
                   double least_psnr, double most_block_rms) {
  ASSERT_EQ(shown.size(), size_t(w) * h);
  ASSERT_EQ(drawn.size(), size_t(w) * h);
  double total = 0;
  double worst_block = 0;
  for (uint32_t by = 0; by < h; by += 8)
    for (uint32_t bx = 0; bx < w; bx += 8) {
      double block = 0;
      uint32_t n = 0;
      for (uint32_t y = by; y < std::min(h, by + 8); ++y)
        for (uint32_t x = bx; x < std::min(w, bx + 8); ++x, ++n)
          for (int shift : {0, 8, 16}) {
            const double d = double((shown[y * w + x] >> shift) & 255) - double((drawn[y * w + x] >> shift) & 255);
            block += d * d;
          }
      total += block;
      worst_block = std::max(worst_block, std::sqrt(block / (3.0 * n)));
    }
  const double rms = std::sqrt(total / (3.0 * w * h));
  EXPECT_GT(20 * std::log10(255.0 / rms), least_psnr) << "rms " << rms;
  EXPECT_LT(worst_block, most_block_rms);
}

TEST(EndLogo, IsOneKeyFrameOfTheLogoSizeAtTenFramesPerSecondWithoutSound) {
  const std::vector<uint8_t> b = EmbeddedLogo();
  ASSERT_GE(b.size(), 64u);
  EXPECT_EQ(std::memcmp(b.data(), "VRNi", 4), 0);
  EXPECT_EQ(uint64_t(Word(b, 4)) + 8, b.size());
  EXPECT_EQ(Word(b, 8), 1u) << "frames";
  EXPECT_EQ(Word(b, 20), 224u);
  EXPECT_EQ(Word(b, 24), 252u);
  EXPECT_EQ(Word(b, 28), 10u);
  EXPECT_EQ(Word(b, 32), 1u);
  EXPECT_EQ(Word(b, 36), 0u) << "header flags";
  EXPECT_EQ(Word(b, 40), 0u) << "audio tracks";
  const uint32_t first = Word(b, size_t(VornFrameIndexOffset(0)));
  EXPECT_TRUE(VornIndexIsKey(first));
  EXPECT_EQ(Word(b, size_t(VornFrameIndexOffset(0)) + 4), b.size()) << "the frame ends the file";
}

TEST(EndLogo, DecodesToTheDrawnPicture) {
  uint32_t w = 0, h = 0;
  const std::vector<uint32_t> shown = testing_support::DecodedFramePixels(EmbeddedLogo(), 1, &w, &h);
  ASSERT_EQ(w, synthesis::kLogoWidth);
  ASSERT_EQ(h, synthesis::kLogoHeight);
  const std::vector<uint32_t> drawn = synthesis::EndLogoPicture();
  ASSERT_EQ(shown.size(), drawn.size());
  if (const char* out = std::getenv("VORN_LOGO_PICTURE")) {
    testing_support::WritePpm(out, shown, int32_t(w), int32_t(h));
    testing_support::WritePpm(std::string(out) + ".drawn.ppm", drawn, int32_t(w), int32_t(h));
  }
  ExpectCloseTo(shown, drawn, w, h, 30.0, 24.0);
}

// A short demo of the program's kind: pictures at 25 per second and a stereo tune at 44100 Hz.
TEST(DemoMovie, DecodesToItsPicturesAndTune) {
  testing_support::TempDir dir;
  const std::string path = dir.file("demo.vrn");
  const uint32_t w = 160, h = 96;
  std::string error;
  ASSERT_TRUE(synthesis::MakeMovie(path, synthesis::DemoRecipe(w, h, 2, 44100), &error)) << error;
  const std::vector<uint8_t> bytes = testing_support::ReadFileBytes(path);
  ASSERT_GE(bytes.size(), 64u);
  EXPECT_EQ(Word(bytes, 8), 50u) << "frames";
  EXPECT_EQ(Word(bytes, 28), 25u);
  EXPECT_EQ(Word(bytes, 32), 1u);
  ASSERT_EQ(Word(bytes, 40), 1u) << "one sound track";
  const uint32_t format = Word(bytes, size_t(VornTrackFormatTableOffset(1)));
  EXPECT_EQ(format & kVornTrackRateMask, 44100u);
  EXPECT_NE(format & VornTrackStereo, 0u);
  EXPECT_NE(format & VornTrack16Bit, 0u);

  // Pictures: the first, one after motion, and the last.
  for (uint32_t n : {1u, 37u, 50u}) {
    SCOPED_TRACE(n);
    uint32_t dw = 0, dh = 0;
    const std::vector<uint32_t> shown = testing_support::DecodedFramePixels(bytes, n, &dw, &dh);
    ASSERT_EQ(dw, w);
    ASSERT_EQ(dh, h);
    std::vector<uint32_t> drawn(size_t(w) * h);
    synthesis::DrawDemoFrame(n - 1, 25.0, w, h, drawn.data());
    if (const char* out = std::getenv("VORN_DEMO_PICTURE")) {
      testing_support::WritePpm(std::string(out) + std::to_string(n) + ".ppm", shown, int32_t(w), int32_t(h));
      testing_support::WritePpm(std::string(out) + std::to_string(n) + ".drawn.ppm", drawn, int32_t(w), int32_t(h));
    }
    ExpectCloseTo(shown, drawn, w, h, 24.0, 60.0);
  }

  // The tune: two seconds of stereo samples that follow the synthesised ones.
  const std::vector<uint8_t> stream = testing_support::DecodedTrackStream(bytes, 0);
  const size_t pairs = stream.size() / 4;
  ASSERT_GE(pairs, 88200u);
  std::vector<int16_t> tune(2 * pairs);
  synthesis::DemoTune(0, uint32_t(pairs), 44100, tune.data());
  double signal = 0, noise = 0;
  for (size_t i = 0; i < 2 * pairs; ++i) {
    const double decoded = double(int16_t(load_le16(stream.data() + 2 * i)));
    signal += double(tune[i]) * tune[i];
    noise += (decoded - tune[i]) * (decoded - tune[i]);
  }
  EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 12.0);
}

}  // namespace
