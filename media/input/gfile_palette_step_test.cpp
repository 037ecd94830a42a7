// The palette of 8-bit output: analysed through a second GFile over the coming frames (or a
// palette file), again after each analysed stretch, in alternating halves of the range, and
// the exported analysis call itself.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "media/input/gfile_palette_step.h"
#include "media/input/gfile_reading.h"
#include "testing/gfile_fixtures.h"

namespace {

using testing_support::GFileArguments;
using testing_support::GFilePtr;
using testing_support::OutputIndices;
using testing_support::StatusLine;
using testing_support::StatusLog;
using testing_support::TempDir;
using GFileSamples = testing_support::GFileSampleSuite<3>;

using Rgb = std::array<uint8_t, 3>;

// Opens a GFile whose owning pointer closes it at scope end.
GFilePtr Open(const GFileOpenArguments& a) { return testing_support::OpenGFilePtr(a); }
bool Get(GFile* f) { return testing_support::GetGFileFrame(f); }

// A 24-bit AVI of 4 x 2 frames, frame i holding colours[i] (eight pixels, top row first).
// Channels that are multiples of 4 come back from the reduction exactly.
std::string WriteColourMovie(const TempDir& dir, const std::vector<std::vector<Rgb>>& colours) {
  testing_support::AviMovieSpec spec;
  spec.bits = 24;
  for (const std::vector<Rgb>& frame : colours) {
    // Two rows of four 3-byte pixels, 12 bytes each; 12 is a multiple of 4, so rows need no
    // padding.
    std::vector<uint8_t> rows(2 * 12);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const Rgb& c = frame[y * 4 + x];
        uint8_t* p = rows.data() + (1 - y) * 12 + x * 3;  // bottom row first
        // AVI pixels are stored blue, green, red.
        p[0] = c[2];
        p[1] = c[1];
        p[2] = c[0];
      }
    spec.frames.push_back(rows);
  }
  const std::string path = dir.file("colours.avi");
  EXPECT_TRUE(testing_support::WriteAviMovie(path, spec));
  return path;
}

// A frame of all eight pixels in one colour.
std::vector<Rgb> Filled(const Rgb& c) { return std::vector<Rgb>(8, c); }

// The colour of each output pixel through the output palette.
std::vector<Rgb> OutputColours(const GFile& f) {
  std::vector<Rgb> out;
  for (uint8_t i : OutputIndices(f))
    out.push_back({f.output_palette[i * 3], f.output_palette[i * 3 + 1], f.output_palette[i * 3 + 2]});
  return out;
}

// The RGB of palette slot i.
Rgb Slot(const GFile& f, uint32_t i) {
  return {f.output_palette[i * 3], f.output_palette[i * 3 + 1], f.output_palette[i * 3 + 2]};
}

// Every channel here is a multiple of 4, so each colour survives the reduction exactly.
const Rgb kRed{200, 40, 0}, kGreen{0, 200, 0}, kBlue{0, 0, 160}, kGrey{100, 100, 100}, kPeach{248, 180, 120};

TEST(GFilePalette, TrueColourFramesAreShownInAPaletteAnalysedFromThem) {
  TempDir dir;
  const std::vector<Rgb> mixed{kRed, kGreen, kBlue, kGrey, kRed, kRed, kGreen, kPeach};
  const std::string path = WriteColourMovie(dir, {mixed, Filled(kPeach), Filled(kBlue)});
  StatusLog log;
  GFileOpenArguments a = GFileArguments(path.c_str(), 1);
  GFilePtr f = Open(a);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(Get(f.get()));
  EXPECT_EQ(OutputColours(*f), mixed);
  // The whole range with static mode 0: the static colours keep slots 0-9 and 246-255.
  EXPECT_EQ(Slot(*f, 1), (Rgb{128, 0, 0}));
  EXPECT_EQ(Slot(*f, 255), (Rgb{255, 255, 255}));
  // Analysed colours go only to the free slots 10 to 245.
  for (uint8_t i : OutputIndices(*f)) EXPECT_TRUE(i >= 10 && i < 246) << int(i);
  EXPECT_EQ(f->palette_changed, 1u);
  // Every frame was analysed at once, and the input ended: the analysis is over.
  EXPECT_EQ(log.Starting("Analyzing colors in"),
            (std::vector<StatusLine>{{"Analyzing colors in frame 1 of 3...", StatusFirstProgress},
                                     {"Analyzing colors in frame 2 of 3...", StatusFirstProgress},
                                     {"Analyzing colors in frame 3 of 3...", StatusFirstProgress}}));
  // The answer said the input ended, so the countdown exceeded 32767 and the analysis file was
  // closed.
  EXPECT_EQ(f->palette_analysis, nullptr);
  // The later frames reuse the one palette by countdown, with no new analysis lines.
  for (const std::vector<Rgb>& frame : {Filled(kPeach), Filled(kBlue)}) {
    ASSERT_TRUE(Get(f.get()));
    EXPECT_EQ(OutputColours(*f), frame);
  }
}

