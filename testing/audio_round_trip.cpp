/*
 * A test-side round trip for audio. MakeAudioSignal synthesises interleaved 16-bit PCM.
 * EncodeAudioTrack feeds it through the encoder's input area one packet at a time into an
 * AudioCodedTrack, and DecodeAudioTrack runs those blocks through the decoder in order. AudioSnr
 * then scores the decoded samples against the source. The functions share no state: a caller links
 * them by passing the same rate, channel count and coder choice to both encode and decode.
 */
#include "testing/audio_round_trip.h"

#include <cmath>
#include <cstring>
#include <random>

#include "vorn/audioenc/audio_encoder.h"
#include "vorn/decode/audio_decoder.h"

namespace testing_support {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Rounds to the nearest integer and saturates to the int16 range; e.g. 40000.4 gives 32767.
int16_t ToSample(double v) {
  v = std::nearbyint(v);
  return int16_t(v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v));
}

}  // namespace

std::vector<int16_t> MakeAudioSignal(AudioSignal signal, uint32_t rate, uint32_t channels, uint32_t frames,
                                     uint32_t seed) {
  std::vector<int16_t> pcm(size_t(frames) * channels, 0);
  // One generator serves every channel, drawn frame by frame and then channel by channel, so a
  // seed always gives the same samples.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const double duration = double(frames) / double(rate);
  // The sweep's end frequency is 0.45 of the rate, e.g. 9922.5 Hz at 22050 Hz, which keeps it
  // below half the rate.
  const double f0 = 50.0, f1 = 0.45 * double(rate);
  double phase = 0.0, pitch_phase = 0.0;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = double(i) / double(rate);
    for (uint32_t c = 0; c < channels; ++c) {
      double v = 0.0;
      switch (signal) {
        case AudioSignal::kSilence: break;
        // Each channel index lags a further quarter turn.
        case AudioSignal::kSineSweep: v = 12000.0 * std::sin(phase - 0.25 * kTwoPi * double(c)); break;
        case AudioSignal::kNoise: v = 8000.0 * uniform(rng); break;
        case AudioSignal::kSpeechLike: {
          // A syllable envelope (4 a second, every fourth one silent), a pitch gliding
          // between 110 and 170 Hz, and harmonics shaped by two formants.
          const double syllable = std::fmod(t * 4.0, 1.0);
          // The fourth syllable of each second is silent; the envelope is a half sine over each
          // quarter second.
          const bool pause = (uint32_t(t * 4.0) % 4) == 3;
          const double envelope = pause ? 0.0 : std::sin(0.5 * kTwoPi * syllable);
          const double formant1 = 500.0 + 300.0 * std::sin(kTwoPi * 0.7 * t);
          const double formant2 = 1500.0 + 600.0 * std::sin(kTwoPi * 0.45 * t + 1.0);
          const double pitch = 140.0 + 30.0 * std::sin(kTwoPi * 1.3 * t);
          double s = 0.0;
          // Harmonics stop at the first one reaching 0.45 of the rate, or after 40. Each harmonic
          // gets a bump near each formant plus a 0.02 floor, and a phase offset that grows with
          // the channel index.
          for (int h = 1; h * pitch < 0.45 * rate && h <= 40; ++h) {
            const double f = h * pitch;
            const double g = 1.0 / (1.0 + std::pow((f - formant1) / 150.0, 2)) +
                             0.5 / (1.0 + std::pow((f - formant2) / 250.0, 2)) + 0.02;
            s += g * std::sin(double(h) * pitch_phase + 0.3 * double(h * (c + 1)));
          }
          v = 6000.0 * envelope * s + 200.0 * uniform(rng) * envelope;
          break;
        }
      }
      pcm[size_t(i) * channels + c] = ToSample(v);
    }
    // The phase advances by the current frequency over the rate, and that frequency rises
    // exponentially from f0 at the start toward f1 at the end.
    phase += kTwoPi * f0 * std::pow(f1 / f0, t / duration) / double(rate);
    // Integrates the same pitch curve used above, so the harmonics stay continuous.
    pitch_phase += kTwoPi * (140.0 + 30.0 * std::sin(kTwoPi * 1.3 * t)) / double(rate);
  }
  return pcm;
}

