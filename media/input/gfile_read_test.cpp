// GFile reading: every reader kind through the whole pipeline into 32-bit and 8-bit output,
// rate conversion, frame ranges, crashes of readers, reset, lists, and the filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/input/gfile_reading.h"
#include "media/input/pixel_fetch.h"
#include "media/input/pixel_stages.h"
#include "platform/graph/media_graph.h"
#include "testing/fake_quicktime.h"
#include "testing/fuzz_seeds.h"
#include "testing/gfile_fixtures.h"
#include "testing/scripted_media_source.h"
#include "testing/temp_files.h"

namespace {

using testing_support::GFileArguments;
using testing_support::GFileSample;
using testing_support::OpenGFile;
using testing_support::OutputIndices;
using testing_support::OutputPixels;
using testing_support::RawFrameBytes;
using testing_support::StatusLine;
using testing_support::StatusLog;
using testing_support::TempDir;

using GFilePtr = testing_support::GFilePtr;
using GFileSamples = testing_support::GFileSampleSuite<3>;
using GFileLongSamples = testing_support::GFileSampleSuite<12>;
// Open hands back an owning GFilePtr through the support helper. Get reports whether the next
// output frame was produced. The tests below see it return false after a cancelled progress line
// and after an output frame that would not fit in memory.
GFilePtr Open(const GFileOpenArguments& a) { return testing_support::OpenGFilePtr(a); }
bool Get(GFile* f) { return testing_support::GetGFileFrame(f); }

// Zeroes the top byte of each pixel, so 0x80123456 becomes 0x00123456. This lets a sample's
// expected frames be compared with output opened without GFileKeepAlpha, whose top byte the tests
// expect to be zero.
std::vector<uint32_t> WithoutAlpha(std::vector<uint32_t> px) {
  for (uint32_t& p : px) p &= 0x00FFFFFF;
  return px;
}

TEST_F(GFileSamples, EveryKindDeliversItsFramesAs32BitPixels) {
  ASSERT_EQ(samples_.size(), 16u);
  // Each sample is checked in three ways: its geometry and rates as set by the open, then each
  // native frame in order, then one call past the end. Along the way a fuzz seed is written for
  // every sample whose extension appears in the table.
  for (const GFileSample& s : samples_) {
    SCOPED_TRACE(s.label);
    StatusLog log;
    GFilePtr f = Open(GFileArguments(s.path.c_str()));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->reader_kind, s.kind);
    EXPECT_EQ(f->source_width, s.width);
    EXPECT_EQ(f->source_height, s.height);
    EXPECT_EQ(f->canvas_width, s.width);
    EXPECT_EQ(f->native_frame_count, s.frames.size());
    EXPECT_EQ(f->source_rate_numerator, s.rate.numerator);
    EXPECT_EQ(f->source_rate_denominator, s.rate.denominator);
    EXPECT_EQ(f->output_is_32bit, 1u);
    for (size_t n = 0; n < s.frames.size(); ++n) {
      ASSERT_TRUE(Get(f.get())) << n;
      EXPECT_EQ(f->output_pitch, s.width * 4);
      EXPECT_EQ(OutputPixels(*f), WithoutAlpha(s.frames[n])) << "frame " << n;
    }
    // end_reached is already set once the last native frame has been delivered, before any further
    // call.
    EXPECT_EQ(f->end_reached, 1u);
    // Past the end the last frame stands.
    ASSERT_TRUE(Get(f.get()));
    EXPECT_EQ(OutputPixels(*f), WithoutAlpha(s.frames.back()));
    // No status line starting with "Crash" may appear while reading any sample.
    EXPECT_TRUE(log.Starting("Crash").empty());
    // The reading fuzzer's seed: the extension's number, 8-bit output analysing two frames at
    // a time, then the file.
    static const std::string kFuzzExtensions[] = {".raw", ".flc", ".grv", ".vrn", ".rla", ".bmp", ".pcx", ".tga",
                                                  ".gif", ".tif", ".jpg", ".png", ".avi", ".wav", ".fli"};
    // The extension runs from the last dot. A sample whose extension is not in the table writes no
    // seed.
    const std::string extension = s.path.substr(s.path.rfind('.'));
    for (uint8_t e = 0; e < 15; ++e)
      if (extension == kFuzzExtensions[e]) {
        // The table index becomes the seed's first byte; a ".png" sample, for example, starts with
        // 11.
        std::vector<uint8_t> seed{e, 1, 0, 2, 0};
        const std::vector<uint8_t> bytes = testing_support::ReadFileBytes(s.path);
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        testing_support::WriteFuzzSeed("gfile_fuzz", s.label, seed);
      }
  }
}