// With frames_to_analyse 3 the first run announces frames 1 to 3 and the second frame 4; with 1
// each run announces one frame. Either way the lines read 1 to 4.
TEST(GFilePalette, EachStretchOfFramesGetsThePaletteMadeFromIt) {
  TempDir dir;
  const std::vector<Rgb> colours{kRed, kGreen, kBlue, kGrey};
  std::vector<std::vector<Rgb>> frames;
  for (const Rgb& c : colours) frames.push_back(Filled(c));
  const std::string path = WriteColourMovie(dir, frames);
  struct Row {
    uint32_t frames_to_analyse;
    std::vector<std::string> announced;  // the analysis lines, in order
  } rows[] = {
      {1, {"1", "2", "3", "4"}},
      {3, {"1", "2", "3", "4"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.frames_to_analyse);
    StatusLog log;
    GFileOpenArguments a = GFileArguments(path.c_str(), 1);
    a.frames_to_analyse = r.frames_to_analyse;
    a.static_colour_mode = 2;  // every slot free
    GFilePtr f = Open(a);
    ASSERT_NE(f, nullptr);
    for (size_t n = 0; n < frames.size(); ++n) {
      ASSERT_TRUE(Get(f.get())) << n;
      EXPECT_EQ(OutputColours(*f), frames[n]) << "frame " << n;
    }
    std::vector<std::string> announced;
    for (const StatusLine& l : log.Starting("Analyzing colors in frame "))
      announced.push_back(l.text.substr(26, l.text.find(' ', 26) - 26));
    EXPECT_EQ(announced, r.announced);
    // A reset starts the analysis over from the first frame.
    GFileReset(f.get());
    EXPECT_EQ(f->palette_analysis, nullptr);
    ASSERT_TRUE(Get(f.get()));
    EXPECT_EQ(OutputColours(*f), frames[0]);
  }
}

TEST(GFilePalette, AShiftedRangeAlternatesBetweenItsHalves) {
  TempDir dir;
  const std::string path = WriteColourMovie(dir, {Filled(kRed), Filled(kGreen), Filled(kBlue)});
  StatusLog log;
  GFileOpenArguments a = GFileArguments(path.c_str(), 1);
  a.frames_to_analyse = 1;
  a.palette_first = 0;
  a.palette_count = 256;
  a.palette_shift = 128;
  a.static_colour_mode = 2;
  GFilePtr f = Open(a);
  ASSERT_NE(f, nullptr);
  // The shift halves the working count at open.
  ASSERT_EQ(f->palette_count, 128u);
  const uint32_t halves[] = {0, 128, 0};
  const Rgb shown[] = {kRed, kGreen, kBlue};
  for (uint32_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(Get(f.get()));
    EXPECT_EQ(f->palette_first, halves[n]);
    EXPECT_EQ(OutputColours(*f), Filled(shown[n]));
    // Every index falls in the half analysed for that frame.
    for (uint8_t i : OutputIndices(*f)) EXPECT_TRUE(i >= halves[n] && i < halves[n] + 128) << int(i);
  }
  // The earlier half keeps its colours while the other is in use.
  EXPECT_NE(std::find(f->output_palette + 128 * 3, f->output_palette + 768, kGreen[1]), f->output_palette + 768);
}

TEST_F(GFileSamples, APaletteFileGivesThePaletteOrFailsTheFrame) {
  TempDir dir;
  const std::string movie = WriteColourMovie(dir, {Filled(kRed)});
  const testing_support::GFileSample& bmp8 = Sample("bmp8");
  {
    StatusLog log;
    GFileOpenArguments a = GFileArguments(movie.c_str(), 1);
    const std::string missing = dir.file("missing.bmp");
    a.palette_file = missing.c_str();
    GFilePtr f = Open(a);
    ASSERT_NE(f, nullptr);
    // The analysis file cannot open, so the frame fails and one error line is reported.
    EXPECT_FALSE(Get(f.get()));
    EXPECT_EQ(log.Count(kGFilePaletteFileError, StatusError), 1u);
  }
  {
    StatusLog log;
    GFileOpenArguments a = GFileArguments(movie.c_str(), 1);
    a.palette_file = bmp8.path.c_str();
    a.frames_to_analyse = 32000;  // the palette file's own palette serves
    GFilePtr f = Open(a);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Get(f.get()));
    // All 768 bytes match the sample's palette, since the whole range was copied from the file.
    EXPECT_EQ(std::vector<uint8_t>(f->output_palette, f->output_palette + 768), bmp8.palettes[0]);
    EXPECT_EQ(f->palette_from_file, 1u);
  }
}

