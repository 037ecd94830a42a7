// Reading sound through an SFile from WAV files built in code: the conversion of rate, channel
// count and sample size sample by sample, pieces of any size, the start and end cut, the end,
// short and broken files, progress reports, the rewind, and counts past 32 bits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/input/sound_file.h"
#include "platform/file.h"
#include "testing/fuzz_seeds.h"
#include "testing/sound_files.h"
#include "testing/status_reports.h"
#include "testing/temp_files.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

using Sound = SoundPtr;

// 16-bit mono frames 0, 1, 2 ... at 1000 Hz: frame n stands at millisecond n.
WavFileSpec Ramp(uint32_t frames) {
  std::vector<int16_t> v;
  for (uint32_t i = 0; i < frames; ++i) v.push_back(int16_t(i));
  return WavSpec(1000, 16, 1, Pcm16(v));
}

class SoundReading : public ::testing::Test {
 protected:
  void TearDown() override { plat::ResetFileFaults(); }

  StatusReports reports;

  std::string Write(const WavFileSpec& spec, const std::string& name = "s.wav") {
    const std::string path = dir.file(name);
    WriteWavFile(path, spec);
    return path;
  }
  Sound Open(const WavFileSpec& spec, uint32_t rate = 0, uint32_t bits = 0, uint32_t channels = 0, int32_t start = 0,
             int32_t end = 0, StatusCallback callback = nullptr) {
    return Sound(SFileOpen(Write(spec).c_str(), rate, bits, channels, start, end, 0, 0, 0, 0, callback));
  }

  TempDir dir;
};

TEST_F(SoundReading, ConvertsRateChannelsAndSize) {
  struct Case {
    const char* what;
    WavFileSpec source;
    uint32_t rate, bits, channels;
    Bytes expected;
  } cases[] = {
      // ((left + right) / 2) / 256 + 128, each division truncating toward 0.
      {"16-bit stereo to 8-bit mono",
       WavSpec(8000, 16, 2, Pcm16({-300, -301, 1000, 1000, 255, -256, 32767, 32767, -32768, -32768, -1, -1})),
       8000,
       8,
       1,
       {127, 131, 128, 255, 0, 128}},
      {"8-bit mono to 16-bit stereo", WavSpec(8000, 8, 1, {0, 128, 255, 1}), 8000, 16, 2,
       Pcm16({-32768, -32768, 0, 0, 32512, 32512, -32512, -32512})},
      {"8-bit stereo to 16-bit mono", WavSpec(8000, 8, 2, {0, 255, 127, 128, 200, 200}), 8000, 16, 1,
       Pcm16({-128, -128, 18432})},
      {"16-bit mono to 8-bit stereo",
       WavSpec(8000, 16, 1, Pcm16({-1, 256, -257})),
       8000,
       8,
       2,
       {128, 128, 129, 129, 127, 127}},
      // s0, s1, then each midpoint in 1/1024 steps, truncated toward 0; the last source frame
      // only primes the last step.
      {"upsampling to twice the rate", WavSpec(11025, 16, 1, Pcm16({100, 0, -3, 4, 7, 20})), 22050, 16, 1,
       Pcm16({100, 0, -1, -3, 0, 4, 5, 7})},
      // 3 to 2: frames 0+1, 2, 3+4, 5, then the last alone at the end.
      {"downsampling by averaging", WavSpec(3000, 16, 1, Pcm16({10, -15, 7, -1, -2, 9, 100})), 2000, 16, 1,
       Pcm16({-2, 7, -1, 9, 100})},
      {"downsampling stereo by halves", WavSpec(22050, 16, 2, Pcm16({1, 2, 4, -7, -5, 5, -6, -6})), 11025, 16, 2,
       Pcm16({2, -2, -5, 0})},
      {"the source's format when none is asked for", WavSpec(11025, 8, 2, {1, 2, 3, 4}), 0, 24, 3, {1, 2, 3, 4}},
  };
  // The fuzz target's head: the output format of the second, fifth and sixth cases.
  const Bytes heads[] = {{0, 0, 0, 0}, {0x24, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0xC4, 0, 0, 0}, {0x84, 5, 20, 1}};
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes seed = n < std::size(heads) ? heads[n] : Bytes{0, 0, 0, 0};
    const Bytes file = WavFileBytes(c.source);
    seed.insert(seed.end(), file.begin(), file.end());
    WriteFuzzSeed("sound_file_fuzz", "wav_" + std::to_string(n++), seed);
    Sound s = Open(c.source, c.rate, c.bits, c.channels);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->output_block_size, s->output_channels * s->output_bits / 8);
    EXPECT_EQ(ReadWholeSound(s.get(), 1024), c.expected);
    EXPECT_EQ(s->end_reached, 1u);
    EXPECT_EQ(SFileGet(s.get(), nullptr, 16), 0u);
  }
}

