// AVI files against GStreamer: files avimux makes are read frame for frame and sample for
// sample as avidemux gives them; files the service writes are described by
// gst-discoverer-1.0 and taken apart by avidemux into the same frames and samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/media/avi.h"
#include "testing/avi_samples.h"
#include "testing/fuzz_seeds.h"
#include "testing/outside_tools.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"

namespace {

using namespace avi;
using testing_support::ReadFileBytes;
using testing_support::RunCommand;
using testing_support::ShellQuote;
using Bytes = std::vector<uint8_t>;

#define REQUIRE_GSTREAMER()                                                                               \
  do {                                                                                                    \
    REQUIRE_PROGRAM("gst-launch-1.0", "gstreamer1.0-tools");                                              \
    if (!RunCommand("gst-inspect-1.0 avimux >/dev/null 2>&1"))                                            \
      GTEST_SKIP() << "needs GStreamer's avimux and avidemux (Debian package gstreamer1.0-plugins-good)"; \
  } while (0)

// Everything of one stream, as avidemux delivers it.
bool Demux(const std::string& file, const char* pad, const std::string& out) {
  // Writes the bytes avidemux sends out of the pad named by `pad` (such as video_0 or audio_0) to
  // `out`, with all tool output discarded; the result only says whether the pipeline's command
  // succeeded.
  return RunCommand("gst-launch-1.0 -q filesrc location=" + ShellQuote(file) + " ! avidemux name=d d." + pad +
                    " ! filesink location=" + ShellQuote(out) + " >/dev/null 2>&1");
}

// avidemux hands out uncompressed RGB frames top-down: the stored (bottom-up) rows of each
// frame in the opposite order.
Bytes TopDown(const Bytes& frames, size_t row, size_t rows) {
  Bytes out;
  // Works on whole frames of row x rows bytes and drops a trailing partial frame. Rows are taken
  // as unpadded, which holds for the widths used: 64 x 3 = 192 and 40 x 3 = 120 are both multiples
  // of four. For example, with row 192 and rows 48, each 9216-byte frame is emitted with its
  // stored row 47 first and row 0 last.
  for (size_t f = 0; f + row * rows <= frames.size(); f += row * rows)
    for (size_t r = rows; r-- > 0;)
      out.insert(out.end(), frames.begin() + long(f + r * row), frames.begin() + long(f + (r + 1) * row));
  return out;
}

TEST(AviFromGStreamer, FramesAndSamplesAreWhatAvidemuxGives) {
  REQUIRE_GSTREAMER();
  testing_support::TempDir dir;
  const std::string plain = dir.file("t.avi"), sound = dir.file("ts.avi");
  // Both files share this video: 30 BGR frames of 64 x 48 at 15 per second. The second file adds
  // 20 buffers of 1470 stereo 16-bit samples at 22050 Hz, joined to the muxer through m.
  const std::string video = "videotestsrc num-buffers=30 ! video/x-raw,format=BGR,width=64,height=48,framerate=15/1";
  ASSERT_TRUE(RunCommand("gst-launch-1.0 -q " + video + " ! avimux ! filesink location=" + ShellQuote(plain)));
  ASSERT_TRUE(RunCommand("gst-launch-1.0 -q " + video + " ! avimux name=m ! filesink location=" + ShellQuote(sound) +
                         " audiotestsrc num-buffers=20 samplesperbuffer=1470 ! audio/x-raw,format=S16LE,rate=22050,"
                         "channels=2 ! m."));
  for (const std::string& file : {plain, sound}) {
    SCOPED_TRACE(file);
    // The file is kept as a seed for the AVI fuzz target, under a name that tells the two files
    // apart.
    testing_support::WriteFuzzSeed("avi_file_fuzz", file == plain ? "gstreamer" : "gstreamer_sound",
                                   ReadFileBytes(file));
    ASSERT_TRUE(Demux(file, "video_0", dir.file("v.raw")));
    const Bytes frames = ReadFileBytes(dir.file("v.raw"));
    AviStream* v = AVIStreamOpenFromFile(file.c_str(), kStreamVideo, 0);
    ASSERT_NE(v, nullptr);
    AviStreamInfo info;
    ASSERT_TRUE(AVIStreamInfo(v, &info));
    EXPECT_EQ(AVIStreamLength(v), 30);
    // Integer division, so any rate/scale pair that truncates to 15 passes.
    EXPECT_EQ(info.rate / info.scale, 15u);
    EXPECT_EQ(info.right - info.left, 64);
    EXPECT_EQ(info.bottom - info.top, 48);
    // The stream's raw samples are stored bottom-up, so they are turned top-down before being
    // compared with the whole avidemux output.
    EXPECT_EQ(TopDown(testing_support::AviStreamAllSamples(v), 64 * 3, 48), frames);
    AviGetFrame* g = AVIStreamGetFrameOpen(v);
    ASSERT_NE(g, nullptr);
    const size_t frame_bytes = 64 * 48 * 3;
    // Asserted first so that the per-frame slices below stay inside `frames`.
    ASSERT_EQ(frames.size(), 30 * frame_bytes);
    // The first, a middle and the last frame.
    for (int32_t n : {0, 17, 29}) {
      const uint8_t* dib = AVIStreamGetFrame(g, n);
      ASSERT_NE(dib, nullptr);
      // The frame comes back as a DIB: a 40-byte BITMAPINFOHEADER with the bit count at offset 14,
      // followed by the pixels at offset 40.
      EXPECT_EQ(load_le16(dib + 14), 24);
      const Bytes stored(dib + 40, dib + 40 + frame_bytes);
      EXPECT_EQ(TopDown(stored, 64 * 3, 48), Bytes(frames.begin() + long(size_t(n) * frame_bytes),
                                                   frames.begin() + long(size_t(n + 1) * frame_bytes)))
          << n;
    }
    // The frame object is closed before its stream is released.
    AVIStreamGetFrameClose(g);
    AVIStreamRelease(v);
    if (file == sound) {
      ASSERT_TRUE(Demux(file, "audio_0", dir.file("a.raw")));
      AviStream* a = AVIStreamOpenFromFile(file.c_str(), kStreamAudio, 0);
      ASSERT_NE(a, nullptr);
      // Length counts sample blocks, not bytes: 20 buffers x 1470 = 29400 stereo 16-bit blocks.
      EXPECT_EQ(AVIStreamLength(a), 20 * 1470);
      EXPECT_EQ(testing_support::AviStreamAllSamples(a), ReadFileBytes(dir.file("a.raw")));
      AVIStreamRelease(a);
    }
  }
}

// What WriteMovie put in the file: its path, each video frame as stored (bottom-up rows) and all
// audio bytes in write order, kept for comparison with what the readers return.
struct Written {
  std::string name;
  std::vector<Bytes> frames;
  Bytes sound;
};

// 24-bit frames (40 x 30 at 10 per second), with 16-bit stereo sound at 8000 Hz whose
// stream is made after the first frame.
Written WriteMovie(const std::string& name) {
  Written w{name, {}, {}};
  AviFile* file = AVIFileCreate(name.c_str());
  AviStreamInfo vi;
  vi.type = kStreamVideo;
  // Uncompressed DIB frames; scale 1 over rate 10 gives 10 frames per second.
  vi.handler = media::FourCC("DIB ");
  vi.scale = 1;
  vi.rate = 10;
  vi.right = 40;
  vi.bottom = 30;
  AviStream* video = AVIFileCreateStream(file, vi);
  // A 40-byte BITMAPINFOHEADER holds size 40, width 40, a positive height of 30 (so rows are
  // bottom-up), one plane and 24 bits. The zeroed rest means no compression.
  Bytes f(40, 0);
  store_le32(&f[0], 40);
  store_le32(&f[4], 40);
  store_le32(&f[8], 30);
  store_le16(&f[12], 1);
  store_le16(&f[14], 24);
  AVIStreamSetFormat(video, 0, f.data(), uint32_t(f.size()));
  AviStream* audio = nullptr;
  // Each of the 12 frames is followed by 800 sample blocks, which is 0.1 s at 8000 Hz, the same
  // time a frame lasts at 10 per second; 1.2 s in all.
  for (int32_t n = 0; n < 12; ++n) {
    Bytes frame(40 * 3 * 30);
    for (size_t i = 0; i < frame.size(); ++i)
      frame[i] = uint8_t((i / 3) % 40 * 6 + i / 120 * 5 + size_t(n) * 10 + (i % 3) * 70);
    AVIStreamWrite(video, n, 1, frame.data(), uint32_t(frame.size()), kKeyFrame, nullptr, nullptr);
    w.frames.push_back(frame);
    // The audio stream is created only after the first video frame is written, so the writer has
    // to take a new stream in the middle of writing.
    if (n == 0) {
      AviStreamInfo ai;
      ai.type = kStreamAudio;
      // Scale 4 over rate 32000 gives 8000 blocks per second; each block is 4 bytes, one stereo
      // 16-bit sample.
      ai.scale = 4;
      ai.rate = 32000;
      ai.sample_size = 4;
      audio = AVIFileCreateStream(file, ai);
      Bytes pcm(18, 0);
      // An 18-byte PCM WAVEFORMATEX: format 1, 2 channels, 8000 Hz, 32000 bytes per second, 4-byte
      // blocks, 16 bits and a zero extra size.
      store_le16(&pcm[0], 1);
      store_le16(&pcm[2], 2);
      store_le32(&pcm[4], 8000);
      store_le32(&pcm[8], 32000);
      store_le16(&pcm[12], 4);
      store_le16(&pcm[14], 16);
      AVIStreamSetFormat(audio, 0, pcm.data(), uint32_t(pcm.size()));
    }
    Bytes s(800 * 4);
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(i * 13 + size_t(n));
    // The start position is in sample blocks: the bytes written so far divided by 4, so 0, 800,
    // 1600 and so on.
    AVIStreamWrite(audio, int32_t(w.sound.size() / 4), 800, s.data(), uint32_t(s.size()), 0, nullptr, nullptr);
    w.sound.insert(w.sound.end(), s.begin(), s.end());
  }
  AVIStreamRelease(video);
  AVIStreamRelease(audio);
  AVIFileRelease(file);
  return w;
}

TEST(AviToGStreamer, WrittenFilesAreDescribedAndTakenApartAsWritten) {
  REQUIRE_GSTREAMER();
  REQUIRE_PROGRAM("gst-discoverer-1.0", "gstreamer1.0-plugins-base-apps");
  testing_support::TempDir dir;
  const Written w = WriteMovie(dir.file("ours.avi"));
  std::vector<uint8_t> report;
  ASSERT_TRUE(testing_support::RunCapture("gst-discoverer-1.0 -v " + ShellQuote(w.name) + " 2>&1", &report));
  const std::string text(report.begin(), report.end());
  EXPECT_NE(text.find("Width: 40"), std::string::npos) << text;
  EXPECT_NE(text.find("Height: 30"), std::string::npos) << text;
  EXPECT_NE(text.find("Frame rate: 10/1"), std::string::npos) << text;
  EXPECT_NE(text.find("Sample rate: 8000"), std::string::npos) << text;
  EXPECT_NE(text.find("Channels: 2"), std::string::npos) << text;
  // 1.2 s comes from 12 frames at 10 per second and from 9600 sample blocks at 8000 Hz. Only this
  // prefix is matched, so the digits after it are free.
  EXPECT_NE(text.find("Duration: 0:00:01.2"), std::string::npos) << text;
  ASSERT_TRUE(Demux(w.name, "video_0", dir.file("v.raw")));
  Bytes frames;
  // The written frames are joined and turned top-down with 120-byte rows, which is the form
  // avidemux should deliver.
  for (const Bytes& f : w.frames) frames.insert(frames.end(), f.begin(), f.end());
  EXPECT_EQ(ReadFileBytes(dir.file("v.raw")), TopDown(frames, 40 * 3, 30));
  ASSERT_TRUE(Demux(w.name, "audio_0", dir.file("a.raw")));
  EXPECT_EQ(ReadFileBytes(dir.file("a.raw")), w.sound);
  // And our own reader agrees.
  AviStream* a = AVIStreamOpenFromFile(w.name.c_str(), kStreamAudio, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(testing_support::AviStreamAllSamples(a), w.sound);
  AVIStreamRelease(a);
}

}  // namespace