// Answers nonzero to the analysis lines only.
uint32_t StopAnalysis(const char* text, uint32_t) { return std::strncmp(text, "Analyzing", 9) == 0 ? 1 : 0; }

// The callback's nonzero answer to the first analysis line stops the analysis. The answer 0 closes
// the analysis file and resets the countdown, so the next Get analyses again.
TEST(GFilePalette, AStopDuringTheAnalysisFailsTheFrameAndTheNextAnalysesAgain) {
  TempDir dir;
  const std::string path = WriteColourMovie(dir, {Filled(kRed), Filled(kGreen)});
  GFileOpenArguments a = GFileArguments(path.c_str(), 1);
  a.status_callback = StopAnalysis;
  GFilePtr f = Open(a);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(Get(f.get()));
  EXPECT_EQ(f->palette_analysis, nullptr);
  EXPECT_EQ(f->palette_countdown, 0u);
  f->status_callback = nullptr;
  ASSERT_TRUE(Get(f.get()));
  // The retry reads on from where the stopped run ended and shows green.
  EXPECT_EQ(OutputColours(*f), Filled(kGreen));
}

TEST(GFilePalette, BestPaletteCountsItsFramesAndTellsTheInputsEnd) {
  TempDir dir;
  const std::string path = WriteColourMovie(dir, {Filled(kRed), Filled(kGreen), Filled(kBlue)});
  GFileOpenArguments a = GFileArguments(path.c_str(), 1);
  a.frames_to_analyse = 2;
  a.static_colour_mode = 2;
  GFilePtr analysis = Open(a);
  ASSERT_NE(analysis, nullptr);
  uint8_t palette[768] = {};
  const auto best = [&] {
    // A null screen of zero size; brightness 100 and gamma 1.0 are passed along with the other
    // filter values.
    return GFileBestPalette(analysis.get(), palette, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 1.0f, 0);
  };
  // With frames_to_analyse 2 the first run covers red and green only.
  EXPECT_EQ(best(), 2u);
  const auto holds = [&](const Rgb& c) {
    for (uint32_t i = 0; i < 256; ++i)
      if (std::memcmp(palette + i * 3, c.data(), 3) == 0) return true;
    return false;
  };
  EXPECT_TRUE(holds(kRed) && holds(kGreen));
  EXPECT_FALSE(holds(kBlue));
  EXPECT_EQ(best(), 0x10000u) << "the last frame counted, the input ended";
  EXPECT_TRUE(holds(kBlue));
  // A null analysis file gives 0.
  EXPECT_EQ(GFileBestPalette(nullptr, palette, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 1.0f, 0), 0u);
}

TEST_F(GFileSamples, PaletteModeTwoEndsARunBeforeAFrameThatChangesThePalette) {
  // The Gorvel sample brings a new palette with its first and its third frame.
  StatusLog log;
  GFileOpenArguments a = GFileArguments(Sample("gorvel").path.c_str(), 3);
  a.frames_to_analyse = 100;
  GFilePtr f = Open(a);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(Get(f.get()));
  ASSERT_NE(f->palette_analysis, nullptr);
  // An answer of 2 leaves countdown 1.
  EXPECT_EQ(f->palette_countdown, 1u) << "two frames counted";
  EXPECT_EQ(f->palette_analysis->pending_frame, 1u) << "the third frame waits for the next run";
  for (int n = 0; n < 2; ++n) ASSERT_TRUE(Get(f.get()));
  std::vector<std::string> announced;
  for (const StatusLine& l : log.Starting("Analyzing colors in frame ")) announced.push_back(l.text.substr(26, 1));
  // Frame 3 is announced twice: it was read in the first run and left pending, then announced
  // again when the second run took it.
  EXPECT_EQ(announced, (std::vector<std::string>{"1", "2", "3", "3"}));
  EXPECT_EQ(f->palette_analysis, nullptr) << "the input ended";
}

}  // namespace
