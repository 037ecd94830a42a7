// Encodes one second of audio, block by block as the compressor feeds the encoder, for
// both transform kinds, mono and stereo, at 44.1 kHz and the finest level. The "realtime"
// counter is seconds of audio encoded per second: the real-time factor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "testing/audio_round_trip.h"
#include "vorn/audioenc/audio_encoder.h"

namespace {

void BM_EncodeOneSecond(benchmark::State& state) {
  const bool dct = state.range(0) != 0;
  const uint32_t channels = uint32_t(state.range(1));
  const uint32_t rate = 44100;
  const auto signal = testing_support::AudioSignal(state.range(2));
  const std::vector<int16_t> pcm = testing_support::MakeAudioSignal(signal, rate, channels, rate);
  const auto* source = reinterpret_cast<const uint8_t*>(pcm.data());
  const uint64_t total = uint64_t(pcm.size()) * 2;
  VornAudioEncoder* e = OpenAudioEncoder(rate, channels, dct);
  std::vector<uint8_t> out(VornAudioEncoderCodedBound(e));
  uint64_t coded = 0;
  for (auto _ : state) {
    uint64_t fed = 0;
    while (fed < total) {
      const VornAudioInputArea area = VornAudioEncoderInput(e);
      const uint32_t n = uint32_t(total - fed < area.size ? total - fed : area.size);
      std::memcpy(area.bytes, source + fed, n);
      fed += n;
      VornAudioCodedBlock block{};
      EncodeAudioPacket(e, n, 0, out.data(), out.size(), &block);
      coded += block.coded_bytes;
    }
    benchmark::DoNotOptimize(coded);
  }
  CloseAudioEncoder(e);
  state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Arguments: DCT (1) or real DFT (0), channels, signal (1 sweep, 2 noise, 3 speech-like).
BENCHMARK(BM_EncodeOneSecond)
    ->ArgNames({"dct", "channels", "signal"})
    ->Args({1, 2, 3})
    ->Args({1, 2, 2})
    ->Args({1, 1, 3})
    ->Args({0, 2, 3})
    ->Args({0, 1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
