// Opening sound through an SFile from every kind of input built in code: WAV files of every
// format, raw PCM at an offset, Gorvel and Vorn tracks against their own samples and decoder,
// movies appended to an executable, AVI sound streams, the fake QuickTime service and scripted
// media graphs; the order of the probes, the lists and number patterns, the command line, the
// record's layout and the guard around the platform's readers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gorvel/gorvel_format.h"
#include "media/input/media_reader.h"
#include "media/input/sfile_layout_fields.h"
#include "media/input/sound_file.h"
#include "platform/file.h"
#include "platform/graph/format_blocks.h"
#include "platform/media/avi.h"
#include "testing/fake_quicktime.h"
#include "testing/fuzz_seeds.h"
#include "testing/gorvel_writer.h"
#include "testing/playback_movie.h"
#include "testing/record_layout.h"
#include "testing/scripted_media_source.h"
#include "testing/sound_files.h"
#include "testing/status_reports.h"
#include "testing/synthetic_movie.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"
#include "util/marked_block.h"
#include "util/text_routines.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/reader_operations.h"

// Each test builds an input in a temporary folder or in a fake service, opens it with SFileOpen,
// and checks the SFile's fields and the bytes ReadWholeSound delivers against values worked out
// from how the input was built. Writers and predictors share their generators: CountingPcm with
// equal seeds, and DecodedTrackStream over the same movie bytes. A change to one side must be made
// on the other as well. The SoundSources fixture scripts the media graph and QuickTime for each
// test and checks at its end that nothing is left open. The C table declared here is compared with
// the C++ record's layout.
extern "C" const size_t sfile_layout_c[];
// The number of entries in sfile_layout_c, passed beside it because the array's size is not
// visible from C++.
extern "C" const size_t sfile_layout_c_count;

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

using Sound = SoundPtr;
using ReportList = std::vector<StatusReportEntry>;

// Passes zero for the raw format and both halves of the raw offset, so the probes choose the kind.
// Zeros for rate, bits and channels keep the source's format, as the WAV test shows: there the
// output block size equals the source block size.
Sound Open(const std::string& name, uint32_t rate = 0, uint32_t bits = 0, uint32_t channels = 0, int32_t start = 0,
           int32_t end = 0, uint32_t track = 0, StatusCallback callback = nullptr) {
  return Sound(SFileOpen(name.c_str(), rate, bits, channels, start, end, track, 0, 0, 0, callback));
}

// Clamps both ends to the vector, so a start or count past the end yields a shorter or empty
// result instead of failing. For example, 1000 bytes sliced from 998 for 5 give 2 bytes.
Bytes Slice(const Bytes& b, size_t from, size_t count) {
  from = std::min(from, b.size());
  return Bytes(b.begin() + ptrdiff_t(from), b.begin() + ptrdiff_t(std::min(b.size(), from + count)));
}

// Appends the parts in argument order; an empty part adds nothing.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A seed of the sound fuzz target: its 4-byte head, then the file.
void SoundSeed(const std::string& name, const Bytes& head, const Bytes& file) {
  // The seed is the head bytes followed at once by the file's bytes, written under the given name
  // for the sound_file_fuzz target.
  WriteFuzzSeed("sound_file_fuzz", name, Join({head, file}));
}

// 16-bit stereo samples as 8-bit mono: ((left + right) / 2) / 256 + 128.
Bytes StereoToEightBitMono(const Bytes& pcm) {
  Bytes out;
  // Only whole 4-byte frames are converted; a trailing partial frame is dropped.
  for (size_t i = 0; i + 4 <= pcm.size(); i += 4) {
    int32_t l = int16_t(load_le16(&pcm[i])), r = int16_t(load_le16(&pcm[i + 2]));
    // Equal channels skip the average. Integer division truncates toward zero, so left 1000 and
    // right -1000 give 0, which becomes 128.
    if (l != r) l = (l + r) / 2;
    // A negative value also truncates toward zero: -300 / 256 is -1, which gives 127.
    out.push_back(uint8_t(l / 256 + 128));
  }
  return out;
}