TEST_F(GFileSamples, KeepAlphaKeepsTheAlphaOfFramesThatHaveIt) {
  // Only these two samples are checked. With the flag set, the output must match the sample pixels
  // including their top byte, where the other tests strip it with WithoutAlpha.
  for (const char* label : {"vorn", "rla"}) {
    SCOPED_TRACE(label);
    const GFileSample& s = Sample(label);
    GFilePtr f = Open(GFileArguments(s.path.c_str(), GFileKeepAlpha));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->has_alpha, 1u);
    ASSERT_TRUE(Get(f.get()));
    EXPECT_EQ(OutputPixels(*f), s.frames[0]);
  }
}

TEST_F(GFileSamples, PaletteKindsDeliverTheirIndicesAndPaletteAs8BitOutput) {
  for (const GFileSample& s : samples_) {
    if (s.indices.empty()) continue;
    SCOPED_TRACE(s.label);
    // A flags value of 1 is a non-zero output mode, so GFileStoreOpenFlags selects 8-bit output
    // with palette_mode 0.
    GFilePtr f = Open(GFileArguments(s.path.c_str(), 1));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->output_is_32bit, 0u);
    for (size_t n = 0; n < s.indices.size(); ++n) {
      ASSERT_TRUE(Get(f.get())) << n;
      // The 8-bit pitch rounds the width up to a multiple of 4, so a width of 5 gives 8.
      EXPECT_EQ(f->output_pitch, (s.width + 3) & ~3u);
      EXPECT_EQ(OutputIndices(*f), s.indices[n]) << "frame " << n;
      // The output palette is compared as 768 bytes, that is 256 entries of 3 bytes each.
      EXPECT_EQ(std::vector<uint8_t>(f->output_palette, f->output_palette + 768), s.palettes[n]) << "frame " << n;
      // palette_changed is only required on the first frame; later frames may or may not set it.
      if (n == 0) {
        EXPECT_EQ(f->palette_changed, 1u);
      }
    }
  }
}

// --- Rates -------------------------------------------------------------------------------------

