// Audio through the encoder and back through the decoder, for tests, benchmarks and fuzz
// targets: test signals, a whole track coded block by block as the compressor feeds the
// encoder, and the decoded samples laid beside the source.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

// Test signals of `frames` frames of `channels` interleaved 16-bit samples at `rate` Hz.
enum class AudioSignal {
  kSilence,
  kSineSweep,   // a logarithmic sweep from 50 Hz to 0.45 x rate, the right channel a quarter turn behind
  kNoise,       // white noise, independent channels
  kSpeechLike,  // voiced syllables: a gliding pitch with formants, four syllables a second, pauses
};
std::vector<int16_t> MakeAudioSignal(AudioSignal signal, uint32_t rate, uint32_t channels, uint32_t frames,
                                     uint32_t seed = 1);

struct AudioCodedTrack {
  std::vector<std::vector<uint8_t>> blocks;  // each coded block
  uint64_t consumed = 0;                     // source bytes the blocks stand for
  uint64_t coded_bytes = 0;
};
// Codes `pcm` block by block (the input area filled from the source, the last block short);
// false when the encoder cannot be opened or a block fails.
bool EncodeAudioTrack(const std::vector<int16_t>& pcm, uint32_t rate, uint32_t channels, bool dct, uint32_t level,
                      AudioCodedTrack* track);
// Decodes the blocks with the audio decoder into `samples` 16-bit samples (the blocks' output
// laid end to end and cut to that length).
std::vector<int16_t> DecodeAudioTrack(const AudioCodedTrack& track, uint32_t rate, uint32_t channels, bool dct,
                                      uint64_t samples);

// Signal to noise ratio in dB of `decoded` against `source` (the common length; 200 dB for
// no error at all). With `eight_bit` both are first taken to the 8-bit samples of tracks
// without 16-bit output.
double AudioSnr(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded, bool eight_bit = false);

}  // namespace testing_support
