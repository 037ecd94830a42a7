// OGFile's AVI output read back through the AVI service: frames of both depths with palette
// changes, the sound track paced frame by frame in whole sample frames, the compression
// dialog, write failures, and calls into the AVI service that throw (as broken codecs crash)
// at each stage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/output/ogfile.h"
#include "platform/file.h"
#include "platform/media/avi.h"
#include "testing/avi_samples.h"
#include "testing/output_frames.h"
#include "testing/status_reports.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"
#include "util/checked_size.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORN_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_TEST_LSAN 1
#endif
#endif
#ifdef VORN_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace avi;
using testing_support::AviStreamAllSamples;
using testing_support::BottomUpRows;
using testing_support::MakeOutputFrame;
using testing_support::OutputFrame;
using testing_support::ReadFileBytes;
using testing_support::StatusReportEntry;
using testing_support::StatusReports;
using Reports = std::vector<StatusReportEntry>;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t k32Bit = 0, k8Bit = 1;

// The pictures of a video stream as packed bottom-up bitmaps: rows and, for 8 bits, colours.
struct ReadFrame {
  Bytes rows;
  Bytes colours;  // 256 red, green, blue triples
};
std::vector<ReadFrame> ReadFrames(const std::string& name) {
  std::vector<ReadFrame> out;
  AviStream* v = AVIStreamOpenFromFile(name.c_str(), kStreamVideo, 0);
  if (!v) return out;
  AviGetFrame* g = AVIStreamGetFrameOpen(v);
  for (int32_t n = 0; g && n < AVIStreamLength(v); ++n) {
    const uint8_t* dib = AVIStreamGetFrame(g, n);
    if (!dib) break;
    const uint32_t w = load_le32(dib + 4), h = load_le32(dib + 8), bits = load_le16(dib + 14);
    const uint32_t colours = bits == 8 ? 256 : 0;
    ReadFrame f;
    for (uint32_t i = 0; i < colours; ++i)
      f.colours.insert(f.colours.end(), {dib[42 + 4 * i], dib[41 + 4 * i], dib[40 + 4 * i]});
    const uint8_t* rows = dib + 40 + 4 * colours;
    f.rows.assign(rows, rows + size_t((w * bits / 8 + 3) & ~3u) * h);
    out.push_back(f);
  }
  AVIStreamGetFrameClose(g);
  AVIStreamRelease(v);
  return out;
}

class OGFileAvi : public ::testing::Test {
 protected:
  void SetUp() override { OGFileResetWarnings(); }
  void TearDown() override {
    avi_test_settings() = AviTestSettings{};
    SetSaveOptionsAnswer(true);
    plat::ResetFileFaults();
    OGFileResetWarnings();
  }
  OGFile* Create(uint32_t mode, uint32_t frames = 4, uint32_t w = 13, uint32_t h = 7, uint32_t pitch = 0,
                 uint32_t num = 25, uint32_t den = 1, uint32_t owner = 0) {
    return OGFileCreate(owner, name.c_str(), frames, num, den, w, h, pitch, StatusReports::Callback, OGFileNeverAsk,
                        mode);
  }
  testing_support::TempDir dir;
  std::string name = dir.file("out.avi");
  StatusReports reports;
};

