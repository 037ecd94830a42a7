// WAV files that sox makes, read through SFileOpen and SFileGet: every rate, sample size and
// channel count delivers exactly the samples sox itself reads out of the file, and a converted
// delivery follows the conversion rules applied to those samples.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qelutil.h"
#include "testing/outside_tools.h"
#include "testing/sound_files.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

using Sound = SoundPtr;

// A tone that sweeps, so that every sample differs from its neighbours.
std::string Make(const TempDir& dir, uint32_t rate, uint32_t bits, uint32_t channels) {
  const std::string path =
      dir.file("t" + std::to_string(rate) + "_" + std::to_string(bits) + "_" + std::to_string(channels) + ".wav");
  EXPECT_TRUE(RunCommand("sox -n -r " + std::to_string(rate) + " -b " + std::to_string(bits) + " -c " +
                         std::to_string(channels) + " " + ShellQuote(path) + " synth 0.3 sine 300-3000 vol 0.9"));
  return path;
}

// The samples as sox reads them out of the file, in the file's own encoding.
Bytes SoxSamples(const std::string& path) {
  Bytes raw;
  EXPECT_TRUE(RunCapture("sox " + ShellQuote(path) + " -t raw -", &raw));
  return raw;
}

TEST(SoxSoundFiles, EveryRateSizeAndChannelCountReadsAsSoxReadsIt) {
  REQUIRE_PROGRAM("sox", "sox");
  TempDir dir;
  for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u})
    for (uint32_t bits : {8u, 16u})
      for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz " + std::to_string(bits) + "-bit " + std::to_string(channels));
        const std::string path = Make(dir, rate, bits, channels);
        Sound s(SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->kind_name, "Wave");
        EXPECT_EQ(s->source_rate, rate);
        EXPECT_EQ(s->source_bits, bits);
        EXPECT_EQ(s->source_channels, channels);
        const Bytes expected = SoxSamples(path);
        ASSERT_EQ(expected.size(), size_t(rate) * 3 / 10 * channels * bits / 8);
        EXPECT_EQ(ReadWholeSound(s.get(), 1000), expected);
      }
}

TEST(SoxSoundFiles, StereoSixteenBitToEightBitMonoFollowsTheRule) {
  REQUIRE_PROGRAM("sox", "sox");
  TempDir dir;
  const std::string path = Make(dir, 22050, 16, 2);
  const Bytes source = SoxSamples(path);
  Bytes expected;
  for (size_t i = 0; i + 4 <= source.size(); i += 4) {
    int32_t left = int16_t(load_le16(&source[i])), right = int16_t(load_le16(&source[i + 2]));
    if (left != right) left = (left + right) / 2;
    expected.push_back(uint8_t(left / 256 + 128));
  }
  Sound s(SFileOpen(path.c_str(), 0, 8, 1, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadWholeSound(s.get(), 777), expected);
}

TEST(SoxSoundFiles, FormatsBeyondSixteenBitsAreRefused) {
  REQUIRE_PROGRAM("sox", "sox");
  TempDir dir;
  // sox writes these with the extensible format tag, or as 24-bit PCM.
  for (const std::string& path : {Make(dir, 44100, 24, 2), Make(dir, 44100, 16, 6)})
    EXPECT_EQ(SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr), nullptr) << path;
}

}  // namespace