TEST(GFileRates, OutputFramesDropOrRepeatSourceFrames) {
  TempDir dir;
  // Each row gives a frame count, the source rate, the output rate and the source frame shown on
  // each call. Eight frames at 24/s last a third of a second, which is 10 frames at 30/s, so
  // frames 0 and 4 are each shown twice. An empty read list leaves frames_read unchecked for that
  // row. In the 25-to-24 row, frame 24 is dropped.
  struct Row {
    uint32_t frames;
    GFileRate source, output;
    std::vector<uint32_t> shown;
    std::vector<uint32_t> read;  // source frames read after each call
  } rows[] = {
      {10, {30, 1}, {15, 1}, {0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}},
      {4, {15, 1}, {30, 1}, {0, 0, 1, 1, 2, 2, 3, 3}, {1, 1, 2, 2, 3, 3, 4, 4}},
      {8, {24, 1}, {30, 1}, {0, 0, 1, 2, 3, 4, 4, 5, 6, 7}, {1, 1, 2, 3, 4, 5, 5, 6, 7, 8}},
      {25,
       {25, 1},
       {24, 1},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
       {}},
      {1, {15, 1}, {30, 1}, {0, 0}, {1, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.source.numerator) + " to " + std::to_string(r.output.numerator));
    const std::string path = dir.file("numbers.raw");
    // The same path is rewritten for each row. Each frame is 4×2 and numbered, so its first index
    // names the source frame.
    testing_support::WriteFileBytes(path, RawFrameBytes(testing_support::NumberedRawFrames(r.frames, 4, 2, 0)));
    GFileOpenArguments a = GFileArguments(path.c_str(), 1);
    a.source_rate_numerator = r.source.numerator;
    a.source_rate_denominator = r.source.denominator;
    a.output_rate_numerator = r.output.numerator;
    a.output_rate_denominator = r.output.denominator;
    GFilePtr f = Open(a);
    ASSERT_NE(f, nullptr);
    // The output frame count must already be known right after open, before any frame is read.
    ASSERT_EQ(f->output_frame_count, r.shown.size());
    std::vector<uint32_t> shown, read;
    for (size_t i = 0; i < r.shown.size(); ++i) {
      // end_reached must stay 0 until the last output frame has been delivered.
      EXPECT_EQ(f->end_reached, 0u) << i;
      ASSERT_TRUE(Get(f.get()));
      shown.push_back(OutputIndices(*f).at(0));
      read.push_back(f->frames_read);
    }
    EXPECT_EQ(shown, r.shown);
    if (!r.read.empty()) {
      EXPECT_EQ(read, r.read);
    }
    EXPECT_EQ(f->end_reached, 1u);
    // Past the end nothing more is read; the last frame stands.
    ASSERT_TRUE(Get(f.get()));
    EXPECT_EQ(OutputIndices(*f).at(0), r.shown.back());
  }
}

// A single BMP still is given a native rate of 15. At 30/s it therefore yields two identical
// output frames, but the still is read only once, as frames_read of 1 shows.
TEST_F(GFileSamples, AStillAtFifteenGivesTwoFramesAtThirty) {
  const GFileSample& s = Sample("bmp24");
  GFileOpenArguments a = GFileArguments(s.path.c_str());
  a.output_rate_numerator = 30;
  a.output_rate_denominator = 1;
  GFilePtr f = Open(a);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->native_rate_numerator, 15u);
  EXPECT_EQ(f->output_frame_count, 2u);
  EXPECT_EQ(f->output_rate_code, -3333);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Get(f.get()));
    EXPECT_EQ(OutputPixels(*f), s.frames[0]) << i;
  }
  EXPECT_EQ(f->end_reached, 1u);
  EXPECT_EQ(f->frames_read, 1u);
}

// --- Frame ranges ----------------------------------------------------------------------------

TEST_F(GFileLongSamples, StartFrameTenSkipsNineFramesWithTheirReports) {
  // start_frame counts from 1, so 10 selects index 9. With 12-frame samples that leaves 3 frames.
  for (const char* label : {"flic", "vorn", "gorvel", "raw", "avi24", "avi8"}) {
    SCOPED_TRACE(label);
    const GFileSample& s = Sample(label);
    StatusLog log;
    GFileOpenArguments a = GFileArguments(s.path.c_str());
    a.start_frame = 10;
    GFilePtr f = Open(a);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->first_frame_index, 9u);
    EXPECT_EQ(f->frame_count, 3u);
    for (uint32_t n = 9; n < 12; ++n) {
      ASSERT_TRUE(Get(f.get()));
      EXPECT_EQ(OutputPixels(*f), WithoutAlpha(s.frames[n])) << "frame " << n + 1;
    }
    std::vector<StatusLine> expected;
    // Readers that decode every frame announce the ones they pass over.
    const bool announces = s.kind == GFileKindFlic || s.kind == GFileKindVorn || s.kind == GFileKindGorvel;
    // For the announcing kinds, frames 1 to 9 are each reported as skipped. Only the line for
    // frame 1 carries 1 in its second field.
    for (long n = 1; announces && n <= 9; ++n)
      expected.push_back({"Skipping frame " + std::to_string(n) + "...", n == 1 ? 1u : 0u});
    EXPECT_EQ(log.Starting("Skipping"), expected);
    // The progress lines count from the range's start in the file.
    EXPECT_EQ(log.Count("Processing frame 10 of 12...", 0), 1u);
    EXPECT_EQ(log.Count("Processing frame 12 of 12...", 0), 1u);
  }
}

