/*
 * Tests the audio encoder against its geometry, its parameter checks, the packed-float format, and
 * full encode-and-decode round trips through the decoder. The helpers RoundTrip and FirstBlock
 * drive it through the test-support track functions and through VornAudioDecoderCreate and
 * VornAudioDecodeBlock. Each test that drives the encoder first writes PCM into the area that
 * VornAudioEncoderInput returns, then calls EncodeAudioPacket with the bytes it delivered. The
 * checks cover byte consumption across blocks, coded size per level, silence, short input, a
 * refused output buffer and the encoder's own output buffer.
 */
#include "vorn/audioenc/audio_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/heap.h"
#include "testing/audio_round_trip.h"
#include "vorn/decode/audio_decoder.h"

namespace {

using testing_support::AudioSignal;

// Deleter for EncoderPtr, so every encoder a test opens is closed through CloseAudioEncoder when
// it leaves scope, even after a failed ASSERT.
struct EncoderCloser {
  void operator()(VornAudioEncoder* e) const { CloseAudioEncoder(e); }
};
using EncoderPtr = std::unique_ptr<VornAudioEncoder, EncoderCloser>;

TEST(AudioEncoder, BlockGeometryBandsAndBound) {
  struct Case {
    uint32_t rate, channels;
    bool dct;
    uint32_t length, block_bytes, overlap_bytes, bands, last_start;
  };
  // Block bytes are length x 2 bytes x transform channels, e.g. 2048 x 2 x 2 = 8192 for 44100 Hz
  // stereo DCT, but 2048 x 2 = 4096 for 22050 Hz stereo real DFT; last_start is always length / 2.
  const Case cases[] = {
      {44100, 2, true, 2048, 8192, 512, 25, 1024},  {22050, 1, true, 1024, 2048, 128, 23, 512},
      {8000, 1, true, 512, 1024, 64, 18, 256},      {22050, 2, false, 2048, 4096, 256, 25, 1024},
      {48000, 2, false, 4096, 8192, 512, 25, 2048}, {65535, 1, true, 2048, 4096, 256, 25, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels << (c.dct ? " DCT" : " real DFT"));
    EncoderPtr e(OpenAudioEncoder(c.rate, c.channels, c.dct));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->length, c.length);
    EXPECT_EQ(e->block_bytes, c.block_bytes);
    EXPECT_EQ(e->overlap_bytes, c.overlap_bytes);
    // Only the DCT codes each channel separately; the real DFT keeps one transform channel even
    // for stereo.
    EXPECT_EQ(e->transform_channels, c.dct ? c.channels : 1);
    EXPECT_FLOAT_EQ(e->coefficient_scale, 1.0f / std::sqrt(float(c.length)));
    // The real DFT's single transform channel carries all channels, so its offset grows with them:
    // 24 dB for stereo against 12 dB for the DCT.
    EXPECT_EQ(e->base_masking_offset, c.dct ? 12.0f : 12.0f * float(c.channels));
    ASSERT_EQ(e->bands, c.bands);
    // The decoder's bands, except that band 0 starts at bin 0 instead of bin 1.
    const VornAudioGeometry g = VornAudioGeometryFor(c.rate, c.channels, c.dct);
    EXPECT_EQ(e->start[0], 0u);
    // Band starts from 1 through bands must match the decoder's exactly, so both sides cut the
    // spectrum at the same bins.
    for (uint32_t k = 1; k <= c.bands; ++k) EXPECT_EQ(e->start[k], g.start[k]) << k;
    EXPECT_EQ(e->start[c.bands], c.last_start);
    // The first block takes a whole block, every later one the block less the overlap.
    EXPECT_EQ(VornAudioEncoderInput(e.get()).size, c.block_bytes);
    // For 8192 block bytes the bound may be at most 12288, and it must be a whole number of 4-byte
    // words.
    const uint32_t bound = VornAudioEncoderCodedBound(e.get());
    EXPECT_EQ(bound % 4, 0u);
    EXPECT_LE(bound, c.block_bytes * 3 / 2);
  }
}