// A Gorvel movie of raw sound tracks: frame f of track t holds `bytes[f]` bytes counting up.
struct GorvelSound {
  // A zero format means the track is absent; Write gives such a track no audio in any frame.
  std::array<uint32_t, kGorvTrackCount> formats{};
  std::vector<uint32_t> bytes;
  // The default 66 matches the 66 ms frames the tests assume. A list test sets 100 for 100 ms
  // frames, and -500000 gives the 5 s frames of another test.
  int32_t rate_code = 66;
  // The samples of track t as the movie holds them.
  Bytes Track(uint32_t t) const {
    Bytes out;
    for (size_t f = 0; f < bytes.size(); ++f) {
      // The seed f × 13 + t × 101 must match the one in Write, or the predicted track differs from
      // the stored one.
      const Bytes b = CountingPcm(bytes[f], 1, uint32_t(f * 13 + t * 101));
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
  void Write(const std::string& path) const {
    GorvelMovieSpec spec;
    spec.rate_code = rate_code;
    spec.track_formats = formats;
    for (size_t f = 0; f < bytes.size(); ++f) {
      GorvelFrame frame;
      for (uint32_t t = 0; t < kGorvTrackCount; ++t)
        if (formats[t]) frame.audio[t] = GorvelAudio{CountingPcm(bytes[f], 1, uint32_t(f * 13 + t * 101)), true, 0};
      spec.frames.push_back(frame);
    }
    // ASSERT in a void member stops only this member; the calling test goes on unless it checks
    // for fatal failures.
    ASSERT_TRUE(WriteGorvelMovie(path, spec).ok);
  }
};

// An executable of our own with a movie appended at `offset`.
Bytes ExecutableWith(const Bytes& movie, size_t offset) {
  // The offset is written as decimal text after a colon, for example ":4096".
  const std::string text = ":" + std::to_string(offset);
  // The block is 64 bytes of 0x7f, then the marker, then the offset text padded with '~' to
  // kTextBytes characters.
  const std::string s = std::string(64, '\x7f') + marked_block::Marker() + text +
                        std::string(marked_block::kTextBytes - text.size(), '~');
  Bytes b(s.begin(), s.end());
  // Pads with zeros up to the offset. The offset must be at least the header's length, or resize
  // cuts the marker text off.
  b.resize(offset, 0);
  b.insert(b.end(), movie.begin(), movie.end());
  return b;
}

// A 40-byte picture header with width, height, one plane, 24 bits a pixel and an image size of
// width × 3 × height. For 4 × 2 pictures that size is 24, matching the pictures WriteAvi stores.
Bytes BitmapFormat(uint32_t width, uint32_t height) {
  Bytes f(40, 0);
  store_le32(&f[0], 40);
  store_le32(&f[4], width);
  store_le32(&f[8], height);
  store_le16(&f[12], 1);
  store_le16(&f[14], 24);
  store_le32(&f[20], width * 3 * height);
  return f;
}

// An AVI of `pcm` in one sound stream, with `frames` pictures at `fps` frames a second before it
// when `frames` is above 0.
void WriteAvi(const std::string& path, uint32_t rate, uint16_t bits, uint16_t channels, const Bytes& pcm,
              uint32_t frames = 0, uint32_t fps = 10) {
  avi::AviFile* file = avi::AVIFileCreate(path.c_str());
  ASSERT_NE(file, nullptr);
  // The video stream is created before the sound stream, so a movie's sound is its second stream.
  if (frames) {
    avi::AviStreamInfo v;
    v.type = avi::kStreamVideo;
    v.scale = 1;
    v.rate = fps;
    v.right = 4;
    v.bottom = 2;
    avi::AviStream* video = avi::AVIFileCreateStream(file, v);
    const Bytes vf = BitmapFormat(4, 2);
    ASSERT_TRUE(avi::AVIStreamSetFormat(video, 0, vf.data(), uint32_t(vf.size())));
    const Bytes picture(24, 7);
    for (uint32_t n = 0; n < frames; ++n)
      ASSERT_TRUE(avi::AVIStreamWrite(video, int32_t(n), 1, picture.data(), 24, avi::kKeyFrame, nullptr, nullptr));
  }
  // Bytes per sample frame. For example, 16-bit stereo gives 4.
  const uint32_t block = uint32_t(channels) * bits / 8;
  avi::AviStreamInfo a;
  a.type = avi::kStreamAudio;
  // Rate divided by scale is the sample rate, since both are multiplied by the block.
  a.scale = block;
  a.rate = rate * block;
  a.sample_size = block;
  avi::AviStream* sound = avi::AVIFileCreateStream(file, a);
  ASSERT_NE(sound, nullptr);
  // The fields are in WAVEFORMATEX order, with format tag 1 for PCM.
  const Bytes format = dshow::WaveFormatBlock({1, channels, rate, rate * block, uint16_t(block), bits, 0});
  ASSERT_TRUE(avi::AVIStreamSetFormat(sound, 0, format.data(), uint32_t(format.size())));
  // In pieces, as a writer interleaves them.
  for (size_t at = 0; at < pcm.size(); at += 400 * block) {
    const uint32_t n = uint32_t(std::min<size_t>(400 * block, pcm.size() - at));
    // The start argument is the piece's position in samples, at / block, so the pieces follow one
    // another in the stream.
    ASSERT_TRUE(avi::AVIStreamWrite(sound, int32_t(at / block), int32_t(n / block), &pcm[at], n, 0, nullptr, nullptr));
  }
  // Release writes the file out; the checks read it afterwards.
  ASSERT_TRUE(avi::AVIFileRelease(file));
}

testing_support::FakeTrack QuickTimeSoundTrack(uint32_t rate, uint32_t bits, uint32_t channels, uint32_t frames) {
  FakeTrack t;
  t.characteristic = qt::Characteristic::kAudible;
  t.sample_count = frames;
  // The rate is passed shifted into a 16.16 fixed-point value.
  t.sound = {channels, bits, rate << 16};
  return t;
}

// `seconds` of sound whose bytes count up.
FakeMovie QuickTimeSound(uint32_t rate, uint32_t bits, uint32_t channels, double seconds) {
  FakeMovie m;
  // 600 time units a second, so 1.5 s is a duration of 900.
  m.time_scale = 600;
  m.duration = int32_t(seconds * 600);
  // Frames truncate. For example, 0.1 s at 8000 Hz gives 800 frames, whose bytes count up in
  // blocks of channels × bits / 8.
  const uint32_t frames = uint32_t(seconds * rate);
  m.tracks = {QuickTimeSoundTrack(rate, bits, channels, frames)};
  m.pcm = CountingPcm(frames, channels * bits / 8);
  return m;
}

// The platform's readers scripted for the test's life: a media graph, the QuickTime service.
class SoundSources : public ::testing::Test {
 protected:
  // The members are declared so that each scope is built after the object it installs and
  // destroyed before it; reordering the members breaks this.
  SoundSources() : graph_(std::make_shared<ScriptedServices>()), graph_scope_(graph_), quicktime_scope_(&quicktime_) {}
  void SetUp() override {
    // Shuts QuickTime down first so no state from an earlier test carries over, then records the
    // open-file count that TearDown compares against.
    QELQTShutdown();
    open_files_ = plat::FileOpenCount();
  }
  void TearDown() override {
    // Shutdown comes before the checks, so they see what remains once the QuickTime service has
    // been closed.
    QELQTShutdown();
    EXPECT_EQ(quicktime_.live_movies, 0);
    // A scripted graph sample still alive means a DirectShow reader was not released.
    EXPECT_EQ(graph_->log().samples_alive.load(), 0);
    EXPECT_EQ(plat::FileOpenCount(), open_files_) << "files left open";
  }
  std::string Wav(const std::string& name, const WavFileSpec& spec) {
    const std::string path = dir.file(name);
    // Writing again under the same name replaces the file, which lets the format loop below reuse
    // "a.wav".
    WriteWavFile(path, spec);
    return path;
  }
  std::string Text(const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    WriteFileBytes(path, Bytes(text.begin(), text.end()));
    return path;
  }

  TempDir dir;
  StatusReports reports;
  std::shared_ptr<ScriptedServices> graph_;
  ScopedGraphServices graph_scope_;
  FakeMovieService quicktime_;
  FakeMovieServiceScope quicktime_scope_;
  long open_files_ = 0;
};

// --- The record --------------------------------------------------------------------------------

TEST(SFileRecord, CFrontEndsSeeTheSameLayout) {
// Expands each field listed by SFILE_LAYOUT_FIELDS into its offsetof, followed by a comma, after
// sizeof(SFile).
#define SFILE_CXX_OFFSET(field) offsetof(SFile, field),
  // Compares the C++ size and field offsets with the C table, and passes the end of parent_list
  // and the alignment as extra bounds.
  testing_support::ExpectSameRecordLayout({sizeof(SFile), SFILE_LAYOUT_FIELDS(SFILE_CXX_OFFSET)}, sfile_layout_c,
                                          sfile_layout_c_count, offsetof(SFile, parent_list) + sizeof(void*),
                                          alignof(SFile));
#undef SFILE_CXX_OFFSET
}

TEST(SFileRecord, KindNames) {
  const std::pair<uint32_t, const char*> rows[] = {
      {SFileKindWave, "Wave"},
      {SFileKindGorvel, "Gorvel"},
      {SFileKindAvi, "AVI"},
      {SFileKindList, "List"},
      {SFileKindQuickTime, "QuickTime"},
      {SFileKindVorn, ""},
      {SFileKindDirectShow, "DirectShow"},
      {0, ""},
      {8, ""},
  };
  // The codes 0 and 8 lie outside the kinds and name "". The Vorn kind is also expected to name
  // "".
  for (const auto& r : rows) EXPECT_STREQ(SFileKindName(r.first), r.second) << r.first;
}

// --- Command line ------------------------------------------------------------------------------

TEST(SFileCommandLine, TakesTheSoundSwitches) {
  // The cases show the raw format as rate × 8 + n − 1 for /Y1 to /Y5, with the rate taken from /D
  // or 11025 without it. For example, /Y4 /D8000 gives 64003. Only the first /Y is taken. /Y9
  // gives 9 and /Y0 gives 0, and in both cases the following /D and /K stay in the line.
  struct Case {
    const char* line;
    uint32_t rate, bits, channels;
    int32_t start, end;
    uint32_t track, raw_format, raw_offset;
    const char* left;  // what stays of the line, blanks collapsed
  } cases[] = {
      {"in.wav /R22050 /C2 /B16 /S100 /E-5 /T3", 22050, 16, 2, 100, -5, 3, 0, 0, "in.wav"},
      {"/Y4 /D8000 /K44 x.raw", 0, 0, 0, 0, 0, 0, 8000 * 8 + 3, 44, "x.raw"},
      {"/Y1", 0, 0, 0, 0, 0, 0, 11025 * 8, 0, ""},
      {"/Y2 /Y3", 0, 0, 0, 0, 0, 0, 11025 * 8 + 1, 0, "/Y3"},
      {"/Y5 /D22050", 0, 0, 0, 0, 0, 0, 22050 * 8 + 4, 0, ""},
      {"/Y9 /D8000 /K100", 0, 0, 0, 0, 0, 0, 9, 0, "/D8000 /K100"},
      {"/Y0 /K7", 0, 0, 0, 0, 0, 0, 0, 0, "/K7"},
      {"\"/S/music/a.wav\" /S7", 0, 0, 0, 7, 0, 0, 0, 0, "\"/S/music/a.wav\""},
      {"plain", 0, 0, 0, 0, 0, 0, 0, 0, "plain"},
  };
  // Drops leading blanks, folds each run of blanks into one and trims the end, so removed switches
  // do not leave gaps that matter to the comparison.
  auto collapse = [](const char* t) {
    std::string out;
    for (const char* p = t; *p; ++p)
      if (*p != ' ' || (!out.empty() && out.back() != ' ')) out += *p;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The function edits the line in place to remove the switches it takes, so each case needs a
    // writable copy.
    char line[256];
    std::strcpy(line, c.line);
    // Every output starts at 1, so the zeros the cases expect show that the function writes 0 for
    // a switch that is absent.
    uint32_t rate = 1, bits = 1, channels = 1, track = 1, raw_format = 1, raw_offset = 1;
    int32_t start = 1, end = 1;
    SFileCommandLine(line, &rate, &bits, &channels, &start, &end, &track, &raw_format, &raw_offset);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(track, c.track);
    EXPECT_EQ(raw_format, c.raw_format);
    EXPECT_EQ(raw_offset, c.raw_offset);
    EXPECT_EQ(collapse(line), c.left);
  }
  // Null pointers leave their switches in the line; without the raw format, /Y, /D and /K stay.
  char line[] = "/R8000 /B8 /Y4 /D8000 /K44 /E9";
  uint32_t rate = 0;
  int32_t end = 0;
  SFileCommandLine(line, &rate, nullptr, nullptr, nullptr, &end, nullptr, nullptr, nullptr);
  EXPECT_EQ(rate, 8000u);
  EXPECT_EQ(end, 9);
  EXPECT_EQ(collapse(line), "/B8 /Y4 /D8000 /K44");
  // With raw_format given but raw_offset null, /Y3 is taken as 11025 × 8 + 2 and /K12 stays.
  char keep_offset[] = "/Y3 /K12";
  uint32_t raw_format = 0;
  SFileCommandLine(keep_offset, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &raw_format, nullptr);
  EXPECT_EQ(raw_format, 11025u * 8 + 2);
  EXPECT_EQ(collapse(keep_offset), "/K12");
  // A null line is passed only to see that the call returns.
  SFileCommandLine(nullptr, &rate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// --- WAV and raw PCM ---------------------------------------------------------------------------

TEST_F(SoundSources, WavFilesOfEveryFormatDeliverTheirSamples) {
  // Opens all 24 combinations of rate, bits and channels.
  for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u})
    for (uint16_t bits : {uint16_t(8), uint16_t(16)})
      for (uint16_t channels : {uint16_t(1), uint16_t(2)}) {
        SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(bits) + " " + std::to_string(channels));
        const uint32_t block = channels * bits / 8u;
        // Holds rate / 10 sample frames, that is, 100 ms of sound.
        const WavFileSpec spec = WavSpec(rate, bits, channels, CountingPcm(rate / 10, block, rate));
        Sound s = Open(Wav("a.wav", spec));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->sound_kind, uint32_t(SFileKindWave));
        EXPECT_STREQ(s->kind_name, "Wave");
        EXPECT_EQ(s->source_rate, rate);
        EXPECT_EQ(s->source_bits, bits);
        EXPECT_EQ(s->source_channels, channels);
        EXPECT_EQ(s->source_block_size, block);
        EXPECT_EQ(s->output_block_size, block);
        EXPECT_EQ(s->buffer_size, kSFileStreamBuffer);
        EXPECT_EQ(s->total_bytes, spec.samples.size());
        // Reads in 3000-byte pieces, so longer files take several reads and each read passes at
        // least one frame boundary.
        EXPECT_EQ(ReadWholeSound(s.get(), 3000), spec.samples);
      }
  // A name without an extension is the WAV file of that name.
  Wav("noext.wav", WavSpec(8000, 8, 1, {1, 2, 3}));
  Sound s = Open(dir.file("noext"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s->name), dir.file("noext.wav"));
}

