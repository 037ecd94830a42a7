// AVI files written by the service and read back by it: streams, formats, frames and
// samples; palette changes; frame readers of each kind (Video 1 frames from the test encoder);
// the size limit; damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/media/avi.h"
#include "testing/fuzz_seeds.h"
#include "testing/temp_files.h"
#include "testing/video1_encoder.h"
#include "util/byte_order.h"

namespace {

using namespace avi;
using Bytes = std::vector<uint8_t>;

// Builds a 40-byte bitmap header in BITMAPINFOHEADER layout: size 40, width, height, one plane,
// bit count, compression, and colours used at offset 32. Image size, resolution and important
// colours stay 0. Callers append any colour table or bit-field masks after it.
Bytes BitmapFormat(uint32_t w, int32_t h, uint16_t bits, uint32_t compression = 0, uint32_t colours = 0) {
  Bytes f(40, 0);
  store_le32(&f[0], 40);
  store_le32(&f[4], w);
  // The cast keeps the sign bits, so -2 is stored as 0xFFFFFFFE, which readers take as a top-down
  // bitmap of height 2.
  store_le32(&f[8], uint32_t(h));
  store_le16(&f[12], 1);
  store_le16(&f[14], bits);
  store_le32(&f[16], compression);
  store_le32(&f[32], colours);
  return f;
}

// An 18-byte PCM wave format (tag 1) with its extra-size field left 0. Byte rate and block align
// follow from the other fields: 8000 Hz, 2 channels and 16 bits give 32000 bytes a second and
// blocks of 4 bytes.
Bytes PcmFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
  Bytes f(18, 0);
  store_le16(&f[0], 1);
  store_le16(&f[2], channels);
  store_le32(&f[4], rate);
  store_le32(&f[8], rate * channels * bits / 8);
  store_le16(&f[12], uint16_t(channels * bits / 8));
  store_le16(&f[14], bits);
  return f;
}

// Scale 1 makes the rate frames per second, and the frame rectangle is w by h. The handler is
// Video 1's code even for plain frames: the first test checks that such a stream reads back as
// "DIB ", and the Video 1 test checks that coded frames keep it.
AviStreamInfo VideoInfo(uint32_t w, uint32_t h, uint32_t rate = 15) {
  AviStreamInfo i;
  i.type = kStreamVideo;
  i.handler = media::FourCC("MSVC");
  i.scale = 1;
  i.rate = rate;
  i.right = int32_t(w);
  i.bottom = int32_t(h);
  return i;
}

// Counted in blocks: scale and sample size are the block size and rate is sample rate times block,
// so rate over scale is still samples per second.
AviStreamInfo SoundInfo(uint32_t rate, uint32_t block) {
  AviStreamInfo i;
  i.type = kStreamAudio;
  i.scale = block;
  i.rate = rate * block;
  i.sample_size = block;
  // Three quarters of a second of samples, rounded up to a multiple of 4. For 8000 Hz, 6000 + 3 =
  // 6003 is masked to 6000, which the first test reads back; for 11025 Hz, 8268 stays 8268.
  i.initial_frames = (rate * 3 / 4 + 3) & ~3u;
  return i;
}

// Deterministic bytes that differ with `seed`, so frames and sound blocks written one after
// another can be told apart on reading. For seed 1 they run 31, 38, 45, ... wrapping at 256.
Bytes Frame(uint32_t stride, uint32_t h, uint32_t seed) {
  Bytes f(size_t(stride) * h);
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 7 + seed * 31);
  return f;
}

// Skips the 40-byte header and, for 8 bits or fewer, the colour table of 4 bytes per entry counted
// at offset 32. Delivered bitmaps of more bits carry no table, so their rows start right after the
// header.
const uint8_t* Pixels(const uint8_t* dib) {
  const uint16_t bits = load_le16(dib + 14);
  return dib + 40 + (bits <= 8 ? 4 * load_le32(dib + 32) : 0);
}

class AviFiles : public ::testing::Test {
 protected:
  // The settings are process-wide, so resetting them keeps one test's size limit, OpenDML
  // threshold, fault bits and recorded dialog calls out of the next.
  void TearDown() override { avi_test_settings() = AviTestSettings{}; }
  testing_support::TempDir dir;
};