TEST(AudioEncoder, RefusesParametersOutsideTheFormatAndReportsMissingMemory) {
  EXPECT_EQ(OpenAudioEncoder(0, 1, true), nullptr);
  // 65535 Hz is accepted in the geometry test, so 65536 is the first rate refused above it.
  EXPECT_EQ(OpenAudioEncoder(65536, 1, true), nullptr);
  EXPECT_EQ(OpenAudioEncoder(8000, 0, true), nullptr);
  EXPECT_EQ(OpenAudioEncoder(8000, 3, false), nullptr);
  // Opening one encoder before faults are injected means the zero-allocation limit fails the
  // second open and nothing earlier.
  EncoderPtr probe(OpenAudioEncoder(8000, 1, true));  // the heap exists before it is made to fail
  plat::heap_faults().allocations_left = 0;
  VornAudioEncoder* e = OpenAudioEncoder(44100, 2, true);
  // The fault limit is set back before the check, so later tests allocate normally whatever the
  // expectation finds.
  plat::heap_faults().allocations_left = -1;
  EXPECT_EQ(e, nullptr);
  // Closing a null encoder must be accepted without effect.
  CloseAudioEncoder(nullptr);
}

TEST(PackedFloat, ValuesSignsAndTheRoundingCarry) {
  struct Case {
    float x;
    uint32_t bits;
    float value;  // what the decoder reads back
  };
  // Mantissa 2^22 in bits 5..27 with exponent 1: the decoder reads 2^22 x 2^(1 - 23) = 1.
  const uint32_t one = 1u | (1u << 22 << 5);
  // At exponent 20, 1048575.9375 gives a mantissa of 8388607.5, which rounds to 2^23; the carry
  // stores mantissa 2^22 at exponent 21, read back as 2^22 x 2^-2 = 1048576.
  const Case cases[] = {
      {0.0f, 0, 0.0f},
      {-0.0f, 0, 0.0f},
      {1.0f, one, 1.0f},
      {-3.5f, 0x1E000002, -3.5f},
      {0.75f, 6291456u << 5, 0.75f},
      {1048575.5f, 20u | (8388604u << 5), 1048575.5f},
      // Rounding reaches 2^23: stored as 2^22 with the next exponent, the same value, and
      // never spilling into the sign bit.
      {1.0f - 0x1p-24f, one, 1.0f},
      {-(1.0f - 0x1p-24f), one | (1u << 28), -1.0f},
      {1048575.9375f, 21u | (1u << 22 << 5), 1048576.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VornPackedFloat(c.x), c.bits) << c.x;
    // Each packing must also read back through the decoder's unpacking, not only match the
    // expected bits.
    EXPECT_EQ(VornUnpackFloat(VornPackedFloat(c.x)), c.value) << c.x;
  }
  // Every value the coefficients can take comes back to within the mantissa's rounding.
  std::mt19937 rng(7);
  // int() truncates toward zero, so scaling exponents run from -22 to 21 and magnitudes stay below
  // 2^22.
  std::uniform_real_distribution<float> mag(-23.0f, 22.0f);
  for (int i = 0; i < 20000; ++i) {
    const float x = std::ldexp(1.0f + float(rng() % 1000) / 1000.0f, int(mag(rng))) * (rng() % 2 ? 1.0f : -1.0f);
    const float back = VornUnpackFloat(VornPackedFloat(x));
    // No exponent below 0: values under 1 keep 23 bits after the point.
    ASSERT_LE(std::fabs(back - x), std::max(std::fabs(x) * 0x1p-22f, 0x1p-24f)) << x;
    ASSERT_EQ(std::signbit(back), std::signbit(x)) << x;
  }
}

// Encodes `pcm` and decodes it again; the decoded samples stand beside the source with no
// delay.
std::vector<int16_t> RoundTrip(const std::vector<int16_t>& pcm, uint32_t rate, uint32_t channels, bool dct,
                               uint32_t level, testing_support::AudioCodedTrack* track) {
  EXPECT_TRUE(testing_support::EncodeAudioTrack(pcm, rate, channels, dct, level, track));
  // Every input sample must be consumed, at 2 bytes per sample.
  EXPECT_EQ(track->consumed, pcm.size() * 2);
  // The decoded track is cut to the source's sample count so the two can be compared sample by
  // sample.
  return testing_support::DecodeAudioTrack(*track, rate, channels, dct, pcm.size());
}