TEST_F(SoundSources, RawPcmAtAnOffset) {
  // 1000 one-byte samples whose values count up from seed 5.
  const Bytes bytes = CountingPcm(1000, 1, 5);
  WriteFileBytes(dir.file("x.raw"), bytes);
  SoundSeed("raw", {1, 10, 0, 3 << 5}, bytes);
  WriteFileBytes(dir.file("empty.raw"), {});
  // The format is rate × 8 plus low bits. +0 is 8-bit mono, +1 8-bit stereo, +2 16-bit mono, +3
  // 16-bit stereo, and +4 reads like +0. For example, offset 10 leaves 990 bytes, which hold 247
  // whole 4-byte frames, so 988 bytes are delivered.
  struct Case {
    const char* what;
    const char* file;
    uint32_t format;
    uint64_t offset;
    uint32_t rate, bits, channels;
    uint64_t total;
    Bytes expected;
  } cases[] = {
      {"16-bit stereo from byte 10", "x.raw", 8000 * 8 + 3, 10, 8000, 16, 2, 990, Slice(bytes, 10, 988)},
      {"8-bit mono from the start", "x.raw", 11025 * 8, 0, 11025, 8, 1, 1000, bytes},
      {"bit 2 is not used", "x.raw", 11025 * 8 + 4, 998, 11025, 8, 1, 2, Slice(bytes, 998, 2)},
      {"an offset past the end leaves the last byte", "x.raw", 8000 * 8, 5000, 8000, 8, 1, 1, Slice(bytes, 999, 1)},
      {"an offset in the high half", "x.raw", 8000 * 8 + 1, 1ull << 32, 8000, 8, 2, 1, {}},
      {"an empty file has nothing", "empty.raw", 8000 * 8 + 2, 0, 8000, 16, 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 64-bit offset is passed as a low and a high 32-bit half. 1 << 32 has a zero low half,
    // yet its case still expects only the last byte to remain.
    Sound s(SFileOpen(dir.file(c.file).c_str(), 0, 0, 0, 0, 0, 0, c.format, uint32_t(c.offset),
                      uint32_t(c.offset >> 32), nullptr));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->kind_name, "Wave");
    EXPECT_EQ(s->source_rate, c.rate);
    EXPECT_EQ(s->source_bits, c.bits);
    EXPECT_EQ(s->source_channels, c.channels);
    EXPECT_EQ(s->total_bytes, c.total);
    // end_reached is already set at the open only when the total is zero.
    EXPECT_EQ(s->end_reached, c.total == 0 ? 1u : 0u);
    EXPECT_EQ(ReadWholeSound(s.get(), 100), c.expected);
    EXPECT_EQ(s->end_reached, 1u);
  }
  // One byte of 16-bit sound is no sample frame.
  Sound half(SFileOpen(dir.file("x.raw").c_str(), 0, 0, 0, 0, 0, 0, 8000 * 8 + 2, 999, 0, nullptr));
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->total_bytes, 1u);
  EXPECT_TRUE(ReadWholeSound(half.get()).empty());
  EXPECT_EQ(half->end_reached, 1u);
  // A raw format without a rate cannot be read.
  EXPECT_EQ(SFileOpen(dir.file("x.raw").c_str(), 0, 0, 0, 0, 0, 0, 3, 0, 0, nullptr), nullptr);
}