TEST_F(SoundReading, PiecesOfAnySizeDeliverTheSameWholeFrames) {
  const WavFileSpec source = WavSpec(22050, 16, 2, CountingPcm(5000, 4));
  Sound whole = Open(source, 44100, 8, 1);
  const Bytes expected = ReadWholeSound(whole.get(), 65536);
  ASSERT_GT(expected.size(), 9000u);
  for (uint32_t piece : {1u, 2u, 7u, 4095u}) {
    SCOPED_TRACE(piece);
    Sound s = Open(source, 44100, 8, 1);
    Bytes got;
    uint8_t buffer[4096];
    for (uint32_t n; (n = SFileGet(s.get(), buffer, piece)) != 0;) {
      ASSERT_EQ(n % s->output_block_size, 0u);
      ASSERT_LE(n, piece);
      got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, expected);
  }
  // Below one output frame nothing is read, not even the buffer allocated.
  Sound stereo = Open(source, 0, 16, 2);
  uint8_t buffer[4];
  EXPECT_EQ(SFileGet(stereo.get(), buffer, 3), 0u);
  EXPECT_EQ(stereo->buffer, nullptr);
  EXPECT_EQ(stereo->source_frames_fetched, 0u);
  EXPECT_EQ(SFileGet(stereo.get(), buffer, 4), 4u);
  EXPECT_EQ(stereo->source_frames_fetched, 1u);
}

TEST_F(SoundReading, AnEmptyDataChunkHasEndedAtTheOpen) {
  Sound s = Open(WavSpec(11025, 16, 1, {}), 0, 0, 0, 0, 0, StatusReports::Callback);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->end_reached, 1u);
  EXPECT_EQ(s->total_bytes, 0u);
  uint8_t buffer[64];
  EXPECT_EQ(SFileGet(s.get(), buffer, sizeof buffer), 0u);
  // The progress of nothing is complete.
  ASSERT_EQ(reports.entries().size(), 1u);
  EXPECT_EQ(reports.entries()[0].text, "Processing sound data (100%)...");
}

TEST_F(SoundReading, StartAndEndCutInMilliseconds) {
  struct Case {
    int32_t start, end;
    uint32_t first, frames;
  } cases[] = {
      {0, 0, 0, 1000},    {100, 0, 100, 900},    {100, 300, 100, 200}, {300, 100, 300, 700},
      {250, 250, 250, 0}, {1000, 2000, 0, 1000}, {5000, 0, 0, 1000},   {-100, -300, 100, 200},
      {0, 400, 0, 400},   {0, 5000, 0, 1000},    {999, 0, 999, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.end));
    Sound s = Open(Ramp(1000), 0, 0, 0, c.start, c.end);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->total_bytes, 2u * c.frames);
    EXPECT_EQ(s->end_reached, c.frames == 0 ? 1u : 0u);
    std::vector<int16_t> expected;
    for (uint32_t i = 0; i < c.frames; ++i) expected.push_back(int16_t(c.first + i));
    EXPECT_EQ(ReadWholeSound(s.get(), 300), Pcm16(expected));
  }
}