// --- Crashing readers ------------------------------------------------------------------------

struct ScriptedDirectShow {
  // services is declared before scope, so it exists by the time scope is built. The scripted
  // services stay installed for the struct's lifetime.
  std::shared_ptr<testing_support::ScriptedServices> services = std::make_shared<testing_support::ScriptedServices>();
  testing_support::ScopedGraphServices scope{services};
};

// A movie DirectShow reads: frame n has every byte n + 1.
void AddDirectShowMovie(ScriptedDirectShow& ds, const std::string& path, int frames) {
  const dshow::MediaType type = testing_support::ScriptedVideoType(4, 2, 24, dshow::kSubtypeRgb24, 400000);
  testing_support::ScriptedMovie m;
  m.streams = {testing_support::ScriptedFrames(type, frames, 24, 400000)};
  ds.services->AddMovie(path, m);
  // A one-byte file is written so that the path exists on disk.
  testing_support::WriteFileBytes(path, {0});
}

// A movie QuickTime reads: frame n has every pixel 0x010101 x (n + 1).
void AddQuickTimeMovie(testing_support::FakeMovieService& qt, const std::string& path, uint32_t frames) {
  testing_support::FakeMovie m;
  // Frame n starts at 150 × n on a time scale of 600, so 8 frames give a duration of 1200.
  m.time_scale = 600;
  m.duration = int32_t(150 * frames);
  testing_support::FakeTrack t;
  t.characteristic = qt::Characteristic::kVisual;
  t.video_media = true;
  t.sample_count = frames;
  m.tracks = {t};
  for (uint32_t n = 0; n < frames; ++n) m.frames.push_back({int32_t(150 * n), 0x010101u * (n + 1), {}});
  qt.movies[path] = m;
  testing_support::WriteFileBytes(path, {0});
}

// Stops at n frames or at the first failed Get, so a short result shows that a read failed.
std::vector<std::vector<uint32_t>> ReadFrames(GFile* f, uint32_t n) {
  std::vector<std::vector<uint32_t>> out;
  for (uint32_t i = 0; i < n && Get(f); ++i) out.push_back(OutputPixels(*f));
  return out;
}