// Odd widths from rows wider than the picture, at both depths; the 8-bit frames change their
// palette on the third frame and keep it on the fourth (no palette given).
TEST_F(OGFileAvi, FramesOfBothDepthsReadBackWithTheirPalettes) {
  for (bool is32 : {true, false}) {
    SCOPED_TRACE(is32 ? "32-bit" : "8-bit");
    const uint32_t w = 13, h = 7, pitch = 17;
    OGFile* f = Create(is32 ? k32Bit : k8Bit, 4, w, h, pitch, 30000, 1001);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->written), name);
    EXPECT_EQ(f->compression_chosen, 1u);
    EXPECT_EQ(f->plain_video_stream, nullptr);
    std::vector<OutputFrame> frames;
    for (uint32_t n = 0; n < 4; ++n) {
      frames.push_back(MakeOutputFrame(is32, w, h, pitch, n < 2 ? n : n + 5));
      const bool new_palette = n == 0 || n == 2;
      OGFilePut(f, frames[n].pixels.data(), !is32 && new_palette ? frames[n].palette.data() : nullptr);
    }
    const uint32_t row = is32 ? (w * 3 + 3) & ~3u : (w + 3) & ~3u;
    EXPECT_EQ(f->bytes_written, 4u * row * h);
    EXPECT_EQ(f->frame_number, 4u);
    EXPECT_EQ(f->write_error, 0u);
    const uint64_t file_size = OGFileClose(f);
    EXPECT_EQ(file_size, ReadFileBytes(name).size());

    AviStream* v = AVIStreamOpenFromFile(name.c_str(), kStreamVideo, 0);
    ASSERT_NE(v, nullptr);
    AviStreamInfo info;
    ASSERT_TRUE(AVIStreamInfo(v, &info));
    // Asked for with Video 1's code; without a compressor its frames are plain and announced so.
    EXPECT_EQ(info.handler, media::FourCC("DIB "));
    EXPECT_EQ(info.scale, 1001u);
    EXPECT_EQ(info.rate, 30000u);
    EXPECT_EQ(info.right, int32_t(w));
    EXPECT_EQ(info.bottom, int32_t(h));
    EXPECT_EQ(AVIStreamLength(v), 4);
    Bytes format(2000);
    uint32_t size = uint32_t(format.size());
    ASSERT_TRUE(AVIStreamReadFormat(v, 0, format.data(), &size));
    EXPECT_EQ(size, is32 ? 40u : 40u + 1024u);
    EXPECT_EQ(load_le32(&format[8]), h);  // bottom-up
    EXPECT_EQ(load_le16(&format[14]), is32 ? 24 : 8);
    EXPECT_EQ(load_le32(&format[16]), 0u);
    EXPECT_EQ(load_le32(&format[20]), row * h);
    EXPECT_EQ(load_le32(&format[32]), is32 ? 0u : 256u);
    AVIStreamRelease(v);
    EXPECT_EQ(AVIStreamOpenFromFile(name.c_str(), kStreamAudio, 0), nullptr);

    const std::vector<ReadFrame> got = ReadFrames(name);
    ASSERT_EQ(got.size(), 4u);
    for (uint32_t n = 0; n < 4; ++n) {
      const OutputFrame& fr = frames[n];
      EXPECT_EQ(got[n].rows, is32 ? BottomUpRows(fr.bgr, w * 3, h) : BottomUpRows(fr.indices, w, h)) << n;
      if (!is32) {
        EXPECT_EQ(got[n].colours, frames[n < 2 ? 0 : 2].palette) << n;
      }
    }
  }
}

struct PacingCase {
  uint32_t num, den, rate, bits, channels, frames;
};

