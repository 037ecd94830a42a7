#include "vorn/decode/audio_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testing/audio_packet_writer.h"
#include "testing/bit_writer.h"
#include "testing/fuzz_seeds.h"
#include "util/byte_order.h"
#include "vorn/decode/vorn_format.h"

namespace {

using testing_support::BitWriter;
using testing_support::BlockBytes;
using testing_support::ChannelContent;
using testing_support::CoefficientRun;
using testing_support::DcChannel;
using testing_support::Packed;
using testing_support::Packet;
using testing_support::RandomChannel;
using testing_support::ZeroRuns;

constexpr uint32_t kDct = VornTrackDct;
constexpr uint32_t kRdft = VornTrackRdft;
constexpr uint32_t kStereo = VornTrackStereo;

// The decoder's definition in double precision: coefficients, inverse transform by its
// sum, scale, clamp, truncate.
std::vector<int16_t> ReferenceSamples(const VornAudioGeometry& g, const std::vector<ChannelContent>& channels) {
  const uint32_t n = g.length;
  std::vector<std::vector<double>> x(g.transform_channels, std::vector<double>(n, 0.0));
  for (uint32_t ch = 0; ch < channels.size(); ++ch) {
    const ChannelContent& c = channels[ch];
    std::vector<double> a(n, 0.0);
    a[0] = VornUnpackFloat(c.f0);
    a[1] = VornUnpackFloat(c.f1);
    uint32_t i = 2, band = 0;
    double scale = 0;
    for (const CoefficientRun& r : c.runs) {
      const uint32_t end = std::min(i + (r.r < 0 ? 8 : 8 * VornCoefficientRuns[r.r]), n);
      for (uint32_t j = i; j < end; ++j) {
        while (band < g.bands && j >= 2 * g.start[band]) scale = VornBandScales[std::min(c.indices[band++], 95u)];
        if (r.w != 0) a[j] = r.values[j - i] * scale;
      }
      i = end;
    }
    const double pi = 3.14159265358979323846;
    for (uint32_t k = 0; k < n; ++k) {
      double v = 0;
      if (g.dct) {
        for (uint32_t j = 0; j < n; ++j)
          v += a[j] * std::cos(pi * double(uint64_t(j) * (2 * k + 1) % (4 * n)) / (2 * n));
      } else {
        v = (a[0] + a[1] * ((k & 1) ? -1 : 1)) / 2;
        for (uint32_t j = 1; j < n / 2; ++j) {
          const double ang = 2 * pi * double(uint64_t(j) * k % n) / n;
          v += a[2 * j] * std::cos(ang) + a[2 * j + 1] * std::sin(ang);
        }
      }
      x[ch][k] = v;
    }
  }
  const double scale = float(2.0 / std::sqrt(double(n)));
  std::vector<int16_t> out(g.block_bytes / 2);
  for (uint32_t k = 0; k < n; ++k) {
    for (uint32_t ch = 0; ch < g.transform_channels; ++ch) {
      const double p = std::min(std::max(x[ch][k] * scale, -32768.0), 32767.0);
      out[k * g.transform_channels + ch] = int16_t(std::trunc(p));
    }
  }
  return out;
}

struct DecoderPtr {
  explicit DecoderPtr(uint32_t format) : d(VornAudioDecoderCreateForTrack(format)) {}
  ~DecoderPtr() { VornAudioDecoderFree(d); }
  VornAudioDecoder* d;
};

std::vector<int16_t> Samples(const VornAudioBlockOutput& b, size_t count) {
  return std::vector<int16_t>(b.samples, b.samples + count);
}

std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The fuzz target reads a format word and then length-prefixed packets.
void SeedFuzzer(const std::string& name, uint32_t format, const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint8_t> seed(4);
  store_le32(seed.data(), format);
  for (const auto& p : packets) {
    const size_t at = seed.size();
    seed.resize(at + 4);
    store_le32(seed.data() + at, uint32_t(p.size()));
    seed.insert(seed.end(), p.begin(), p.end());
  }
  testing_support::WriteFuzzSeed("audio_decode_fuzz", name, seed);
}

TEST(AudioDecoder, PackedFloats) {
  EXPECT_EQ(VornUnpackFloat(Packed(23, 1000)), 1000.0f);
  EXPECT_EQ(VornUnpackFloat(Packed(23, 1000, true)), -1000.0f);
  EXPECT_EQ(VornUnpackFloat(Packed(0, 1)), 0x1p-23f);
  EXPECT_EQ(VornUnpackFloat(Packed(22, 3)), 1.5f);
  EXPECT_EQ(VornUnpackFloat(Packed(24, 1000)), 2000.0f);  // exponents above 23 extend naturally
  EXPECT_EQ(VornUnpackFloat(Packed(31, 0x7FFFFF)), 8388607.0f * 256.0f);
  EXPECT_EQ(VornUnpackFloat(Packed(5, 0)), 0.0f);
  EXPECT_EQ(VornUnpackFloat(0xE0000000u | Packed(23, 7)), 7.0f);  // bits above 28 are not part of it
}

TEST(AudioDecoder, SamplesAreClampedBeforeTheyBecomeIntegers) {
  struct Case {
    float p;
    int16_t truncated, rounded;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {40000.7f, 32767, 32767},
      {-40000.7f, -32768, -32768},
      {-1.9f, -1, -2},
      {1.9f, 1, 2},
      {3e9f, 32767, 32767},
      {-3e9f, -32768, -32768},
      {inf, 32767, 32767},
      {-inf, -32768, -32768},
      {32767.9f, 32767, 32767},
      {-32768.9f, -32768, -32768},
      {32766.6f, 32766, 32767},
      {0.5f, 0, 0},
      {1.5f, 1, 2},
      {2.5f, 2, 2},
      {-0.7f, 0, -1},
      {88.388f, 88, 88},
      {std::nanf(""), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VornAudioSampleTruncated(c.p), c.truncated) << c.p;
    EXPECT_EQ(VornAudioSampleRounded(c.p), c.rounded) << c.p;
  }
}

TEST(AudioDecoder, CreationFollowsTheTrackFormat) {
  EXPECT_EQ(VornAudioDecoderCreateForTrack(44100 | kStereo | VornTrack16Bit), nullptr);
  EXPECT_EQ(VornAudioDecoderCreate(44100, 3, kVornAudioKindDct), nullptr);
  DecoderPtr both(22050 | kDct | kRdft | kStereo);
  ASSERT_NE(both.d, nullptr);
  EXPECT_FALSE(both.d->geometry.dct);
  EXPECT_EQ(both.d->geometry.length, 2048u);
  EXPECT_TRUE(both.d->first_block);
  EXPECT_EQ(both.d->output_scale, float(2.0 / std::sqrt(2048.0)));
  EXPECT_EQ(both.d->tables.nw, 0u);  // built at the first block
  EXPECT_EQ(both.d->tables.capacity, 1024u);
}

// Blocks worked out by hand: a DC value through the inverse DCT, DC plus the Nyquist term
// through the inverse real DFT, and a stereo DCT block.
TEST(AudioDecoder, HandWorkedDctBlock) {
  DecoderPtr dec(8000 | kDct);
  const VornAudioGeometry& g = dec.d->geometry;
  const std::vector<uint8_t> block = BlockBytes(g, {DcChannel(g, Packed(23, 1000))});
  ASSERT_EQ(block.size(), 28u);  // 2 + 29 + 29 + 18 * 8 + 9 = 213 bits
  const VornAudioData data{block.data(), block.size(), block.size() + 4};
  VornAudioBlockOutput out = VornAudioDecodeBlock(dec.d, data, 0);
  EXPECT_EQ(out.next, 28u);
  EXPECT_EQ(out.bytes, 960u);
  EXPECT_EQ(Samples(out, 512), std::vector<int16_t>(512, 88));  // trunc(1000 * 2 / sqrt(512))
  EXPECT_EQ(std::vector<int16_t>(dec.d->tail, dec.d->tail + 32), std::vector<int16_t>(32, 88));
  out = VornAudioDecodeBlock(dec.d, data, 0);
  EXPECT_EQ(Samples(out, 512), std::vector<int16_t>(512, 88));
  SeedFuzzer("dct_8k_mono", 8000 | kDct, {Packet(1920, {block, block})});
}

TEST(AudioDecoder, HandWorkedRealDftBlock) {
  DecoderPtr dec(44100 | kRdft);
  const VornAudioGeometry& g = dec.d->geometry;
  const std::vector<uint8_t> block = BlockBytes(g, {DcChannel(g, Packed(23, 10000), Packed(23, 2000))});
  ASSERT_EQ(block.size(), 40u);  // 58 + 25 * 8 + 4 * 9 = 294 bits
  const VornAudioData data{block.data(), block.size(), block.size() + 4};
  const VornAudioBlockOutput out = VornAudioDecodeBlock(dec.d, data, 0);
  EXPECT_EQ(out.next, 40u);
  EXPECT_EQ(out.bytes, 3840u);
  for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(out.samples[i], (i & 1) ? 176 : 265) << i;
  SeedFuzzer("rdft_44k_mono", 44100 | kRdft, {Packet(3840, {block})});
}

TEST(AudioDecoder, HandWorkedStereoDctBlockInterleavesLeftAndRight) {
  DecoderPtr dec(8000 | kDct | kStereo);
  const VornAudioGeometry& g = dec.d->geometry;
  const std::vector<uint8_t> block =
      BlockBytes(g, {DcChannel(g, Packed(23, 1000)), DcChannel(g, Packed(23, 1000, true))});
  EXPECT_EQ(block.size(), 56u);  // 2 + 2 * 211 bits
  const VornAudioData data{block.data(), block.size(), block.size() + 4};
  const VornAudioBlockOutput out = VornAudioDecodeBlock(dec.d, data, 0);
  EXPECT_EQ(out.bytes, 1920u);
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(out.samples[i], (i & 1) ? -88 : 88) << i;
  SeedFuzzer("dct_8k_stereo", 8000 | kDct | kStereo, {Packet(1920, {block})});
}

// Random blocks of both transforms, mono and stereo, against the definition in double:
// single-precision transforms may differ from it by one step.
TEST(AudioDecoder, RandomBlocksMatchTheDefinition) {
  const uint32_t formats[] = {44100 | kDct | kStereo,  44100 | kDct, 22050 | kRdft | kStereo,
                              48000 | kRdft | kStereo, 8000 | kRdft, 11025 | kDct | kStereo};
  std::mt19937 rng(1234);
  for (uint32_t format : formats) {
    SCOPED_TRACE(testing::Message() << std::hex << format);
    DecoderPtr dec(format);
    const VornAudioGeometry& g = dec.d->geometry;
    std::vector<int16_t> out(g.block_bytes / 2);
    for (int block = 0; block < 2; ++block) {
      std::vector<ChannelContent> channels;
      for (uint32_t ch = 0; ch < g.transform_channels; ++ch) channels.push_back(RandomChannel(g, rng));
      const std::vector<uint8_t> bytes = BlockBytes(g, channels);
      const VornAudioData data{bytes.data(), bytes.size(), bytes.size() + 4};
      EXPECT_EQ(VornUnpackAudioBlock(g, dec.d->output_scale, &dec.d->tables, out.data(), data, 0), bytes.size());
      const std::vector<int16_t> want = ReferenceSamples(g, channels);
      int off_by_one = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_LE(std::abs(out[i] - want[i]), 1) << i;
        off_by_one += out[i] != want[i];
      }
      EXPECT_LT(off_by_one, int(want.size() / 50));
      if (block == 0) SeedFuzzer("random_" + std::to_string(format), format, {Packet(g.block_bytes, {bytes})});
    }
  }
}

