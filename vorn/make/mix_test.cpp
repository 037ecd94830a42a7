/*
 * Tests VornMix end to end. Each test writes a synthetic Vorn movie into a temporary directory and
 * mixes it with track descriptions fed from in-memory PCM sources. It reads the output back and
 * takes it apart with Parse the way a reader would, then compares header, tables, index, copied
 * packets and video with the input and decodes any new audio. Callbacks land in the fixture's
 * Calls record through a static pointer set in SetUp. File faults are reset around every test, and
 * the size limit is lowered and restored inside the one test that needs it.
 */
#include "vorn/make/mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "testing/audio_round_trip.h"
#include "testing/fuzz_seeds.h"
#include "testing/synthetic_movie.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"
#include "vorn/decode/audio_decoder.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/movie_open.h"

namespace {

using testing_support::AudioSignal;
using testing_support::SyntheticMovie;
using testing_support::SyntheticMovieOptions;
using testing_support::TempDir;
using testing_support::VornTestFile;

// The rate sits in the low bits, ORed with the format flags; new audio described as 22050 Hz,
// 16-bit stereo with compression 0 must come out with exactly this format word.
constexpr uint32_t kDct22kStereo = 22050 | VornTrackDct | VornTrackStereo | VornTrack16Bit;

// A movie's pieces as a reader finds them.
struct Parsed {
  VornFileHeader header{};
  std::vector<uint32_t> sizes, formats, ids, index;
  // One byte vector per track per frame: the packet's bytes without its length word, as the packet
  // walk locates them.
  std::vector<std::vector<std::vector<uint8_t>>> audio;  // per frame, per track: the N bytes
  std::vector<std::vector<uint8_t>> video;               // per frame
};

// Reads the header, then the three track tables and the index at offsets derived from the track
// count, then walks every frame's packet to split it into audio pieces and video.
Parsed Parse(const std::vector<uint8_t>& b) {
  Parsed p;
  EXPECT_GE(b.size(), kVornHeaderBytes);
  // A buffer shorter than a header would make VornParseHeader read past its end, so an empty
  // Parsed comes back instead.
  if (b.size() < kVornHeaderBytes) return p;
  p.header = VornParseHeader(b.data());
  const uint32_t t = p.header.tracks;
  auto words = [&](uint64_t at, uint64_t n) {
    std::vector<uint32_t> v;
    // Stops at the buffer's end, so a truncated file yields a shorter table rather than a read
    // past the data.
    for (uint64_t i = 0; i < n && at + 4 * i + 4 <= b.size(); ++i) v.push_back(load_le32(&b[size_t(at + 4 * i)]));
    return v;
  };
  p.sizes = words(VornTrackSizeTableOffset(t), t);
  p.formats = words(VornTrackFormatTableOffset(t), t);
  p.ids = words(VornTrackIdTableOffset(t), t);
  // The index has one more word than entries: word i + 1 marks where frame i ends.
  p.index = words(VornFrameIndexOffset(t), uint64_t(p.header.index_entries) + 1);
  for (uint32_t i = 0; i < p.header.frames; ++i) {
    // VornIndexOffset drops the key mark in bit 0, so the size is a plain byte distance between
    // consecutive frames.
    const uint32_t at = VornIndexOffset(p.index[i]), size = VornIndexOffset(p.index[i + 1]) - at;
    std::vector<VornPacketPiece> pieces(t);
    VornPacketLayout layout{};
    EXPECT_EQ(VornWalkFramePacket(&b[at], size, t, pieces.data(), &layout), t);
    p.audio.emplace_back();
    for (const auto& piece : pieces)
      p.audio.back().emplace_back(b.begin() + at + piece.offset, b.begin() + at + piece.offset + piece.bytes);
    // Everything after the audio pieces up to the frame's end counts as video, including any byte
    // that evens out an odd packet.
    p.video.emplace_back(b.begin() + at + layout.video_offset, b.begin() + at + size);
  }
  return p;
}

// What a track delivers: a fixed source, in whatever pieces the mix asks for.
struct Source {
  std::vector<int16_t> pcm;
  // Counts bytes, not samples, so a request of any size, odd included, resumes where the last one
  // stopped.
  size_t at = 0;  // bytes delivered
  static uint32_t Read(MakeSession*, void* user, void* buffer, uint32_t wanted) {
    auto* s = static_cast<Source*>(user);
    const size_t left = s->pcm.size() * 2 - s->at;
    // Hands out at most what is left; once the source is used up every further read returns 0.
    const uint32_t n = uint32_t(std::min<size_t>(wanted, left));
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(s->pcm.data()) + s->at, n);
    s->at += n;
    return n;
  }
};