// Before each frame the front end asks for the sound and passes all of it. Every answer is a
// whole number of sample frames, the track keeps pace with the pictures (three quarters of a
// second ahead) without drifting, and it ends at the sound of the whole film.
TEST_F(OGFileAvi, TheSoundTrackKeepsPaceInWholeSampleFrames) {
  const PacingCase cases[] = {
      {25, 1, 44100, 16, 2, 40},      {30000, 1001, 44100, 16, 2, 90}, {30000, 1001, 48000, 16, 2, 70},
      {24000, 1001, 22050, 8, 1, 60}, {15, 1, 11025, 8, 2, 30},        {30000, 1001, 32000, 16, 1, 50},
      {25, 1, 8000, 16, 2, 2},
  };
  for (const PacingCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den) + " fps, " + std::to_string(c.rate) + " Hz " +
                 std::to_string(c.bits) + "-bit x" + std::to_string(c.channels));
    OGFile* f = Create(k32Bit, c.frames, 8, 4, 0, c.num, c.den);
    ASSERT_NE(f, nullptr);
    const uint32_t block = c.bits / 8 * c.channels, bps = c.rate * block;
    const uint64_t lead = ((uint64_t(c.rate) * 3 / 4 + 3) & ~3ull) * block;
    const uint64_t total = muldiv_u64(bps, uint64_t(c.frames) * c.den, c.num) / block * block;
    const OutputFrame frame = MakeOutputFrame(true, 8, 4, 8, 1);
    Bytes sound;
    bool unrounded_would_split = false;
    for (uint32_t n = 0; n < c.frames; ++n) {
      const uint32_t amount = OGFilePutSoundAmount(f, c.rate, c.bits, c.channels);
      EXPECT_EQ(amount % block, 0u) << n;
      // Where the track stands after this frame's sound: the sound of the frames passed and
      // the lead, in whole blocks, never past the whole film.
      const uint64_t due = muldiv_u64(bps, uint64_t(n) * c.den, c.num) + lead;
      EXPECT_EQ(sound.size() + amount, std::min(total, due / block * block)) << n;
      if (n > 0 && (due - sound.size()) % block) unrounded_would_split = true;
      Bytes part(amount);
      for (size_t i = 0; i < part.size(); ++i) part[i] = uint8_t((sound.size() + i) * 7 + 3);
      EXPECT_EQ(OGFilePutSound(f, part.data(), amount), amount) << n;
      sound.insert(sound.end(), part.begin(), part.end());
      OGFilePut(f, frame.pixels.data(), nullptr);
    }
    EXPECT_EQ(sound.size(), total);
    EXPECT_EQ(f->sound_total, total);
    EXPECT_EQ(f->sound_left, 0u);
    EXPECT_EQ(f->sound_position, total / block);
    EXPECT_EQ(f->sound_lead, lead);
    if (c.num == 30000 && c.bits == 16 && c.channels == 2) {
      EXPECT_TRUE(unrounded_would_split);
    }
    EXPECT_EQ(OGFilePutSoundAmount(f, c.rate, c.bits, c.channels), 0u);  // nothing left
    EXPECT_EQ(f->write_error, 0u);
    EXPECT_NE(OGFileClose(f), 0u);
    EXPECT_TRUE(reports.entries().empty());

    AviStream* a = AVIStreamOpenFromFile(name.c_str(), kStreamAudio, 0);
    ASSERT_NE(a, nullptr);
    AviStreamInfo info;
    ASSERT_TRUE(AVIStreamInfo(a, &info));
    EXPECT_EQ(info.scale, block);
    EXPECT_EQ(info.rate, bps);
    EXPECT_EQ(info.sample_size, block);
    EXPECT_EQ(info.initial_frames, lead / block);
    EXPECT_EQ(AVIStreamLength(a), int32_t(total / block));
    Bytes format(18);
    uint32_t size = 18;
    ASSERT_TRUE(AVIStreamReadFormat(a, 0, format.data(), &size));
    EXPECT_EQ(size, 18u);
    const Bytes want_format = {1,
                               0,
                               uint8_t(c.channels),
                               0,
                               uint8_t(c.rate),
                               uint8_t(c.rate >> 8),
                               uint8_t(c.rate >> 16),
                               0,
                               uint8_t(bps),
                               uint8_t(bps >> 8),
                               uint8_t(bps >> 16),
                               uint8_t(bps >> 24),
                               uint8_t(block),
                               0,
                               uint8_t(c.bits),
                               0,
                               0,
                               0};
    EXPECT_EQ(format, want_format);
    EXPECT_EQ(AviStreamAllSamples(a), sound);
    AVIStreamRelease(a);
  }
}

// The worked numbers: at 25 frames a second with 44100 Hz 16-bit stereo the first answer is
// the lead of 33076 sample frames, and each later one a 25th of a second.
TEST_F(OGFileAvi, TheFirstAnswerIsTheLeadAndEachLaterOneAFramesWorth) {
  OGFile* f = Create(k32Bit, 100);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(OGFilePutSoundAmount(f, 44100, 16, 2), 33076u * 4);
  EXPECT_EQ(OGFilePutSoundAmount(f, 44100, 16, 2), 33076u * 4);  // asking again changes nothing
  Bytes pcm(33076 * 4, 0);
  EXPECT_EQ(OGFilePutSound(f, pcm.data(), uint32_t(pcm.size())), pcm.size());
  for (int n = 0; n < 5; ++n) {
    // The format was fixed by the first call.
    EXPECT_EQ(OGFilePutSoundAmount(f, 8000, 8, 1), 7056u);
    EXPECT_EQ(OGFilePutSound(f, pcm.data(), 7056), 7056u);
  }
  EXPECT_NE(OGFileClose(f), 0u);
}

