// FLC files of the FLIC writer read by Pillow and by GStreamer's flxdec: each frame comes out
// as the suite's own FLIC reader gives it, pixel for pixel and colour for colour. The cases
// hold the writer's every chunk kind and its long stretches (skips split into packets of no
// pixels, byte-run lines of more than 255 packets, runs of skipped lines).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "testing/flic_files.h"
#include "testing/fuzz_seeds.h"
#include "testing/outside_tools.h"
#include "testing/temp_files.h"

namespace {

using testing_support::FlicAnimation;
using testing_support::FlicDecoded;
using testing_support::RunCapture;
using testing_support::RunCommand;
using testing_support::ShellQuote;
using testing_support::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr const char* kPython = "/usr/bin/python3";

struct InteropCase {
  const char* name;
  FlicAnimation animation;
};

Bytes Palette(uint32_t seed) {
  Bytes p(768);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7 + seed * 13 + (i * i >> 5));
  return p;
}

// Frames drawn by `draw(frame, x, y)`, the palette changing at every frame in `palette_at`.
template <class Draw>
FlicAnimation Drawn(uint32_t w, uint32_t h, uint32_t count, Draw draw, std::vector<uint32_t> palette_at = {0}) {
  FlicAnimation a;
  a.width = w;
  a.height = h;
  for (uint32_t f = 0; f < count; ++f) {
    Bytes frame(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) frame[size_t(y) * w + x] = draw(f, x, y);
    a.frames.push_back(frame);
    bool change = false;
    for (uint32_t at : palette_at) change |= at == f;
    a.palettes.push_back(change ? Palette(f) : Bytes());
  }
  return a;
}

// flxdec (1.22) places each palette packet at its own skip count from entry 0, where the skip
// counts from the end of the packet before: the palettes that follow the first one change one
// run of colours each, which the writer stores as one packet.
FlicAnimation OneRunPalettes(FlicAnimation a) {
  Bytes in_force(768, 0);
  for (Bytes& p : a.palettes) {
    if (p.empty()) continue;
    if (in_force != Bytes(768, 0)) {
      size_t first = 256, last = 0;
      for (size_t i = 0; i < 256; ++i)
        if (!std::equal(p.begin() + long(3 * i), p.begin() + long(3 * i + 3), in_force.begin() + long(3 * i))) {
          first = std::min(first, i);
          last = i;
        }
      p = in_force;
      for (size_t i = first; i <= last && first < 256; ++i) p[3 * i] ^= 0x80;
    }
    in_force = p;
  }
  return a;
}

std::vector<InteropCase> Cases() {
  return {
      {"steps", OneRunPalettes(testing_support::MakeFlicAnimation(64, 48, 30, 11, false))},
      {"steps_with_noise", testing_support::MakeFlicAnimation(64, 48, 30, 13)},
      {"vga_steps", OneRunPalettes(testing_support::MakeFlicAnimation(320, 200, 16, 12, false))},
      // Changes 300 pixels apart on the lines of a 320 x 200 frame: line deltas with skips
      // longer than one packet holds.
      {"vga_far_apart", Drawn(320, 200, 4,
                              [](uint32_t f, uint32_t x, uint32_t y) {
                                return uint8_t(f > 0 && y % 3 == 0 && (x == 1 || x == 301) ? 10 * f + y : 0);
                              },
                              {0, 2})},
      // The same on a 600-pixel line (word deltas), and a frame of runs of three over 1000
      // pixels: byte-run lines of 333 packets.
      {"wide_far_apart",
       Drawn(600, 20, 4,
             [](uint32_t f, uint32_t x, uint32_t y) {
               return uint8_t(f > 0 && y % 2 == 0 && (x == 2 || x == 3 || x == 590 || x == 591) ? 40 * f + y : 5);
             })},
      {"wide_runs", Drawn(1000, 6, 2, [](uint32_t f, uint32_t x, uint32_t y) { return uint8_t(f + x / 3 + y); })},
      // Only the last line of a tall frame changes: one skip of many lines.
      {"tall", Drawn(4, 3000, 3, [](uint32_t f, uint32_t, uint32_t y) { return uint8_t(y == 2999 ? f : 0); }, {0, 1})},
  };
}

void PrintTo(const InteropCase& c, std::ostream* os) { *os << c.name; }

// Empty when equal, else where the first difference is (`step` bytes per pixel).
std::string Difference(const Bytes& ours, const Bytes& theirs, uint32_t width, size_t step) {
  if (ours.size() != theirs.size())
    return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
  for (size_t i = 0; i < ours.size(); ++i)
    if (ours[i] != theirs[i]) {
      const size_t p = i / step;
      return "pixel " + std::to_string(p % width) + "," + std::to_string(p / width) + " byte " +
             std::to_string(i % step) + ": ours " + std::to_string(ours[i]) + ", theirs " + std::to_string(theirs[i]);
    }
  return "";
}

class FlicInterop : public ::testing::TestWithParam<InteropCase> {
 protected:
  // Writes the case and reads it back with our reader.
  void SetUp() override {
    path_ = dir_.file(std::string(GetParam().name) + ".flc");
    ASSERT_GT(testing_support::WriteFlicAnimation(path_, GetParam().animation, -4000), 0u);
    const Bytes file = testing_support::ReadFileBytes(path_);
    testing_support::WriteFuzzSeed("flic_file_fuzz", std::string("interop ") + GetParam().name, file);
    types_ = testing_support::FlicChunkTypes(file);
    ASSERT_TRUE(testing_support::FlicReadFrames(path_, &ours_));
    ASSERT_TRUE(ours_.pictures == GetParam().animation.frames);
  }