// The sound stream is created only after the first video frame has been written. The streams are
// released before the file, whose release then writes headers and index.
TEST_F(AviFiles, VideoWithSoundCreatedAfterTheFirstFrameReadsBack) {
  const std::string name = dir.file("a.avi");
  // 7 pixels of 3 bytes make 21 bytes, padded to the next multiple of 4.
  const uint32_t w = 7, h = 5, stride = 24;  // 7 x 3 bytes padded to 24
  AviFile* file = AVIFileCreate(name.c_str());
  ASSERT_NE(file, nullptr);
  AviStream* video = AVIFileCreateStream(file, VideoInfo(w, h));
  const Bytes vf = BitmapFormat(w, int32_t(h), 24);
  ASSERT_TRUE(AVIStreamSetFormat(video, 0, vf.data(), uint32_t(vf.size())));
  std::vector<Bytes> frames;
  Bytes sound;
  AviStream* audio = nullptr;
  for (uint32_t n = 0; n < 4; ++n) {
    frames.push_back(Frame(stride, h, n));
    if (n == 1) {
      audio = AVIFileCreateStream(file, SoundInfo(8000, 4));
      ASSERT_NE(audio, nullptr);
      const Bytes af = PcmFormat(8000, 2, 16);
      ASSERT_TRUE(AVIStreamSetFormat(audio, 0, af.data(), uint32_t(af.size())));
    }
    if (audio) {
      // 100 samples of 4 bytes (2 channels of 16 bits) per video frame. `start` is the count of
      // samples written so far, so each write appends at the stream's end.
      const Bytes s = Frame(4 * 100, 1, 50 + n);
      int32_t samples = 0, bytes = 0;
      ASSERT_TRUE(
          AVIStreamWrite(audio, int32_t(sound.size() / 4), 100, s.data(), uint32_t(s.size()), 0, &samples, &bytes));
      EXPECT_EQ(samples, 100);
      sound.insert(sound.end(), s.begin(), s.end());
    }
    ASSERT_TRUE(AVIStreamWrite(video, int32_t(n), 1, frames[n].data(), uint32_t(frames[n].size()), kKeyFrame, nullptr,
                               nullptr));
  }
  AVIStreamRelease(video);
  AVIStreamRelease(audio);
  ASSERT_TRUE(AVIFileRelease(file));
  // The written file is also kept as a seed for the AVI fuzzer.
  testing_support::WriteFuzzSeed("avi_file_fuzz", "video_and_sound", testing_support::ReadFileBytes(name));

  AviStream* v = AVIStreamOpenFromFile(name.c_str(), kStreamVideo, 0);
  ASSERT_NE(v, nullptr);
  AviStreamInfo info;
  ASSERT_TRUE(AVIStreamInfo(v, &info));
  // Made with Video 1's code, but its frames are plain rows: announced as such.
  EXPECT_EQ(info.handler, media::FourCC("DIB "));
  EXPECT_EQ(info.rate, 15u);
  EXPECT_EQ(info.scale, 1u);
  EXPECT_EQ(info.right, int32_t(w));
  EXPECT_EQ(info.bottom, int32_t(h));
  EXPECT_EQ(AVIStreamLength(v), 4);
  uint32_t size = 0;
  ASSERT_TRUE(AVIStreamReadFormat(v, 0, nullptr, &size));
  EXPECT_EQ(size, 40u);
  AviGetFrame* g = AVIStreamGetFrameOpen(v);
  ASSERT_NE(g, nullptr);
  // Frames are taken out of order, so each read must find its own chunk rather than the next in
  // sequence. A null buffer gives only the frame's size, 24 * 5 = 120 bytes.
  for (int32_t n : {2, 0, 3, 1}) {
    uint32_t bytes = 0, samples = 0;
    ASSERT_TRUE(AVIStreamRead(v, n, 1, nullptr, 0, &bytes, &samples));
    EXPECT_EQ(bytes, stride * h);
    const uint8_t* dib = AVIStreamGetFrame(g, n);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(load_le16(dib + 14), 24);
    EXPECT_EQ(std::memcmp(Pixels(dib), frames[size_t(n)].data(), frames[size_t(n)].size()), 0) << n;
  }
  // Position 4 is one past the four frames written.
  EXPECT_EQ(AVIStreamGetFrame(g, 4), nullptr);
  AVIStreamGetFrameClose(g);
  AVIStreamRelease(v);

  AviStream* a = AVIStreamOpenFromFile(name.c_str(), kStreamAudio, 0);
  ASSERT_NE(a, nullptr);
  // Three writes of 100 samples, made alongside frames 1, 2 and 3.
  EXPECT_EQ(AVIStreamLength(a), 300);
  ASSERT_TRUE(AVIStreamInfo(a, &info));
  EXPECT_EQ(info.initial_frames, 6000u);
  size = 0;
  ASSERT_TRUE(AVIStreamReadFormat(a, 0, nullptr, &size));
  EXPECT_EQ(size, 18u);
  // Reads across chunk edges, by sample.
  Bytes got(4 * 150);
  uint32_t bytes = 0, samples = 0;
  // Samples 70 to 219 span three chunks of 100, so the read crosses two chunk edges and must give
  // 150 * 4 = 600 bytes in order.
  ASSERT_TRUE(AVIStreamRead(a, 70, 150, got.data(), uint32_t(got.size()), &bytes, &samples));
  EXPECT_EQ(samples, 150u);
  EXPECT_EQ(bytes, 600u);
  EXPECT_EQ(std::memcmp(got.data(), sound.data() + 4 * 70, 600), 0);
  // Position 300 equals the length, so it lies outside the stream.
  EXPECT_FALSE(AVIStreamRead(a, 300, 1, got.data(), uint32_t(got.size()), &bytes, &samples));
  EXPECT_EQ(AVIStreamOpenFromFile(name.c_str(), kStreamAudio, 1), nullptr);
  AVIStreamRelease(a);
}