TEST_F(OGFileAvi, PartsOfSampleFramesAndSoundPastTheEndAreNotWrittenOrCounted) {
  OGFile* f = Create(k32Bit, 1);  // 1/25 s of film: 7056 bytes at 44100 Hz 16-bit stereo
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(OGFilePutSoundAmount(f, 44100, 16, 2), 7056u);
  Bytes pcm(9000, 5);
  EXPECT_EQ(OGFilePutSound(f, pcm.data(), 10), 8u);  // two whole sample frames
  EXPECT_EQ(f->sound_position, 2u);
  EXPECT_EQ(f->sound_written, 8u);
  EXPECT_EQ(OGFilePutSound(f, pcm.data(), 3), 0u);
  EXPECT_EQ(f->sound_written, 8u);
  // More than is left: written, and nothing is left (no wrap-around).
  EXPECT_EQ(OGFilePutSound(f, pcm.data(), 9000), 9000u);
  EXPECT_EQ(f->sound_left, 0u);
  EXPECT_EQ(OGFilePutSoundAmount(f, 44100, 16, 2), 0u);
  EXPECT_EQ(f->sound_writes, 3u);
  EXPECT_EQ(f->write_error, 0u);
  EXPECT_NE(OGFileClose(f), 0u);
  AviStream* a = AVIStreamOpenFromFile(name.c_str(), kStreamAudio, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(AVIStreamLength(a), int32_t((8 + 9000) / 4));
  AVIStreamRelease(a);
}

TEST_F(OGFileAvi, SoundFormatsATrackCannotHoldAreReportedOnceAndTheFilmGoesOn) {
  struct Row {
    uint32_t rate, bits, channels;
  } rows[] = {{0, 16, 2},     {44100, 0, 2},  {44100, 4, 1},      {44100, 12, 2},
              {44100, 16, 0}, {44100, 40, 1}, {0xFFFFFFFF, 16, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.rate) + " " + std::to_string(r.bits) + " " + std::to_string(r.channels));
    reports.clear();
    OGFile* f = Create(k32Bit, 3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(OGFilePutSoundAmount(f, r.rate, r.bits, r.channels), 0u);
    EXPECT_EQ(OGFilePutSoundAmount(f, 44100, 16, 2), 0u);  // never made afterwards
    const Bytes pcm(64, 1);
    EXPECT_EQ(OGFilePutSound(f, pcm.data(), 64), 0u);
    const OutputFrame frame = MakeOutputFrame(true, 13, 7, 13, 0);
    OGFilePut(f, frame.pixels.data(), nullptr);
    EXPECT_EQ(reports.entries(), (Reports{{kOGFileSoundErrorMessage, StatusError}}));
    EXPECT_EQ(f->write_error, 0u);
    EXPECT_NE(OGFileClose(f), 0u);
    EXPECT_EQ(ReadFrames(name).size(), 1u);
  }
  // A sound track the file refuses is reported the same way.
  reports.clear();
  OGFile* f = Create(k32Bit, 3);
  avi_test_settings().fail_in = kCallCreateStream;
  EXPECT_EQ(OGFilePutSoundAmount(f, 22050, 16, 1), 0u);
  avi_test_settings().fail_in = 0;
  avi_test_settings().throw_in = kCallCreateStream;
  EXPECT_EQ(OGFilePutSoundAmount(f, 22050, 16, 1), 0u);
  avi_test_settings().throw_in = 0;
  EXPECT_EQ(reports.entries(), (Reports{{kOGFileSoundErrorMessage, StatusError}}));
  EXPECT_NE(OGFileClose(f), 0u);
}

TEST_F(OGFileAvi, TheCompressionDialogIsAskedOverTheOwnerAndACancelMakesNoFile) {
  OGFile* f = Create(k8Bit, 4, 13, 7, 0, 25, 1, 0x4321);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(avi_test_settings().save_options_calls.size(), 1u);
  const AviSaveOptionsCall& call = avi_test_settings().save_options_calls[0];
  EXPECT_EQ(call.owner, 0x4321u);
  EXPECT_EQ(call.flags, 0u);
  EXPECT_EQ(call.streams, 1);
  EXPECT_EQ(call.options.quality, 9999u);
  EXPECT_EQ(call.options.handler, 0u);
  OGFileClose(f);

  SetSaveOptionsAnswer(false);
  reports.clear();
  EXPECT_EQ(Create(k8Bit), nullptr);
  EXPECT_EQ(reports.entries(), (Reports{{kOGFileAviErrorMessage, StatusError}}));
  EXPECT_FALSE(testing_support::FileExists(name));
}

// Each stage of making the file, refusing or throwing: the stage's message, and no file.
TEST_F(OGFileAvi, FailuresAndCrashesWhileCreatingAreReportedAndLeaveNoFile) {
  const StatusReportEntry error{kOGFileAviErrorMessage, StatusError};
  const StatusReportEntry system{kOGFileAviSystemCrashMessage, StatusError};
  const StatusReportEntry codec{kOGFileAviCodecCrashMessage, StatusError};
  struct Row {
    uint32_t fail_in, throw_in;
    Reports reports;
  } rows[] = {
      {kCallCreateFile, 0, {error}},         {kCallCreateStream, 0, {error}},
      {0, kCallCreateFile, {system, error}}, {0, kCallCreateStream, {system, error}},
      {0, kCallSaveOptions, {codec, error}}, {0, kCallMakeCompressed, {codec, error}},
      {kCallSaveOptions, 0, {error}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.fail_in) + " " + std::to_string(r.throw_in));
    testing_support::WriteFileBytes(name, {1, 2, 3});  // an older file, which goes
    reports.clear();
    avi_test_settings().fail_in = r.fail_in;
    avi_test_settings().throw_in = r.throw_in;
    EXPECT_EQ(Create(k32Bit), nullptr);
    avi_test_settings().fail_in = avi_test_settings().throw_in = 0;
    EXPECT_EQ(reports.entries(), r.reports);
    EXPECT_FALSE(testing_support::FileExists(name));
  }
  // Rates the stream cannot take and pictures too large for a frame bitmap.
  reports.clear();
  EXPECT_EQ(Create(k32Bit, 4, 13, 7, 0, 0, 1), nullptr);
  EXPECT_EQ(Create(k32Bit, 4, 13, 7, 0, 25, 0), nullptr);
  EXPECT_EQ(reports.entries(), (Reports{error, error}));
  reports.clear();
  EXPECT_EQ(Create(k32Bit, 4, 0x7FFFFFFF, 0x7FFFFFFF), nullptr);
  EXPECT_EQ(reports.entries(), (Reports{{kOGFileOutOfMemoryMessage, StatusError}}));
  EXPECT_FALSE(testing_support::FileExists(name));
}

