// The graph reader on scripted sources playing on real streaming threads: opening, the frame
// and sound descriptions, frame rates found upstream, the fetch by time with its seeks and
// rewinds, ends, aborts, type changes, short and top-down samples, and the sound read.
#include "media/input/media_reader.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/graph/format_blocks.h"
#include "platform/kernel.h"
#include "testing/scripted_media_source.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"

namespace {

using namespace dshow;
using namespace testing_support;

// The reader's rate fields come out as 10,000,000 over this value, so a frame time of 400,000 is
// expected as 10,000,000/400,000 wherever the rate comes from the time per frame.
constexpr ReferenceTime kFrame = 400'000;                                     // 25 frames a second
const MediaType kRgb24 = ScriptedVideoType(4, 2, 24, kSubtypeRgb24, kFrame);  // rows of 12 bytes
// Two rows of 12 bytes make 24, so each sample built with this size fills exactly one whole frame.
constexpr uint32_t kRgb24Bytes = 24;

using VideoPtr = std::unique_ptr<GFileDirectShow, decltype(&GFileDirectShowClose)>;
using SoundPtr = std::unique_ptr<SFileDirectShow, decltype(&SFileDirectShowClose)>;
// The close functions act as deleters, so every way out of a test closes its readers. A failed
// open gives an empty pointer, and unique_ptr never passes an empty pointer to its deleter.
VideoPtr OpenVideo(const char* name) { return VideoPtr(GFileDirectShowOpen(name), &GFileDirectShowClose); }
SoundPtr OpenSound(const char* name) { return SoundPtr(SFileDirectShowOpen(name, 0), &SFileDirectShowClose); }

// Wraps the streams in a movie and leaves every other movie setting at its default.
ScriptedMovie Movie(std::vector<ScriptedStream> streams) {
  ScriptedMovie m;
  m.streams = std::move(streams);
  return m;
}
// One RGB24 stream of whole-frame samples spaced kFrame apart. The checks below expect every byte
// of the nth sample, counting from 0, to equal n + 1.
ScriptedMovie VideoMovie(int frames) { return Movie({ScriptedFrames(kRgb24, frames, kRgb24Bytes, kFrame)}); }

// Copies pitch × height bytes from the reader's frame, which is the whole image the reader exposes
// after a fetch.
std::vector<uint8_t> Frame(const GFileDirectShow* g) { return {g->frame, g->frame + g->pitch * g->height}; }

class MediaReader : public ::testing::Test {
 protected:
  // services_ is declared before scope_, so it is built first and is live when scope_ installs it.
  // Members are built in declaration order, not in the order of this list.
  MediaReader() : services_(std::make_shared<ScriptedServices>()), scope_(services_) {}
  // Runs in the destructor body, before scope_ uninstalls the services and after each test's local
  // readers are gone. Closing a reader must therefore release every sample it held.
  ~MediaReader() override { EXPECT_EQ(services_->log().samples_alive.load(), 0) << "samples outlive their readers"; }
  void Add(const std::string& name, ScriptedMovie movie) { services_->AddMovie(name, std::move(movie)); }
  // The seek times the scripted graph logged, in the order the reader asked for them.
  std::vector<ReferenceTime> Repositions() { return services_->log().Repositions(); }