TEST_F(AviFiles, ASecondPaletteBecomesAPaletteChangeForTheFramesAfterIt) {
  const std::string name = dir.file("p.avi");
  AviFile* file = AVIFileCreate(name.c_str());
  AviStream* video = AVIFileCreateStream(file, VideoInfo(4, 2));
  // An 8-bit format with all 256 colours in blue, green, red, reserved order. Blue is the index,
  // green is the shade that differs between the two formats, and red is 255 minus the index.
  auto format_with = [](uint8_t shade) {
    Bytes f = BitmapFormat(4, 2, 8, 0, 256);
    for (uint32_t i = 0; i < 256; ++i) {
      f.push_back(uint8_t(i));
      f.push_back(shade);
      f.push_back(uint8_t(255 - i));
      f.push_back(0);
    }
    return f;
  };
  const Bytes first = format_with(10), second = format_with(200);
  const Bytes pixels = {0, 1, 2, 3, 4, 5, 6, 7};
  // The format is set before every frame. At frames 0, 1 and 3 it is unchanged and adds nothing;
  // at frame 2 the new shade becomes a palette change written before that frame.
  for (int32_t n = 0; n < 4; ++n) {
    const Bytes& f = n < 2 ? first : second;
    ASSERT_TRUE(AVIStreamSetFormat(video, n, f.data(), uint32_t(f.size())));
    ASSERT_TRUE(AVIStreamWrite(video, n, 1, pixels.data(), uint32_t(pixels.size()), kKeyFrame, nullptr, nullptr));
  }
  // A different picture shape is no palette change.
  const Bytes other = BitmapFormat(8, 2, 8, 0, 256);
  // Width 8 instead of 4 changes the bitmap header itself, so the call is refused.
  EXPECT_FALSE(AVIStreamSetFormat(video, 4, other.data(), uint32_t(other.size())));
  ASSERT_TRUE(AVIFileRelease(file));
  testing_support::WriteFuzzSeed("avi_file_fuzz", "palette_change", testing_support::ReadFileBytes(name));

  AviStream* v = AVIStreamOpenFromFile(name.c_str(), kStreamVideo, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(AVIStreamLength(v), 4) << "the palette change is no frame";
  AviGetFrame* g = AVIStreamGetFrameOpen(v);
  ASSERT_NE(g, nullptr);
  // Taken out of order, so frames 3 and 1 must each get the colours in force at their own
  // position, not those of the frame read before.
  for (int32_t n : {3, 0, 2, 1}) {
    const uint8_t* dib = AVIStreamGetFrame(g, n);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(load_le32(dib + 32), 256u);
    // For colour 5, green is the shade and red is 255 - 5 = 250.
    EXPECT_EQ(dib[40 + 4 * 5 + 1], n < 2 ? 10 : 200) << n;  // green of colour 5
    EXPECT_EQ(dib[40 + 4 * 5 + 2], 250) << n;
    EXPECT_EQ(std::memcmp(Pixels(dib), pixels.data(), 4), 0);
  }
  AVIStreamGetFrameClose(g);
  AVIStreamRelease(v);
}

// Frames stored in other forms come out as 8-, 16- (5-5-5), 24- or 32-bit bitmaps.
TEST_F(AviFiles, FramesOfEveryStoredFormComeOutNormalised) {
  struct Case {
    const char* name;
    Bytes format;
    Bytes frame;
    uint16_t out_bits;
    Bytes expect;  // the first output row
  };
  // Compression 3 with three masks after the header: red 0xF800, green 0x07E0, blue 0x001F, a
  // 5-6-5 layout.
  Bytes fields = BitmapFormat(2, 1, 16, 3);
  for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) {
    uint8_t b[4];
    store_le32(b, m);
    fields.insert(fields.end(), b, b + 4);
  }
  // Two colours follow the header, in blue, green, red order: entry 0 is (1, 2, 3) and entry 1 is
  // (4, 5, 6).
  Bytes four = BitmapFormat(3, 1, 4, 0, 2);
  const uint8_t table[8] = {1, 2, 3, 0, 4, 5, 6, 0};
  four.insert(four.end(), table, table + 8);
  // Traced first rows: 0xF800 is full red and 0x001F full blue, giving (0, 0, 255) and (255, 0,
  // 0). 5-5-5 passes unchanged. Bytes 0x10, 0x10 hold the nibbles 1, 0, 1 for three pixels. With
  // height -2 the stored first row is the top, so the bottom-up output starts 5, 6, 7, 8.
  const Case cases[] = {
      {"5-6-5 as 24 bits", fields, {0x00, 0xF8, 0x1F, 0x00}, 24, {0, 0, 255, 255, 0, 0}},
      {"5-5-5 as it is", BitmapFormat(2, 1, 16), {0x00, 0x7C, 0x1F, 0x00}, 16, {0x00, 0x7C, 0x1F, 0x00}},
      {"4 bits as 8", four, {0x10, 0x10, 0, 0}, 8, {1, 0, 1}},
      {"top-down rows turned", BitmapFormat(1, -2, 32), {1, 2, 3, 4, 5, 6, 7, 8}, 32, {5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reuses the same name, since creating a file truncates it.
    const std::string name = dir.file("f.avi");
    AviFile* file = AVIFileCreate(name.c_str());
    AviStream* video = AVIFileCreateStream(file, VideoInfo(2, 1));
    ASSERT_TRUE(AVIStreamSetFormat(video, 0, c.format.data(), uint32_t(c.format.size())));
    ASSERT_TRUE(AVIStreamWrite(video, 0, 1, c.frame.data(), uint32_t(c.frame.size()), kKeyFrame, nullptr, nullptr));
    ASSERT_TRUE(AVIFileRelease(file));
    AviStream* v = AVIStreamOpenFromFile(name.c_str(), kStreamVideo, 0);
    AviGetFrame* g = AVIStreamGetFrameOpen(v);
    ASSERT_NE(g, nullptr);
    const uint8_t* dib = AVIStreamGetFrame(g, 0);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(load_le16(dib + 14), c.out_bits);
    EXPECT_EQ(Bytes(Pixels(dib), Pixels(dib) + c.expect.size()), c.expect);
    // Blue of entry 1 is 4, from the format's table; entry 2 lies beyond the two entries given.
    if (c.out_bits == 8) {
      EXPECT_EQ(load_le32(dib + 32), 256u) << "the table has exactly 2^bits entries";
      EXPECT_EQ(dib[40 + 4 * 1 + 0], 4);
      EXPECT_EQ(dib[40 + 4 * 2 + 0], 0) << "entries the format lacks are black";
    }
    AVIStreamGetFrameClose(g);
    AVIStreamRelease(v);
  }
}

TEST_F(AviFiles, RunLengthDeltaFramesAreDrawnFromTheirKeyFrame) {
  const std::string name = dir.file("r.avi");
  AviFile* file = AVIFileCreate(name.c_str());
  AviStream* video = AVIFileCreateStream(file, VideoInfo(4, 2));
  // Compression 1 is RLE8; four colours of 4 bytes follow the header.
  Bytes f = BitmapFormat(4, 2, 8, 1, 4);
  for (int i = 0; i < 16; ++i) f.push_back(uint8_t(i));
  ASSERT_TRUE(AVIStreamSetFormat(video, 0, f.data(), uint32_t(f.size())));
  // RLE8 pairs: (4, 1) draws four 1s, (0, 0) ends the line, (4, 2) draws four 2s, and (0, 1) ends
  // the bitmap. Rows run bottom-up, so the 1s form the bottom row.
  const Bytes key = {4, 1, 0, 0, 4, 2, 0, 1};     // bottom row 1s, top row 2s
  // (0, 2, 1, 1) moves one right and one up from (0, 0), so (2, 3) paints x 1 and 2 of the top
  // row. Pixels not drawn keep the previous frame's values.
  const Bytes delta = {0, 2, 1, 1, 2, 3, 0, 1};   // move to (1, 1), two 3s
  // A move of (0, 0) keeps the position, then (1, 0) paints a single 0 at the bottom-left corner.
  const Bytes delta2 = {0, 2, 0, 0, 1, 0, 0, 1};  // bottom row: one 0
  ASSERT_TRUE(AVIStreamWrite(video, 0, 1, key.data(), uint32_t(key.size()), kKeyFrame, nullptr, nullptr));
  ASSERT_TRUE(AVIStreamWrite(video, 1, 1, delta.data(), uint32_t(delta.size()), 0, nullptr, nullptr));
  ASSERT_TRUE(AVIStreamWrite(video, 2, 1, delta2.data(), uint32_t(delta2.size()), 0, nullptr, nullptr));
  ASSERT_TRUE(AVIFileRelease(file));
  testing_support::WriteFuzzSeed("avi_file_fuzz", "rle8", testing_support::ReadFileBytes(name));
  AviStream* v = AVIStreamOpenFromFile(name.c_str(), kStreamVideo, 0);
  AviGetFrame* g = AVIStreamGetFrameOpen(v);
  ASSERT_NE(g, nullptr);
  const Bytes want[3] = {{1, 1, 1, 1, 2, 2, 2, 2}, {1, 1, 1, 1, 2, 3, 3, 2}, {0, 1, 1, 1, 2, 3, 3, 2}};
  // Starting at frame 2 and then going back and forth forces each delta frame to be rebuilt from
  // the key frame, not drawn over whatever was shown last.
  for (int32_t n : {2, 0, 1, 2, 1}) {
    const uint8_t* dib = AVIStreamGetFrame(g, n);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(Bytes(Pixels(dib), Pixels(dib) + 4), Bytes(want[n].begin(), want[n].begin() + 4)) << n;
    EXPECT_EQ(Bytes(Pixels(dib) + 4, Pixels(dib) + 8), Bytes(want[n].begin() + 4, want[n].end())) << n;
  }
  AVIStreamGetFrameClose(g);
  AVIStreamRelease(v);
}

// The picture's pixels as a bottom-up bitmap of `bits` (8 or 16) would hold them, rows padded
// to 4 bytes; pixels outside whole blocks are 0.
Bytes Video1Rows(const testing_support::Video1Picture& p, uint32_t bits) {
  // Rows are padded to 4 bytes. Width 10 is 10 bytes at 8 bits, rounded to 12; at 16 bits it is
  // 20, already a multiple of 4.
  const size_t pitch = (size_t(p.width) * bits / 8 + 3) & ~size_t(3);
  Bytes rows(pitch * p.height, 0);
  // Only whole 4 by 4 blocks are filled: for 10 by 9, that is columns 0 to 7 and rows 0 to 7.
  for (uint32_t y = 0; y < p.height / 4 * 4; ++y) {
    for (uint32_t x = 0; x < p.width / 4 * 4; ++x) {
      if (bits == 8) {
        rows[y * pitch + x] = uint8_t(p.at(x, y));
      } else {
        store_le16(&rows[y * pitch + 2 * x], p.at(x, y));
      }
    }
  }
  return rows;
}

TEST_F(AviFiles, Video1FramesAreDrawnFromTheirKeyFrameAtBothDepths) {
  struct Case {
    char compression[5];
    uint16_t bits;
  };
  // Both codes in both letter cases, across both depths.
  const Case cases[] = {{"CRAM", 8}, {"MSVC", 16}, {"msvc", 8}, {"cram", 16}};
  const uint32_t w = 10, h = 9;  // two by two whole blocks and edges left uncoded
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression);
    std::vector<testing_support::Video1Picture> pictures(3);
    for (uint32_t n = 0; n < 3; ++n) {
      testing_support::Video1Picture& p = pictures[n];
      p = {w, h, c.bits, std::vector<uint16_t>(w * h, 0)};
      // Columns alternate in pairs between 11 and 300, and the third picture adds 1 to its first
      // four pixels. At 8 bits the values are masked, so 300 becomes 44.
      for (uint32_t i = 0; i < w * h; ++i) p.pixels[i] = uint16_t((i % 4 < 2 ? 11 : 300) + (n == 2 && i < 4 ? 1 : 0));
      if (c.bits == 8)
        for (uint16_t& v : p.pixels) v &= 0xFF;
      if (n == 1)
        for (uint32_t x = 4; x < 8; ++x) p.at(x, 7) = 77;  // the upper right block changes
    }
    std::vector<Bytes> frames(3);
    ASSERT_TRUE(testing_support::EncodeVideo1(pictures[0], {}, &frames[0]));
    ASSERT_TRUE(testing_support::EncodeVideo1(pictures[1], {&pictures[0]}, &frames[1]));
    ASSERT_TRUE(testing_support::EncodeVideo1(pictures[2], {&pictures[1]}, &frames[2]));
    // The third frame is cut after its first block: the rest of the picture stays the second's.
    frames[2].erase(frames[2].end() - 2, frames[2].end());
    // Pixels 0 to 3 lie in the first block, the only one the cut frame still codes. Every other
    // pixel is expected as in the second picture.
    for (uint32_t i = 4; i < w * h; ++i) pictures[2].pixels[i] = pictures[1].pixels[i];
    const std::string name = dir.file("v.avi");
    AviFile* file = AVIFileCreate(name.c_str());
    AviStream* video = AVIFileCreateStream(file, VideoInfo(w, h));
    // 8-bit frames get two colours, so the delivered table's entry 1 can be checked; 16-bit frames
    // take no table.
    Bytes f = BitmapFormat(w, int32_t(h), c.bits, media::FourCC(c.compression), c.bits == 8 ? 2 : 0);
    if (c.bits == 8) f.insert(f.end(), {1, 2, 3, 0, 4, 5, 6, 0});
    ASSERT_TRUE(AVIStreamSetFormat(video, 0, f.data(), uint32_t(f.size())));
    // Only frame 0 is marked as a key frame; frames 1 and 2 are drawn over the frames before them.
    for (int32_t n = 0; n < 3; ++n)
      ASSERT_TRUE(AVIStreamWrite(video, n, 1, frames[size_t(n)].data(), uint32_t(frames[size_t(n)].size()),
                                 n == 0 ? kKeyFrame : 0, nullptr, nullptr));
    ASSERT_TRUE(AVIFileRelease(file));
    testing_support::WriteFuzzSeed("avi_file_fuzz", std::string("video1_") + c.compression,
                                   testing_support::ReadFileBytes(name));
    testing_support::WriteFuzzSeed("video1_frame_fuzz", std::string("delta_") + c.compression,
                                   testing_support::Video1FuzzInput(c.bits, w, h, frames[0], frames[1]));
    AviStream* v = AVIStreamOpenFromFile(name.c_str(), kStreamVideo, 0);
    AviStreamInfo info;
    ASSERT_TRUE(AVIStreamInfo(v, &info));
    EXPECT_EQ(info.handler, media::FourCC("MSVC"));  // coded frames keep the codec they were made with
    AviGetFrame* g = AVIStreamGetFrameOpen(v);
    ASSERT_NE(g, nullptr);
    // The order forces a rebuild from the key frame and a step back after a later frame.
    for (int32_t n : {2, 0, 1, 2, 1}) {
      const uint8_t* dib = AVIStreamGetFrame(g, n);
      ASSERT_NE(dib, nullptr);
      EXPECT_EQ(load_le16(dib + 14), c.bits);
      EXPECT_EQ(load_le32(dib + 16), 0u) << "delivered uncompressed";
      if (c.bits == 8) {
        EXPECT_EQ(load_le32(dib + 32), 256u);
        EXPECT_EQ(dib[40 + 4], 4) << "the format's colour table";
      }
      const Bytes want = Video1Rows(pictures[size_t(n)], c.bits);
      EXPECT_EQ(Bytes(Pixels(dib), Pixels(dib) + want.size()), want) << n;
    }
    AVIStreamGetFrameClose(g);
    AVIStreamRelease(v);
  }
  // Other depths and top-down rows have no Video 1 form.
  for (const Bytes& f :
       {BitmapFormat(8, 4, 24, media::FourCC("CRAM")), BitmapFormat(8, -4, 8, media::FourCC("CRAM"))}) {
    const std::string name = dir.file("x.avi");
    AviFile* file = AVIFileCreate(name.c_str());
    AviStream* video = AVIFileCreateStream(file, VideoInfo(8, 4));
    ASSERT_TRUE(AVIStreamSetFormat(video, 0, f.data(), uint32_t(f.size())));
    // The frame's content does not matter: opening the reader is refused because the format has no
    // Video 1 form.
    const Bytes frame = {0, 0x80, 0, 0x80};
    ASSERT_TRUE(AVIStreamWrite(video, 0, 1, frame.data(), uint32_t(frame.size()), kKeyFrame, nullptr, nullptr));
    ASSERT_TRUE(AVIFileRelease(file));
    AviStream* v = AVIStreamOpenFromFile(name.c_str(), kStreamVideo, 0);
    EXPECT_EQ(AVIStreamGetFrameOpen(v), nullptr);
    AVIStreamRelease(v);
  }
}

