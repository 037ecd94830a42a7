// Getting the frames of a 1280 x 720 uncompressed 24-bit AVI file as bitmaps, beside reading
// the same frames' bytes from the file with plain reads: the frame reader should cost little
// more than the reads it makes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/media/avi.h"
#include "util/byte_order.h"

namespace {

// Thirty frames of 1280 x 720 at three bytes per pixel make kFrameBytes 2,764,800. Each row is
// 3840 bytes, a multiple of four, so a 24-bit row needs no padding.
constexpr uint32_t kWidth = 1280, kHeight = 720, kFrames = 30;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3;

const std::string& MovieFile() {
  // The movie is written only on the first call, through a function-local static. Every benchmark
  // then reads the same path, under TMPDIR when it is set and non-empty, and under /tmp otherwise.
  static const std::string name = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string n = std::string(tmp && *tmp ? tmp : "/tmp") + "/avi_frames_bench.avi";
    avi::AviFile* file = avi::AVIFileCreate(n.c_str());
    avi::AviStreamInfo info;
    info.type = avi::kStreamVideo;
    info.scale = 1;
    info.rate = 30;
    info.right = kWidth;
    info.bottom = kHeight;
    avi::AviStream* video = avi::AVIFileCreateStream(file, info);
    // A 40-byte header laid out as a BITMAPINFOHEADER: size 40, width, height, one plane, 24 bits
    // per pixel, and every other field zero.
    std::vector<uint8_t> format(40, 0);
    store_le32(&format[0], 40);
    store_le32(&format[4], kWidth);
    store_le32(&format[8], kHeight);
    store_le16(&format[12], 1);
    store_le16(&format[14], 24);
    avi::AVIStreamSetFormat(video, 0, format.data(), uint32_t(format.size()));
    std::vector<uint8_t> frame(kFrameBytes);
    for (uint32_t k = 0; k < kFrames; ++k) {
      // Byte i of frame k is (i + k) truncated to a byte, so neighbouring frames differ. For
      // example, frame 2 begins 2, 3, 4.
      for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i + k);
      // Each frame goes in as one sample at position k, flagged as a key frame.
      avi::AVIStreamWrite(video, int32_t(k), 1, frame.data(), kFrameBytes, avi::kKeyFrame, nullptr, nullptr);
    }
    avi::AVIFileRelease(file);
    return n;
  }();
  return name;
}

void AviGetFrame(benchmark::State& state) {
  avi::AviStream* s = avi::AVIStreamOpenFromFile(MovieFile().c_str(), avi::kStreamVideo, 0);
  avi::AviGetFrame* g = avi::AVIStreamGetFrameOpen(s);
  int32_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(avi::AVIStreamGetFrame(g, n));
    // Frames are taken 0 to 29 and then wrap, so each pass touches a different frame.
    n = (n + 1) % int32_t(kFrames);
  }
  avi::AVIStreamGetFrameClose(g);
  avi::AVIStreamRelease(s);
  // Counting one frame's bytes per iteration puts all three benchmarks in the same throughput
  // units.
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}

// The same bytes, read frame by frame from where the frame reader finds them.
void PlainFrameReads(benchmark::State& state) {
  avi::AviStream* s = avi::AVIStreamOpenFromFile(MovieFile().c_str(), avi::kStreamVideo, 0);
  std::vector<uint8_t> buffer(kFrameBytes);
  int32_t n = 0;
  for (auto _ : state) {
    uint32_t bytes = 0, samples = 0;
    // Reads the single sample at position n. The returned byte and sample counts are not checked.
    avi::AVIStreamRead(s, n, 1, buffer.data(), kFrameBytes, &bytes, &samples);
    benchmark::DoNotOptimize(buffer.data());
    n = (n + 1) % int32_t(kFrames);
  }
  avi::AVIStreamRelease(s);
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}

// Reading the file's bytes with no AVI layer at all.
void RawFileReads(benchmark::State& state) {
  const plat::FileHandle f = plat::FileOpen(MovieFile().c_str(), plat::FileAccess::kRead);
  std::vector<uint8_t> buffer(kFrameBytes);
  uint32_t n = 0;
  for (auto _ : state) {
    // This assumes frame data at a fixed stride of kFrameBytes + 8 after a fixed start. For n = 1
    // the offset is 16404 + 2,764,808 = 2,781,212.
    plat::FileSeek(f, 16396 + 8 + uint64_t(n) * (kFrameBytes + 8));
    benchmark::DoNotOptimize(plat::FileRead(f, buffer.data(), kFrameBytes));
    n = (n + 1) % kFrames;
  }
  plat::FileClose(f);
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}

BENCHMARK(AviGetFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainFrameReads)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawFileReads)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
