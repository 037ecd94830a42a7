// Writes a synthetic 1280x720 clip as a YUV4MPEG2 stream on standard output, for the MPEG-2
// encoder that makes the decoding benchmark's peer clip: a textured background that pans, a
// moving bright box, and a little fresh noise in every frame so that no frame predicts
// perfectly. Usage: synthetic_clip FRAMES
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

uint32_t Hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  v ^= v >> 16;
  return v;
}

uint8_t Clamp(int v) { return uint8_t(v < 16 ? 16 : v > 235 ? 235 : v); }

}  // namespace

int main(int argc, char** argv) {
  constexpr int kW = 1280, kH = 720;
  const int frames = argc > 1 ? std::atoi(argv[1]) : 15;
  std::printf("YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", kW, kH);
  std::vector<uint8_t> luma(size_t(kW) * kH), chroma(size_t(kW) * kH / 4);
  for (int f = 0; f < frames; ++f) {
    std::printf("FRAME\n");
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        int sx = x + 2 * f, sy = y + f;
        int v = 110 + int(50 * std::sin(sx * 0.013) * std::cos(sy * 0.021));
        v += int(Hash(uint32_t(sx / 3) * 7919u + uint32_t(sy / 3) * 104729u) % 41) - 20;
        if (std::abs(x - 300 - 9 * f) < 120 && std::abs(y - 360) < 90) v = 200 + int(Hash(uint32_t(x * 31 + y)) % 16);
        v += int(Hash(uint32_t(f * 1000003 + y * kW + x)) % 7) - 3;
        luma[size_t(y) * kW + size_t(x)] = Clamp(v);
      }
    std::fwrite(luma.data(), 1, luma.size(), stdout);
    for (int plane = 0; plane < 2; ++plane) {
      for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW / 2; ++x)
          chroma[size_t(y) * (kW / 2) + size_t(x)] =
              uint8_t(128 + int(40 * std::sin((x + f) * (plane ? 0.02 : 0.011) + y * 0.017)));
      std::fwrite(chroma.data(), 1, chroma.size(), stdout);
    }
  }
  return 0;
}