TEST_F(AviFiles, TheWriterStopsBeforeTheSizeLimitAndKeepsWhatItWrote) {
  // The limit is lowered so that a few 1200-byte frames reach it.
  avi_test_settings().write_limit = 20000;
  const std::string name = dir.file("big.avi");
  AviFile* file = AVIFileCreate(name.c_str());
  AviStream* video = AVIFileCreateStream(file, VideoInfo(10, 10));
  const Bytes f = BitmapFormat(10, 10, 8, 0, 0);
  ASSERT_TRUE(AVIStreamSetFormat(video, 0, f.data(), uint32_t(f.size())));
  const Bytes frame(1200, 9);
  int32_t written = 0;
  // Writes until the writer refuses a frame; `written` then counts the frames accepted.
  while (AVIStreamWrite(video, written, 1, frame.data(), uint32_t(frame.size()), kKeyFrame, nullptr, nullptr))
    ++written;
  EXPECT_GT(written, 0);
  ASSERT_TRUE(AVIFileRelease(file));
  uint64_t size = 0;
  const plat::FileHandle h = plat::FileOpen(name.c_str(), plat::FileAccess::kRead);
  ASSERT_TRUE(plat::FileSize(h, &size));
  plat::FileClose(h);
  // The limit still holds after release has added headers and index.
  EXPECT_LE(size, 20000u);
  AviStream* v = AVIStreamOpenFromFile(name.c_str(), kStreamVideo, 0);
  ASSERT_NE(v, nullptr);
  // The refused frame left nothing behind, so the stream ends at the last accepted frame.
  EXPECT_EQ(AVIStreamLength(v), written);
  AVIStreamRelease(v);
}