TEST(SoundCut, SkipsAreWholeBlocksOfTheRightUnit) {
  struct Case {
    const char* what;
    int32_t start, end;
    int64_t frame_duration;
    uint32_t rate, block;
    uint64_t total;
    bool in_samples;
    SFileCutResult expected;
  } cases[] = {
      // 4 x 11025 x 10 / 1000 = 441 bytes, down to 440.
      {"bytes rounded down to a block", 10, 0, 0, 11025, 4, 100000, false, {true, 440, 99560}},
      // 11025 x 10 / 1000 = 110 samples, down to a multiple of the block: 108.
      {"samples rounded down to a block", 10, 0, 0, 11025, 4, 100000, true, {true, 108, 100000 - 432}},
      {"the length after the start", 10, 20, 0, 11025, 4, 100000, false, {true, 440, 440}},
      {"an end below the start leaves the start", 20, 10, 0, 11025, 4, 100000, false, {true, 880, 99120}},
      {"a start past the end is ignored with the end", 1000, 1100, 0, 1000, 2, 2000, false, {false, 0, 2000}},
      {"samples past the end", 1000, 0, 0, 1000, 2, 2000, true, {false, 0, 2000}},
      // Frames of 66 ms: frame 3 begins at 132 ms, frame 5 ends at 330 ms.
      {"frames of a movie", -3, -5, 6600, 1000, 1, 100000, false, {true, 132, 198}},
      {"negative values without frames", -3, -5, 0, 1000, 1, 100000, false, {true, 3, 2}},
      {"frame 0 is the beginning", 0, -1, 6600, 1000, 1, 100000, false, {true, 0, 66}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SFileCut cut = SFileCutInMilliseconds(c.start, c.end, c.frame_duration);
    const SFileCutResult r = SFileApplyCut(cut, c.rate, c.block, c.total, c.in_samples);
    EXPECT_EQ(r.applied, c.expected.applied);
    EXPECT_EQ(r.skip, c.expected.skip);
    EXPECT_EQ(r.total, c.expected.total);
  }
  // Durations and totals in 64 bits: a rate whose frame lasts longer than 32 bits can count.
  EXPECT_EQ(SFileRateFrameDuration(1, 100000), 10000000000);
  EXPECT_EQ(SFileRateFrameDuration(0, 1), 0);
  EXPECT_EQ(SFileGorvelFrameDuration(66), 6600);
  EXPECT_EQ(SFileGorvelFrameDuration(-6667), 6667);
  // 22050 x 2 x 100 frames of 66.67 ms = 294014.7, down to a multiple of 4.
  EXPECT_EQ(SFileMovieTrackTotal(22050, 2, 100, 6667), 294012u);
  EXPECT_EQ(SFileMovieTrackTotal(48000, 4, 1ull << 40, 10000000000), UINT64_MAX & ~uint64_t(3));
}

TEST_F(SoundReading, FilesShorterThanTheirDataEndWhereTheBytesEnd) {
  // The data chunk claims 10000 bytes; 100 are there.
  WavFileSpec claimed = Ramp(50);
  claimed.data_size = 10000;
  Sound s = Open(claimed);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->total_bytes, 100u);
  EXPECT_EQ(ReadWholeSound(s.get()), claimed.samples);

  // A file whose reads come up short after the open ends the sound where they did.
  const WavFileSpec long_ramp = Ramp(30000);
  Sound cut = Open(long_ramp);
  ASSERT_NE(cut, nullptr);
  plat::file_faults().read_budget = 3001;
  const Bytes got = ReadWholeSound(cut.get(), 256);
  plat::ResetFileFaults();
  EXPECT_EQ(cut->end_reached, 1u);
  EXPECT_LT(got.size(), long_ramp.samples.size());
  EXPECT_EQ(got, Bytes(long_ramp.samples.begin(), long_ramp.samples.begin() + ptrdiff_t(got.size())));
}