TEST_F(GFileLongSamples, AReaderCrashingOnFrameFiveRepeatsFrameFourWithOneWarningAKind) {
  ScriptedDirectShow ds;
  testing_support::FakeMovieService qt;
  testing_support::FakeMovieServiceScope qt_scope(&qt);
  QELQTShutdown();
  const std::string ds_path = File("crash.wmv"), qt_path = File("crash.mov");
  AddDirectShowMovie(ds, ds_path, 8);
  AddQuickTimeMovie(qt, qt_path, 8);
  struct Row {
    const char* label;
    std::string path;
    GFileReadSite site;
    const char* warning;
    bool frames_stand_alone;  // frame 6 does not depend on frame 5
  } rows[] = {
      {"gorvel", Sample("gorvel").path, GFileReadSite::kGorvelFrame,
       "Crashed while reading this Gorvel file (possibly corrupted)!!\n\nThe Framewright will attempt to work around "
       "the crash.",
       false},
      {"vorn", Sample("vorn").path, GFileReadSite::kVornFrame,
       "Crashed while reading this Vorn file (possibly corrupted)!!\n\nThe Framewright will attempt to work around "
       "the crash.",
       false},
      {"avi", Sample("avi24").path, GFileReadSite::kAvi,
       "Windows crashed while reading this AVI file (possibly corrupted)!!\n\nThe Framewright will attempt to work "
       "around the crash.",
       true},
      {"directshow", ds_path, GFileReadSite::kDirectShow,
       "DirectShow crashed while reading this file (possibly corrupted)!!\n\nThe Framewright will attempt to work "
       "around the crash.",
       true},
      {"quicktime", qt_path, GFileReadSite::kQuickTime,
       "QuickTime crashed while reading this file (possibly corrupted)!!\n\nThe Framewright will attempt to work "
       "around the crash.",
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Clearing the site lets its once-per-process warning show again in this row. It also drops
    // any failure planned by an earlier row.
    GFileCrashSite(r.site).ResetForTesting();
    StatusLog log;
    std::vector<std::vector<uint32_t>> plain;
    {
      GFilePtr f = Open(GFileArguments(r.path.c_str()));
      ASSERT_NE(f, nullptr);
      // The first read has no failure planned. It gives the reference frames the crashing reads
      // are compared with.
      plain = ReadFrames(f.get(), 6);
      ASSERT_EQ(plain.size(), 6u);
    }
    // Frames 4 and 5 must differ, otherwise a repeated frame 4 could not be told apart from a
    // correctly read frame 5.
    EXPECT_NE(plain[3], plain[4]);
    // Two files are opened in turn, each with a failure planned on the fifth guarded call at the
    // site. The warning must appear once across both files, while the progress line about the
    // crash appears once per file.
    for (int file = 0; file < 2; ++file) {
      GFileCrashSite(r.site).FailCallForTesting(5);
      GFilePtr f = Open(GFileArguments(r.path.c_str()));
      ASSERT_NE(f, nullptr);
      const std::vector<std::vector<uint32_t>> got = ReadFrames(f.get(), 6);
      ASSERT_EQ(got.size(), 6u);
      for (int n = 0; n < 4; ++n) EXPECT_EQ(got[n], plain[n]) << "frame " << n + 1;
      EXPECT_EQ(got[4], plain[3]) << "frame 5 is frame 4 again";
      // Frame 6 is compared only for kinds whose frames stand alone. For gorvel and vorn, frame 6
      // depends on the lost frame 5.
      if (r.frames_stand_alone) {
        EXPECT_EQ(got[5], plain[5]);
      }
    }
    EXPECT_EQ(log.Count(r.warning, StatusWarning), 1u) << "one warning a process";
    EXPECT_EQ(log.Count("Crash while reading input file...", StatusProgress), 2u);
  }
  QELQTShutdown();
}

TEST_F(GFileSamples, AStillOrRlaPictureThatCrashesIsBlack) {
  for (const char* label : {"bmp24", "png8", "rla"}) {
    SCOPED_TRACE(label);
    const GFileSample& s = Sample(label);
    // RLA pictures use their own site; every other still uses kStill.
    const GFileReadSite site = s.kind == GFileKindRla ? GFileReadSite::kRla : GFileReadSite::kStill;
    GFileCrashSite(site).ResetForTesting();
    // The very first guarded call fails. The picture must come out all zero pixels at the sample's
    // size, with one warning and one crash progress line.
    GFileCrashSite(site).FailCallForTesting(1);
    StatusLog log;
    GFilePtr f = Open(GFileArguments(s.path.c_str()));
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Get(f.get()));
    EXPECT_EQ(OutputPixels(*f), std::vector<uint32_t>(s.frames[0].size(), 0));
    EXPECT_EQ(log.Count(GFileCrashSite(site).warning(), StatusWarning), 1u);
    EXPECT_EQ(log.Count("Crash while reading input file...", StatusProgress), 1u);
  }
}