TEST_F(AviFiles, SkippedFramesAreWrittenAsDroppedFramesAndSoundKeepsNoGaps) {
  const std::string name = dir.file("gap.avi");
  AviFile* file = AVIFileCreate(name.c_str());
  AviStream* video = AVIFileCreateStream(file, VideoInfo(4, 2));
  AviStream* audio = AVIFileCreateStream(file, SoundInfo(8000, 2));
  const Bytes vf = BitmapFormat(4, 2, 24), af = PcmFormat(8000, 1, 16);
  ASSERT_TRUE(AVIStreamSetFormat(video, 0, vf.data(), uint32_t(vf.size())));
  ASSERT_TRUE(AVIStreamSetFormat(audio, 0, af.data(), uint32_t(af.size())));
  const Bytes f0 = Frame(12, 2, 1), f1 = Frame(12, 2, 2), f4 = Frame(12, 2, 3);
  ASSERT_TRUE(AVIStreamWrite(video, 0, 1, f0.data(), 24, kKeyFrame, nullptr, nullptr));
  ASSERT_TRUE(AVIStreamWrite(video, 1, 1, f1.data(), 24, kKeyFrame, nullptr, nullptr));
  // Frame 1 is already written, and a start at or before the stream's end is refused.
  EXPECT_FALSE(AVIStreamWrite(video, 1, 1, f1.data(), 24, kKeyFrame, nullptr, nullptr));  // already there
  // Frames 2 and 3 are skipped, so they become empty dropped-frame chunks and read back as frame
  // 1.
  ASSERT_TRUE(AVIStreamWrite(video, 4, 1, f4.data(), 24, kKeyFrame, nullptr, nullptr));
  const Bytes s(40, 3);
  ASSERT_TRUE(AVIStreamWrite(audio, 0, 20, s.data(), 40, 0, nullptr, nullptr));
  int32_t samples = -1, bytes = -1;
  // Sound may not skip: starting at 25 when 20 samples exist is refused and reports nothing
  // written.
  EXPECT_FALSE(AVIStreamWrite(audio, 25, 20, s.data(), 40, 0, &samples, &bytes));
  EXPECT_EQ(samples, 0);
  EXPECT_EQ(bytes, 0);
  ASSERT_TRUE(AVIFileRelease(file));

  AviStream* v = AVIStreamOpenFromFile(name.c_str(), kStreamVideo, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(AVIStreamLength(v), 5);
  AviGetFrame* g = AVIStreamGetFrameOpen(v);
  ASSERT_NE(g, nullptr);
  const Bytes* want[] = {&f0, &f1, &f1, &f1, &f4};
  for (int32_t n = 0; n < 5; ++n) {
    const uint8_t* dib = AVIStreamGetFrame(g, n);
    ASSERT_NE(dib, nullptr) << n;
    EXPECT_EQ(std::memcmp(Pixels(dib), want[n]->data(), 24), 0) << n;
  }
  AVIStreamGetFrameClose(g);
  AVIStreamRelease(v);
  AviStream* a = AVIStreamOpenFromFile(name.c_str(), kStreamAudio, 0);
  EXPECT_EQ(AVIStreamLength(a), 20);
  AVIStreamRelease(a);
}

TEST_F(AviFiles, TheCompressionDialogAnswersAsSetAndNoCompressorIsEverMade) {
  AviFile* file = AVIFileCreate(dir.file("c.avi").c_str());
  AviStream* video = AVIFileCreateStream(file, VideoInfo(4, 2));
  AviCompressOptions options;
  options.quality = 9999;
  // The options come back as filled, and the call is recorded with its owner and quality.
  EXPECT_TRUE(AVISaveOptions(77, 0, &video, 1, &options));
  SetSaveOptionsAnswer(false);
  EXPECT_FALSE(AVISaveOptions(78, 0, &video, 1, &options));
  // The answer goes back to confirm, so later dialog calls get the default.
  SetSaveOptionsAnswer(true);
  ASSERT_EQ(avi_test_settings().save_options_calls.size(), 2u);
  EXPECT_EQ(avi_test_settings().save_options_calls[0].owner, 77u);
  EXPECT_EQ(avi_test_settings().save_options_calls[1].owner, 78u);
  EXPECT_EQ(avi_test_settings().save_options_calls[0].streams, 1);
  EXPECT_EQ(avi_test_settings().save_options_calls[0].options.quality, 9999u);
  // No compressor exists, so the caller keeps the plain stream.
  EXPECT_EQ(AVIMakeCompressedStream(video, options), nullptr);
  // The seams: a refused call does nothing, a thrown one throws before it does anything.
  avi_test_settings().fail_in = kCallCreateStream;
  EXPECT_EQ(AVIFileCreateStream(file, VideoInfo(4, 2)), nullptr);
  avi_test_settings().fail_in = 0;
  avi_test_settings().throw_in = kCallSetFormat;
  const Bytes vf = BitmapFormat(4, 2, 24);
  EXPECT_THROW(AVIStreamSetFormat(video, 0, vf.data(), uint32_t(vf.size())), AviCallFault);
  avi_test_settings().throw_in = 0;
  // The fault was thrown before anything was done, so this is the stream's first format and it is
  // taken.
  EXPECT_TRUE(AVIStreamSetFormat(video, 0, vf.data(), uint32_t(vf.size())));
  // The video stream, never released, is released with the file.
  EXPECT_TRUE(AVIFileRelease(file));
}

TEST_F(AviFiles, ASoundOnlyFileRunsAtItsSampleRate) {
  const std::string name = dir.file("s.avi");
  AviFile* file = AVIFileCreate(name.c_str());
  AviStream* audio = AVIFileCreateStream(file, SoundInfo(11025, 1));
  const Bytes af = PcmFormat(11025, 1, 8);
  ASSERT_TRUE(AVIStreamSetFormat(audio, 0, af.data(), uint32_t(af.size())));
  const Bytes s(500, 128);
  ASSERT_TRUE(AVIStreamWrite(audio, 0, 500, s.data(), 500, 0, nullptr, nullptr));
  ASSERT_TRUE(AVIFileRelease(file));
  AviFile* r = AVIFileOpenRead(name.c_str());
  ASSERT_NE(r, nullptr);
  AviFileInfo info;
  ASSERT_TRUE(AVIFileInfo(r, &info));
  // With no video there is no picture size, and the rate over scale is the sound's 11025 samples
  // per second over 1.
  EXPECT_EQ(info.width, 0u);
  EXPECT_EQ(info.rate, 11025u);
  EXPECT_EQ(info.scale, 1u);
  EXPECT_TRUE(AVIFileRelease(r));
  EXPECT_EQ(AVIStreamOpenFromFile(name.c_str(), kStreamVideo, 0), nullptr);
}

// An OpenDML file made here: two RIFF parts, each with a standard index of its frames, one
// super index naming both; optionally the first part's idx1.
Bytes OpenDmlFile(bool with_idx1, std::vector<Bytes>* frames) {
  Bytes b;
  auto put32 = [&](uint32_t v) { media::Put32(&b, v); };
  auto put16 = [&](uint16_t v) { media::Put16(&b, v); };
  auto fourcc = [&](const char(&c)[5]) { put32(media::FourCC(c)); };
  auto patch = [&](size_t at) { store_le32(&b[at], uint32_t(b.size() - at - 4)); };
  for (uint32_t n = 0; n < 4; ++n) frames->push_back(Frame(8, 1, n));
  fourcc("RIFF");
  const size_t riff = b.size();
  put32(0);
  fourcc("AVI ");
  fourcc("LIST");
  const size_t hdrl = b.size();
  put32(0);
  fourcc("hdrl");
  fourcc("avih");
  put32(56);
  // Main header fields in order: 100000 microseconds per frame (10 a second), total frames 2 (the
  // first part only), 1 stream, width 2, height 1, the rest 0.
  for (uint32_t v : {100000u, 0u, 0u, 0u, 2u, 0u, 1u, 0u, 2u, 1u, 0u, 0u, 0u, 0u}) put32(v);
  fourcc("LIST");
  const size_t strl = b.size();
  put32(0);
  fourcc("strl");
  fourcc("strh");
  put32(56);
  fourcc("vids");
  put32(0);
  put32(0);
  put32(0);
  // Initial frames 0, scale 1, rate 10, start 0, length 4 (all frames over both parts), suggested
  // buffer 8, quality and sample size 0. The frame rectangle follows as four 16-bit values: 0, 0,
  // 2, 1.
  for (uint32_t v : {0u, 1u, 10u, 0u, 4u, 8u, 0u, 0u}) put32(v);
  for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(2), uint16_t(1)}) put16(v);
  fourcc("strf");
  put32(40);
  const Bytes f = BitmapFormat(2, 1, 24);
  b.insert(b.end(), f.begin(), f.end());
  // A super index with 4 longs per entry and index type 0 (an index of indexes), holding 2 entries
  // for "00db". Three reserved longs come next, then two 16-byte entries left zero until each part
  // is written.
  fourcc("indx");
  put32(24 + 32);
  put16(4);
  b.push_back(0);
  b.push_back(0);
  put32(2);
  fourcc("00db");
  for (int i = 0; i < 3; ++i) put32(0);
  const size_t super = b.size();
  for (int i = 0; i < 8; ++i) put32(0);
  patch(strl);
  patch(hdrl);
  std::vector<uint32_t> data;  // frame data positions
  // Writes one movi list with frames `first` and `first + 1`, records their data positions and
  // follows them with a standard index. Returns the position of the list's "movi" type, from which
  // idx1 offsets count.
  auto part = [&](uint32_t first, int entry) {
    fourcc("LIST");
    const size_t movi = b.size();
    put32(0);
    fourcc("movi");
    for (uint32_t n = first; n < first + 2; ++n) {
      fourcc("00db");
      put32(8);
      data.push_back(uint32_t(b.size()));
      b.insert(b.end(), (*frames)[n].begin(), (*frames)[n].end());
    }
    const size_t ix = b.size();
    fourcc("ix00");
    // 24 bytes of index header plus two 8-byte entries; with its 8-byte chunk header the chunk is
    // 48 bytes, the size put in the super index entry.
    put32(24 + 16);
    put16(2);
    b.push_back(0);
    // Index type 1: an index of chunks.
    b.push_back(1);
    put32(2);
    fourcc("00db");
    put32(0);
    put32(0);  // base offset 0: entries hold file positions
    put32(0);
    for (uint32_t n = first; n < first + 2; ++n) {
      put32(data[n]);
      // Bit 31 marks the second frame of each part as no key frame.
      put32(n == first ? 8 : 8 | 0x80000000u);
    }
    // The super index entry takes this index's offset (low half; the high half stays 0), its size
    // of 48 and its duration of 2 frames.
    store_le32(&b[super + 16 * size_t(entry)], uint32_t(ix));
    store_le32(&b[super + 16 * size_t(entry) + 8], 48);
    store_le32(&b[super + 16 * size_t(entry) + 12], 2);
    patch(movi);
    return movi + 4;
  };
  const size_t movi_type = part(0, 0);
  if (with_idx1) {
    fourcc("idx1");
    put32(32);
    for (uint32_t n = 0; n < 2; ++n) {
      fourcc("00db");
      put32(kKeyFrame);
      // idx1 offsets point at the chunk header, 8 bytes before the data, counted from the "movi"
      // type.
      put32(uint32_t(data[n] - 8 - movi_type));
      put32(8);
    }
  }
  patch(riff);
  // The second RIFF part, "AVIX", holds frames 2 and 3, which only the super index reaches.
  fourcc("RIFF");
  const size_t avix = b.size();
  put32(0);
  fourcc("AVIX");
  part(2, 1);
  patch(avix);
  return b;
}