TEST_F(SoundReading, FormatsThatCannotBeDeliveredAreRefused) {
  auto with = [](auto change) {
    WavFileSpec s = WavSpec(11025, 16, 1, CountingPcm(64, 2));
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    WavFileSpec spec;
    bool opens;
  } cases[] = {
      {"a short format chunk", with([](WavFileSpec& s) { s.format_bytes = 14; }), false},
      {"float samples", with([](WavFileSpec& s) { s.format_tag = 3; }), false},
      {"24-bit samples", with([](WavFileSpec& s) { s.bits = 24; }), false},
      {"32-bit samples", with([](WavFileSpec& s) { s.bits = 32; }), false},
      {"no channels", with([](WavFileSpec& s) { s.channels = 0; }), false},
      {"three channels", with([](WavFileSpec& s) { s.channels = 3; }), false},
      {"rate 0", with([](WavFileSpec& s) { s.rate = 0; }), false},
      {"data before the format", with([](WavFileSpec& s) { s.data_first = true; }), false},
      {"chunks before the format, one of odd size", with([](WavFileSpec& s) {
         s.before_format = {{"LIST", {'I', 'N', 'F', 'O', 'x'}}, {"junk", {1, 2, 3}}};
       }),
       true},
      {"a longer format chunk and a chunk before the data", with([](WavFileSpec& s) {
         s.format_bytes = 18;
         s.before_data = {{"fact", {9, 9, 9, 9, 9}}};
       }),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    Sound s = Open(c.spec, 0, 0, 0, 0, 0, StatusReports::Callback);
    EXPECT_EQ(s != nullptr, c.opens);
    if (s) {
      EXPECT_EQ(ReadWholeSound(s.get()), c.spec.samples);
    } else {
      ASSERT_EQ(reports.entries().size(), 1u);
      EXPECT_EQ(reports.entries()[0], (StatusReportEntry{kSFileOpenFailed, StatusError}));
    }
  }
  // The RIFF size is not what the chunks are walked by.
  for (uint32_t riff_size : {0u, 0xFFFFFFFFu}) {
    Bytes bytes = WavFileBytes(Ramp(10));
    bytes[4] = uint8_t(riff_size);
    bytes[5] = bytes[6] = bytes[7] = uint8_t(riff_size >> 8);
    const std::string path = dir.file("size.wav");
    WriteFileBytes(path, bytes);
    Sound s(SFileOpen(path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(s, nullptr) << riff_size;
    EXPECT_EQ(ReadWholeSound(s.get()), Ramp(10).samples);
  }
}

TEST_F(SoundReading, ProgressIsReportedBeforeEachRead) {
  // 40000 bytes of source, fetched 16384 at a time.
  Sound s = Open(Ramp(20000), 0, 0, 0, 0, 0, StatusReports::Callback);
  ASSERT_NE(s, nullptr);
  uint8_t buffer[5000];
  while (SFileGet(s.get(), buffer, sizeof buffer)) {
  }
  const auto& seen = reports.entries();
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen[0], (StatusReportEntry{"Processing sound data (0%)...", StatusFirstProgress}));
  EXPECT_EQ(seen[1].text, "Processing sound data (40%)...");  // (40000 - 23616) x 100 / 40000
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].type, uint32_t(StatusProgress)) << i;
  EXPECT_EQ(seen.back().text, "Processing sound data (100%)...");
}

TEST_F(SoundReading, ResetPlaysTheSameCutAgain) {
  for (uint32_t rate : {0u, 500u}) {
    SCOPED_TRACE(rate);
    Sound s = Open(Ramp(3000), rate, 0, 0, 700, 2100);
    ASSERT_NE(s, nullptr);
    const Bytes first = ReadWholeSound(s.get(), 333);
    ASSERT_FALSE(first.empty());
    SFileReset(s.get());
    EXPECT_EQ(s->end_reached, 0u);
    EXPECT_EQ(s->bytes_left, s->total_bytes);
    EXPECT_EQ(ReadWholeSound(s.get(), 1000), first);
    // A reset in the middle as well.
    uint8_t buffer[64];
    SFileReset(s.get());
    ASSERT_EQ(SFileGet(s.get(), buffer, sizeof buffer), sizeof buffer);
    SFileReset(s.get());
    EXPECT_EQ(ReadWholeSound(s.get()), first);
  }
  // An empty cut stays ended after a reset.
  Sound empty = Open(Ramp(100), 0, 0, 0, 50, 50);
  SFileReset(empty.get());
  EXPECT_EQ(empty->end_reached, 1u);
}

TEST_F(SoundReading, FrameCountsGoOnPastThirtyTwoBits) {
  // The conversion counts frames in 64 bits: counts advanced by a whole number of seconds on
  // both sides give the same sound, and the record shows their low halves.
  for (uint32_t rate : {11025u, 44100u}) {
    SCOPED_TRACE(rate);
    const WavFileSpec source = WavSpec(22050, 16, 1, CountingPcm(3000, 2));
    Sound plain = Open(source, rate);
    Sound late = Open(source, rate);
    const uint64_t seconds = 1ull << 20;
    late->source_frames_total = 22050 * seconds;
    late->output_frames_total = rate * seconds;
    const Bytes expected = ReadWholeSound(plain.get(), 512);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadWholeSound(late.get(), 512), expected);
    EXPECT_EQ(late->source_frames_fetched, uint32_t(late->source_frames_total));
    EXPECT_EQ(late->output_frames_delivered, uint32_t(late->output_frames_total));
    EXPECT_GT(late->output_frames_total, uint64_t(UINT32_MAX));
  }
}

}  // namespace