// One band holding the only nonzero values, at bin N/4 of a real DFT, where the transform
// output is exactly R, I, -R, -I: the band is found across a long stretch of zero runs.
TEST(AudioDecoder, SingleBandExactly) {
  DecoderPtr dec(44100 | kRdft);
  const VornAudioGeometry& g = dec.d->geometry;
  uint32_t band = 0;
  while (2 * g.start[band + 1] <= 1024) ++band;
  ChannelContent c;
  c.indices.assign(g.bands, 90);
  c.indices[band] = 17;
  for (uint32_t i = 2; i < 1018; i += 8) c.runs.push_back({-1, 0, {}});
  c.runs.push_back({-1, 12, {0, 0, 0, 0, 0, 0, 2275, -1403}});  // coefficients 1018 to 1025
  c.runs.push_back({15, 0, {}});
  c.runs.push_back({15, 0, {}});
  const std::vector<uint8_t> bytes = BlockBytes(g, {c});
  const VornAudioData data{bytes.data(), bytes.size(), bytes.size() + 4};
  const VornAudioBlockOutput out = VornAudioDecodeBlock(dec.d, data, 0);
  EXPECT_EQ(out.next, bytes.size());
  const float scale = dec.d->output_scale;
  const int16_t r = int16_t(scale * (2275.0f * VornBandScales[17]));    // 1352.53
  const int16_t im = int16_t(scale * (-1403.0f * VornBandScales[17]));  // -834.11
  ASSERT_EQ(r, 1352);
  ASSERT_EQ(im, -834);
  for (uint32_t i = 0; i < 2048; ++i) {
    const int16_t want[4] = {r, im, int16_t(-r), int16_t(-im)};
    ASSERT_EQ(out.samples[i], want[i % 4]) << i;
  }
  SeedFuzzer("single_band", 44100 | kRdft, {Packet(3840, {bytes})});
}