// Every callback of one mix.
struct Calls {
  std::vector<std::string> errors;
  uint32_t statuses = 0;
  uint32_t cancel_at = 0;  // answer nonzero to this status (1-based); 0: never
  // The callback is a plain function pointer, so it finds the test's record through this pointer,
  // which SetUp aims at the fixture's own Calls.
  static Calls* current;
  static uint32_t Callback(uint32_t kind, MakeSession*, const char* text) {
    if (kind == kMakeError) {
      current->errors.emplace_back(text);
      return 0;
    }
    EXPECT_EQ(kind, kMakeStatus);
    EXPECT_STREQ(text, "");
    ++current->statuses;
    // Nonzero exactly once, at the cancel_at-th status; with cancel_at 0 the answer is always 0.
    return current->cancel_at != 0 && current->statuses == current->cancel_at;
  }
};
Calls* Calls::current = nullptr;

// The input: ten frames at 25 fps with two 22 kHz stereo tracks (ids 0 and 7) whose packets
// are seeded bytes, a key frame every four frames.
SyntheticMovieOptions InputOptions() {
  SyntheticMovieOptions o;
  o.frames = 10;
  o.key_interval = 4;
  o.tracks = {{kDct22kStereo, 0, 0}, {kDct22kStereo, 7, 0}};
  return o;
}

class MixTest : public testing::Test {
 protected:
  void SetUp() override {
    // Assigning a fresh Calls to `calls` later keeps this pointer valid, since the member's
    // address does not change.
    Calls::current = &calls;
    // Clears any write budget a previous test left behind, so a fault never leaks into the next
    // test.
    plat::ResetFileFaults();
  }
  void TearDown() override { plat::ResetFileFaults(); }

  std::string Input(const std::vector<uint8_t>& bytes, const std::string& name = "in.vrn") {
    const std::string path = dir.file(name);
    testing_support::WriteFileBytes(path, bytes);
    return path;
  }
  // A num or den of 0 keeps the input's rate, delay 0 adds no silence, and offset is where the
  // movie starts inside the input file.
  uint64_t Mix(const std::string& in, std::vector<MakeTrackDesc> tracks, uint32_t num = 0, uint32_t den = 0,
               int32_t delay = 0, uint64_t offset = 0) {
    return VornMix(in.c_str(), out.c_str(), offset, num, den, delay, uint32_t(tracks.size()), tracks.data(),
                   Calls::Callback);
  }
  // Checks both the final name and the "<out>.tmp" name the mix writes under first.
  bool NoOutput() const { return !testing_support::FileExists(out) && !testing_support::FileExists(out + ".tmp"); }
  MakeTrackDesc Desc(uint32_t id, Source* source, uint32_t rate = 22050, uint32_t channels = 2,
                     uint32_t compression = 0) {
    // Without a source the read routine is null, which drops a matching input track or, when no
    // input track matches, leaves the description unused.
    return MakeTrackDesc{id, rate, 16, channels, compression, source, source ? Source::Read : nullptr};
  }

  TempDir dir;
  std::string out = dir.file("out.vrn");
  Calls calls;
};

// The output's audio of `track` decoded, with the packets' decoded counts.
std::vector<int16_t> DecodeTrack(const Parsed& p, uint32_t track) {
  VornAudioDecoder* d = VornAudioDecoderCreateForTrack(p.formats[track]);
  std::vector<int16_t> samples;
  for (const auto& frame : p.audio) {
    const std::vector<uint8_t>& packet = frame[track];
    if (packet.empty()) continue;
    std::vector<uint8_t> out(p.sizes[track]);
    const VornAudioPacketOutput o = VornAudioDecodePacket(d, packet.data(), packet.size(), out.data(), out.size());
    EXPECT_EQ(o.written_bytes, o.decoded_bytes);
    EXPECT_LE(o.decoded_bytes, p.sizes[track]);
    samples.insert(samples.end(), reinterpret_cast<int16_t*>(out.data()),
                   reinterpret_cast<int16_t*>(out.data()) + o.written_bytes / 2);
  }
  VornAudioDecoderFree(d);
  return samples;
}