TEST_F(GFileLongSamples, ACrashWhilePassingOverFramesOnlyLosesThatFrame) {
  for (const auto& [label, site] :
       {std::pair{"vorn", GFileReadSite::kVornSkip}, {"gorvel", GFileReadSite::kGorvelSkip}}) {
    SCOPED_TRACE(label);
    GFileCrashSite(site).ResetForTesting();
    GFileCrashSite(site).FailCallForTesting(2);
    StatusLog log;
    GFileOpenArguments a = GFileArguments(Sample(label).path.c_str());
    // Starting at frame 4 passes over three frames. The second of those guarded skip calls is made
    // to fail, yet three "Skipping" lines still appear.
    a.start_frame = 4;
    GFilePtr f = Open(a);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Get(f.get()));
    EXPECT_EQ(log.Starting("Skipping").size(), 3u);
    EXPECT_EQ(log.Count(GFileCrashSite(site).warning(), StatusWarning), 1u);
    EXPECT_EQ(log.Count("Crash while reading input file...", StatusProgress), 1u);
    // The frame itself was read: nothing stands in for it.
    EXPECT_FALSE(GFileReadStateOf(f.get()).frame_substituted);
  }
}

// --- Reset ------------------------------------------------------------------------------------

TEST_F(GFileLongSamples, ResetGoesBackToTheFirstFrameOfTheRange) {
  for (const GFileSample& s : samples_) {
    SCOPED_TRACE(s.label);
    for (uint32_t start : {1u, 3u}) {
      // A start beyond the sample's frame count is skipped.
      if (start > s.frames.size()) continue;
      GFileOpenArguments a = GFileArguments(s.path.c_str());
      a.start_frame = start;
      GFilePtr f = Open(a);
      ASSERT_NE(f, nullptr);
      // A reset before the first frame has nothing to clear.
      GFileReset(f.get());
      const std::vector<std::vector<uint32_t>> first = ReadFrames(f.get(), 3);
      // After a reset, both counters return to 0 and the output buffer is zeroed. Reading again
      // must then give the same three frames, beginning with frame start − 1 of the sample.
      GFileReset(f.get());
      EXPECT_EQ(f->frames_read, 0u);
      EXPECT_EQ(f->output_frames_delivered, 0u);
      EXPECT_EQ(OutputPixels(*f), std::vector<uint32_t>(first[0].size(), 0)) << "the output is cleared";
      const std::vector<std::vector<uint32_t>> again = ReadFrames(f.get(), 3);
      EXPECT_EQ(again, first);
      EXPECT_EQ(first[0], WithoutAlpha(s.frames[start - 1]));
    }
  }
}

// --- Cancel, memory ---------------------------------------------------------------------------

TEST_F(GFileSamples, ACancelledProgressLineLeavesTheOutputAsItWas) {
  const GFileSample& s = Sample("raw");
  StatusLog log;
  GFilePtr f = Open(GFileArguments(s.path.c_str()));
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(Get(f.get()));
  const std::vector<uint32_t> before = OutputPixels(*f);
  // An answer of 1 from the status callback makes the next Get fail. The output and frames_read
  // stay as they were, and the last line logged is the progress line for frame 2. Answering 0
  // again lets frame 2 be read.
  log.AnswerWith(1);
  EXPECT_FALSE(Get(f.get()));
  EXPECT_EQ(OutputPixels(*f), before);
  EXPECT_EQ(f->frames_read, 1u);
  EXPECT_EQ(log.entries().back(), (StatusLine{"Processing frame 2 of 3...", 0}));
  log.AnswerWith(0);
  ASSERT_TRUE(Get(f.get()));
  EXPECT_EQ(OutputPixels(*f), s.frames[1]);
}

TEST_F(GFileSamples, AnOutputFrameTooLargeForMemoryIsReported) {
  const GFileSample& s = Sample("raw");
  StatusLog log;
  GFileOpenArguments a = GFileArguments(s.path.c_str());
  // The width is held to kGFileMaxSide, which the test expects to be 32768. A 32768 × 32768 frame
  // at 4 bytes a pixel needs 4,294,967,296 bytes. Get fails on it and one "Out of memory" error is
  // logged.
  a.canvas_width = 40000;  // held to 32768
  a.canvas_height = 32768;
  GFilePtr f = Open(a);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->canvas_width, kGFileMaxSide);
  EXPECT_FALSE(Get(f.get()));
  EXPECT_EQ(log.Count("Out of memory", StatusError), 1u);
}

}  // namespace
