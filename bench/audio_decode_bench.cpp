// Decodes one second of 44.1 kHz stereo audio from synthetic packets, for both transform
// kinds. The "realtime" counter is seconds of audio decoded per second: the real-time factor.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "testing/bit_writer.h"
#include "util/byte_order.h"
#include "vorn/decode/audio_decoder.h"
#include "vorn/decode/vorn_format.h"

namespace {

// A block shaped like coded music: moderate scales, a few bits per coefficient in the low
// half of the spectrum, zero runs above.
std::vector<uint8_t> SyntheticBlock(const VornAudioGeometry& g, std::mt19937& rng) {
  testing_support::BitWriter bw;
  if (g.dct) bw.put(0, 2);
  for (uint32_t ch = 0; ch < g.transform_channels; ++ch) {
    bw.put(20 | ((rng() & 0x7FFFFF) << 5), 29).put(18 | ((rng() & 0x7FFFFF) << 5), 29);
    for (uint32_t k = 0; k < g.bands; ++k) bw.put(uint32_t(10 + rng() % 20), 8);
    uint32_t c = 2;
    while (c < g.length) {
      const bool high = c > g.length / 2;
      const uint32_t r = high ? 15 : uint32_t(rng() % 14);
      bw.put(1, 1).put(r, 4);
      const uint32_t end = std::min(c + 8 * VornCoefficientRuns[r], g.length);
      const uint32_t w = high ? 0 : 2 + rng() % 4;
      bw.put(w, 4);
      for (uint32_t i = c; w != 0 && i < end; ++i) {
        const uint32_t a = uint32_t(rng() % (1u << w));
        bw.put(a, w);
        if (a != 0) bw.put(rng() & 1, 1);
      }
      c = end;
    }
  }
  bw.align_word();
  return bw.bytes();
}

void BM_DecodeOneSecond(benchmark::State& state) {
  const uint32_t format = 44100 | VornTrackStereo | VornTrack16Bit | uint32_t(state.range(0));
  VornAudioDecoder* probe = VornAudioDecoderCreateForTrack(format);
  const VornAudioGeometry g = probe->geometry;
  VornAudioDecoderFree(probe);

  // Packets of three blocks until one second (176400 bytes) is covered.
  const uint32_t yield = g.block_bytes - g.overlap_bytes;
  const uint32_t second = 44100 * 4;
  std::mt19937 rng(42);
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t done = 0; done < second;) {
    const uint32_t d = std::min(3 * yield, second - done);
    std::vector<uint8_t> p(4);
    store_le32(p.data(), d);
    for (uint32_t b = 0; b * yield < d; ++b) {
      const std::vector<uint8_t> block = SyntheticBlock(g, rng);
      p.insert(p.end(), block.begin(), block.end());
    }
    packets.push_back(p);
    done += d;
  }
  std::vector<uint8_t> out(3 * yield);
  VornAudioDecoder* d = VornAudioDecoderCreateForTrack(format);
  for (auto _ : state) {
    for (const auto& p : packets) {
      const VornAudioPacketOutput r = VornAudioDecodePacket(d, p.data(), p.size(), out.data(), out.size());
      benchmark::DoNotOptimize(r);
    }
    benchmark::ClobberMemory();
  }
  VornAudioDecoderFree(d);
  state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOneSecond)->Arg(VornTrackDct)->Arg(VornTrackRdft)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