TEST_F(MixTest, ReplacesDropsAndAddsTracksAndCopiesEverythingElseByteForByte) {
  const VornTestFile movie = SyntheticMovie(InputOptions());
  const std::vector<uint8_t> input_bytes = movie.build();
  const Parsed in = Parse(input_bytes);
  // Keeps this input as a seed for the mix fuzzer's corpus.
  testing_support::WriteFuzzSeed("mix_fuzz", "two_tracks", input_bytes);
  const std::string input = Input(input_bytes);
  const std::vector<int16_t> speech = testing_support::MakeAudioSignal(AudioSignal::kSpeechLike, 22050, 2, 22050);

  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, bool>> descs;  // id, with a read callback
    // Output order is input tracks in their own places, replaced or copied, followed by added
    // tracks.
    std::vector<int> from_input;                   // per output track: the input track copied, -1 new audio
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {"track 7 replaced", {{7, true}}, {0, -1}, {0, 7}},
      {"track 0 dropped", {{0, false}}, {1}, {7}},
      {"track 9 added", {{9, true}}, {0, 1, -1}, {0, 7, 9}},
      {"a description that matches nothing and reads nothing is skipped", {{9, false}}, {0, 1}, {0, 7}},
      {"both dropped, one added", {{0, false}, {7, false}, {3, true}}, {-1}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each description gets its own copy of the signal, so every new track reads from its own
    // position.
    std::vector<Source> sources(c.descs.size(), Source{speech});
    std::vector<MakeTrackDesc> descs;
    for (size_t i = 0; i < c.descs.size(); ++i)
      descs.push_back(Desc(c.descs[i].first, c.descs[i].second ? &sources[i] : nullptr));
    calls = Calls{};
    const uint64_t size = Mix(input, descs);
    // The message is only built when the expectation fails, so errors[0] exists whenever it is
    // read.
    EXPECT_TRUE(calls.errors.empty()) << calls.errors[0];
    // The mix sends one status per frame, before that frame's work.
    EXPECT_EQ(calls.statuses, 10u);
    const std::vector<uint8_t> bytes = testing_support::ReadFileBytes(out);
    ASSERT_EQ(size, bytes.size());
    EXPECT_FALSE(testing_support::FileExists(out + ".tmp"));
    const Parsed o = Parse(bytes);

    EXPECT_EQ(std::memcmp(o.header.signature, "VRNi", 4), 0);
    EXPECT_EQ(o.header.size, bytes.size() - 8);
    EXPECT_EQ(o.header.frames, in.header.frames);
    EXPECT_EQ(o.header.index_entries, in.header.index_entries);
    EXPECT_EQ(o.header.width, in.header.width);
    // The input's rate is 25/1 and stays so, because both rate terms passed to the mix are 0.
    EXPECT_EQ(o.header.rate_numerator, 25u);
    EXPECT_EQ(o.header.flags, in.header.flags);
    ASSERT_EQ(o.header.tracks, c.ids.size());
    EXPECT_EQ(o.ids, c.ids);
    uint32_t largest = 0;
    for (uint32_t f = 0; f < o.header.frames; ++f) {
      EXPECT_EQ(o.video[f], in.video[f]) << "frame " << f;
      EXPECT_EQ(VornIndexIsKey(o.index[f]), VornIndexIsKey(in.index[f])) << "frame " << f;
      largest = std::max(largest, VornIndexOffset(o.index[f + 1]) - VornIndexOffset(o.index[f]));
      for (size_t t = 0; t < c.from_input.size(); ++t)
        if (c.from_input[t] >= 0) {
          EXPECT_EQ(o.audio[f][t], in.audio[f][size_t(c.from_input[t])]) << "frame " << f;
        }
    }
    EXPECT_EQ(o.header.largest_frame, largest);
    for (size_t t = 0; t < c.from_input.size(); ++t) {
      if (c.from_input[t] >= 0) {
        EXPECT_EQ(o.formats[t], in.formats[size_t(c.from_input[t])]);
        EXPECT_EQ(o.sizes[t], in.sizes[size_t(c.from_input[t])]);
        continue;
      }
      // New audio: ten frames at 25 fps are 0.4 s of it, all of it the source's.
      EXPECT_EQ(o.formats[t], kDct22kStereo);
      const std::vector<int16_t> decoded = DecodeTrack(o, uint32_t(t));
      // 10 frames / 25 fps = 0.4 s; × 22050 × 2 channels = 17640 samples.
      EXPECT_EQ(decoded.size(), 22050u * 2 * 10 / 25);
      EXPECT_GE(testing_support::AudioSnr(speech, decoded), 20.0);
    }
    // The playback engine takes the result.
    VornMovie* m = VornOpenMovie(out.c_str(), 0);
    EXPECT_NE(m, nullptr);
    VornCloseMovie(m);
  }
}