TEST(AudioEncoder, SignalsComeBackWithinTheirSnrAtEveryLevel) {
  struct Case {
    uint32_t rate, channels;
    bool dct, eight_bit;
    AudioSignal signal;
    double snr[3];  // least SNR in dB at levels 0, 1 and 5 (measured, less 1.5 dB)
  };
  const AudioSignal sweep = AudioSignal::kSineSweep, noise = AudioSignal::kNoise, speech = AudioSignal::kSpeechLike;
  // One second of each signal. White noise and the top of the sweep lie above the hearing
  // threshold's steep rise from about 16 kHz on, where the coder drops them: at 32 kHz and
  // above their SNR is low by design, whatever the level.
  const Case cases[] = {
      {8000, 1, true, false, sweep, {20, 19, 12}},    {8000, 1, true, false, noise, {19, 18, 11}},
      {8000, 1, true, false, speech, {23, 21, 13}},   {11025, 2, true, true, sweep, {21, 19, 12}},
      {11025, 2, true, true, noise, {20, 18, 11}},    {11025, 2, true, true, speech, {23, 21, 14}},
      {16000, 1, false, true, sweep, {21, 20, 12}},   {16000, 1, false, true, noise, {21, 19, 11}},
      {16000, 1, false, true, speech, {23, 21, 13}},  {22050, 2, false, false, sweep, {18, 15, 8}},
      {22050, 2, false, false, noise, {21, 21, 16}},  {22050, 2, false, false, speech, {32, 31, 24}},
      {32000, 2, true, false, sweep, {21, 19, 10}},   {32000, 2, true, false, noise, {12, 12, 4}},
      {32000, 2, true, false, speech, {24, 22, 14}},  {44100, 2, true, false, sweep, {11, 11, 7}},
      {44100, 2, true, false, noise, {3, 3, 1}},      {44100, 2, true, false, speech, {24, 22, 14}},
      {48000, 1, false, false, sweep, {10, 10, 7}},   {48000, 1, false, false, noise, {2, 2, 1}},
      {48000, 1, false, false, speech, {23, 22, 13}}, {48000, 2, false, true, sweep, {20, 19, 12}},
      {48000, 2, false, true, noise, {23, 23, 15}},   {48000, 2, false, true, speech, {29, 29, 23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels << (c.dct ? " DCT" : " real DFT")
                                    << (c.eight_bit ? " 8-bit" : " 16-bit") << " signal " << int(c.signal));
    const std::vector<int16_t> pcm = testing_support::MakeAudioSignal(c.signal, c.rate, c.channels, c.rate);
    // Levels 0, 1 and 5 line up with the three columns of snr.
    const uint32_t levels[] = {0, 1, 5};
    // Starts at the largest value so the first level's size always passes the cost check.
    uint64_t previous_bytes = ~0ull;
    for (int l = 0; l < 3; ++l) {
      testing_support::AudioCodedTrack track;
      const std::vector<int16_t> decoded = RoundTrip(pcm, c.rate, c.channels, c.dct, levels[l], &track);
      ASSERT_EQ(decoded.size(), pcm.size());
      // The eight_bit flag selects how AudioSnr compares the tracks, matching each case's column.
      EXPECT_GE(testing_support::AudioSnr(pcm, decoded, c.eight_bit), c.snr[l]) << "level " << levels[l];
      // A coarser level never costs more.
      EXPECT_LE(track.coded_bytes, previous_bytes) << "level " << levels[l];
      previous_bytes = track.coded_bytes;
    }
  }
}

TEST(AudioEncoder, SilenceCodesToMinimalBlocksThatDecodeToZero) {
  for (bool dct : {true, false}) {
    // One second of 44100 Hz stereo, all zero.
    const std::vector<int16_t> pcm(44100 * 2, 0);
    testing_support::AudioCodedTrack track;
    const std::vector<int16_t> decoded = RoundTrip(pcm, 44100, 2, dct, 0, &track);
    for (int16_t s : decoded) ASSERT_EQ(s, 0);
    // Two packed floats, 25 indexes and a few long runs of width 0 per transform channel.
    for (const auto& b : track.blocks) {
      // Silence gives every block the same coded size as the first.
      EXPECT_EQ(b.size(), track.blocks[0].size());
      // The DCT has two transform channels for stereo, so its limit is 96 bytes against 48 for the
      // real DFT.
      EXPECT_LE(b.size(), (dct ? 2u : 1u) * 48u);
    }
  }
}

// The first block decoded alone.
std::vector<int16_t> FirstBlock(VornAudioEncoder* e, uint32_t delivered, uint32_t* consumed) {
  // Sized to the encoder's bound, which EncodeAudioPacket needs to accept the buffer.
  std::vector<uint8_t> out(VornAudioEncoderCodedBound(e));
  VornAudioCodedBlock block{};
  // Level 0, and the block is the encoder's first, so it takes a whole input block.
  EXPECT_TRUE(EncodeAudioPacket(e, delivered, 0, out.data(), out.size(), &block));
  *consumed = block.consumed_bytes;
  const VornAudioGeometry& g = e->geometry;
  VornAudioDecoder* d = VornAudioDecoderCreate(g.rate, g.channels, g.dct ? kVornAudioKindDct : 0);
  // The limit equals the coded size, so the decoder reads nothing past this block.
  const VornAudioData data{out.data(), block.coded_bytes, block.coded_bytes};
  const VornAudioBlockOutput o = VornAudioDecodeBlock(d, data, 0);
  // Keeps the whole block including its overlap tail: the decoder's first block is not blended
  // with an earlier tail.
  std::vector<int16_t> samples(o.samples, o.samples + g.block_bytes / 2);
  VornAudioDecoderFree(d);
  return samples;
}

TEST(AudioEncoder, AFirstBlockWithoutWholeSamplesIsSilence) {
  // The input area holds leftovers of the caller's, but none (or less than one stereo
  // frame) was delivered: there is no last sample to repeat, and the block is silence.
  for (uint32_t delivered : {0u, 2u}) {
    for (bool dct : {true, false}) {
      EncoderPtr e(OpenAudioEncoder(22050, 2, dct));
      const VornAudioInputArea area = VornAudioEncoderInput(e.get());
      // Fills the area with a known nonzero pattern, so the check shows stale bytes never reach
      // the output.
      std::memset(area.bytes, 0x5A, area.size);
      // Any value other than delivered shows the encoder did not write the count.
      uint32_t consumed = 99;
      for (int16_t s : FirstBlock(e.get(), delivered, &consumed)) ASSERT_EQ(s, 0) << delivered << " " << dct;
      // Two bytes are less than one 4-byte stereo frame, yet the count is still reported as
      // consumed.
      EXPECT_EQ(consumed, delivered);
    }
  }
}

TEST(AudioEncoder, AShortTrackRepeatsItsLastSample) {
  // 100 bytes in all, mono: 50 samples rising to 5000, then the 50th sample held, not what
  // the rest of the input area held before (23130) nor silence.
  EncoderPtr e(OpenAudioEncoder(8000, 1, true));
  const VornAudioInputArea area = VornAudioEncoderInput(e.get());
  std::memset(area.bytes, 0x5A, area.size);
  auto* pcm = reinterpret_cast<int16_t*>(area.bytes);
  // Samples 100, 200 ... 5000, the 50 samples delivered.
  for (int i = 0; i < 50; ++i) pcm[i] = int16_t(100 * (i + 1));
  uint32_t consumed = 0;
  const std::vector<int16_t> decoded = FirstBlock(e.get(), 100, &consumed);
  EXPECT_EQ(consumed, 100u);
  double error = 0.0;
  // Samples 100 to 449 lie past the delivered ramp and before the 32-sample overlap tail (480 to
  // 511) of this 512-sample block.
  for (size_t i = 100; i < 450; ++i) error += std::fabs(double(decoded[i]) - 5000.0);
  EXPECT_LT(error / 350.0, 800.0);
}

TEST(AudioEncoder, ConsumesABlockLessTheOverlapAndAtMostWhatItReceived) {
  EncoderPtr e(OpenAudioEncoder(44100, 2, true));
  std::vector<uint8_t> out(VornAudioEncoderCodedBound(e.get()));
  struct Step {
    uint32_t area, delivered, consumed;
  };
  // The first block takes 8192 and consumes 8192 - 512 = 7680; later areas hold 7680. A delivery
  // of 100 consumes 100 + 512 = 612, and the totals balance: 7680 + 7680 + 612 + 0 = 15972 = 8192
  // + 7680 + 100.
  const Step steps[] = {{8192, 8192, 7680}, {7680, 7680, 7680}, {7680, 100, 612}, {7680, 0, 0}};
  for (const Step& s : steps) {
    const VornAudioInputArea area = VornAudioEncoderInput(e.get());
    EXPECT_EQ(area.size, s.area);
    // After the first block the area begins past the 512 overlap bytes kept at the start of the
    // input.
    EXPECT_EQ(area.bytes, e->input + (s.area == 8192 ? 0 : 512));
    VornAudioCodedBlock block{};
    ASSERT_TRUE(EncodeAudioPacket(e.get(), s.delivered, 0, out.data(), out.size(), &block));
    EXPECT_EQ(block.consumed_bytes, s.consumed);
    // Coded blocks are whole 4-byte words whatever was delivered.
    EXPECT_EQ(block.coded_bytes % 4, 0u);
  }
  EXPECT_EQ(e->bytes_received, 8192u + 7680u + 100u);
  EXPECT_EQ(e->bytes_consumed, e->bytes_received);
}

TEST(AudioEncoder, ABufferBelowTheBoundIsRefusedWithoutTouchingTheEncoder) {
  const std::vector<int16_t> pcm = testing_support::MakeAudioSignal(AudioSignal::kNoise, 32000, 1, 4096);
  auto encode_two = [&](bool refuse_first) {
    EncoderPtr e(OpenAudioEncoder(32000, 1, true));
    std::vector<uint8_t> out(VornAudioEncoderCodedBound(e.get()));
    std::vector<uint8_t> coded;
    VornAudioCodedBlock block{};
    size_t fed = 0;
    for (int i = 0; i < 2; ++i) {
      const VornAudioInputArea area = VornAudioEncoderInput(e.get());
      std::memcpy(area.bytes, pcm.data() + fed, area.size);
      if (refuse_first && i == 0) {
        // Four bytes below the bound must be refused, with nothing reported as coded or consumed.
        EXPECT_FALSE(EncodeAudioPacket(e.get(), area.size, 0, out.data(), out.size() - 4, &block));
        EXPECT_EQ(block.coded_bytes, 0u);
        EXPECT_EQ(block.consumed_bytes, 0u);
      }
      EXPECT_TRUE(EncodeAudioPacket(e.get(), area.size, 0, out.data(), out.size(), &block));
      fed += area.size / 2;
      coded.insert(coded.end(), out.begin(), out.begin() + block.coded_bytes);
    }
    return coded;
  };
  // Both runs must produce the same bytes, so the refused call left no trace in the encoder's
  // state.
  EXPECT_EQ(encode_two(true), encode_two(false));
}

TEST(AudioEncoder, ItsOwnOutputBufferHoldsTheSameBlocks) {
  const std::vector<int16_t> pcm = testing_support::MakeAudioSignal(AudioSignal::kSpeechLike, 22050, 2, 22050);
  testing_support::AudioCodedTrack expected;
  ASSERT_TRUE(testing_support::EncodeAudioTrack(pcm, 22050, 2, true, 3, &expected));
  EncoderPtr e(OpenAudioEncoder(22050, 2, true));
  size_t fed = 0;
  for (const auto& block : expected.blocks) {
    const VornAudioInputArea area = VornAudioEncoderInput(e.get());
    // The last block may get only the bytes that remain, fewer than the area holds.
    const size_t n = std::min<size_t>(area.size, pcm.size() * 2 - fed);
    std::memcpy(area.bytes, reinterpret_cast<const uint8_t*>(pcm.data()) + fed, n);
    fed += n;
    uint32_t coded = 0, consumed = 0;
    // This overload codes into the encoder's own buffer and returns a pointer to it.
    const uint8_t* out = EncodeAudioPacket(e.get(), uint32_t(n), 3, &coded, &consumed);
    ASSERT_EQ(out, e->output);
    // Each block must equal the one the reference track coded at the same level.
    ASSERT_EQ(std::vector<uint8_t>(out, out + coded), block);
  }
}

}  // namespace