// --- Gorvel ------------------------------------------------------------------------------------

TEST_F(SoundSources, GorvelTracksByNumber) {
  GorvelSound g;
  g.formats[0] = 11025;                                     // 8-bit mono
  g.formats[2] = 22050 | GorvTrack16Bit | GorvTrackStereo;  // 16-bit stereo
  g.formats[6] = 8000 | GorvTrackStereo;                    // 8-bit stereo
  // Four frames of 720, 728, 724 and 700 bytes, so frames of unequal size are read in turn.
  g.bytes = {720, 728, 724, 700};
  const std::string path = dir.file("m.grv");
  g.Write(path);
  SoundSeed("gorvel", {0x14, 0xFE, 0xFD, 0}, ReadFileBytes(path));
  // The rows map track 0 to slot 0 and tracks 3 and 7 to slots 2 and 6, and any larger number to
  // slot 6. Track 2 maps to slot 1, which has no format, so the open fails.
  struct Case {
    uint32_t track;
    int index;  // -1: no sound
    const char* kind_name;
    const char* message;
  } cases[] = {
      {0, 0, "Gorvel", nullptr},
      {3, 2, "", nullptr},
      {7, 6, "", nullptr},
      {12, 6, "", nullptr},  // any other number is the seventh
      {2, -1, nullptr, kSFileNoGorvelTrackSound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track);
    reports.clear();
    Sound s = Open(path, 0, 0, 0, 0, 0, c.track, StatusReports::Callback);
    if (c.index < 0) {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(reports.OfType(StatusError), (ReportList{{c.message, StatusError}}));
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sound_kind, uint32_t(SFileKindGorvel));
    EXPECT_STREQ(s->kind_name, c.kind_name);
    // Each slot has its own bit, 0x2000 shifted left by the slot's index. For example, slot 2
    // gives 0x8000.
    EXPECT_EQ(s->gorvel_track_bit, 0x2000u << c.index);
    const uint32_t format = g.formats[size_t(c.index)];
    EXPECT_EQ(s->source_rate, format & kGorvTrackRateMask);
    // Two seconds of sound; the total is the frames' time of sound (66 ms each).
    EXPECT_EQ(s->buffer_size, 2 * s->source_rate * s->source_block_size);
    // Four frames of the 66 ms frame time; the total can differ from the bytes the frames hold.
    EXPECT_EQ(s->total_bytes, SFileMovieTrackTotal(s->source_rate, s->source_block_size, 4, 6600));
    const Bytes track = g.Track(uint32_t(c.index));
    // Every frame's sound, the last frame's whole, as far as the total goes.
    EXPECT_EQ(ReadWholeSound(s.get(), 500), Slice(track, 0, size_t(s->total_bytes)));
  }
  // A movie without sound.
  GorvelSound silent;
  silent.bytes = {10};
  silent.Write(dir.file("silent.grv"));
  reports.clear();
  EXPECT_EQ(Open(dir.file("silent.grv"), 0, 0, 0, 0, 0, 0, StatusReports::Callback), nullptr);
  EXPECT_EQ(reports.OfType(StatusError), (ReportList{{kSFileNoGorvelSound, StatusError}}));
}

TEST_F(SoundSources, GorvelSoundComesWholeFrameByFrame) {
  // Uncompressed tracks count the frames' time, not a second a frame: 10 frames of 66 ms.
  GorvelSound g;
  g.formats[0] = 22050 | GorvTrack16Bit | GorvTrackStereo;
  g.bytes.assign(10, 5820);
  g.Write(dir.file("a.grv"));
  Sound a = Open(dir.file("a.grv"));
  ASSERT_NE(a, nullptr);
  // 10 frames × 66 ms = 660 ms. 22050 × 0.66 = 14553 frames × 4 bytes = 58212. The frames hold
  // only 58200 bytes, and all of them are read.
  EXPECT_EQ(a->total_bytes, 58212u);
  EXPECT_EQ(ReadWholeSound(a.get(), 4096), g.Track(0));

  // A frame holding more than the buffer's two seconds comes whole: frames of 5 s at 1000 Hz.
  GorvelSound slow;
  slow.formats[0] = 1000;
  slow.rate_code = -500000;
  slow.bytes = {5000, 5000, 4000};
  slow.Write(dir.file("slow.grv"));
  Sound s = Open(dir.file("slow.grv"));
  ASSERT_NE(s, nullptr);
  // Two seconds of 1000 Hz 8-bit mono is 2000 bytes, yet the reads below still deliver each
  // 5000-byte frame whole.
  EXPECT_EQ(s->buffer_size, 2000u);
  // Three frames of 5 s at 1000 one-byte samples a second: 15000.
  EXPECT_EQ(s->total_bytes, 15000u);
  EXPECT_EQ(ReadWholeSound(s.get(), 700), slow.Track(0));

  // Frames count from 1 in start and end: frame 2 begins at 66 ms, frame 3 ends at 198 ms.
  GorvelSound mono;
  mono.formats[0] = 11025;
  mono.bytes = {700, 700, 700, 700};
  mono.Write(dir.file("m.grv"));
  Sound cut = Open(dir.file("m.grv"), 0, 0, 0, -2, -3);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->start_skip, 727u);  // 11025 x 66 / 1000
  // The end at 198 ms is 11025 × 0.198 = 2182 bytes; 2182 − 727 = 1455 bytes from byte 727.
  const Bytes expected = Slice(mono.Track(0), 727, 1455);
  EXPECT_EQ(ReadWholeSound(cut.get(), 300), expected);
  // After a reset the same cut is read again, this time in larger pieces.
  SFileReset(cut.get());
  EXPECT_EQ(ReadWholeSound(cut.get(), 1000), expected);

  // A start past the frames' sound but inside the total reads every frame and ends.
  GorvelSound little;
  little.formats[0] = 11025;
  little.bytes = {100, 100, 100, 100};
  little.Write(dir.file("little.grv"));
  // 100 ms is 1102 bytes, past the 400 bytes the frames hold but inside the total of 11025 × 0.264
  // = 2910.
  Sound late = Open(dir.file("little.grv"), 0, 0, 0, 100, 0);
  ASSERT_NE(late, nullptr);
  EXPECT_GT(late->total_bytes, 0u);
  EXPECT_TRUE(ReadWholeSound(late.get()).empty());
  EXPECT_EQ(late->end_reached, 1u);
}