TEST_F(MixTest, ChangesTheFrameRateOnlyWhenBothTermsAreGiven) {
  const std::string input = Input(SyntheticMovie(InputOptions()).build());
  struct Case {
    uint32_t num, den, expect_num, expect_den;
  };
  // A zero in either term keeps the input's 25/1, so {0, 25} and {30, 0} both stay 25/1.
  for (const Case& c : {Case{0, 25, 25, 1}, Case{30, 0, 25, 1}, Case{60, 2, 60, 2}, Case{30000, 1001, 30000, 1001}}) {
    Source s{testing_support::MakeAudioSignal(AudioSignal::kSineSweep, 22050, 2, 22050)};
    ASSERT_GT(Mix(input, {Desc(7, &s)}, c.num, c.den), 0u);
    const Parsed o = Parse(testing_support::ReadFileBytes(out));
    EXPECT_EQ(o.header.rate_numerator, c.expect_num);
    EXPECT_EQ(o.header.rate_denominator, c.expect_den);
    // The new audio covers the movie's duration at its new rate: 4 bytes x 22050 x 10 frames
    // x den / num, rounded up to 4.
    const uint64_t expected = (88200ull * 10 * c.expect_den / c.expect_num + 3) / 4 * 4;
    // Track 7 keeps its place as the second track, so its new audio is output track 1.
    EXPECT_EQ(DecodeTrack(o, 1).size() * 2, expected) << c.num << "/" << c.den;
  }
}

TEST_F(MixTest, LeadingDelayPutsSilenceBeforeTheNewAudio) {
  SyntheticMovieOptions options = InputOptions();
  options.frames = 40;
  const std::string input = Input(SyntheticMovie(options).build());
  const std::vector<int16_t> sweep = testing_support::MakeAudioSignal(AudioSignal::kSineSweep, 22050, 2, 22050 * 2);
  struct Case {
    int32_t delay;
    size_t silent_samples;
  };
  // -500: half a second; 1: none; 3: two frames' worth (2 x 88200 / 25 bytes).
  for (const Case& c : {Case{-500, 22050}, Case{1, 0}, Case{3, 2 * 3528 / 2}, Case{0, 0}}) {
    SCOPED_TRACE(c.delay);
    Source s{sweep};
    ASSERT_GT(Mix(input, {Desc(0, &s)}, 0, 0, c.delay), 0u);
    const std::vector<int16_t> decoded = DecodeTrack(Parse(testing_support::ReadFileBytes(out)), 0);
    // There must be sound well past the silence for the signal-to-noise check to mean anything.
    ASSERT_GT(decoded.size(), c.silent_samples + 4096);
    // Silence, exactly, up to the block where the sound begins ...
    const size_t sure = c.silent_samples > 2048 ? c.silent_samples - 2048 : 0;
    for (size_t i = 0; i < sure; ++i) ASSERT_EQ(decoded[i], 0) << i;
    // ... and then the source from its first sample.
    const std::vector<int16_t> after(decoded.begin() + long(c.silent_samples), decoded.end());
    EXPECT_GE(testing_support::AudioSnr(sweep, after), 15.0);
  }
}

TEST_F(MixTest, KeepsTheRevisionAndReadsAMovieAtAnOffset) {
  SyntheticMovieOptions options = InputOptions();
  options.revision = 'f';
  const std::vector<uint8_t> movie = SyntheticMovie(options).build();
  // The movie lies after 1000 filler bytes, with 123 more after it; index offsets are read
  // relative to input_offset, so the result must match the plain mix byte for byte.
  std::vector<uint8_t> wrapped(1000 + movie.size() + 123, 0xEE);
  std::copy(movie.begin(), movie.end(), wrapped.begin() + 1000);
  const std::vector<MakeTrackDesc> drop = {Desc(7, nullptr)};
  ASSERT_GT(Mix(Input(movie, "plain.vrn"), drop), 0u);
  const std::vector<uint8_t> plain = testing_support::ReadFileBytes(out);
  // The revision letter in the input's signature reaches the output unchanged.
  EXPECT_EQ(std::memcmp(plain.data(), "VRNf", 4), 0);
  ASSERT_GT(Mix(Input(wrapped, "wrapped.bin"), drop, 0, 0, 0, 1000), 0u);
  EXPECT_EQ(testing_support::ReadFileBytes(out), plain);
}