  TempDir dir_;
  std::string path_;
  FlicDecoded ours_;
  std::vector<std::vector<uint16_t>> types_;  // chunk types of each frame
};

TEST_P(FlicInterop, PillowReadsTheFramesAndPalettesOurReaderReads) {
  if (!RunCommand(std::string(kPython) + " -c 'import PIL' >/dev/null 2>&1"))
    GTEST_SKIP() << "needs Pillow (Debian package python3-pil)";
  const char* script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\no = sys.stdout.buffer\n"
      "o.write(b'%d %d %d\\n' % (im.size[0], im.size[1], im.n_frames))\n"
      "for i in range(im.n_frames):\n"
      "    im.seek(i)\n"
      "    o.write(im.tobytes())\n"
      "    p = (im.getpalette() or [])[:768]\n"
      "    o.write(bytes(p) + bytes(768 - len(p)))\n";
  Bytes out;
  ASSERT_TRUE(RunCapture(std::string(kPython) + " -c " + ShellQuote(script) + " " + ShellQuote(path_), &out));
  const auto nl = std::find(out.begin(), out.end(), uint8_t('\n'));
  ASSERT_NE(nl, out.end());
  uint32_t w = 0, h = 0, frames = 0;
  ASSERT_EQ(std::sscanf(std::string(out.begin(), nl).c_str(), "%u %u %u", &w, &h, &frames), 3);
  EXPECT_EQ(w, ours_.width);
  EXPECT_EQ(h, ours_.height);
  ASSERT_EQ(frames, ours_.pictures.size());
  const size_t picture = size_t(w) * h;
  ASSERT_EQ(size_t(out.end() - nl - 1), frames * (picture + 768));
  auto at = nl + 1;
  for (uint32_t i = 0; i < frames; ++i) {
    EXPECT_EQ(Difference(ours_.pictures[i], Bytes(at, at + long(picture)), w, 1), "") << "frame " << i;
    at += long(picture);
    // Pillow keeps the palette of the first frame and passes over later palette chunks.
    if (i == 0) {
      EXPECT_EQ(Difference(ours_.palettes[i], Bytes(at, at + 768), 256, 3), "") << "palette";
    }
    at += 768;
  }
}

TEST_P(FlicInterop, FlxdecDrawsTheFramesOurReaderReads) {
  REQUIRE_PROGRAM("gst-launch-1.0", "gstreamer1.0-tools");
  if (!RunCommand("gst-inspect-1.0 flxdec >/dev/null 2>&1"))
    GTEST_SKIP() << "needs GStreamer's flxdec (Debian package gstreamer1.0-plugins-good)";
  // flxdec passes over raw copy chunks, which only frames of noise take.
  for (const auto& frame : types_)
    for (uint16_t t : frame)
      if (t == 16) GTEST_SKIP() << "flxdec does not decode the raw frames of this case";
  const std::string raw = dir_.file("frames.bgrx");
  // flxdec takes only the header from the buffer that brings it, and decodes frames from the
  // buffers after it: the header comes alone.
  ASSERT_TRUE(RunCommand("gst-launch-1.0 -q filesrc location=" + ShellQuote(path_) +
                         " blocksize=128 ! video/x-fli ! flxdec ! video/x-raw,format=BGRx ! filesink location=" +
                         ShellQuote(raw) + " >/dev/null 2>&1"));
  const Bytes out = testing_support::ReadFileBytes(raw);
  // flxdec plays the ring frame too, which shows the first frame again, and gives no
  // picture for a frame without chunks (a frame equal to the one before).
  std::vector<size_t> shown;
  for (size_t i = 0; i < types_.size(); ++i)
    if (!types_[i].empty()) shown.push_back(i < ours_.pictures.size() ? i : 0);
  const size_t frame_bytes = size_t(ours_.width) * ours_.height * 4;
  ASSERT_EQ(out.size(), shown.size() * frame_bytes);
  for (size_t k = 0; k < shown.size(); ++k) {
    const Bytes& pic = ours_.pictures[shown[k]];
    const Bytes& pal = ours_.palettes[shown[k]];
    const Bytes theirs(out.begin() + long(k * frame_bytes), out.begin() + long((k + 1) * frame_bytes));
    Bytes expected(frame_bytes);
    for (size_t p = 0; p < pic.size(); ++p) {
      expected[4 * p + 0] = pal[3 * pic[p] + 2];
      expected[4 * p + 1] = pal[3 * pic[p] + 1];
      expected[4 * p + 2] = pal[3 * pic[p] + 0];
      expected[4 * p + 3] = theirs[4 * p + 3];  // the fourth byte means nothing
    }
    EXPECT_EQ(Difference(expected, theirs, ours_.width, 4), "") << "frame " << shown[k];
  }
}

INSTANTIATE_TEST_SUITE_P(WrittenFiles, FlicInterop, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<InteropCase>& c) { return std::string(c.param.name); });

}  // namespace