// --- Vorn --------------------------------------------------------------------------------------

class VornSound : public SoundSources {
 protected:
  // Built once for the suite. The objects live on the heap because they must outlast each test's
  // fixture; they are freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    TempDir* d = new TempDir;
    path_ = new std::string(d->file("sound.vrn"));
    // Every frame, the last one too, carries a frame time of sound in each track.
    SyntheticMovieOptions o;
    o.frames = 10;
    // The second field of each track is the id the tests open it by, 0 and 5.
    o.tracks = {SyntheticTrack{22050 | VornTrackDct | VornTrack16Bit, 0},
                SyntheticTrack{11025 | VornTrackRdft | VornTrackStereo | VornTrack16Bit, 5}};
    bytes_ = new Bytes(SyntheticMovie(o).build());
    WriteFileBytes(*path_, *bytes_);
    // The folder object is kept so that the folder and its file last until TearDownTestSuite
    // deletes it.
    dir_ = d;
  }
  static void TearDownTestSuite() {
    delete bytes_;
    delete path_;
    delete dir_;
  }
  static TempDir* dir_;
  static std::string* path_;
  static Bytes* bytes_;
};
TempDir* VornSound::dir_ = nullptr;
std::string* VornSound::path_ = nullptr;
Bytes* VornSound::bytes_ = nullptr;

TEST_F(VornSound, TracksByIdAsTheirDecoderGivesThem) {
  struct Case {
    uint32_t id, index, rate, channels;
  } cases[] = {{0, 0, 22050, 1}, {5, 1, 11025, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Sound s = Open(*path_, 0, 0, 0, 0, 0, c.id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sound_kind, uint32_t(SFileKindVorn));
    EXPECT_STREQ(s->kind_name, "");
    EXPECT_EQ(s->source_rate, c.rate);
    EXPECT_EQ(s->source_channels, c.channels);
    // The stream buffer is sized to the track reader's largest decoded block.
    EXPECT_EQ(s->buffer_size, s->vorn_track_reader->largest_block_bytes);
    // 10 frames at 25 a second: 0.4 s.
    EXPECT_EQ(s->total_bytes, SFileMovieTrackTotal(c.rate, 2 * c.channels, 10, 4000));
    // The expected sound comes from decoding the same movie bytes outside SFile.
    const Bytes stream = DecodedTrackStream(*bytes_, c.index);
    const Bytes got = ReadWholeSound(s.get(), 1000);
    // Every frame's sound, the last frame's too.
    ASSERT_EQ(stream.size(), s->total_bytes);
    EXPECT_EQ(got.size(), stream.size());
    EXPECT_EQ(got, Slice(stream, 0, got.size()));
    SFileReset(s.get());
    EXPECT_EQ(ReadWholeSound(s.get(), 3000), got) << "the same sound after a reset";
  }
  reports.clear();
  // No track carries id 7.
  EXPECT_EQ(Open(*path_, 0, 0, 0, 0, 0, 7, StatusReports::Callback), nullptr);
  EXPECT_EQ(reports.OfType(StatusError), (ReportList{{kSFileNoVornSound, StatusError}}));
}

TEST_F(VornSound, FramesCountInStartAndEnd) {
  SoundSeed("vorn", {0, 0xFD, 0xFA, 0}, *bytes_);
  // Frame 3 begins at 80 ms, frame 6 ends at 240 ms.
  Sound s = Open(*path_, 0, 0, 0, -3, -6, 0);
  ASSERT_NE(s, nullptr);
  const Bytes stream = DecodedTrackStream(*bytes_, 0);
  // 80 ms at 22050 Hz is 1764 frames × 2 bytes = 3528; 240 ms is 10584; the difference is 7056.
  EXPECT_EQ(s->total_bytes, 7056u);
  EXPECT_EQ(ReadWholeSound(s.get(), 999), Slice(stream, 3528, 7056));
}

TEST_F(VornSound, MoviesAppendedToAnExecutable) {
  GorvelSound g;
  g.formats[0] = 8000 | GorvTrack16Bit;
  g.bytes = {1056, 1056, 1056};
  g.Write(dir.file("g.grv"));
  struct Case {
    const char* name;
    Bytes movie;
    uint32_t kind;
  } cases[] = {
      {"gorvel.exe", ReadFileBytes(dir.file("g.grv")), SFileKindGorvel},
      {"vorn.SCR", *bytes_, SFileKindVorn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 4096 is well past the marker header, so the header survives the padding intact.
    WriteFileBytes(dir.file(c.name), ExecutableWith(c.movie, 4096));
    Sound s = Open(dir.file(c.name));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sound_kind, c.kind);
    // Opening through an executable keeps a handle to it, and the name stays the executable's own.
    EXPECT_NE(s->executable_file, nullptr);
    EXPECT_EQ(std::string(s->name), dir.file(c.name));
    // Gorvel's expectation is its counting track and Vorn's its decoded stream, each cut to the
    // total the open computed.
    const Bytes expected = c.kind == SFileKindGorvel ? Slice(g.Track(0), 0, size_t(s->total_bytes))
                                                     : Slice(DecodedTrackStream(*bytes_, 0), 0, size_t(s->total_bytes));
    EXPECT_EQ(ReadWholeSound(s.get()), expected);
  }
  // An executable without a movie is no sound.
  WriteFileBytes(dir.file("plain.exe"), Bytes(5000, 1));
  EXPECT_EQ(Open(dir.file("plain.exe")), nullptr);
}

// --- AVI, QuickTime, DirectShow ---------------------------------------------------------------

TEST_F(SoundSources, AviSoundStreams) {
  // 3000 four-byte frames, 12000 bytes, counting from seed 3.
  const Bytes pcm = CountingPcm(3000, 4, 3);
  WriteAvi(dir.file("sound.avi"), 8000, 16, 2, pcm);
  // Ten 100 ms pictures, then one second of 1000 Hz 8-bit sound.
  WriteAvi(dir.file("movie.avi"), 1000, 8, 1, CountingPcm(1000, 1), 10, 10);
  SoundSeed("avi", {0x28, 0xFD, 0xFB, 0}, ReadFileBytes(dir.file("movie.avi")));
  Sound s = Open(dir.file("sound.avi"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sound_kind, uint32_t(SFileKindAvi));
  EXPECT_STREQ(s->kind_name, "AVI");
  EXPECT_EQ(s->source_rate, 8000u);
  EXPECT_EQ(s->total_bytes, pcm.size());
  EXPECT_EQ(ReadWholeSound(s.get(), 1000), pcm);
  // Track 1 asks for a second sound stream, and the file holds one.
  EXPECT_EQ(Open(dir.file("sound.avi"), 0, 0, 0, 0, 0, 1), nullptr) << "there is one sound stream";

  // 100 to 200 ms at 8000 Hz is samples 800 to 1600, so bytes 3200 for 3200. With no video, -2 and
  // -4 mean 2 and 4 ms: 16 samples × 4. With 10 pictures a second, frame 3 starts at 200 ms and
  // frame 5 ends at 500 ms: bytes 200 for 300.
  struct Case {
    const char* file;
    int32_t start, end;
    size_t first, bytes;
  } cases[] = {
      {"sound.avi", 100, 200, 3200, 3200},    // 800 samples in, 800 long
      {"sound.avi", -2, -4, 16 * 4, 16 * 4},  // no picture: milliseconds
      {"movie.avi", -3, -5, 200, 300},        // frames of 100 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.start));
    Sound cut = Open(dir.file(c.file), 0, 0, 0, c.start, c.end);
    ASSERT_NE(cut, nullptr);
    // The first letter of the file name tells which PCM was written.
    const Bytes all = c.file[0] == 's' ? pcm : CountingPcm(1000, 1);
    const Bytes expected = Slice(all, c.first, c.bytes);
    EXPECT_EQ(ReadWholeSound(cut.get(), 512), expected);
    // A reset must give the same cut again, read in larger pieces.
    SFileReset(cut.get());
    EXPECT_EQ(ReadWholeSound(cut.get(), 4096), expected);
  }
}

TEST_F(SoundSources, QuickTimeSound) {
  // 1.5 s at 8000 Hz is 12000 frames × 4 bytes, 48000 bytes.
  quicktime_.movies["/m/s.mov"] = QuickTimeSound(8000, 16, 2, 1.5);
  const Bytes pcm = quicktime_.movies["/m/s.mov"].pcm;
  Sound s = Open("/m/s.mov");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sound_kind, uint32_t(SFileKindQuickTime));
  EXPECT_STREQ(s->kind_name, "QuickTime");
  EXPECT_EQ(s->total_bytes, pcm.size());
  EXPECT_EQ(ReadWholeSound(s.get(), 3000), pcm);
  // The start positions the reader by time and takes its samples off the total.
  Sound cut = Open("/m/s.mov", 0, 0, 0, 1000, 1250);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->quicktime_start, 1000u);
  EXPECT_EQ(cut->total_bytes, 2000u * 4);
  EXPECT_EQ(ReadWholeSound(cut.get()), Slice(pcm, 8000 * 4, 2000 * 4));
  SFileReset(cut.get());
  EXPECT_EQ(ReadWholeSound(cut.get()), Slice(pcm, 8000 * 4, 2000 * 4));
  // Without a picture, negative values are milliseconds too.
  Sound negative = Open("/m/s.mov", 0, 0, 0, -1000, -1250);
  ASSERT_NE(negative, nullptr);
  EXPECT_EQ(negative->quicktime_start, 1000u);
}