TEST_F(MixTest, RefusesADamagedInputWithItsReasonAndLeavesNoOutput) {
  const VornTestFile good = SyntheticMovie(InputOptions());
  const uint32_t good_size = uint32_t(good.build().size());
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> bytes;
    std::string message;
  };
  auto edited = [&](std::function<void(VornTestFile&)> edit) {
    return [=]() {
      VornTestFile f = good;
      edit(f);
      return f.build();
    };
  };
  auto cut = [&](size_t keep) {
    return [=]() {
      std::vector<uint8_t> b = good.build();
      b.resize(keep);
      return b;
    };
  };
  const Case cases[] = {
      {"no such file", nullptr, kMixTextOpenFailed},
      {"other signature", edited([](VornTestFile& f) { f.signature = "VRNx"; }), kMixTextNotVorn},
      {"shorter than a header", cut(30), kMixTextNotVorn},
      {"no frames", edited([](VornTestFile& f) { f.frame_count = 0; }), kMixTextNoFrames},
      {"fewer index entries than frames", edited([](VornTestFile& f) { f.index_entries = 9; }), kMixTextCorruptHeader},
      {"257 tracks", edited([](VornTestFile& f) { f.track_count = 257; }), kMixTextCorruptHeader},
      {"more than 1000000 index entries", edited([](VornTestFile& f) { f.index_entries = 1000001; }),
       kMixTextCorruptHeader},
      {"zero rate numerator", edited([](VornTestFile& f) { f.rate_numerator = 0; }), kMixTextCorruptHeader},
      {"zero rate denominator", edited([](VornTestFile& f) { f.rate_denominator = 0; }), kMixTextCorruptHeader},
      {"width 32768", edited([](VornTestFile& f) { f.width = 32768; }), kMixTextCorruptHeader},
      {"height 32768", edited([](VornTestFile& f) { f.height = 32768; }), kMixTextCorruptHeader},
      {"size below what the index needs", edited([](VornTestFile& f) { f.size = 3 * 10 * 4 - 1; }),
       kMixTextCorruptHeader},
      {"largest frame past the size", edited([good_size](VornTestFile& f) { f.largest_frame = good_size; }),
       kMixTextCorruptHeader},
      {"cut inside the index", cut(kVornHeaderBytes + 24 + 20), kMixTextShortTables},
      {"index not increasing",
       edited([](VornTestFile& f) { f.edit_index = [](std::vector<uint32_t>& w) { w[3] = w[2]; }; }), kMixTextBadIndex},
      {"a frame larger than the largest", edited([](VornTestFile& f) { f.largest_frame = 20; }), kMixTextBadFrame},
      {"last frame past the movie's end",
       edited([](VornTestFile& f) { f.edit_index = [](std::vector<uint32_t>& w) { w[10] += 4000; }; }),
       kMixTextBadFrame},
      {"file cut inside the last frame", cut(good_size - 10), kMixTextCutShort},
      {"audio packet past its frame", edited([](VornTestFile& f) {
         f.frames[1].audio[1].assign(5000, 0x11);
         f.edit_index = [](std::vector<uint32_t>& w) {
           // From frame 2 on, offsets drop by 4990 (already even), so the index still increases
           // and every frame stays inside the movie; only the packet walk finds frame 1's
           // 5000-byte packet overrunning it, reported 1-based as frame 2.
           for (size_t i = 2; i < w.size(); ++i) w[i] -= 4990 & ~1u;
         };
       }),
       "Input Vorn file is damaged: the audio of frame 2 runs past the frame."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without bytes the path names a file that was never written.
    const std::string input = c.bytes ? Input(c.bytes()) : dir.file("missing.vrn");
    Source s{std::vector<int16_t>(44100, 0)};
    calls = Calls{};
    EXPECT_EQ(Mix(input, {Desc(7, &s)}), 0u);
    // Every refusal reports exactly one error and returns 0.
    ASSERT_EQ(calls.errors.size(), 1u);
    EXPECT_EQ(calls.errors[0], c.message);
    EXPECT_TRUE(NoOutput());
  }
}