TEST(AudioDecoder, CoefficientRunsAndBandScales) {
  // 8 kHz DCT: N = 512, 18 bands. Index 200 counts as 95; a run starting at N - 6 with
  // run index 15 ends at N.
  const VornAudioGeometry g = VornAudioGeometryFor(8000, 1, true);
  float scales[kVornBandEdgeCount];
  for (uint32_t k = 0; k < g.bands; ++k) scales[k] = VornBandScales[k];
  scales[g.bands - 1] = VornBandScales[std::min(200u, 95u)];

  BitWriter bw;
  bw.put(1, 1).put(3, 4).put(2, 4);  // 40 coefficients (2..41) of 2 bits
  for (int i = 0; i < 40; ++i) bw.put(i % 4, 2).put(i % 4 ? (i & 1) : 0, i % 4 ? 1 : 0);
  for (uint32_t c = 42; c < 506; c += 8) bw.put(0, 1).put(0, 4);
  bw.put(1, 1).put(15, 4).put(3, 4);  // the last 6
  for (int i = 0; i < 6; ++i) bw.put(7, 3).put(1, 1);
  const uint64_t bits = bw.bit_count();
  bw.put(0xFFFFFFFF, 32);  // whatever follows is not read
  const std::vector<uint8_t> bytes = bw.bytes();
  const VornAudioData data{bytes.data(), bytes.size(), bytes.size() + 4};
  VornAudioBitReader reader(data, 0);
  std::vector<float> a(512, 0.0f);
  VornReadAudioCoefficients(a.data(), 512, reader, scales, g.start, g.bands);
  EXPECT_EQ(reader.bytes_used(), (bits + 31) / 32 * 4);

  auto band_of = [&](uint32_t i) {
    uint32_t k = 0;
    while (k + 1 < g.bands && i >= 2 * g.start[k + 1]) ++k;
    return k;
  };
  for (uint32_t i = 2; i < 42; ++i) {
    const int m = int(i - 2) % 4;
    const float v = float(m) * scales[band_of(i)];
    ASSERT_EQ(a[i], (m && (i - 2) % 2) ? -v : v) << i;
  }
  for (uint32_t i = 42; i < 506; ++i) ASSERT_EQ(a[i], 0.0f) << i;
  for (uint32_t i = 506; i < 512; ++i) ASSERT_EQ(a[i], -7.0f * 2032357.0f) << i;
}