TEST_F(AviFiles, OpenDmlIndexesReachEveryPartOfALargeFile) {
  for (bool with_idx1 : {false, true}) {
    SCOPED_TRACE(with_idx1 ? "with idx1" : "without idx1");
    std::vector<Bytes> frames;
    const Bytes file = OpenDmlFile(with_idx1, &frames);
    testing_support::WriteFuzzSeed("avi_file_fuzz", with_idx1 ? "opendml_idx1" : "opendml", file);
    // Files this small are read through idx1 when they have one; the threshold comes down
    // so that the OpenDML indexes are used.
    for (uint64_t threshold : {uint64_t(1) << 30, uint64_t(0)}) {
      avi_test_settings().odml_threshold = threshold;
      AviStream* v = AVIStreamOpenFromMemory(file.data(), file.size(), kStreamVideo, 0);
      ASSERT_NE(v, nullptr);
      // With idx1 and the default threshold the small file is read through idx1, which names only
      // the first part's two frames. Otherwise the OpenDML indexes give all four.
      const int32_t expect = with_idx1 && threshold ? 2 : 4;
      ASSERT_EQ(AVIStreamLength(v), expect);
      AviGetFrame* g = AVIStreamGetFrameOpen(v);
      for (int32_t n = 0; n < expect; ++n) {
        Bytes got(8);
        uint32_t bytes = 0, samples = 0;
        ASSERT_TRUE(AVIStreamRead(v, n, 1, got.data(), 8, &bytes, &samples));
        EXPECT_EQ(got, frames[size_t(n)]) << n;
        const uint8_t* dib = AVIStreamGetFrame(g, n);
        ASSERT_NE(dib, nullptr);
        // Only two 24-bit pixels, 6 bytes, are compared, since the stored rows carry 2 bytes of
        // padding.
        EXPECT_EQ(Bytes(Pixels(dib), Pixels(dib) + 6), Bytes(frames[size_t(n)].begin(), frames[size_t(n)].begin() + 6));
      }
      AVIStreamGetFrameClose(g);
      AVIStreamRelease(v);
    }
  }
}