TEST_F(MixTest, NothingToDoAndCancelLeaveNoOutput) {
  const std::string input = Input(SyntheticMovie(InputOptions()).build());
  // With no descriptions the mix returns 0 before opening anything and never calls back.
  EXPECT_EQ(VornMix(input.c_str(), out.c_str(), 0, 0, 0, 0, 0, nullptr, Calls::Callback), 0u);
  EXPECT_TRUE(NoOutput());
  EXPECT_EQ(calls.statuses, 0u);
  // A nonzero answer to the third status: the size so far comes back, nothing is kept.
  calls.cancel_at = 3;
  // The third frame is still written before the loop stops, so the size so far is nonzero; the
  // temporary file is erased as the mix returns, without an error.
  EXPECT_GT(Mix(input, {Desc(7, nullptr)}), 0u);
  EXPECT_EQ(calls.statuses, 3u);
  EXPECT_TRUE(calls.errors.empty());
  EXPECT_TRUE(NoOutput());
}

TEST_F(MixTest, TheTemporaryFileIsCreatedAloneAndRenamedOnlyAfterACompleteWrite) {
  const std::string input = Input(SyntheticMovie(InputOptions()).build());
  const std::vector<MakeTrackDesc> drop = {Desc(7, nullptr)};
  // A temporary file of another mix to the same name is never taken over.
  testing_support::WriteFileBytes(out + ".tmp", {1, 2, 3});
  // The temporary file is created only when no file of that name exists, so a foreign one makes
  // the mix fail and stay untouched.
  EXPECT_EQ(Mix(input, drop), 0u);
  EXPECT_EQ(calls.errors, std::vector<std::string>{kMixTextCreateFailed});
  EXPECT_EQ(testing_support::ReadFileBytes(out + ".tmp"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(testing_support::FileExists(out));
  plat::FileErase((out + ".tmp").c_str());

  // A full disk at any point of the write: no movie and no temporary file, and a message.
  const long long movie_bytes = (long long)Mix(input, drop);
  plat::FileErase(out.c_str());
  for (long long budget : {0ll, 100ll, movie_bytes / 2, movie_bytes - 1}) {
    SCOPED_TRACE(budget);
    calls = Calls{};
    plat::file_faults().write_budget = budget;
    EXPECT_EQ(Mix(input, drop), 0u);
    // -1 lifts the budget before the checks, so a failing check cannot leave it in place.
    plat::file_faults().write_budget = -1;
    EXPECT_EQ(calls.errors.size(), 1u);
    EXPECT_TRUE(NoOutput());
  }

  // An older movie under the name is replaced.
  testing_support::WriteFileBytes(out, {9, 9});
  calls = Calls{};
  EXPECT_GT(Mix(input, drop), 0u);
  EXPECT_TRUE(calls.errors.empty());
  EXPECT_GT(testing_support::ReadFileBytes(out).size(), 2u);
}

TEST_F(MixTest, AMovieThatWouldPassTheLargestSizeIsRefused) {
  const std::string input = Input(SyntheticMovie(InputOptions()).build());
  // Restored right after the mix, before any ASSERT can return early and leave later tests with
  // the lowered limit.
  MixTestLimits().largest_file = 3000;
  const uint64_t size = Mix(input, {Desc(7, nullptr)});
  MixTestLimits() = MixLimits{};
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(calls.errors.size(), 1u);
  EXPECT_NE(calls.errors[0].find("would take the new movie past 4 GB"), std::string::npos) << calls.errors[0];
  EXPECT_TRUE(NoOutput());
}

TEST_F(MixTest, RefusesTracksItCannotCode) {
  const std::string input = Input(SyntheticMovie(InputOptions()).build());
  Source s{std::vector<int16_t>(100, 0)};
  // Rate 0, rate 70000 and three channels all lie outside 1 to 65535 samples a second and 1 or 2
  // channels; id 9 matches no input track, so each is an added track refused before any output is
  // created.
  for (const MakeTrackDesc& d : {Desc(9, &s, 0), Desc(9, &s, 70000), Desc(9, &s, 22050, 3)}) {
    calls = Calls{};
    EXPECT_EQ(Mix(input, {d}), 0u);
    ASSERT_EQ(calls.errors.size(), 1u);
    EXPECT_NE(calls.errors[0].find("id 9 can't be coded"), std::string::npos) << calls.errors[0];
    EXPECT_TRUE(NoOutput());
  }
}

}  // namespace