TEST(AudioDecoder, CrossFadeIsTheFlooredMeanAndCrossesPackets) {
  DecoderPtr dec(8000 | kDct);
  const VornAudioGeometry& g = dec.d->geometry;
  const std::vector<uint8_t> up = BlockBytes(g, {DcChannel(g, Packed(23, 1000))});
  const std::vector<uint8_t> down = BlockBytes(g, {DcChannel(g, Packed(23, 1000, true))});

  // Packet 1 asks for 100 bytes: most of its block is dropped, its tail is kept.
  const std::vector<uint8_t> p1 = Packet(100, {up});
  std::vector<uint8_t> out(4096, 0xEE);
  VornAudioPacketOutput r = VornAudioDecodePacket(dec.d, p1.data(), p1.size(), out.data(), out.size());
  EXPECT_EQ(r.decoded_bytes, 100u);
  EXPECT_EQ(r.written_bytes, 100u);
  EXPECT_EQ(AsSamples({out.begin(), out.begin() + 100}), std::vector<int16_t>(50, 88));
  EXPECT_EQ(out[100], 0xEE);

  const std::vector<uint8_t> p2 = Packet(1920, {down, down});
  r = VornAudioDecodePacket(dec.d, p2.data(), p2.size(), out.data(), out.size());
  EXPECT_EQ(r.written_bytes, 1920u);
  const std::vector<int16_t> s = AsSamples({out.begin(), out.begin() + 1920});
  for (int i = 0; i < 32; ++i) {
    const int want = int(std::floor((88.0 * (32 - i) - 88.0 * i) / 32));
    ASSERT_EQ(s[i], want) << i;  // e.g. i = 17: -5.5 gives -6, not -5
  }
  for (int i = 32; i < 480; ++i) ASSERT_EQ(s[i], -88) << i;
  // The second block fades from the first block's tail, which is -88 too.
  for (int i = 480; i < 960; ++i) ASSERT_EQ(s[i], -88) << i;
  SeedFuzzer("crossfade", 8000 | kDct, {p1, p2});
}

