// The smoothing converters on frames of common sizes, each source format, beside libyuv's
// ARGBToRGB24 (a plain 32-bit to 24-bit copy of the same frame), the floor of what writing
// the 24-bit rows costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "media/input/smoothing.h"

#ifdef VORN_HAVE_LIBYUV
#include <libyuv/convert_from_argb.h>
#endif

namespace {

// Picked by range(0) in both benchmarks.
constexpr int kSizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}};

// A frame as a photograph is: smooth gradients with a little noise and a few hard edges, so
// that every area class occurs.
std::vector<uint32_t> Frame(int w, int h) {
  std::vector<uint32_t> f(size_t(w) * h);
  std::mt19937 rng(5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Blocks of 97x61 pixels form diagonal bands of hard-edged colour: for x in 0..96 and y in
      // 0..60 the sum is 0, so that block is an edge.
      const bool edge = (x / 97 + y / 61) % 5 == 0;
      // Every channel stays within a byte before packing. Blue is at most 40+149+2 = 191 off an
      // edge, or 242 on one. Green is at most 211, and red stays below 121.
      const uint32_t b = uint32_t(edge ? 240 : 40 + x * 150 / w) + uint32_t(rng() % 3);
      const uint32_t g = uint32_t(edge ? 10 : 30 + y * 180 / h) + uint32_t(rng() % 3);
      const uint32_t r = uint32_t((x + y) * 100 / (w + h) + 20) + uint32_t(rng() % 2);
      // Blue is in the low byte and alpha in the high byte, which libyuv's ARGB expects in memory
      // on a little-endian machine.
      f[size_t(y) * w + x] = b | g << 8 | r << 16 | 0xFF000000u;
    }
  return f;
}

// range(0): size; range(1): 0 24-bit, 1 32-bit, 2 5-5-5, 3 palette source.
void BM_SmoothTo24(benchmark::State& state) {
  const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
  const std::vector<uint32_t> frame = Frame(w, h);
  const int member = int(state.range(1));
  // Source bytes per pixel for each format.
  const int bpp = member == 0 ? 3 : member == 1 ? 4 : member == 2 ? 2 : 1;
  std::vector<uint8_t> source(size_t(w) * h * bpp);
  // 256 three-byte entries, entry i being (i, 255-i, i/2).
  uint8_t palette[768];
  for (int i = 0; i < 256; ++i)
    palette[3 * i] = uint8_t(i), palette[3 * i + 1] = uint8_t(255 - i), palette[3 * i + 2] = uint8_t(i / 2);
  for (size_t i = 0; i < frame.size(); ++i) {
    const uint32_t p = frame[i];
    uint8_t* q = &source[i * size_t(bpp)];
    if (member == 0) q[0] = uint8_t(p), q[1] = uint8_t(p >> 8), q[2] = uint8_t(p >> 16);
    if (member == 1) q[0] = uint8_t(p), q[1] = uint8_t(p >> 8), q[2] = uint8_t(p >> 16), q[3] = uint8_t(p >> 24);
    if (member == 2) {
      // The top five bits of blue, green and red go to bits 0, 5 and 10. For example, blue 200
      // (11001000) becomes 25.
      const uint32_t v = (p >> 3 & 0x1F) | (p >> 11 & 0x1F) << 5 | (p >> 19 & 0x1F) << 10;
      // The 16-bit value is stored low byte first.
      q[0] = uint8_t(v), q[1] = uint8_t(v >> 8);
    }
    // The blue byte serves as the palette index.
    if (member == 3) q[0] = uint8_t(p);
  }
  std::vector<uint8_t> out(size_t(w) * h * 3);
  // Rows are packed with no padding: 1280 wide at 5-5-5 gives 2560 bytes.
  const ptrdiff_t pitch = ptrdiff_t(w) * bpp;
  for (auto _ : state) {
    switch (member) {
      case 0: ConvertTo24Smooth24(out.data(), source.data(), uint32_t(w), uint32_t(h), pitch); break;
      case 1: ConvertTo24Smooth32(out.data(), source.data(), uint32_t(w), uint32_t(h), pitch); break;
      case 2: ConvertTo24Smooth555(out.data(), source.data(), uint32_t(w), uint32_t(h), pitch); break;
      case 3: ConvertTo24SmoothPal(out.data(), source.data(), uint32_t(w), uint32_t(h), pitch, palette); break;
    }
    // Keeps the conversion from being optimized away.
    benchmark::DoNotOptimize(out.data());
  }
  const char* names[] = {"24-bit", "32-bit", "5-5-5", "palette"};
  state.SetLabel(std::string(names[member]) + " " + std::to_string(w) + "x" + std::to_string(h));
  // The per-iteration megapixels are multiplied by iterations and divided by time. For example,
  // 1280x720 counts 0.9216 per iteration.
  state.counters["Mpixel/s"] = benchmark::Counter(double(w) * h * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
// 3 sizes × 4 source formats give 12 runs.
BENCHMARK(BM_SmoothTo24)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

#ifdef VORN_HAVE_LIBYUV
void BM_LibyuvARGBToRGB24(benchmark::State& state) {
  const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
  const std::vector<uint32_t> frame = Frame(w, h);
  std::vector<uint8_t> out(size_t(w) * h * 3);
  for (auto _ : state) {
    // The packed frame is read as bytes with 4-byte pixels and written with 3-byte pixels.
    libyuv::ARGBToRGB24(reinterpret_cast<const uint8_t*>(frame.data()), w * 4, out.data(), w * 3, w, h);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
  state.counters["Mpixel/s"] = benchmark::Counter(double(w) * h * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LibyuvARGBToRGB24)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
