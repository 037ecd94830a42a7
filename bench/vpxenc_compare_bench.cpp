// The compressor beside vpxenc (VP8, --good --cpu-used=4, one pass, from vpx-tools; run as a
// program, never linked) on the same frames: the session benchmark's 1280x720 clips,
// VORN_COMPARE_FRAMES frames (30 by default) at 25 frames a second, at three budgets and the
// same thread count for both. vpxenc codes the very planes the compressor codes (its Y, Cb
// and Cr from the same colour conversion, given as I420) at the bit rate the movie came to,
// with the same key interval. PSNR is measured from the frames the engine decodes from the
// movie and the frames vpxdec decodes, against those planes: Y alone and all three planes
// together (every sample weighted alike). Rows: clip (0 texture, 1 screen), budget in bytes
// per frame, threads. Time is the compressor's encode; `speed_ratio` is its frames per second
// over vpxenc's, both timed in this run. bench/compare-vpxenc.sh runs it. With VORN_COMPARE_KEEP
// naming a folder, each movie is kept there as clip<clip>-<budget>-<threads>.vrn, so that two
// builds' movies can be compared byte for byte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/session_clips.h"
#include "vorn/make/colour_convert.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_open.h"
#include "vornmake.h"

extern char** environ;

namespace {

using bench_clips::kHeight;
using bench_clips::kWidth;

constexpr uint32_t kRate = 25, kKeyInterval = 30, kLookAhead = 8;
constexpr uint32_t kChromaWidth = kWidth / 2, kChromaHeight = kHeight / 2;
constexpr size_t kLumaBytes = size_t(kWidth) * kHeight, kChromaBytes = size_t(kChromaWidth) * kChromaHeight;
constexpr size_t kI420Bytes = kLumaBytes + 2 * kChromaBytes;
static_assert(kWidth % 16 == 0 && kHeight % 16 == 0, "the planes must need no padding");

uint32_t Frames() {
  const char* v = getenv("VORN_COMPARE_FRAMES");
  long n = v ? atol(v) : 0;
  return n > 0 ? uint32_t(n) : 30;
}

using ClipFrame = void (*)(uint32_t, std::vector<uint32_t>*);
ClipFrame Clip(int64_t k) { return k == 0 ? bench_clips::TextureFrame : bench_clips::ScreenFrame; }

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs a program found on the path with its output discarded; false unless it exits with 0.
bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint64_t FileBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Squared differences by plane (Y, Cb, Cr) over every frame.
struct Errors {
  double sse[3] = {};
  uint64_t samples[3] = {};
  void add(uint32_t p, const uint8_t* a, const uint8_t* b, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) {
      const int d = int(a[i]) - int(b[i]);
      s += double(d * d);
    }
    sse[p] += s;
    samples[p] += n;
  }
  static double Psnr(double sse, uint64_t n) { return sse > 0 ? 10 * std::log10(255.0 * 255.0 * double(n) / sse) : 99; }
  double luma() const { return Psnr(sse[0], samples[0]); }
  double all() const { return Psnr(sse[0] + sse[1] + sse[2], samples[0] + samples[1] + samples[2]); }
};