// A crash inside the AVI service while a frame is written: a warning box once per process, a
// progress line each time, the write-error mark; the frames after it are written, the lost
// ones kept as dropped frames (shown as the frame before), and the film is no success.
TEST_F(OGFileAvi, CrashesWhileWritingFramesAreReportedAndTheFilmGoesOn) {
  const StatusReportEntry warning{kOGFileFrameCrashMessage, StatusWarning};
  const StatusReportEntry line{kOGFileWriteErrorLine, StatusProgress};
  struct Row {
    uint32_t call;
    std::vector<int> shown;  // the frames that end up in the file, by number
  } rows[] = {
      {kCallWrite, {0, 0, 0, 3}},  // the number of a lost frame is used up
      {kCallSetFormat, {0, 3}},    // a frame lost before its write uses no number
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    OGFileResetWarnings();
    reports.clear();
    OGFile* f = Create(k32Bit);
    ASSERT_NE(f, nullptr);
    std::vector<OutputFrame> frames;
    for (uint32_t n = 0; n < 4; ++n) {
      frames.push_back(MakeOutputFrame(true, 13, 7, 13, n));
      avi_test_settings().throw_in = n == 1 || n == 2 ? r.call : 0;
      OGFilePut(f, frames[n].pixels.data(), nullptr);
    }
    avi_test_settings().throw_in = 0;
    EXPECT_EQ(reports.entries(), (Reports{warning, line, line}));
    EXPECT_EQ(f->write_error, 1u);
    EXPECT_EQ(OGFileClose(f), 0u);
    const std::vector<ReadFrame> got = ReadFrames(name);
    ASSERT_EQ(got.size(), r.shown.size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].rows, BottomUpRows(frames[size_t(r.shown[i])].bgr, 13 * 3, 7)) << i;
  }
  // Once per process: a second film gets the line only.
  reports.clear();
  OGFile* f = Create(k32Bit);
  avi_test_settings().throw_in = kCallWrite;
  OGFilePut(f, MakeOutputFrame(true, 13, 7, 13, 0).pixels.data(), nullptr);
  avi_test_settings().throw_in = 0;
  EXPECT_EQ(reports.entries(), (Reports{line}));
  OGFileClose(f);
}