bool EncodeAudioTrack(const std::vector<int16_t>& pcm, uint32_t rate, uint32_t channels, bool dct, uint32_t level,
                      AudioCodedTrack* track) {
  VornAudioEncoder* e = OpenAudioEncoder(rate, channels, dct);
  if (e == nullptr) return false;
  // Sized to the encoder's bound, so any one packet fits.
  std::vector<uint8_t> out(VornAudioEncoderCodedBound(e));
  // Progress is counted in bytes, two per sample.
  const uint64_t total = uint64_t(pcm.size()) * 2;
  const auto* source = reinterpret_cast<const uint8_t*>(pcm.data());
  uint64_t fed = 0;
  bool ok = true;
  // Once all input has been fed, n is 0, and the encoder keeps coding what it still holds until
  // the whole source counts as consumed.
  while (track->consumed < total) {
    const VornAudioInputArea area = VornAudioEncoderInput(e);
    const uint64_t left = total - fed;
    const uint32_t n = uint32_t(left < area.size ? left : area.size);
    if (n > 0) std::memcpy(area.bytes, source + fed, n);
    fed += n;
    VornAudioCodedBlock block{};
    if (!EncodeAudioPacket(e, n, level, out.data(), out.size(), &block)) {
      ok = false;
      break;
    }
    track->blocks.emplace_back(out.begin(), out.begin() + block.coded_bytes);
    track->consumed += block.consumed_bytes;
    track->coded_bytes += block.coded_bytes;
    // A packet that consumes nothing ends the loop, so an encoder that makes no progress cannot
    // spin forever.
    if (block.consumed_bytes == 0) break;
  }
  // Closed on success and on failure alike.
  CloseAudioEncoder(e);
  return ok;
}

std::vector<int16_t> DecodeAudioTrack(const AudioCodedTrack& track, uint32_t rate, uint32_t channels, bool dct,
                                      uint64_t samples) {
  std::vector<int16_t> decoded;
  // If the decoder cannot be created, the result is empty.
  VornAudioDecoder* d = VornAudioDecoderCreate(rate, channels, dct ? kVornAudioKindDct : 0);
  if (d == nullptr) return decoded;
  for (const auto& b : track.blocks) {
    const VornAudioData data{b.data(), b.size(), b.size()};
    const VornAudioBlockOutput out = VornAudioDecodeBlock(d, data, 0);
    // Each block is decoded on its own, and its output bytes are appended as 16-bit samples.
    decoded.insert(decoded.end(), out.samples, out.samples + out.bytes / 2);
  }
  VornAudioDecoderFree(d);
  // Only cut, never padded, so a decode that yields fewer samples than asked stays short.
  if (decoded.size() > samples) decoded.resize(size_t(samples));
  return decoded;
}

double AudioSnr(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded, bool eight_bit) {
  const size_t n = source.size() < decoded.size() ? source.size() : decoded.size();
  double signal = 0.0, noise = 0.0;
  for (size_t i = 0; i < n; ++i) {
    double s = source[i], d = decoded[i];
    if (eight_bit) {
      uint8_t a, b;
      // Each sample is taken through the 8-bit conversion and centred on 128, so the ratio
      // reflects what an 8-bit track plays.
      VornAudioSamplesTo8Bit(&source[i], 1, &a);
      VornAudioSamplesTo8Bit(&decoded[i], 1, &b);
      s = double(a) - 128.0;
      d = double(b) - 128.0;
    }
    signal += s * s;
    noise += (s - d) * (s - d);
  }
  // No error at all, empty input included, gives 200 dB instead of a division by zero. Example:
  // signal 1e6 against noise 1e3 gives 30 dB.
  if (noise == 0.0) return 200.0;
  return 10.0 * std::log10(signal / noise);
}

}  // namespace testing_support