// In stereo the fade runs over the interleaved values: value i (left at even i, right at
// odd i) has weight i / n with n = overlap bytes / 2, not one weight per sample pair.
TEST(AudioDecoder, StereoCrossFadeWeighsInterleavedValues) {
  DecoderPtr dec(8000 | kDct | kStereo);
  const VornAudioGeometry& g = dec.d->geometry;
  ASSERT_EQ(g.overlap_bytes, 128u);
  // Left 1000 and right -500 give 88 and -44 (trunc of 1000 * 2 / sqrt(512) and half of
  // it); the second block swaps the signs.
  const std::vector<uint8_t> b1 = BlockBytes(g, {DcChannel(g, Packed(23, 1000)), DcChannel(g, Packed(23, 500, true))});
  const std::vector<uint8_t> b2 = BlockBytes(g, {DcChannel(g, Packed(23, 1000, true)), DcChannel(g, Packed(23, 500))});
  const std::vector<uint8_t> p = Packet(2 * 1920, {b1, b2});
  std::vector<uint8_t> out(2 * 1920);
  ASSERT_EQ(VornAudioDecodePacket(dec.d, p.data(), p.size(), out.data(), out.size()).written_bytes, out.size());
  const std::vector<int16_t> s = AsSamples(out);
  for (int i = 0; i < 960; ++i) ASSERT_EQ(s[i], (i & 1) ? -44 : 88) << i;
  const int n = 64;
  for (int i = 0; i < n; ++i) {
    const double saved = (i & 1) ? -44 : 88, now = (i & 1) ? 44 : -88;
    ASSERT_EQ(s[960 + i], int(std::floor((saved * (n - i) + now * i) / n))) << i;
  }
  for (int i = n; i < 960; ++i) ASSERT_EQ(s[960 + i], (i & 1) ? 44 : -88) << i;
  SeedFuzzer("crossfade_stereo", 8000 | kDct | kStereo, {p});
}

