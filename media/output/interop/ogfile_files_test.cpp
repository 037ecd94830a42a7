// OGFile's outputs read by outside programs: AVI files (frames of both depths, a sound track
// paced at 30000/1001 frames a second) taken apart by GStreamer's avidemux, and still-image
// sequences of every kind described by ImageMagick's identify and compared by its compare
// against the frames as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qelutil.h"
#include "testing/output_frames.h"
#include "testing/outside_tools.h"
#include "testing/temp_files.h"

namespace {

using testing_support::MakeOutputFrame;
using testing_support::OutputFrame;
using testing_support::ReadFileBytes;
using testing_support::RunCapture;
using testing_support::RunCommand;
using testing_support::ShellQuote;
using testing_support::TempDir;
using Bytes = std::vector<uint8_t>;

// Skips the test when gst-launch-1.0 or the avidemux element is missing. The do/while(0) makes the
// macro one statement, and GTEST_SKIP returns from the enclosing test body, so the macro belongs
// only there.
#define REQUIRE_AVIDEMUX()                                                                     \
  do {                                                                                         \
    REQUIRE_PROGRAM("gst-launch-1.0", "gstreamer1.0-tools");                                   \
    if (!RunCommand("gst-inspect-1.0 avidemux >/dev/null 2>&1"))                               \
      GTEST_SKIP() << "needs GStreamer's avidemux (Debian package gstreamer1.0-plugins-good)"; \
  } while (0)

// Everything of one stream, as avidemux delivers it.
bool Demux(const std::string& file, const char* pad, const std::string& out) {
  // Writes the raw buffers of one avidemux pad, such as "video_0" or "audio_0", to `out`. A
  // 60-second timeout bounds a pipeline that stalls, and the result is only whether the command
  // succeeded.
  return RunCommand("timeout 60 gst-launch-1.0 -q filesrc location=" + ShellQuote(file) + " ! avidemux name=d d." +
                    pad + " ! filesink location=" + ShellQuote(out) + " >/dev/null 2>&1");
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Rows of `row_bytes` padded to 4 bytes, top row first, as avidemux gives uncompressed frames.
Bytes PaddedRows(const Bytes& top_down, size_t row_bytes, size_t rows) {
  // Rounds the row up to a multiple of 4: the 21-pixel BGR rows below are 63 bytes and become 64.
  const size_t stride = (row_bytes + 3) & ~size_t(3);
  // Padding bytes stay zero, which the comparison against avidemux's output relies on.
  Bytes out(stride * rows, 0);
  for (size_t y = 0; y < rows; ++y)
    for (size_t x = 0; x < row_bytes; ++x) out[y * stride + x] = top_down[y * row_bytes + x];
  return out;
}

TEST(OGFileToGStreamer, AviFramesAndPacedSoundAreWhatAvidemuxGives) {
  REQUIRE_AVIDEMUX();
  TempDir dir;
  const std::string name = dir.file("film.avi");
  // A width of 21 gives rows that need padding, and 45 frames give the sound pacing room to vary
  // from frame to frame.
  const uint32_t w = 21, h = 9, frames = 45;
  // Pixel mode 0 makes OGFileCreate take 32-bit input. The source pitch of 25 is wider than the
  // 21-pixel picture, so the writer must step over the extra pixels of each row.
  OGFile* f = OGFileCreate(0, name.c_str(), frames, 30000, 1001, w, h, 25, nullptr, OGFileNeverAsk, 0);
  ASSERT_NE(f, nullptr);
  Bytes video, sound;
  for (uint32_t n = 0; n < frames; ++n) {
    // Asks how many bytes of 44100 Hz 16-bit stereo belong with this frame. At 30000/1001 frames a
    // second this need not be the same for every frame.
    const uint32_t amount = OGFilePutSoundAmount(f, 44100, 16, 2);
    Bytes pcm(amount);
    // The pattern follows the byte's position in the whole track, so a lost, repeated or reordered
    // piece of sound shows up as a mismatch.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t((sound.size() + i) * 11 + 1);
    ASSERT_EQ(OGFilePutSound(f, pcm.data(), amount), amount);
    sound.insert(sound.end(), pcm.begin(), pcm.end());
    const OutputFrame frame = MakeOutputFrame(true, w, h, 25, n);
    OGFilePut(f, frame.pixels.data(), nullptr);
    // The expected video is the frame's BGR rows, top row first, padded as avidemux gives them.
    const Bytes rows = PaddedRows(frame.bgr, w * 3, h);
    video.insert(video.end(), rows.begin(), rows.end());
  }
  // Close returns zero on a write error, so a nonzero result means the file is whole.
  ASSERT_NE(OGFileClose(f), 0u);
  ASSERT_TRUE(Demux(name, "video_0", dir.file("v.raw")));
  EXPECT_EQ(ReadFileBytes(dir.file("v.raw")), video);
  ASSERT_TRUE(Demux(name, "audio_0", dir.file("a.raw")));
  EXPECT_EQ(ReadFileBytes(dir.file("a.raw")), sound);
  // 16-bit stereo takes 4 bytes a sample, so the track must hold whole samples only.
  EXPECT_EQ(sound.size() % 4, 0u);
  // The header check runs only where gst-discoverer is installed, and is optional beyond the
  // demuxed data.
  if (testing_support::HaveProgram("gst-discoverer-1.0")) {
    Bytes report;
    ASSERT_TRUE(RunCapture("timeout 60 gst-discoverer-1.0 -v " + ShellQuote(name) + " 2>&1", &report));
    const std::string text = Text(report);
    EXPECT_NE(text.find("Frame rate: 30000/1001"), std::string::npos) << text;
    EXPECT_NE(text.find("Sample rate: 44100"), std::string::npos) << text;
    EXPECT_NE(text.find("Width: 21"), std::string::npos) << text;
  }
}

// avidemux (1.22) hands a palette change on as a frame of its own, so the frames here keep
// one palette; the suite's own reader checks the changes.
TEST(OGFileToGStreamer, PalettedAviFramesComeOutThroughTheirPalette) {
  REQUIRE_AVIDEMUX();
  TempDir dir;
  const std::string name = dir.file("pal.avi");
  const uint32_t w = 15, h = 6;
  // Three 15 x 6 frames at 10 a second, with a pitch of 20 and pixel mode 1, for the 8-bit frames
  // MakeOutputFrame(false, ...) draws.
  OGFile* f = OGFileCreate(0, name.c_str(), 3, 10, 1, w, h, 20, nullptr, OGFileNeverAsk, 1);
  ASSERT_NE(f, nullptr);
  const Bytes palette = MakeOutputFrame(false, w, h, 20, 0).palette;
  Bytes want;
  for (uint32_t n = 0; n < 3; ++n) {
    const OutputFrame frame = MakeOutputFrame(false, w, h, 20, n);
    // Frame 1 passes no palette, so the one in force carries on. Frames 0 and 2 pass the same
    // palette, so the palette never changes.
    OGFilePut(f, frame.pixels.data(), n == 1 ? nullptr : palette.data());
    Bytes bgr;
    // The palette is stored red, green, blue, so each index is reversed into BGR order.
    for (uint8_t i : frame.indices) bgr.insert(bgr.end(), {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i]});
    const Bytes rows = PaddedRows(bgr, w * 3, h);
    want.insert(want.end(), rows.begin(), rows.end());
  }
  ASSERT_NE(OGFileClose(f), 0u);
  // videoconvert turns the paletted frames into BGR so they can be compared byte for byte with
  // `want`.
  ASSERT_TRUE(RunCommand("timeout 60 gst-launch-1.0 -q filesrc location=" + ShellQuote(name) +
                         " ! avidemux name=d d.video_0 ! videoconvert ! video/x-raw,format=BGR ! filesink location=" +
                         ShellQuote(dir.file("v.raw")) + " >/dev/null 2>&1"));
  EXPECT_EQ(ReadFileBytes(dir.file("v.raw")), want);
}

// Writes the picture as a PPM for compare.
void WriteReference(const std::string& path, const OutputFrame& frame, uint32_t w, uint32_t h) {
  // Packs each BGR pixel as 0xRRGGBB for WritePpm. The `i + 2 < size` bound takes whole pixels
  // only.
  std::vector<uint32_t> pixels;
  for (size_t i = 0; i + 2 < frame.bgr.size(); i += 3)
    pixels.push_back(uint32_t(frame.bgr[i + 2]) << 16 | uint32_t(frame.bgr[i + 1]) << 8 | frame.bgr[i]);
  testing_support::WritePpm(path, pixels, int32_t(w), int32_t(h));
}

TEST(OGFileToImageMagick, StillImageSequencesAreDescribedAndComparedAsTheFramesWere) {
  REQUIRE_PROGRAM("identify", "imagemagick");
  REQUIRE_PROGRAM("compare", "imagemagick");
  struct Row {
    const char* extension;
    bool is32;
    const char* image_class;  // identify's %r
    bool lossless;
  } rows[] = {
      {".bmp", true, "DirectClass", true},  {".bmp", false, "PseudoClass", true}, {".png", true, "DirectClass", true},
      {".png", false, "PseudoClass", true}, {".tga", true, "DirectClass", true},  {".tga", false, "DirectClass", true},
      {".tif", true, "DirectClass", true},  {".tif", false, "PseudoClass", true}, {".pcx", false, "PseudoClass", true},
      {".gif", false, "PseudoClass", true}, {".jpg", true, "DirectClass", false}, {".jpg", false, "DirectClass", false},
  };
  // 23-pixel rows are 69 bytes in BGR, so writers that pad rows must pad them.
  const uint32_t w = 23, h = 11;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.extension) + (r.is32 ? " 32-bit" : " 8-bit"));
    TempDir dir;
    // Two frames written to "im" plus the extension. The files come out as im0 and im1 with that
    // extension, the names looked up below.
    OGFile* f = OGFileCreate(0, dir.file(std::string("im") + r.extension).c_str(), 2, 25, 1, w, h, 30, nullptr,
                             OGFileNeverAsk, r.is32 ? 0 : 1);
    ASSERT_NE(f, nullptr);
    std::vector<OutputFrame> frames;
    for (uint32_t n = 0; n < 2; ++n) {
      frames.push_back(MakeOutputFrame(r.is32, w, h, 30, n + 3));
      OGFilePut(f, frames[n].pixels.data(), r.is32 ? nullptr : frames[n].palette.data());
    }
    ASSERT_NE(OGFileClose(f), 0u);
    for (uint32_t n = 0; n < 2; ++n) {
      const std::string file = dir.file("im" + std::to_string(n) + r.extension);
      Bytes out;
      // %r prints the image class followed by more text, so only the start of the output is
      // compared.
      ASSERT_TRUE(RunCapture("identify -format '%w %h %r' " + ShellQuote(file) + " 2>&1", &out)) << Text(out);
      const std::string description = std::to_string(w) + " " + std::to_string(h) + " " + r.image_class;
      EXPECT_EQ(Text(out).substr(0, description.size()), description);
      const std::string reference = dir.file("ref" + std::to_string(n) + ".ppm");
      WriteReference(reference, frames[n], w, h);
      // Taken as the file's orientation says (a TGA's rows run bottom-up).
      const std::string upright = dir.file("upright.ppm");
      ASSERT_TRUE(RunCommand("convert " + ShellQuote(file) + " -auto-orient " + ShellQuote(upright)));
      // AE counts the pixels that differ, and lossless kinds must give 0. JPEG is measured by PSNR
      // in decibels instead.
      const std::string metric = r.lossless ? "AE" : "PSNR";
      // compare writes the metric to stderr and exits nonzero when the images differ. 2>&1
      // captures the metric, and "; true" keeps the command from counting as a failure.
      RunCapture(
          "compare -metric " + metric + " " + ShellQuote(upright) + " " + ShellQuote(reference) + " null: 2>&1; true",
          &out);
      if (r.lossless) {
        EXPECT_EQ(Text(out), "0") << n;
      } else {
        EXPECT_GE(std::atof(Text(out).c_str()), 25.0) << Text(out);
      }
    }
  }
}

}  // namespace