TEST_F(SoundSources, DirectShowSound) {
  // The test expects 8000 bytes in all, five times the 1600 given, at 8000 Hz 16-bit mono.
  graph_->AddMovie("clip.wmv", ScriptedMovie{{ScriptedSound(ScriptedPcmType(8000, 16, 1), 5, 1600, 1'000'000)}});
  // Asks for 16000 Hz 8-bit stereo, so each of the 4000 source frames becomes two output frames of
  // 2 bytes.
  Sound s = Open("clip.wmv", 16000, 8, 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sound_kind, uint32_t(SFileKindDirectShow));
  EXPECT_STREQ(s->kind_name, "DirectShow");
  EXPECT_EQ(s->total_bytes, 8000u);
  EXPECT_EQ(s->output_rate, 16000u);
  const Bytes got = ReadWholeSound(s.get(), 1000);
  EXPECT_EQ(got.size(), 2 * 2 * (4000u - 2));  // twice the frames, the last one priming only
  // Starting at 100 ms skips 8000 × 0.1 × 2 = 1600 bytes, so byte values 1600 to 7999 remain.
  Sound plain = Open("clip.wmv", 0, 0, 0, 100, 0);
  ASSERT_NE(plain, nullptr);
  Bytes expected;
  for (uint32_t k = 1600; k < 8000; ++k) expected.push_back(ScriptedSoundByte(k));
  EXPECT_EQ(ReadWholeSound(plain.get(), 1000), expected);
  SFileReset(plain.get());
  EXPECT_EQ(ReadWholeSound(plain.get(), 3000), expected);
}

TEST_F(SoundSources, ABrokenDirectShowRewindEndsTheSound) {
  ScriptedMovie m{{ScriptedSound(ScriptedPcmType(8000, 16, 1), 4, 1600, 1'000'000)}};
  // The scripted movie fails every reposition request.
  m.reposition_result = dshow::kErrorFail;
  graph_->AddMovie("broken.wmv", m);
  Sound s = Open("broken.wmv");
  ASSERT_NE(s, nullptr);
  uint8_t buffer[800];
  // Reads 800 bytes before the reset, so the reset has to rewind from a point inside the sound.
  ASSERT_EQ(SFileGet(s.get(), buffer, sizeof buffer), sizeof buffer);
  for (uint32_t k = 0; k < sizeof buffer; ++k) ASSERT_EQ(buffer[k], ScriptedSoundByte(k)) << k;
  // When the rewind fails, the sound ends: nothing is left, and later reads return 0.
  SFileReset(s.get());
  EXPECT_EQ(s->end_reached, 1u);
  EXPECT_EQ(s->bytes_left, 0u);
  EXPECT_EQ(SFileGet(s.get(), buffer, sizeof buffer), 0u);
}