// A scale index above 95 read from a block scales its band like index 95. One value at
// coefficient 2 (band 0) through the inverse DCT gives a cosine of amplitude
// 10^(0.0664 * 95) * 2 / sqrt(512); near its zero crossings it is far from saturation.
TEST(AudioDecoder, BlockScaleIndexAbove95UsesEntry95) {
  const VornAudioGeometry g = VornAudioGeometryFor(8000, 1, true);
  std::vector<int16_t> ref(512);
  const double pi = 3.14159265358979323846;
  const double amplitude = std::pow(10.0, 0.0664 * 95) * double(float(2.0 / std::sqrt(512.0)));
  for (uint32_t k = 0; k < 512; ++k) {
    const double y = amplitude * std::cos(pi * 2 * (k + 0.5) / 512);
    ref[k] = int16_t(std::trunc(std::min(std::max(y, -32768.0), 32767.0)));
  }
  for (uint32_t index : {95u, 200u, 255u}) {
    SCOPED_TRACE(index);
    DecoderPtr dec(8000 | kDct);
    ChannelContent c = DcChannel(g, 0);
    c.indices[0] = index;
    c.runs = ZeroRuns(10, 512);
    c.runs.insert(c.runs.begin(), CoefficientRun{-1, 1, {1, 0, 0, 0, 0, 0, 0, 0}});
    const std::vector<uint8_t> bytes = BlockBytes(g, {c});
    const VornAudioData data{bytes.data(), bytes.size(), bytes.size() + 4};
    const VornAudioBlockOutput out = VornAudioDecodeBlock(dec.d, data, 0);
    int unsaturated = 0;
    for (uint32_t k = 0; k < 512; ++k) {
      ASSERT_LE(std::abs(out.samples[k] - ref[k]), 1) << k;
      unsaturated += std::abs(ref[k]) < 32767;
    }
    EXPECT_GE(unsaturated, 20);
  }
}

TEST(AudioDecoder, PacketCountsAndBounds) {
  DecoderPtr dec(8000 | kDct);
  const VornAudioGeometry& g = dec.d->geometry;
  const std::vector<uint8_t> block = BlockBytes(g, {DcChannel(g, Packed(23, 1000))});
  std::vector<uint8_t> out(8192);

  // Nothing to deliver: no block is decoded, so the next block is still the first.
  std::vector<uint8_t> p = Packet(0, {block});
  VornAudioPacketOutput r = VornAudioDecodePacket(dec.d, p.data(), p.size(), out.data(), out.size());
  EXPECT_EQ(r.written_bytes, 0u);
  EXPECT_TRUE(dec.d->first_block);
  EXPECT_EQ(VornAudioDecodePacket(dec.d, p.data(), 3, out.data(), out.size()).written_bytes, 0u);

  // A damaged count far beyond the data stops at the capacity the track gives.
  p = Packet(0xFFFFFFFF, {block});
  r = VornAudioDecodePacket(dec.d, p.data(), p.size(), out.data(), 3000);
  EXPECT_EQ(r.decoded_bytes, 0xFFFFFFFFu);
  EXPECT_EQ(r.written_bytes, 3000u);
  // The second block starts in the 4 bytes past the packet, which read as zero: silence
  // after the fade. The DCT blocks after it (at the limit, with no data) deliver the
  // buffer again as it was left, faded start included.
  const std::vector<int16_t> s = AsSamples({out.begin(), out.begin() + 3000});
  EXPECT_EQ(std::vector<int16_t>(s.begin(), s.begin() + 480), std::vector<int16_t>(480, 88));
  EXPECT_EQ(s[480], 88);
  EXPECT_EQ(std::vector<int16_t>(s.begin() + 512, s.begin() + 960), std::vector<int16_t>(448, 0));
  EXPECT_EQ(s[960], 0);
  EXPECT_EQ(s[961], (88 * 31 / 32) / 32);  // faded once to 85, then again from a tail of 0
}

