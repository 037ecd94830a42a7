// Inputs and observers for tests of GFile: raw frame files and small AVI files built from their
// parts, the open through the exported 23-argument call, a status routine that keeps what it
// was told, and the finished output frame read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/input/gfile_geometry.h"
#include "media/input/gfile_record.h"
#include "testing/status_reports.h"
#include "testing/temp_files.h"

namespace testing_support {

// --- Raw frame files -------------------------------------------------------------------------
struct RawFrameSpec {
  uint32_t width = 4, height = 2;
  int32_t rate_code = -40;  // 25 frames a second
  // Each frame's width x height indices, top row first.
  std::vector<std::vector<uint8_t>> frames;
  // A 768-byte palette written before frame i where palettes[i] is not empty.
  std::vector<std::vector<uint8_t>> palettes;
  int64_t declared_frames = -1;  // the header's count; -1: frames.size()
};
std::vector<uint8_t> RawFrameBytes(const RawFrameSpec& spec);
// `count` frames of width x height where every index of frame i is i (mod 256), the palette
// (entry k = (k, 255 - k, k / 2)) given with the first frame.
RawFrameSpec NumberedRawFrames(uint32_t count, uint32_t width, uint32_t height, int32_t rate_code);
// The colour a NumberedRawFrames palette gives index k, as a 32-bit work pixel.
uint32_t NumberedRawColour(uint32_t k);
std::vector<uint8_t> NumberedRawPalette();

// --- AVI files -------------------------------------------------------------------------------
struct AviMovieSpec {
  uint32_t width = 4, height = 2;
  uint16_t bits = 24;  // 8 (with `palette`), 16, 24 or 32
  uint32_t rate = 15, scale = 1;
  // Each frame's rows as the file stores them (bottom row first, each padded to 4 bytes).
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> palette;  // 8 bits: 256 entries of blue, green, red, 0
  // A plain PCM sound stream with a 16-byte format, `sound_samples` sample frames long.
  bool sound = false;
  uint16_t sound_channels = 1, sound_bits = 16;
  uint32_t sound_rate = 8000, sound_samples = 0;
};
bool WriteAviMovie(const std::string& path, const AviMovieSpec& spec);

// --- A small input of each reader kind ---------------------------------------------------------
struct GFileSample {
  std::string label;
  std::string path;  // with its extension
  uint32_t kind;
  uint32_t width, height;
  uint32_t bits;  // as the reader delivers the frames: 8 (palette) or 24 and 32 (colour)
  GFileRate rate;
  // Each frame as the reader delivers it: 32-bit work pixels (blue, green, red, alpha), top row
  // first; for palette frames also the indices and the palette (256 red, green, blue triples).
  std::vector<std::vector<uint32_t>> frames;
  std::vector<std::vector<uint8_t>> indices;
  std::vector<std::vector<uint8_t>> palettes;
};
// Writes one input of every kind the suite writes itself into `folder` (file names "sample"
// with each kind's extension, so that a name without its extension finds the kind): raw
// frames, FLC, Gorvel, Vorn, RLA, BMP (8 and 24 bits), PCX, TGA, GIF, TIFF, PNG, JPEG and AVI
// (8 and 24 bits). The movie kinds get `frames` frames. Each kind is in a folder of its own.
// False with `error` when one could not be made.
bool WriteGFileSamples(const std::string& folder, std::vector<GFileSample>* samples, std::string* error,
                       uint32_t frames = 3);

// --- Opening ----------------------------------------------------------------------------------
// GFileOpen with the arguments' 23 values.
GFile* OpenGFile(const GFileOpenArguments& arguments);
// The arguments of opening `name` (which must outlive the open) with `flags`, smoothing mode 2
// (none) and the StatusLog routine.
GFileOpenArguments GFileArguments(const char* name, uint32_t flags = 0);

// A GFile closed when it goes out of scope.
struct GFileCloser {
  void operator()(GFile* file) const;
};
using GFilePtr = std::unique_ptr<GFile, GFileCloser>;
inline GFilePtr OpenGFilePtr(const GFileOpenArguments& arguments) { return GFilePtr(OpenGFile(arguments)); }
// GFileGet without any filter; true when a frame was delivered.
bool GetGFileFrame(GFile* file);

// The sample of `label` (a failure when there is none).
const GFileSample& FindGFileSample(const std::vector<GFileSample>& samples, const std::string& label);
// Stops the decode workers and service threads the movie readers started.
void StopReaderThreads();

// A suite whose tests share one sample of every kind with `Frames` frames for the movie
// kinds, written before its first test into a folder removed after its last.
template <uint32_t Frames>
class GFileSampleSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    std::string error;
    ASSERT_TRUE(WriteGFileSamples(dir_->path(), &samples_, &error, Frames)) << error;
  }
  static void TearDownTestSuite() {
    samples_.clear();
    dir_.reset();
  }
  // The readers' threads stop after each test.
  void TearDown() override { StopReaderThreads(); }
  static const GFileSample& Sample(const std::string& label) { return FindGFileSample(samples_, label); }
  static std::string File(const std::string& name) { return dir_->path() + "/" + name; }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::vector<GFileSample> samples_;
};

// --- Status lines -----------------------------------------------------------------------------
// The reports of a GFile opened with GFileArguments.
using StatusLine = StatusReportEntry;
using StatusLog = StatusReports;

// --- The output frame -------------------------------------------------------------------------
// The canvas of a 32-bit GFile: canvas width x height pixels, top row first.
std::vector<uint32_t> OutputPixels(const GFile& file);
// The canvas of an 8-bit GFile as indices.
std::vector<uint8_t> OutputIndices(const GFile& file);

}  // namespace testing_support