void Compare(benchmark::State& state) {
  const ClipFrame clip = Clip(state.range(0));
  const uint32_t target = uint32_t(state.range(1)), threads = uint32_t(state.range(2)), frames = Frames();
  char folder[] = "/tmp/vorn-vpx-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = folder, yuv = dir + "/source.yuv", movie = dir + "/clip.vrn", ivf = dir + "/clip.ivf",
                    decoded = dir + "/decoded.yuv";
  auto clean_up = [&] {
    if (const char* keep = getenv("VORN_COMPARE_KEEP")) {
      const std::string kept = std::string(keep) + "/clip" + std::to_string(state.range(0)) + "-" +
                               std::to_string(target) + "-" + std::to_string(threads) + ".vrn";
      if (rename(movie.c_str(), kept.c_str()) != 0) std::fprintf(stderr, "could not keep %s\n", kept.c_str());
    }
    for (const std::string* f : {&yuv, &movie, &ivf, &decoded}) unlink(f->c_str());
    rmdir(folder);
  };

  // The source planes, as the compressor makes them from the clip, and as I420 for vpxenc.
  std::vector<uint32_t> px(kLumaBytes);
  std::vector<uint8_t> source(kI420Bytes * frames), alpha(kLumaBytes);
  for (uint32_t f = 0; f < frames; ++f) {
    clip(f, &px);
    uint8_t* y = &source[kI420Bytes * f];
    ConvertFrameToPlanes(y, y + kLumaBytes + kChromaBytes, y + kLumaBytes, alpha.data(),
                         reinterpret_cast<const uint8_t*>(px.data()), ptrdiff_t(kWidth) * 4, kWidth, kHeight);
  }
  std::FILE* out = std::fopen(yuv.c_str(), "wb");
  const bool written = out && std::fwrite(source.data(), 1, source.size(), out) == source.size();
  if (out) std::fclose(out);
  if (!written) {
    state.SkipWithError("could not write the I420 source");
    clean_up();
    return;
  }

  double vorn_seconds = 0, vpx_seconds = 0;
  Errors vorn, vpx;
  for (auto _ : state) {
    // The compressor: only its calls are timed, not the making of the frames.
    const uint32_t previous = VornMakeSetMaxCPUs(threads);
    MakeSession* s = VornMake(movie.c_str(), int32_t(kWidth * 4), kWidth, kHeight, frames, kKeyInterval, 0, kRate, 1, 0,
                              nullptr, int32_t(kLookAhead), nullptr);
    if (!s) {
      state.SkipWithError("VornMake failed");
      break;
    }
    std::chrono::steady_clock::duration spent{};
    for (uint32_t f = 0; f < frames; ++f) {
      clip(f, &px);
      const auto start = std::chrono::steady_clock::now();
      VornMakePutVideo(s, target, 2 * target, 0, px.data());
      spent += std::chrono::steady_clock::now() - start;
    }
    const auto start = std::chrono::steady_clock::now();
    VornMakeClose(s, 0);
    spent += std::chrono::steady_clock::now() - start;
    VornMakeSetMaxCPUs(previous);
    vorn_seconds = Seconds(spent);
    state.SetIterationTime(vorn_seconds);

    // vpxenc at the bit rate the movie came to.
    const uint64_t kbps = FileBytes(movie) * 8 * kRate / frames / 1000;
    const auto vpx_start = std::chrono::steady_clock::now();
    const bool encoded =
        Run({"vpxenc", "--codec=vp8", "--good", "--cpu-used=4", "--passes=1", "--end-usage=vbr",
             "--target-bitrate=" + std::to_string(kbps), "--kf-max-dist=" + std::to_string(kKeyInterval),
             "--threads=" + std::to_string(threads), "--i420", "--width=" + std::to_string(kWidth),
             "--height=" + std::to_string(kHeight), "--fps=" + std::to_string(kRate) + "/1",
             "--limit=" + std::to_string(frames), "-q", "-o", ivf, yuv});
    vpx_seconds = Seconds(std::chrono::steady_clock::now() - vpx_start);
    if (!encoded || !Run({"vpxdec", "--i420", "-o", decoded, ivf})) {
      state.SkipWithError("vpxenc or vpxdec failed (are vpx-tools installed?)");
      break;
    }
  }
  if (state.error_occurred()) {
    clean_up();
    return;
  }

  // The engine's frames against the source planes.
  VornMovie* m = VornOpenMovie(movie.c_str(), 0);
  if (!m) {
    state.SkipWithError("the engine could not open the movie");
    clean_up();
    return;
  }
  for (uint32_t f = 0; f < frames; ++f) {
    VornLoadFrame(m, f + 1);
    VornDecodeFrameHere(m);
    const VornFramePlanes& planes = *m->planes;
    const uint8_t* y = &source[kI420Bytes * f];
    const uint8_t* want[3] = {y, y + kLumaBytes + kChromaBytes, y + kLumaBytes};  // Y, Cr, Cb
    const uint32_t cb_of[3] = {0, 2, 1};
    for (uint32_t p = 0; p < 3; ++p) {
      const VornPlaneSlot& slot = planes.sets[planes.current][p];
      const uint32_t w = p ? kChromaWidth : kWidth, h = p ? kChromaHeight : kHeight;
      for (uint32_t row = 0; row < h; ++row)
        vorn.add(cb_of[p], slot.pixels + size_t(row) * slot.pitch, want[p] + size_t(row) * w, w);
    }
  }
  VornCloseMovie(m);
  // vpxdec's frames, I420 like the source.
  std::vector<uint8_t> frame(kI420Bytes);
  std::FILE* in = std::fopen(decoded.c_str(), "rb");
  for (uint32_t f = 0; in && f < frames && std::fread(frame.data(), 1, kI420Bytes, in) == kI420Bytes; ++f) {
    const uint8_t* y = &source[kI420Bytes * f];
    vpx.add(0, frame.data(), y, kLumaBytes);
    vpx.add(1, frame.data() + kLumaBytes, y + kLumaBytes, kChromaBytes);
    vpx.add(2, frame.data() + kLumaBytes + kChromaBytes, y + kLumaBytes + kChromaBytes, kChromaBytes);
  }
  if (in) std::fclose(in);

  state.counters["vorn_bytes"] = double(FileBytes(movie)) / frames;
  state.counters["vpx_bytes"] = double(FileBytes(ivf)) / frames;
  state.counters["vorn_psnr_y"] = vorn.luma();
  state.counters["vpx_psnr_y"] = vpx.luma();
  state.counters["vorn_psnr"] = vorn.all();
  state.counters["vpx_psnr"] = vpx.all();
  state.counters["vorn_fps"] = frames / vorn_seconds;
  state.counters["vpx_fps"] = frames / vpx_seconds;
  state.counters["speed_ratio"] = vpx_seconds / vorn_seconds;
  clean_up();
}

BENCHMARK(Compare)
    ->ArgNames({"clip", "budget", "threads"})
    ->ArgsProduct({{0, 1}, {12000, 30000, 60000}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