// The 8-bit form of a packet decode delivers one byte per sample of the 16-bit form, the high
// byte with its top bit flipped, and its capacity counts decoded bytes as the 16-bit form's does.
TEST(AudioDecoder, EightBitPacketsAreTheSixteenBitSamplesHighBytesWithTheTopBitFlipped) {
  DecoderPtr wide(8000 | kDct), narrow(8000 | kDct);
  const VornAudioGeometry& g = wide.d->geometry;
  const std::vector<uint8_t> block = BlockBytes(g, {DcChannel(g, Packed(23, 1000))});
  const std::vector<uint8_t> p = Packet(1500, {block, block});
  for (size_t capacity : {size_t(8192), size_t(1001)}) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> out16(8192), out8(4096, 0xEE);
    const VornAudioPacketOutput a = VornAudioDecodePacket(wide.d, p.data(), p.size(), out16.data(), capacity);
    const VornAudioPacketOutput b = VornAudioDecodePacketTo8Bit(narrow.d, p.data(), p.size(), out8.data(), capacity);
    EXPECT_EQ(b.decoded_bytes, 1500u);
    ASSERT_EQ(b.written_bytes, a.written_bytes / 2);
    const std::vector<int16_t> s = AsSamples({out16.begin(), out16.begin() + long(a.written_bytes)});
    for (size_t i = 0; i < b.written_bytes; ++i) ASSERT_EQ(out8[i], uint8_t(((uint16_t(s[i]) >> 8) + 128) & 0xFF)) << i;
    EXPECT_EQ(out8[b.written_bytes], 0xEE);
  }
}

// A DCT block at the limit takes nothing and re-delivers the buffer; the fade still runs.
TEST(AudioDecoder, DctBlockAtTheLimitRedeliversTheLastBlock) {
  DecoderPtr dec(8000 | kDct);
  const VornAudioGeometry& g = dec.d->geometry;
  const std::vector<uint8_t> block = BlockBytes(g, {DcChannel(g, Packed(23, 1000))});
  const VornAudioData data{block.data(), block.size(), block.size()};
  VornAudioDecodeBlock(dec.d, data, 0);
  const VornAudioBlockOutput out = VornAudioDecodeBlock(dec.d, data, block.size());
  EXPECT_EQ(out.next, block.size());
  EXPECT_EQ(Samples(out, 512), std::vector<int16_t>(512, 88));
}

// A real-DFT block at the limit reads nothing: silence, not the previous block.
TEST(AudioDecoder, RealDftBlockAtTheLimitIsSilence) {
  DecoderPtr dec(44100 | kRdft);
  const VornAudioGeometry& g = dec.d->geometry;
  std::mt19937 rng(5);
  const std::vector<uint8_t> noisy = BlockBytes(g, {RandomChannel(g, rng)});
  VornAudioData data{noisy.data(), noisy.size(), noisy.size() + 4};
  VornAudioDecodeBlock(dec.d, data, 0);
  data.limit = 0;
  const VornAudioBlockOutput out = VornAudioDecodeBlock(dec.d, data, 0);
  EXPECT_EQ(out.next, 0u);
  for (uint32_t i = 128; i < 2048; ++i) ASSERT_EQ(out.samples[i], 0) << i;
}

// A block cut short after its scale indices: the coefficients it never reads are zero,
// not what the noisy block before left in the same storage.
TEST(AudioDecoder, BlockCutShortLeavesUnreadCoefficientsZero) {
  DecoderPtr dec(8000 | kDct);
  const VornAudioGeometry& g = dec.d->geometry;
  std::mt19937 rng(6);
  const std::vector<uint8_t> noisy = BlockBytes(g, {RandomChannel(g, rng)});
  std::vector<int16_t> out(512);
  const VornAudioData nd{noisy.data(), noisy.size(), noisy.size() + 4};
  VornUnpackAudioBlock(g, dec.d->output_scale, &dec.d->tables, out.data(), nd, 0);
  ChannelContent c = DcChannel(g, Packed(23, 1000));
  for (auto& r : c.runs) r = {15, 15, std::vector<int32_t>(512, 20000)};
  const std::vector<uint8_t> cut = BlockBytes(g, {c});
  // The header takes bits 0-203 and the first run's flag, index and width bits 204-212;
  // its first value would need word 7, which starts at the limit.
  const VornAudioData cd{cut.data(), cut.size(), 28};
  EXPECT_EQ(VornUnpackAudioBlock(g, dec.d->output_scale, &dec.d->tables, out.data(), cd, 0), 28u);
  EXPECT_EQ(out, std::vector<int16_t>(512, 88));
  SeedFuzzer("cut_short", 8000 | kDct, {Packet(960, {noisy}), std::vector<uint8_t>(cut.begin(), cut.begin() + 20)});
}