TEST_F(SoundSources, ProbesRunInTheirOrder) {
  const std::string base = dir.file("clip");
  const WavFileSpec wav = WavSpec(8000, 8, 1, {1, 2, 3, 4});
  GorvelSound g;
  g.formats[0] = 8000;
  g.bytes = {100};
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> present;  // wav, grv, vrn, avi-file, graph:<name>, qt:<name>
    uint32_t kind;
    std::string opened;
  } cases[] = {
      {"WAV first",
       base,
       {"wav", "grv", "graph:" + base + ".avi", "qt:" + base + ".mov"},
       SFileKindWave,
       base + ".wav"},
      {"then Gorvel", base, {"grv", "graph:" + base + ".avi"}, SFileKindGorvel, base + ".grv"},
      {"then the graph",
       base,
       {"graph:" + base + ".avi", "avi", "qt:" + base + ".mov"},
       SFileKindDirectShow,
       base + ".avi"},
      {"then AVI", base, {"avi", "qt:" + base + ".mov"}, SFileKindAvi, base + ".avi"},
      {"then QuickTime", base, {"qt:" + base + ".mov"}, SFileKindQuickTime, base + ".mov"},
      {".mov tries QuickTime first", "/m/x.mov", {"graph:/m/x.mov", "qt:/m/x.mov"}, SFileKindQuickTime, "/m/x.mov"},
      {".QT in any case", "/m/x.QT", {"graph:/m/x.QT", "qt:/m/x.QT"}, SFileKindQuickTime, "/m/x.QT"},
      {".mov goes on to the graph", "/m/y.mov", {"graph:/m/y.mov"}, SFileKindDirectShow, "/m/y.mov"},
      {".wmv tries the graph first", "/m/x.wmv", {"graph:/m/x.wmv", "qt:/m/x.wmv"}, SFileKindDirectShow, "/m/x.wmv"},
      {".wmv ends with QuickTime", "/m/y.wmv", {"qt:/m/y.wmv"}, SFileKindQuickTime, "/m/y.wmv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, so files written for one case are not found by the next.
    TempDir fresh;
    const std::string local = c.name == base ? fresh.file("clip") : c.name;
    auto put = [&](const std::string& what) {
      if (what == "wav") WriteWavFile(local + ".wav", wav);
      if (what == "grv") g.Write(local + ".grv");
      if (what == "avi") WriteAvi(local + ".avi", 8000, 8, 1, Bytes(100, 9));
      // Names starting with the shared base are moved into the case's folder; the absolute /m
      // names stay as they are.
      auto rename = [&](std::string n) { return c.name == base ? local + n.substr(base.size()) : n; };
      if (what.rfind("graph:", 0) == 0)
        graph_->AddMovie(rename(what.substr(6)),
                         ScriptedMovie{{ScriptedSound(ScriptedPcmType(8000, 8, 1), 1, 100, 1'000'000)}});
      if (what.rfind("qt:", 0) == 0) quicktime_.movies[rename(what.substr(3))] = QuickTimeSound(8000, 8, 1, 0.1);
    };
    for (const std::string& p : c.present) put(p);
    // The name has no extension, so the opened name shows which probe succeeded.
    Sound s = Open(local);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sound_kind, c.kind);
    EXPECT_EQ(std::string(s->name), c.name == base ? local + c.opened.substr(base.size()) : c.opened);
    // The sound is closed before its fake movie entry is dropped.
    s.reset();
    // QuickTime movies are cleared between cases, but graph movies stay; the cases give them
    // different names.
    quicktime_.movies.clear();
  }
  reports.clear();
  EXPECT_EQ(Open(dir.file("nothing"), 0, 0, 0, 0, 0, 0, StatusReports::Callback), nullptr);
  EXPECT_EQ(reports.OfType(StatusError), (ReportList{{kSFileOpenFailed, StatusError}}));
  // With no status callback the failure is reported only by the null result.
  EXPECT_EQ(Open(dir.file("nothing")), nullptr) << "without a routine, silently";
}

// --- Lists -------------------------------------------------------------------------------------

class SoundLists : public SoundSources {
 protected:
  void SetUp() override {
    SoundSources::SetUp();
    // 300 bytes of 1000 Hz 8-bit mono, one byte a millisecond.
    a = CountingPcm(300, 1, 1);
    b16 = CountingPcm(200, 4, 2);
    Wav("a.wav", WavSpec(1000, 8, 1, a));
    Wav("b.wav", WavSpec(1000, 16, 2, b16));
    // The 200 stereo frames of b16 become 200 bytes of 8-bit mono, matching the list's format,
    // which is taken from a.
    b = StereoToEightBitMono(b16);
    mono.formats[0] = 1000;
    mono.rate_code = 100;  // frames of 100 ms
    mono.bytes = {100, 100, 100};
    mono.Write(dir.file("c.grv"));
    // Three 100-byte frames, 300 bytes at 1000 Hz.
    c = mono.Track(0);
  }
  // The list's whole sound, read in pieces that stop at the first 0.
  Bytes Read(SFile* s, uint32_t piece = 64) { return ReadWholeSound(s, piece); }

  Bytes a, b16, b, c;  // the entries' sounds at the list's format
  GorvelSound mono;
};

TEST_F(SoundLists, MixedEntriesPlayOneAfterAnother) {
  // The list holds a comment line, a missing file, a blank line, an entry with blanks around it,
  // and b repeated three times with /L3.
  const std::string list =
      Text("mixed.lst", "# sounds\n" + dir.file("a.wav") + "\n" + dir.file("missing.wav") + "\n\n   " +
                            dir.file("c.grv") + "   \n" + dir.file("b.wav") + " /L3\n");
  SoundSeed("list", {2, 0, 0, 0}, ReadFileBytes(list));
  Sound s = Open(list, 0, 0, 0, 0, 0, 0, StatusReports::Callback);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sound_kind, uint32_t(SFileKindList));
  EXPECT_STREQ(s->kind_name, "List");
  // The first entry's format is the list's.
  EXPECT_EQ(s->output_rate, 1000u);
  EXPECT_EQ(s->output_bits, 8u);
  EXPECT_EQ(s->output_channels, 1u);
  EXPECT_EQ(s->source_block_size, 1u);
  // The missing entry and the blank and comment lines add nothing; /L3 plays b three times.
  const Bytes expected = Join({a, c, b, b, b});
  EXPECT_EQ(s->total_bytes, expected.size());
  EXPECT_EQ(Read(s.get()), expected);
  EXPECT_EQ(s->end_reached, 1u);
  // Skipping the missing entry reports no error: only first-progress reports are expected.
  for (const auto& r : reports.entries()) EXPECT_EQ(r.type, uint32_t(StatusFirstProgress)) << r.text;
  SFileReset(s.get());
  EXPECT_EQ(Read(s.get(), 1000), expected);
  // The format asked for applies to every entry.
  Sound wide = Open(list, 2000, 16, 2);
  ASSERT_NE(wide, nullptr);
  // 16-bit stereo output is 4 bytes a frame.
  EXPECT_EQ(wide->output_block_size, 4u);
  const size_t delivered = Read(wide.get()).size();
  EXPECT_EQ(delivered % 4, 0u);
  EXPECT_LE(delivered, wide->total_bytes);
  // Five entries are played (a, c and b three times), each allowed to lose up to 16 bytes at its
  // end.
  EXPECT_GE(delivered + 5 * 16, wide->total_bytes) << "each entry but a few frames of its upsampled end";
}

TEST_F(SoundLists, FoldersNamedLikeSwitchesStayInTheName) {
  // A folder whose name reads as a switch after its slash, quoted and unquoted.
  TempDir other;
  // The folder's name, "/S2", reads as a switch after its slash; the assertion makes sure the test
  // creates it rather than finding it already there.
  const std::string folder = other.path() + "/S2";
  ASSERT_EQ(plat::PathExists(folder.c_str()), plat::PathState::kAbsent);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  WriteWavFile(folder + "/a.wav", WavSpec(1000, 8, 1, a));
  const std::string list = Text("q.lst", "\"" + folder + "/a.wav\" /S100\n" + folder + "/a.wav /E50\n");
  Sound s = Open(list);
  ASSERT_NE(s, nullptr);
  // /S100 skips the first 100 of a's 300 bytes; /E50 keeps the first 50.
  EXPECT_EQ(Read(s.get()), Join({Slice(a, 100, 200), Slice(a, 0, 50)}));
  std::filesystem::remove_all(folder);
}