TEST_F(OGFileAvi, CrashesWhileWritingSoundSkipThatSoundAndKeepTheTrackWhole) {
  const StatusReportEntry warning{kOGFileSoundCrashMessage, StatusWarning};
  const StatusReportEntry line{kOGFileWriteErrorLine, StatusProgress};
  for (uint32_t call : {uint32_t(kCallWrite), uint32_t(kCallSetFormat)}) {
    SCOPED_TRACE(call);
    OGFileResetWarnings();
    reports.clear();
    OGFile* f = Create(k32Bit, 100);
    ASSERT_NE(f, nullptr);
    Bytes kept;
    const OutputFrame frame = MakeOutputFrame(true, 13, 7, 13, 0);
    for (uint32_t n = 0; n < 4; ++n) {
      const uint32_t amount = OGFilePutSoundAmount(f, 8000, 16, 1);
      Bytes pcm(amount);
      for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i + n * 50);
      avi_test_settings().throw_in = n == 1 || n == 2 ? call : 0;
      const uint32_t written = OGFilePutSound(f, pcm.data(), amount);
      avi_test_settings().throw_in = 0;
      EXPECT_EQ(written, n == 1 || n == 2 ? 0u : amount) << n;
      if (written) kept.insert(kept.end(), pcm.begin(), pcm.end());
      OGFilePut(f, frame.pixels.data(), nullptr);
    }
    EXPECT_EQ(reports.entries(), (Reports{warning, line, line}));
    EXPECT_EQ(f->write_error, 1u);
    // The lost sound counts as passed (it is not asked for again); the track has no gap.
    EXPECT_EQ(f->sound_position, kept.size() / 2);
    EXPECT_GT(f->sound_written, kept.size());
    EXPECT_EQ(OGFileClose(f), 0u);
    AviStream* a = AVIStreamOpenFromFile(name.c_str(), kStreamAudio, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(AviStreamAllSamples(a), kept);
    AVIStreamRelease(a);
  }
}

TEST_F(OGFileAvi, WriteFailuresAndTheSizeLimitAreNoSuccess) {
  struct Row {
    long long budget;
    uint64_t limit;
    uint32_t fail_in;
    bool fails_before_close;
  } rows[] = {
      {1000, 0, 0, true},             // the disk fills while frames are written (328 bytes each)
      {2500, 0, 0, false},            // ... or while the index and headers are
      {-1, 17900, 0, true},           // the file would pass its size limit
      {-1, 0, kCallSetFormat, true},  // a frame's format is refused
      {-1, 0, kCallWrite, true},      // a frame's write is refused
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.budget) + " " + std::to_string(r.limit) + " " + std::to_string(r.fail_in));
    reports.clear();
    OGFile* f = Create(k32Bit, 6, 10, 10);
    ASSERT_NE(f, nullptr);
    plat::file_faults().write_budget = r.budget;
    if (r.limit) avi_test_settings().write_limit = r.limit;
    const OutputFrame frame = MakeOutputFrame(true, 10, 10, 10, 0);
    for (int n = 0; n < 6; ++n) {
      if (n == 3) avi_test_settings().fail_in = r.fail_in;
      OGFilePut(f, frame.pixels.data(), nullptr);
    }
    avi_test_settings().fail_in = 0;
    EXPECT_EQ(f->write_error, r.fails_before_close ? 1u : 0u);
    EXPECT_EQ(OGFileClose(f), 0u);
    EXPECT_TRUE(reports.entries().empty());
    plat::ResetFileFaults();
    avi_test_settings() = AviTestSettings{};
  }
}

// A crash while the streams are released skips the releases after it; the file stays
// unfinished, and that is no success.
TEST_F(OGFileAvi, ACrashWhileClosingLeavesAnUnfinishedFileThatIsNoSuccess) {
  OGFile* f = Create(k32Bit, 2);
  ASSERT_NE(f, nullptr);
  OGFilePut(f, MakeOutputFrame(true, 13, 7, 13, 0).pixels.data(), nullptr);
#ifdef VORN_TEST_LSAN
  // What the skipped releases would have freed stays allocated, as it must.
  __lsan_ignore_object(f->avi_file);
#endif
  avi_test_settings().throw_in = kCallReleaseStream;
  EXPECT_EQ(OGFileClose(f), 0u);
  avi_test_settings().throw_in = 0;
  EXPECT_TRUE(testing_support::FileExists(name));
  EXPECT_EQ(AVIStreamOpenFromFile(name.c_str(), kStreamVideo, 0), nullptr);  // no headers
}

}  // namespace