// A field that needs a word starting at the limit is not read: with the limit at byte 4
// the second packed float (bits 29-57) is out of reach, so only the DC term is heard.
TEST(AudioDecoder, FieldInAWordAtTheLimitIsNotRead) {
  DecoderPtr dec(44100 | kRdft);
  const VornAudioGeometry& g = dec.d->geometry;
  const std::vector<uint8_t> block = BlockBytes(g, {DcChannel(g, Packed(23, 10000), Packed(23, 2000))});
  std::vector<int16_t> out(2048);
  VornAudioData data{block.data(), block.size(), 4};
  EXPECT_EQ(VornUnpackAudioBlock(g, dec.d->output_scale, &dec.d->tables, out.data(), data, 0), 4u);
  EXPECT_EQ(out, std::vector<int16_t>(2048, 220));  // trunc(5000 * 2 / sqrt(2048))
  data.limit = 5;                                   // word 1 is in reach now, the scale indices from bit 58 on are not
  EXPECT_EQ(VornUnpackAudioBlock(g, dec.d->output_scale, &dec.d->tables, out.data(), data, 0), 8u);
  EXPECT_EQ(out[0], 265);
  EXPECT_EQ(out[1], 176);
}

// A packet whose last block runs past the packet's end is read only up to that end (the
// bytes after it, here another track's data, read as zeros), and never beyond the limit.
TEST(AudioDecoder, ReadingStopsAtThePacketsEnd) {
  DecoderPtr a(44100 | kRdft), b(44100 | kRdft);
  const VornAudioGeometry& g = a.d->geometry;
  std::mt19937 rng(7);
  const std::vector<uint8_t> block = BlockBytes(g, {RandomChannel(g, rng)});
  ASSERT_GT(block.size(), 200u);
  std::vector<uint8_t> packet = Packet(3840, {std::vector<uint8_t>(block.begin(), block.begin() + 100)});
  const size_t packet_bytes = packet.size();
  std::vector<uint8_t> frame = packet;
  frame.insert(frame.end(), block.begin() + 100, block.end());  // what follows in the frame
  std::vector<uint8_t> alone = packet;                          // exactly the packet's bytes
  std::vector<uint8_t> out1(3840), out2(3840);
  VornAudioDecodePacket(a.d, frame.data(), packet_bytes, out1.data(), out1.size());
  VornAudioDecodePacket(b.d, alone.data(), alone.size(), out2.data(), out2.size());
  EXPECT_EQ(out1, out2);

  // Huge values clamp to full scale of the right sign.
  ChannelContent c = DcChannel(g, Packed(31, 0x7FFFFF));
  packet = Packet(3840, {BlockBytes(g, {c})});
  VornAudioDecodePacket(b.d, packet.data(), packet.size(), out2.data(), out2.size());
  std::vector<int16_t> s = AsSamples(out2);
  EXPECT_EQ(std::vector<int16_t>(s.begin() + 128, s.end()), std::vector<int16_t>(1920 - 128, 32767));
  c.f0 |= 1u << 28;
  packet = Packet(3840, {BlockBytes(g, {c})});
  VornAudioDecodePacket(b.d, packet.data(), packet.size(), out2.data(), out2.size());
  s = AsSamples(out2);
  EXPECT_EQ(std::vector<int16_t>(s.begin() + 128, s.end()), std::vector<int16_t>(1920 - 128, -32768));
}

TEST(AudioDecoder, EightBitSamples) {
  const int16_t in[] = {0, 0x7FFF, -32768, -1, 0x0100, 0x00FF};
  uint8_t out[6];
  VornAudioSamplesTo8Bit(in, 6, out);
  const uint8_t want[] = {0x80, 0xFF, 0x00, 0x7F, 0x81, 0x80};
  EXPECT_EQ(0, std::memcmp(out, want, 6));
}

}  // namespace