  std::shared_ptr<ScriptedServices> services_;
  ScopedGraphServices scope_;
};

// This test has no fixture, so no scripted services are installed. Graph creation reports the
// class as not registered, and both opens return null.
TEST(MediaReaderProduction, OpensNothingWithoutGraphServices) {
  EXPECT_EQ(GFileDirectShowOpen("movie.avi"), nullptr);
  EXPECT_EQ(SFileDirectShowOpen("movie.avi", 0), nullptr);
  std::shared_ptr<FilterGraph> graph;
  EXPECT_EQ(CreateFilterGraph(&graph), kErrorClassNotRegistered);
}

TEST_F(MediaReader, OpensNothingItCannotDeliver) {
  ScriptedMovie no_time = Movie({ScriptedSound(ScriptedPcmType(8000, 16, 1), 2, 100, 1000)});
  no_time.media_time = false;
  // sound.wav is built from a fresh movie, so it keeps media time. Only notime.wav carries the
  // cleared flag.
  Add("sound.wav", Movie({ScriptedSound(ScriptedPcmType(8000, 16, 1), 2, 100, 1000)}));
  Add("video.avi", VideoMovie(3));
  // A depth of 7 bits is not a depth the frame description accepts.
  Add("depth7.avi", Movie({ScriptedFrames(ScriptedVideoType(4, 2, 7, kSubtypeRgb24), 3, 24, kFrame)}));
  // 70,000 × 70,000 pixels at 4 bytes each is about 19.6 GB, past what a 32-bit frame size can
  // hold.
  Add("wide.avi", Movie({ScriptedFrames(ScriptedVideoType(70000, 70000, 32, kSubtypeRgb32), 1, 4, kFrame)}));
  // 24-bit PCM is refused by the sound open, as are zero channels and a zero rate below.
  Add("24bit.wav", Movie({ScriptedSound(ScriptedPcmType(8000, 24, 1), 2, 99, 1000)}));
  Add("mute.wav", Movie({ScriptedSound(ScriptedPcmType(8000, 16, 0), 2, 100, 1000)}));
  Add("still.wav", Movie({ScriptedSound(ScriptedPcmType(0, 16, 1), 2, 100, 1000)}));
  Add("notime.wav", no_time);
  // missing.avi was never added, and sound.wav has no video stream. Neither opens for video.
  for (const char* name : {"missing.avi", "sound.wav", "depth7.avi", "wide.avi"})
    EXPECT_EQ(OpenVideo(name), nullptr) << name;
  // video.avi has no sound stream. notime.wav is refused for sound, although an untimed video file
  // still opens further down.
  for (const char* name : {"missing.wav", "video.avi", "24bit.wav", "mute.wav", "still.wav", "notime.wav"})
    EXPECT_EQ(OpenSound(name), nullptr) << name;
  EXPECT_EQ(OpenVideo(nullptr), nullptr);
  // No streaming thread can start.
  plat::thread_faults().starts_left = 0;
  EXPECT_EQ(OpenVideo("video.avi"), nullptr);
  EXPECT_EQ(OpenSound("sound.wav"), nullptr);
  plat::ResetThreadFaults();
  EXPECT_NE(OpenVideo("video.avi"), nullptr);
  EXPECT_NE(OpenSound("sound.wav"), nullptr);
}

TEST_F(MediaReader, VideoOpenTellsTheStreamsDescription) {
  TempDir dir;
  const std::string file = dir.file("movie.mpg");
  // The open reports this real file's 70,001 bytes as its size. The other names have no file on
  // disk, and their size is expected as 0.
  WriteFileBytes(file, std::vector<uint8_t>(70'001, 0));
  // An 8-bit stream with its colours, counted in frames, with a sound pin left unconnected.
  ScriptedMovie palette = Movie(
      {ScriptedFrames(ScriptedVideoType(4, 2, 8, kSubtypeRgb8, kFrame, 0, {0x00102030, 0x00405060}), 7, 8, kFrame),
       ScriptedSound(ScriptedPcmType(8000, 8, 1), 1, 10, 1000)});
  // With frames set, the expected frame count is 7, the number of samples, and the sound pin still
  // counts as audio.
  palette.frames = true;
  Add(file, palette);
  ScriptedMovie alpha = Movie({ScriptedFrames(ScriptedVideoType(3, 2, 32, kSubtypeArgb32, 333'667), 9, 24, 333'667)});
  // A duration of ten frame times gives a frame count of 10 at 10,000,000/333,667.
  alpha.duration = 10 * 333'667;
  Add("alpha.avi", alpha);
  ScriptedMovie untimed = VideoMovie(3);
  untimed.media_time = false;
  // With no media time and no duration set, the expected count is 25, one second at this rate.
  Add("untimed.avi", untimed);
  ScriptedMovie brief = VideoMovie(3);
  // A duration shorter than one frame still counts as one frame.
  brief.duration = 1;
  Add("brief.avi", brief);

  struct Case {
    std::string name;
    uint32_t width, height, pitch, bits, frame_count, numerator, denominator, size_low, has_audio, has_alpha;
  } cases[] = {
      {file, 4, 2, 4, 8, 7, 10'000'000, 400'000, 70'001, 1, 0},
      {"alpha.avi", 3, 2, 12, 32, 10, 10'000'000, 333'667, 0, 0, 1},
      {"untimed.avi", 4, 2, 12, 24, 25, 10'000'000, 400'000, 0, 0, 0},  // one second
      {"brief.avi", 4, 2, 12, 24, 1, 10'000'000, 400'000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    VideoPtr g = OpenVideo(c.name.c_str());
    ASSERT_NE(g, nullptr) << c.name;
    EXPECT_EQ(g->frames_fetched, 0u);
    EXPECT_EQ(g->width, c.width) << c.name;
    EXPECT_EQ(g->height, c.height) << c.name;
    EXPECT_EQ(g->pitch, c.pitch) << c.name;
    EXPECT_EQ(g->bits, c.bits) << c.name;
    EXPECT_EQ(g->frame_count, c.frame_count) << c.name;
    EXPECT_EQ(g->rate_numerator, c.numerator) << c.name;
    EXPECT_EQ(g->rate_denominator, c.denominator) << c.name;
    EXPECT_EQ(g->file_size_low, c.size_low) << c.name;
    EXPECT_EQ(g->file_size_high, 0u);
    EXPECT_EQ(g->has_audio, c.has_audio) << c.name;
    EXPECT_EQ(g->has_alpha, c.has_alpha) << c.name;
  }
  VideoPtr g = OpenVideo(file.c_str());
  // Each 32-bit colour is laid down low byte first, so 0x00102030 becomes 30 20 10 00.
  const uint8_t expected[8] = {0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 0};
  EXPECT_EQ(std::vector<uint8_t>(g->palette, g->palette + 8), std::vector<uint8_t>(expected, expected + 8));
  ASSERT_EQ(GFileDirectShowFrame(g.get()), 1);
  // The expected value is the file size over the frame count: 70,001 / 7 = 10,000.14, cut to
  // 10,000.
  EXPECT_EQ(g->reader->frame_bytes, 70'001u / 7);
}

// Rows are padded to 4 bytes. Five 24-bit pixels take 15 bytes, padded to 16. A 1-bit row of 33
// pixels needs 5 bytes, padded to 8. A stated image size of 60 over 3 rows gives rows of 20. A
// stated size of 24 is short of three 16-byte rows, so the computed pitch stays. The heights
// INT32_MIN and 0, frames past 4 GB, and an image size whose rows overflow are refused.
TEST(MediaReaderFormat, DescribesFramesOfEveryDepthAndRefusesTheRest) {
  struct Case {
    const char* what;
    MediaType type;
    bool ok;
    uint32_t width, height, pitch, bits, alpha;
    bool top_down;
  } cases[] = {
      {"24 bits", ScriptedVideoType(5, 3, 24, kSubtypeRgb24), true, 5, 3, 16, 24, 0, false},
      {"rows padded as the image size says", ScriptedVideoType(5, 3, 24, kSubtypeRgb24, 0, 3 * 20), true, 5, 3, 20, 24,
       0, false},
      {"an image size short of whole rows", ScriptedVideoType(5, 3, 24, kSubtypeRgb24, 0, 3 * 8), true, 5, 3, 16, 24, 0,
       false},
      {"1 bit, rows ending inside a byte", ScriptedVideoType(33, 2, 1, kSubtypeRgb1), true, 33, 2, 8, 1, 0, false},
      {"4 bits", ScriptedVideoType(9, 2, 4, kSubtypeRgb4), true, 9, 2, 8, 4, 0, false},
      {"5-6-5", ScriptedVideoType(3, 1, 16, kSubtypeRgb565), true, 3, 1, 8, 16, 0, false},
      {"alpha", ScriptedVideoType(2, 2, 32, kSubtypeArgb32), true, 2, 2, 8, 32, 1, false},
      {"32 bits without alpha", ScriptedVideoType(2, 2, 32, kSubtypeRgb32), true, 2, 2, 8, 32, 0, false},
      {"top-down rows", ScriptedVideoType(4, -3, 8, kSubtypeRgb8), true, 4, 3, 4, 8, 0, true},
      {"7 bits", ScriptedVideoType(4, 2, 7, kSubtypeRgb24), false, 0, 0, 0, 0, 0, false},
      {"no width", ScriptedVideoType(0, 2, 24, kSubtypeRgb24), false, 0, 0, 0, 0, 0, false},
      {"a negative width", ScriptedVideoType(-4, 2, 24, kSubtypeRgb24), false, 0, 0, 0, 0, 0, false},
      {"no height", ScriptedVideoType(4, 0, 24, kSubtypeRgb24), false, 0, 0, 0, 0, 0, false},
      {"the lowest height", ScriptedVideoType(4, INT32_MIN, 8, kSubtypeRgb8), false, 0, 0, 0, 0, 0, false},
      {"a frame past 4 GB", ScriptedVideoType(40000, 40000, 32, kSubtypeRgb32), false, 0, 0, 0, 0, 0, false},
      {"an image size of 4 GB a row", ScriptedVideoType(4, 2, 8, kSubtypeRgb8, 0, 0xFFFFFFFFu), false, 0, 0, 0, 0, 0,
       false},
      {"sound", ScriptedPcmType(8000, 8, 1), false, 0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    MediaReaderFrameFormat f;
    ASSERT_EQ(MediaReaderDescribeFrame(c.type, &f), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(f.width, c.width) << c.what;
    EXPECT_EQ(f.height, c.height) << c.what;
    EXPECT_EQ(f.pitch, c.pitch) << c.what;
    EXPECT_EQ(f.bits, c.bits) << c.what;
    EXPECT_EQ(f.alpha, c.alpha) << c.what;
    EXPECT_EQ(f.top_down, c.top_down) << c.what;
  }
  MediaType short_block = ScriptedVideoType(4, 2, 24, kSubtypeRgb24);
  // A format block one byte short of the video info size is refused before any of its fields are
  // read.
  short_block.format.resize(kVideoInfoBytes - 1);
  MediaReaderFrameFormat f;
  EXPECT_FALSE(MediaReaderDescribeFrame(short_block, &f));
}

TEST(MediaReaderFormat, PaletteComesFromTheColourTableOrAGreyRamp) {
  // Packs each palette entry's four bytes, low byte first, into one value so that tables compare
  // as numbers.
  auto palette = [](const MediaType& t) {
    MediaReaderFrameFormat f;
    EXPECT_TRUE(MediaReaderDescribeFrame(t, &f));
    std::vector<uint32_t> entries(256);
    for (size_t i = 0; i < 256; ++i)
      entries[i] = uint32_t(f.palette[i * 4]) | uint32_t(f.palette[i * 4 + 1]) << 8 |
                   uint32_t(f.palette[i * 4 + 2]) << 16 | uint32_t(f.palette[i * 4 + 3]) << 24;
    return entries;
  };
  // The colours the table lists.
  auto p = palette(ScriptedVideoType(4, 2, 8, kSubtypeRgb8, 0, 0, {0x112233, 0x445566}));
  EXPECT_EQ(p[0], 0x112233u);
  EXPECT_EQ(p[1], 0x445566u);
  EXPECT_EQ(p[2], 0u);
  // A table that claims more colours than 256, and more than its block holds.
  MediaType claims = ScriptedVideoType(4, 2, 8, kSubtypeRgb8, 0, 0, {1, 2, 3});
  // Claims 300 colours while only 3 are stored. Entries past those present are expected to be
  // zero.
  store_le32(claims.format.data() + 48 + 32, 300);
  p = palette(claims);
  EXPECT_EQ(p[2], 3u);
  EXPECT_EQ(p[3], 0u);
  std::vector<uint32_t> many(300, 0x0A0B0C);
  // With 300 colours actually stored, entry 255 is still read from the table.
  MediaType full = ScriptedVideoType(4, 2, 8, kSubtypeRgb8, 0, 0, many);
  EXPECT_EQ(palette(full)[255], 0x0A0B0Cu);
  // Without a table: a grey ramp from black to white for each depth of 8 bits or fewer.
  p = palette(ScriptedVideoType(4, 2, 8, kSubtypeRgb8));
  for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(p[i], i * 0x010101u) << i;
  p = palette(ScriptedVideoType(8, 2, 4, kSubtypeRgb4));
  // A 4-bit ramp steps by 17 (255 / 15), so entry 15 is white and entries 16 onward stay zero.
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(p[i], i * 17 * 0x010101u) << i;
  EXPECT_EQ(p[16], 0u);
  p = palette(ScriptedVideoType(8, 2, 1, kSubtypeRgb1));
  EXPECT_EQ(p[0], 0u);
  EXPECT_EQ(p[1], 0xFFFFFFu);
  // Depths above 8 bits get no ramp, so the palette stays zero.
  p = palette(ScriptedVideoType(8, 2, 24, kSubtypeRgb24));
  EXPECT_EQ(p[1], 0u);
}

TEST(MediaReaderFormat, MpegRateTableHoldsTheNominalRatesWithTheNtscOnesSlowedBy1000Over1001) {
  const uint32_t nominal[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
  const bool slowed[9] = {false, true, false, false, true, false, false, true, false};
  // Codes 1 to 8 are checked by cross-multiplying. For example, code 1 must give 24 × 1000 / 1001,
  // so with d = 1001, n is 24,000. Codes 0 and 9 to 15 give 0/0.
  for (uint32_t code = 0; code < 16; ++code) {
    uint32_t n, d;
    MediaReaderMpegRate(code, &n, &d);
    if (code == 0 || code > 8) {
      EXPECT_EQ(n, 0u) << code;
      EXPECT_EQ(d, 0u) << code;
      continue;
    }
    EXPECT_EQ(uint64_t(n) * (slowed[code] ? 1001 : 1), uint64_t(nominal[code]) * d * (slowed[code] ? 1000 : 1)) << code;
    EXPECT_EQ(d, slowed[code] ? 1001u : 1u) << code;
  }
}

TEST(MediaReaderFormat, FrameRateComesFromTheSequenceHeaderOrTheTimePerFrame) {
  const MediaType rgb = ScriptedVideoType(4, 2, 24, kSubtypeRgb24, 400'000);
  MediaType header_cut = ScriptedMpegType(kFormatMpeg2Video, MpegSequenceHeaderWithRate(3));
  // The block is cut 7 bytes into the sequence header, so the rate code is out of reach and the
  // fallback is used.
  header_cut.format.resize(kMpeg2VideoInfoBytes + 7);
  // When no MPEG type gives a rate, the connection's time per frame is used. Without that either,
  // the result is 30000/1001. The 400,000 case stays unreduced, while 36,000,000,000 is expected
  // as 1/3600 because that denominator exceeds 32 bits.
  struct Case {
    const char* what;
    std::optional<MediaType> mpeg;
    MediaType connection;
    uint32_t numerator, denominator;
  } cases[] = {
      {"MPEG-2, code 3", ScriptedMpegType(kFormatMpeg2Video, MpegSequenceHeaderWithRate(3)), rgb, 25, 1},
      {"MPEG-1, code 7", ScriptedMpegType(kFormatMpegVideo, MpegSequenceHeaderWithRate(7)), rgb, 60000, 1001},
      {"MPEG-1, code 9 has no rate", ScriptedMpegType(kFormatMpegVideo, MpegSequenceHeaderWithRate(9)), rgb, 30000,
       1001},
      {"MPEG-2 without a sequence header", ScriptedMpegType(kFormatMpeg2Video, {}), rgb, 30000, 1001},
      {"a sequence header cut short", header_cut, rgb, 30000, 1001},
      {"the time per frame", std::nullopt, rgb, 10'000'000, 400'000},
      {"no time per frame", std::nullopt, ScriptedVideoType(4, 2, 24, kSubtypeRgb24, 0), 30000, 1001},
      {"a negative time per frame", std::nullopt, ScriptedVideoType(4, 2, 24, kSubtypeRgb24, -5), 30000, 1001},
      {"an hour a frame, reduced", std::nullopt, ScriptedVideoType(4, 2, 24, kSubtypeRgb24, 36'000'000'000), 1, 3600},
      {"times no fraction holds", std::nullopt, ScriptedVideoType(4, 2, 24, kSubtypeRgb24, 0x7FFFFFFFFFFFFFFF), 30000,
       1001},
  };
  for (const Case& c : cases) {
    uint32_t n = 0, d = 0;
    MediaReaderRateOfTypes(c.mpeg ? &*c.mpeg : nullptr, c.connection, &n, &d);
    EXPECT_EQ(n, c.numerator) << c.what;
    EXPECT_EQ(d, c.denominator) << c.what;
  }
}

TEST_F(MediaReader, FrameRateIsFoundUpstreamThroughTheDecoders) {
  const MediaType mpeg2 = ScriptedMpegType(kFormatMpeg2Video, MpegSequenceHeaderWithRate(3));
  const MediaType mpeg1 = ScriptedMpegType(kFormatMpegVideo, {});
  const MediaType untimed = ScriptedVideoType(4, 2, 24, kSubtypeRgb24, 0);
  // The scripted decoder turns this MPEG-2 type into kRgb24. The rate is then expected from the
  // upstream sequence header (code 3, 25/1) rather than the 10,000,000/400,000 the connection
  // alone would give.
  services_->AddDecoder({mpeg2, kRgb24});
  // MPEG-1 without a sequence header, decoded to a type with no time per frame, leaves only the
  // fallback rate.
  services_->AddDecoder({mpeg1, untimed});
  Add("mpeg2.mpg", Movie({ScriptedFrames(mpeg2, 4, kRgb24Bytes, kFrame)}));
  Add("mpeg1.mpg", Movie({ScriptedFrames(mpeg1, 4, kRgb24Bytes, kFrame)}));
  Add("plain.avi", Movie({ScriptedFrames(untimed, 4, kRgb24Bytes, kFrame)}));
  struct Case {
    const char* name;
    uint32_t numerator, denominator;
  } cases[] = {{"mpeg2.mpg", 25, 1}, {"mpeg1.mpg", 30000, 1001}, {"plain.avi", 30000, 1001}};
  for (const Case& c : cases) {
    VideoPtr g = OpenVideo(c.name);
    ASSERT_NE(g, nullptr) << c.name;
    EXPECT_EQ(g->rate_numerator, c.numerator) << c.name;
    EXPECT_EQ(g->rate_denominator, c.denominator) << c.name;
    EXPECT_EQ(GFileDirectShowFrame(g.get()), 1) << c.name;
    EXPECT_EQ(g->frame[0], 1) << c.name;
  }
  MediaType t;
  // A null starting point finds no upstream type.
  EXPECT_FALSE(MediaReaderFindUpstreamType(nullptr, kMediaTypeVideo, kFormatMpegVideo, &t));
}

// The rate's time is frame × denominator × 10,000,000 / numerator, rounded. The duration's share
// is duration × frame / frame_count. For example, 1 × 1001 × 10^7 / 30000 = 333,666.67 rounds to
// 333,667. With a count of 0 or a numerator of 0, only the other term counts. 0xFFFFFFFF² × 10^7
// overflows and is capped at kMaxTime.
TEST(MediaReaderFormat, FrameTimeIsTheLaterOfTheRatesAndTheDurationsShare) {
  struct Case {
    uint32_t frame, numerator, denominator;
    ReferenceTime duration;
    uint32_t frame_count;
    ReferenceTime expected;
  } cases[] = {
      {0, 30000, 1001, 0, 0, 0},
      {1, 30000, 1001, 0, 0, 333'667},  // 333,666.67 rounded
      {3, 25, 1, 0, 0, 1'200'000},
      {10, 25, 1, 10'000'000, 10, 10'000'000},  // the duration's share is later
      {10, 25, 1, 1'000'000, 10, 4'000'000},    // the rate's is
      {7, 25, 1, 10'000'000, 0, 2'800'000},
      {1, 1, 0xFFFFFFFF, 0, 0, 42'949'672'950'000'000},
      {0xFFFFFFFF, 1, 0xFFFFFFFF, 0, 0, kMaxTime},
      {5, 0, 1, 1000, 10, 500},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MediaReaderFrameTime(c.frame, c.numerator, c.denominator, c.duration, c.frame_count), c.expected)
        << c.frame << " at " << c.numerator << "/" << c.denominator;
}

TEST_F(MediaReader, IncreasingFramesNeverSeekAndTheEndRepeatsTheLastFrame) {
  Add("movie.avi", VideoMovie(6));
  VideoPtr g = OpenVideo("movie.avi");
  ASSERT_NE(g, nullptr);
  // Fetching the sixth and last sample already returns 0. Later fetches return 0 and leave that
  // frame in place, while frames_fetched still rises by one each call.
  for (uint32_t n = 0; n < 9; ++n) {
    const int32_t result = GFileDirectShowFrame(g.get());
    EXPECT_EQ(result, n < 5 ? 1 : 0) << n;
    EXPECT_EQ(g->frames_fetched, n + 1);
    EXPECT_EQ(g->pitch, 12u);
    EXPECT_EQ(Frame(g.get()), std::vector<uint8_t>(kRgb24Bytes, uint8_t(std::min(n, 5u) + 1))) << n;
  }
  EXPECT_TRUE(Repositions().empty());
}

TEST_F(MediaReader, AnEarlierFrameSeeksThereOrRewindsAndReadsOn) {
  ScriptedMovie untimed = VideoMovie(20);
  untimed.media_time = false;
  Add("timed.avi", VideoMovie(20));
  Add("untimed.avi", untimed);
  for (bool timed : {true, false}) {
    services_->log().repositions.clear();
    VideoPtr g = OpenVideo(timed ? "timed.avi" : "untimed.avi");
    ASSERT_NE(g, nullptr);
    for (int n = 0; n < 6; ++n) GFileDirectShowFrame(g.get());
    // Asks for frame 2 again. The timed movie seeks to 2 × kFrame. The untimed one rewinds to 0
    // and reads forward. Either way, sample 3 comes next.
    g->frames_fetched = 2;
    EXPECT_EQ(GFileDirectShowFrame(g.get()), 1);
    EXPECT_EQ(g->frame[0], 3);
    EXPECT_EQ(GFileDirectShowFrame(g.get()), 1);
    EXPECT_EQ(g->frame[0], 4);
    g->frames_fetched = 0;  // time 0 rewinds either way
    EXPECT_EQ(GFileDirectShowFrame(g.get()), 1);
    EXPECT_EQ(g->frame[0], 1);
    const std::vector<ReferenceTime> expected =
        timed ? std::vector<ReferenceTime>{2 * kFrame, 0} : std::vector<ReferenceTime>{0, 0};
    EXPECT_EQ(Repositions(), expected) << timed;
  }
}

TEST_F(MediaReader, ASampleUpToHalfAMillisecondAfterTheTimeStillCounts) {
  constexpr ReferenceTime kTime = 100'000;
  struct Case {
    ReferenceTime late;
    uint8_t expected;
  } cases[] = {{0, 2}, {4999, 2}, {5000, 2}, {5001, 1}, {-1000, 2}};
  for (const Case& c : cases) {
    ScriptedStream s = ScriptedFrames(kRgb24, 3, kRgb24Bytes, kFrame);
    s.samples[1].start = kTime + c.late;
    // Pushes the third sample well past the asked time so that it can never be chosen.
    s.samples[2].start = kTime + 1'000'000;
    const std::string name = "late" + std::to_string(c.late);
    Add(name, Movie({s}));
    VideoPtr g = OpenVideo(name.c_str());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(MediaReaderFetchFrame(g->reader, kTime), 1) << c.late;
    EXPECT_EQ(g->reader->frame_copy[0], c.expected) << c.late;
  }
}

TEST_F(MediaReader, TheStreamEndingRightAfterASeekLeavesAClearedFrame) {
  ScriptedMovie m = VideoMovie(5);
  // A duration of 10 frame times over only 5 samples makes frame_count 10, so frames past the
  // samples can be asked for.
  m.duration = 10 * kFrame;
  Add("movie.avi", m);
  VideoPtr g = OpenVideo("movie.avi");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->frame_count, 10u);
  for (int n = 0; n < 9; ++n) GFileDirectShowFrame(g.get());
  EXPECT_EQ(g->frame[0], 5);
  // The seek to 7 × kFrame finds no sample before the end. The fetch returns 0, drops has_frame
  // and zeroes the image, instead of keeping sample 5.
  g->frames_fetched = 7;  // past the last sample
  EXPECT_EQ(GFileDirectShowFrame(g.get()), 0);
  EXPECT_FALSE(g->reader->has_frame);
  EXPECT_EQ(Frame(g.get()), std::vector<uint8_t>(kRgb24Bytes, 0));
  EXPECT_EQ(GFileDirectShowFrame(g.get()), 0);
  g->frames_fetched = 1;
  EXPECT_EQ(GFileDirectShowFrame(g.get()), 1);
  EXPECT_EQ(g->frame[0], 2);
  // One seek for frame 7 and one for frame 1. Going back from the ended stream seeks rather than
  // rewinding.
  EXPECT_EQ(Repositions(), (std::vector<ReferenceTime>{7 * kFrame, kFrame}));
}

TEST_F(MediaReader, AStrideChangeIsFollowedAndAnotherFrameSizeEndsTheStream) {
  // An image size of 32 over 2 rows gives rows of 16 bytes, so samples 3 to 5 carry 32 bytes each.
  const MediaType wider_rows = ScriptedVideoType(4, 2, 24, kSubtypeRgb24, kFrame, 2 * 16);
  ScriptedStream stride = ScriptedFrames(kRgb24, 6, kRgb24Bytes, kFrame);
  for (size_t i = 3; i < 6; ++i) stride.samples[i].bytes.assign(32, uint8_t(i + 1));
  stride.samples[3].new_type = wider_rows;
  Add("stride.avi", Movie({stride}));
  ScriptedStream size = ScriptedFrames(kRgb24, 6, kRgb24Bytes, kFrame);
  size.samples[3].new_type = ScriptedVideoType(8, 2, 24, kSubtypeRgb24, kFrame);
  Add("size.avi", Movie({size}));

  VideoPtr g = OpenVideo("stride.avi");
  ASSERT_NE(g, nullptr);
  for (uint32_t n = 0; n < 6; ++n) {
    GFileDirectShowFrame(g.get());
    EXPECT_EQ(g->pitch, n < 3 ? 12u : 16u) << n;
    EXPECT_EQ(Frame(g.get()), std::vector<uint8_t>(n < 3 ? 24 : 32, uint8_t(n + 1))) << n;
  }
  g = OpenVideo("size.avi");
  ASSERT_NE(g, nullptr);
  // The fetch that reaches the 8-pixel-wide type returns 0 while the frame keeps sample 3's bytes.
  // From then on, fetches stay at 0.
  const int32_t expected[6] = {1, 1, 0, 0, 0, 0};
  for (uint32_t n = 0; n < 6; ++n) {
    EXPECT_EQ(GFileDirectShowFrame(g.get()), expected[n]) << n;
    EXPECT_EQ(g->pitch, 12u);
    EXPECT_EQ(g->frame[0], std::min(n, 2u) + 1) << n;
  }
  // From the start the stream plays again, in the type it begins with.
  g->frames_fetched = 0;
  EXPECT_EQ(GFileDirectShowFrame(g.get()), 1);
  EXPECT_EQ(g->frame[0], 1);
}

TEST_F(MediaReader, AShortSampleIsClearedPastItsEndAndTopDownRowsAreTurned) {
  ScriptedStream bottom_up = ScriptedFrames(kRgb24, 2, kRgb24Bytes, kFrame);
  // 18 of 24 bytes: the last 6 bytes of the frame are expected to be cleared.
  bottom_up.samples[0].bytes.resize(18);
  ScriptedStream top_down = ScriptedFrames(ScriptedVideoType(4, -2, 24, kSubtypeRgb24, kFrame), 2, 0, kFrame);
  top_down.samples[0].bytes = std::vector<uint8_t>(12, 0x11);
  top_down.samples[0].bytes.resize(24, 0x22);
  top_down.samples[1].bytes = std::vector<uint8_t>(18, 0x33);
  Add("bottom_up.avi", Movie({bottom_up}));
  Add("top_down.avi", Movie({top_down}));

  auto rows = [](std::initializer_list<std::pair<int, uint8_t>> runs) {
    std::vector<uint8_t> b;
    for (auto [n, v] : runs) b.insert(b.end(), size_t(n), v);
    return b;
  };
  VideoPtr g = OpenVideo("bottom_up.avi");
  ASSERT_NE(g, nullptr);
  GFileDirectShowFrame(g.get());
  // The output keeps rows bottom-up, so the top-down sample's first row, 0x11, ends up last.
  EXPECT_EQ(Frame(g.get()), rows({{18, 1}, {6, 0}}));
  g = OpenVideo("top_down.avi");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->height, 2u);
  GFileDirectShowFrame(g.get());
  EXPECT_EQ(Frame(g.get()), rows({{12, 0x22}, {12, 0x11}}));
  GFileDirectShowFrame(g.get());
  // The short sample's second row holds 6 bytes. It comes first in the output, padded with 6
  // zeros, followed by the full first row.
  EXPECT_EQ(Frame(g.get()), rows({{6, 0x33}, {6, 0}, {12, 0x33}}));
}

TEST_F(MediaReader, AStreamThatBreaksOffEndsWithoutAWait) {
  for (ScriptedEnd end : {ScriptedEnd::kAbort, ScriptedEnd::kThrow}) {
    ScriptedStream s = ScriptedFrames(kRgb24, 3, kRgb24Bytes, kFrame);
    s.end = end;
    const std::string name = end == ScriptedEnd::kAbort ? "abort.avi" : "throw.avi";
    Add(name, Movie({s}));
    VideoPtr g = OpenVideo(name.c_str());
    ASSERT_NE(g, nullptr);
    // Both endings return 0 from the third fetch on without blocking, and the last frame stays.
    // The graph then reports an abort event.
    const int32_t expected[5] = {1, 1, 0, 0, 0};
    for (int n = 0; n < 5; ++n) {
      EXPECT_EQ(GFileDirectShowFrame(g.get()), expected[n]) << name << n;
      EXPECT_EQ(g->frame[0], std::min(n, 2) + 1) << name << n;
    }
    int32_t code = 0;
    int64_t param = 0;
    ASSERT_EQ(g->reader->graph->GetEvent(&code, &param), kOk);
    EXPECT_EQ(code, kEventErrorAbort) << name;
  }
}

TEST_F(MediaReader, AFailedRepositioningThrowsAndNothingWaitsAfterIt) {
  ScriptedMovie m = VideoMovie(8);
  // Every seek the reader asks for fails with kErrorFail.
  m.reposition_result = kErrorFail;
  Add("movie.avi", m);
  VideoPtr g = OpenVideo("movie.avi");
  ASSERT_NE(g, nullptr);
  for (int n = 0; n < 4; ++n) GFileDirectShowFrame(g.get());
  // Going back to frame 1 needs a seek. The failure surfaces as a thrown HRChecker carrying the
  // graph's result.
  g->frames_fetched = 1;
  try {
    GFileDirectShowFrame(g.get());
    ADD_FAILURE() << "no failure";
  } catch (const HRChecker& e) {
    EXPECT_EQ(e.result, kErrorFail);
  }
  // The stream broke off at the failed repositioning: reading on finds its end at once.
  g->frames_fetched = 6;
  EXPECT_EQ(GFileDirectShowFrame(g.get()), 0);
}

TEST_F(MediaReader, ClosingLetsAParkedOrRunningStreamingThreadGo) {
  Add("movie.avi", Movie({ScriptedFrames(kRgb24, 40, kRgb24Bytes, kFrame),
                          ScriptedSound(ScriptedPcmType(8000, 16, 1), 40, 320, 200'000)}));
  // Each round stops the video and sound readers after a different number of reads, from 0 to 4
  // and 0 to 2. Odd rounds close the video before the sound, and the others close the sound first.
  // The fixture's destructor then checks that no sample survived.
  for (int round = 0; round < 30; ++round) {
    VideoPtr g = OpenVideo("movie.avi");
    ASSERT_NE(g, nullptr);
    for (int n = 0; n < round % 5; ++n) GFileDirectShowFrame(g.get());
    SoundPtr s = OpenSound("movie.avi");
    ASSERT_NE(s, nullptr);
    uint8_t buffer[500];
    for (int n = 0; n < round % 3; ++n) SFileDirectShowRead(s.get(), buffer, sizeof buffer);
    if (round % 2) g.reset();
  }
}

TEST_F(MediaReader, SoundOpenTellsTheFormatAndItsLengthFromTheDuration) {
  struct Case {
    uint32_t rate;
    uint16_t bits, channels;
    ReferenceTime duration;
    uint64_t total;
  } cases[] = {
      {8000, 16, 1, 5'000'000, 8000},
      {44100, 16, 2, 10'000'000, 176'400},
      {11025, 8, 1, 3'333'333, 3674},                   // 3674.99 cut
      {48000, 16, 6, 360'000'000'000, 20'736'000'000},  // ten hours: past 32 bits
  };
  for (const Case& c : cases) {
    ScriptedMovie m = Movie({ScriptedSound(ScriptedPcmType(c.rate, c.bits, c.channels), 1, 4, 1000)});
    m.duration = c.duration;
    const std::string name = std::to_string(c.rate) + ".wav";
    Add(name, m);
    SoundPtr s = OpenSound(name.c_str());
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->rate, c.rate);
    EXPECT_EQ(s->bits, c.bits);
    EXPECT_EQ(s->channels, c.channels);
    EXPECT_EQ(s->total_bytes, c.total) << name;
  }
}

TEST_F(MediaReader, SoundComesAcrossSamplesAndIsPaddedWithSilencePastItsEnd) {
  for (uint16_t bits : {uint16_t(16), uint16_t(8)}) {
    // 0.6 s of sound, of which the samples hold 0.5 s.
    const uint32_t second = 8000u * bits / 8;
    ScriptedMovie m = Movie({ScriptedSound(ScriptedPcmType(8000, bits, 1), 5, second / 10, 1'000'000)});
    m.duration = 6'000'000;
    const std::string name = std::to_string(bits) + ".wav";
    Add(name, m);
    SoundPtr s = OpenSound(name.c_str());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->total_bytes, uint64_t(second) * 6 / 10);
    std::vector<uint8_t> got;
    uint8_t buffer[700];
    // Reads in 700-byte pieces until a read returns 0. The bytes gathered must equal total_bytes
    // exactly.
    for (uint32_t n; (n = SFileDirectShowRead(s.get(), buffer, sizeof buffer)) != 0;)
      got.insert(got.end(), buffer, buffer + n);
    ASSERT_EQ(got.size(), s->total_bytes);
    for (size_t k = 0; k < got.size(); ++k)
      ASSERT_EQ(got[k], k < second / 2 ? ScriptedSoundByte(k) : bits == 8 ? 0x80 : 0) << bits << " at " << k;
  }
}

TEST_F(MediaReader, SoundRewindsToItsStart) {
  Add("sound.wav", Movie({ScriptedSound(ScriptedPcmType(8000, 16, 2), 10, 3200, 1'000'000)}));
  SoundPtr s = OpenSound("sound.wav");
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> buffer(5000);
  ASSERT_EQ(SFileDirectShowRead(s.get(), buffer.data(), 5000), 5000u);
  SFileDirectShowRewind(s.get());
  // A rewind restores bytes_left to the full total and logs one reposition to 0.
  EXPECT_EQ(s->reader->bytes_left, s->total_bytes);
  ASSERT_EQ(SFileDirectShowRead(s.get(), buffer.data(), 4000), 4000u);
  for (size_t k = 0; k < 4000; ++k) ASSERT_EQ(buffer[k], ScriptedSoundByte(k)) << k;
  EXPECT_EQ(Repositions(), std::vector<ReferenceTime>{0});
}

TEST_F(MediaReader, SoundInAnotherFormatEndsTheSound) {
  ScriptedStream sound = ScriptedSound(ScriptedPcmType(8000, 16, 1), 4, 1600, 1'000'000);
  // A repeated type equal to the current one is read through.
  sound.samples[1].new_type = ScriptedPcmType(8000, 16, 1);  // the same format again: read on
  // A different rate ends the sound after two 1600-byte samples, so the last 3200 of the 6400
  // bytes asked for are silence.
  sound.samples[2].new_type = ScriptedPcmType(16000, 16, 1);
  Add("sound.wav", Movie({sound}));
  SoundPtr s = OpenSound("sound.wav");
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> buffer(6400);
  ASSERT_EQ(SFileDirectShowRead(s.get(), buffer.data(), 6400), 6400u);
  for (size_t k = 0; k < 6400; ++k) ASSERT_EQ(buffer[k], k < 3200 ? ScriptedSoundByte(k) : 0) << k;
}

}  // namespace