TEST_F(SoundLists, EntrySwitchesCountMillisecondsForSoundAndFramesForMovies) {
  // a.wav counts milliseconds: 100 to 150 ms is bytes 100 to 150. c.grv counts frames: /S2 /E2 is
  // frame 2, bytes 100 to 200.
  const std::string list = Text("cut.lst", dir.file("a.wav") + " /S100 /E150\n" + dir.file("c.grv") + " /S2 /E2\n");
  Sound s = Open(list);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Read(s.get()), Join({Slice(a, 100, 50), Slice(c, 100, 100)}));
}

TEST_F(SoundLists, StartAndEndOfTheListInMilliseconds) {
  const std::string list = Text("l.lst", dir.file("a.wav") + "\n" + dir.file("c.grv") + "\n" + dir.file("b.wav"));
  // a, c and b make 800 bytes, one byte per millisecond, so each list time maps directly to a byte
  // position.
  const Bytes whole = Join({a, c, b});
  struct Case {
    int32_t start, end;
  } cases[] = {{250, 400}, {350, 500}, {0, 650}, {550, 0}, {-20, -700}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.start) + " to " + std::to_string(k.end));
    Sound s = Open(list, 0, 0, 0, k.start, k.end);
    ASSERT_NE(s, nullptr);
    // Negative values are taken as milliseconds too, by their size.
    const int64_t start = k.start < 0 ? -int64_t(k.start) : k.start, end = k.end < 0 ? -int64_t(k.end) : k.end;
    // An end of 0, or one before the start, plays to the end of the list.
    const size_t count = end >= start ? size_t(end - start) : whole.size();
    const Bytes expected = Slice(whole, size_t(start), count);
    EXPECT_EQ(Read(s.get()), expected);
    SFileReset(s.get());
    EXPECT_EQ(Read(s.get(), 7), expected);
  }
}

TEST_F(SoundLists, AnEmptyEntryDoesNotEndTheList) {
  Wav("empty.wav", WavSpec(1000, 8, 1, {}));
  const std::string list = Text("e.lst", dir.file("a.wav") + "\n" + dir.file("empty.wav") + "\n" +
                                             dir.file("empty.wav") + "\n" + dir.file("c.grv") + "\n");
  Sound s = Open(list);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Read(s.get(), 1000), Join({a, c}));
  // Nor do its repeats, however many.
  Sound repeated = Open(Text("r.lst", dir.file("empty.wav") + " /L2000000000\n" + dir.file("a.wav") + "\n"));
  ASSERT_NE(repeated, nullptr);
  EXPECT_EQ(Read(repeated.get(), 1000), a);
}

TEST_F(SoundLists, NumberPatterns) {
  for (uint32_t n : {0u, 1u, 2u, 3u, 9u, 10u})
    Wav("n" + std::to_string(n) + ".wav", WavSpec(1000, 8, 1, Bytes(5, uint8_t(n))));
  Wav("d09.wav", WavSpec(1000, 8, 1, Bytes(3, 9)));
  Wav("d10.wav", WavSpec(1000, 8, 1, Bytes(3, 10)));
  // Builds the expected output: for each number in turn, `each` bytes of that number.
  auto tones = [](std::initializer_list<uint8_t> numbers, size_t each) {
    Bytes out;
    for (uint8_t n : numbers) out.insert(out.end(), each, n);
    return out;
  };
  // "*1-3" plays numbers 1 to 3 and "*2" plays only 2. Here the switches select numbers 1 and 2.
  // "*8-10" skips the missing 8, and 10 gives "n10.wav". In the list, "*3-2" adds nothing.
  struct Case {
    std::string name;
    Bytes expected;
  } cases[] = {
      {dir.file("n?.wav*1-3"), tones({1, 2, 3}, 5)},
      {dir.file("n?.wav*2"), tones({2}, 5)},
      {dir.file("n?.wav /S1 /E2"), tones({1, 2}, 5)},
      {dir.file("n?.wav"), tones({0}, 5)},           // without a last number: the first only
      {dir.file("n?.wav*8-10"), tones({9, 10}, 5)},  // 8 is missing; 10 grows the name
      {dir.file("d??.wav*9-10"), tones({9, 10}, 3)},
      {Text("p.lst", dir.file("n?.wav*2-3") + "\n" + dir.file("n?.wav*3-2") + "\n" + dir.file("n?.wav") + "\n"),
       tones({2, 3, 0}, 5)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Sound s = Open(k.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sound_kind, uint32_t(SFileKindList));
    EXPECT_EQ(Read(s.get()), k.expected);
    SFileReset(s.get());
    EXPECT_EQ(Read(s.get(), 3), k.expected);
  }
}

TEST_F(SoundLists, ListsThatGiveNoSound) {
  reports.clear();
  const std::string nothing = Text("nothing.lst", dir.file("missing.wav") + "\n# only this\n");
  EXPECT_EQ(Open(nothing, 0, 0, 0, 0, 0, 0, StatusReports::Callback), nullptr);
  EXPECT_EQ(reports.OfType(StatusError), (ReportList{{kSFileNoListEntries, StatusError}}));
  reports.clear();
  EXPECT_EQ(Open(dir.file("absent.LST"), 0, 0, 0, 0, 0, 0, StatusReports::Callback), nullptr);
  EXPECT_TRUE(reports.entries().empty()) << "a list file that does not open fails without a message";
  // A pattern that matches no file is no list.
  EXPECT_EQ(Open(dir.file("x?.wav*1-4")), nullptr);

  // A list that names itself, or a list it is read from, has that entry skipped.
  const std::string self = dir.file("self.lst");
  Text("self.lst", self + "\n" + dir.file("a.wav") + "\n" + self + "\n");
  Sound s = Open(self);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Read(s.get()), a);
  Text("x.lst", dir.file("y.lst") + "\n" + dir.file("c.grv") + "\n");
  Text("y.lst", dir.file("x.lst") + "\n" + dir.file("a.wav") + "\n");
  // x opens y, y skips x and gives a, then x goes on to c.
  Sound x = Open(dir.file("x.lst"));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(Read(x.get()), Join({a, c}));
  // A list whose only entry is itself gives nothing.
  EXPECT_EQ(Open(Text("only.lst", dir.file("only.lst") + "\n")), nullptr);
}

TEST_F(SoundLists, RepeatsAreCountedNotOpenedAtTheOpen) {
  const std::string list = Text("r.lst", dir.file("a.wav") + " /L1000000000\n");
  Sound s = Open(list);
  ASSERT_NE(s, nullptr);
  // The total is 300 bytes × 10^9 repeats, counted without opening a a billion times.
  EXPECT_EQ(s->total_bytes, a.size() * 1000000000ull);
  uint8_t buffer[1000];
  ASSERT_EQ(SFileGet(s.get(), buffer, 300), 300u);
  // The second read is the second repeat, and it delivers a's 300 bytes again.
  ASSERT_EQ(SFileGet(s.get(), buffer, 300), 300u);
  EXPECT_EQ(Bytes(buffer, buffer + 300), a);
  // A list repeated in a list plays whole each time.
  Text("sub.lst", dir.file("a.wav") + "\n" + dir.file("c.grv") + "\n");
  // /L2 on a nested list replays its whole sequence, a then c, twice.
  Sound outer = Open(Text("outer.lst", dir.file("sub.lst") + " /L2\n"));
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(Read(outer.get()), Join({a, c, a, c}));
}

}  // namespace