// Damaged copies of a written file, each in an exactly sized block: every call answers
// within the bytes; without idx1 the chunks are found by walking the data.
TEST_F(AviFiles, DamagedFilesAreReadWithinTheirBytes) {
  const std::string name = dir.file("d.avi");
  AviFile* file = AVIFileCreate(name.c_str());
  AviStream* video = AVIFileCreateStream(file, VideoInfo(4, 2));
  Bytes f = BitmapFormat(4, 2, 8, 1, 2);
  for (int i = 0; i < 8; ++i) f.push_back(uint8_t(i * 30));
  ASSERT_TRUE(AVIStreamSetFormat(video, 0, f.data(), uint32_t(f.size())));
  // An RLE8 key frame: four 1s on the bottom row, end of line, four 1s on the top, end of bitmap.
  const Bytes key = {4, 1, 0, 0, 4, 1, 0, 1};
  for (int32_t n = 0; n < 3; ++n)
    ASSERT_TRUE(AVIStreamWrite(video, n, 1, key.data(), uint32_t(key.size()), kKeyFrame, nullptr, nullptr));
  // Created after the video frames were written; its 32 samples of 2 bytes form a single chunk.
  AviStream* audio = AVIFileCreateStream(file, SoundInfo(8000, 2));
  const Bytes af = PcmFormat(8000, 1, 16);
  ASSERT_TRUE(AVIStreamSetFormat(audio, 0, af.data(), uint32_t(af.size())));
  const Bytes s(64, 3);
  ASSERT_TRUE(AVIStreamWrite(audio, 0, 32, s.data(), 64, 0, nullptr, nullptr));
  ASSERT_TRUE(AVIFileRelease(file));
  const Bytes whole = testing_support::ReadFileBytes(name);
  // Without its index (cut before idx1) the three frames are still found.
  {
    // The index is last: an 8-byte chunk header plus 16 bytes for each of four chunks, three
    // frames and one sound block.
    const size_t idx1 = whole.size() - 8 - 16 * 4;
    Bytes cut(whole.begin(), whole.begin() + long(idx1));
    AviStream* v = AVIStreamOpenFromMemory(cut.data(), cut.size(), kStreamVideo, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(AVIStreamLength(v), 3);
    AVIStreamRelease(v);
  }
  std::vector<Bytes> damaged;
  // Truncated copies, from empty to one byte short; cuts past the end are clamped to the whole
  // file.
  for (size_t cut :
       {size_t(0), size_t(11), size_t(100), size_t(16384), size_t(16400), whole.size() - 30, whole.size() - 1})
    damaged.emplace_back(whole.begin(), whole.begin() + long(std::min(cut, whole.size())));
  const size_t spots[] = {4, 16, 28, 40, 64, 100, 140, 160, 180, 200, 230, 260, 16388, 16396, 16400};
  // Two adjacent bytes at each spot are overwritten with large, middling and zero values, damaging
  // sizes and offsets in headers and data.
  for (size_t at : spots) {
    for (uint8_t v : {uint8_t(0xFF), uint8_t(0x7F), uint8_t(0)}) {
      Bytes b = whole;
      b[at] = v;
      b[at + 1] = v;
      damaged.push_back(b);
    }
  }
  // Flips bytes every 37 positions, working back from the end over the last sixteenth of the file.
  for (size_t i = 0; i < whole.size() / 16; i += 37) {  // the index's offsets and sizes
    Bytes b = whole;
    b[whole.size() - 1 - i] ^= 0xA5;
    damaged.push_back(b);
  }
  // Streams over memory must leave the count of open files where it was.
  const long open = plat::FileOpenCount();
  for (const Bytes& d : damaged) {
    // A copy of exactly the damaged bytes, so that a read past them leaves the block.
    std::vector<uint8_t> exact(d);
    for (uint32_t type : {kStreamVideo, kStreamAudio}) {
      AviStream* st = AVIStreamOpenFromMemory(exact.data(), exact.size(), type, 0);
      // Copies too damaged to open are skipped. The results of the calls below are ignored; only
      // their bounds are checked.
      if (!st) continue;
      const int32_t length = AVIStreamLength(st);
      uint32_t size = 0;
      AVIStreamReadFormat(st, 0, nullptr, &size);
      Bytes buffer(4096);
      for (int32_t n = 0; n < std::min(length, 8); ++n) {
        uint32_t bytes = 0, samples = 0;
        // Reads four samples from each position into a 4096-byte buffer; whatever the file claims,
        // no more bytes than the buffer holds may be reported.
        AVIStreamRead(st, n, 4, buffer.data(), uint32_t(buffer.size()), &bytes, &samples);
        EXPECT_LE(bytes, buffer.size());
      }
      if (AviGetFrame* g = AVIStreamGetFrameOpen(st)) {
        for (int32_t n = 0; n < std::min(length, 8); ++n) AVIStreamGetFrame(g, n);
        AVIStreamGetFrameClose(g);
      }
      AVIStreamRelease(st);
    }
  }
  EXPECT_EQ(plat::FileOpenCount(), open);
}

}  // namespace
