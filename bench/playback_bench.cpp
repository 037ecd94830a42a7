// Playback speed: a synthetic 1280x720 movie of 300 frames, from memory and from a file, played
// as fast as possible in the player's order (collect, advance, queue the next frame, copy into
// a 32-bit surface) on one or two decode workers, and with one and two workers taking turns for
// their speed-up under one load; beside it the same frames decoded and copied directly, without
// the engine, as the yardstick of the whole path.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "testing/temp_files.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_open.h"
#include "vorn/playback/playback_stats.h"
#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"
#include "vorn/present/surface_types.h"

namespace {

using testing_support::PlaybackMovie;

constexpr uint32_t kWidth = 1280, kHeight = 720, kFrames = 300, kDistinct = 30;

// 30 frames of the moving-picture mix, key frame first, repeated ten times.
const std::vector<uint8_t>& MovieBytes() {
  static const std::vector<uint8_t> bytes = [] {
    testing_support::SyntheticMovieOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.frames = kDistinct;
    testing_support::VornTestFile f = testing_support::SyntheticMovie(o);
    for (uint32_t i = kDistinct; i < kFrames; ++i) f.frames.push_back(f.frames[i % kDistinct]);
    return f.build();
  }();
  return bytes;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Plays `m` as fast as possible in the player's order for the benchmark's iterations, on one or
// two workers; reports frames per second and the shares of a frame's time.
void Play(benchmark::State& state, VornMovie* m, uint32_t workers) {
  uint32_t second = workers > 1 ? 1 : 0;
  m->rate_numerator = 0;  // as fast as possible
  std::vector<uint8_t> surface(size_t(kWidth) * kHeight * 4);
  VornLoadFrame(m, 1);
  VornQueueFrameDecode(m, second);
  double copy_seconds = 0, wait_seconds = 0;
  for (auto _ : state) {
    auto w0 = std::chrono::steady_clock::now();
    VornCollectFrameDecode(m, 0);
    wait_seconds += Seconds(std::chrono::steady_clock::now() - w0);
    VornAdvanceFrame(m);
    VornQueueFrameDecode(m, second);
    auto t0 = std::chrono::steady_clock::now();
    VornCopyFrameRect(m, surface.data(), kWidth * 4, kHeight, 0, 0, 0, 0, kWidth, kHeight, FmtRgb32);
    copy_seconds += Seconds(std::chrono::steady_clock::now() - t0);
  }
  VornWaitFrameJobs(m);
  VornPlaybackSummary s;
  VornFillSummary(m, &s);
  double frames = double(state.iterations());
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["decode_ms_per_frame"] = double(s.video_decode_time + s.audio_decode_time) / frames;
  state.counters["copy_ms_per_frame"] = 1000 * copy_seconds / frames;
  // The player thread's wait for the workers: the part of a frame's time not overlapped.
  state.counters["wait_ms_per_frame"] = 1000 * wait_seconds / frames;
}

// One and two workers take turns on the same movie, a few frames each, so that both meet the
// same load of the machine: the speed-up of two workers over one from a single run. Each frame's
// time, from one collect to the next, counts for the number of workers it was queued for.
void TakeTurns(benchmark::State& state, VornMovie* m) {
  constexpr uint32_t kTurnFrames = 12;
  m->rate_numerator = 0;  // as fast as possible
  std::vector<uint8_t> surface(size_t(kWidth) * kHeight * 4);
  uint32_t second = 0, turn_left = kTurnFrames;
  VornLoadFrame(m, 1);
  VornQueueFrameDecode(m, second);
  double seconds[2] = {0, 0}, frames[2] = {0, 0};
  auto last = std::chrono::steady_clock::now();
  bool timed = false;  // the first collect has no frame time before it
  for (auto _ : state) {
    VornCollectFrameDecode(m, 0);
    auto now = std::chrono::steady_clock::now();
    if (timed) {
      seconds[second] += Seconds(now - last);
      frames[second] += 1;
    }
    last = now;
    timed = true;
    VornAdvanceFrame(m);
    if (--turn_left == 0) {
      second ^= 1;
      turn_left = kTurnFrames;
    }
    VornQueueFrameDecode(m, second);
    VornCopyFrameRect(m, surface.data(), kWidth * 4, kHeight, 0, 0, 0, 0, kWidth, kHeight, FmtRgb32);
  }
  VornWaitFrameJobs(m);
  if (!frames[0] || !frames[1]) return;
  const double one = frames[0] / seconds[0], two = frames[1] / seconds[1];
  state.counters["fps_one_worker"] = one;
  state.counters["fps_two_workers"] = two;
  state.counters["speed_up"] = two / one;
}

void StartWorkers(uint32_t workers) {
  VornLaunchDecodeWorker(0);
  if (workers > 1) VornLaunchDecodeWorker(1);
}

void BM_PlayFromMemory(benchmark::State& state) {
  uint32_t workers = uint32_t(state.range(0));
  StartWorkers(workers);
  PlaybackMovie pm(MovieBytes());
  Play(state, pm.get(), workers);
  VornFreeChangeMasks(pm.get());
  VornStopDecodeWorkers();
}
BENCHMARK(BM_PlayFromMemory)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Opens the movie from a file (read through the read-ahead buffer and its thread) with the
// workers started, plays it with `play` and closes it.
template <class PlayFn>
void PlayFileWith(benchmark::State& state, uint32_t workers, PlayFn play) {
  testing_support::TempDir dir;
  const std::string path = dir.file("movie.vrn");
  testing_support::WriteFileBytes(path, MovieBytes());
  StartWorkers(workers);
  VornMovie* m = VornOpenMovie(path.c_str(), 0);
  if (!m || (m->movie_flags & VornOpenWholeFileInMemory))
    state.SkipWithError(m ? "the movie was preloaded" : VornErrorText);
  else
    play(m);
  VornCloseMovie(m);
  VornStopDecodeWorkers();
}

// The same movie opened from a file.
void BM_PlayFromFile(benchmark::State& state) {
  uint32_t workers = uint32_t(state.range(0));
  PlayFileWith(state, workers, [&](VornMovie* m) {
    Play(state, m, workers);
    VornPlaybackSummary s;
    VornFillSummary(m, &s);
    // Reading on the player thread (fetches) and on the read-ahead thread.
    state.counters["fetch_ms_per_frame"] = double(s.fetch_read_time) / double(state.iterations());
    state.counters["read_ahead_ms_per_frame"] =
        double(s.idle_read_time + s.background_read_time) / double(state.iterations());
  });
}
BENCHMARK(BM_PlayFromFile)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_TwoWorkersAgainstOneFromMemory(benchmark::State& state) {
  StartWorkers(2);
  PlaybackMovie pm(MovieBytes());
  TakeTurns(state, pm.get());
  VornFreeChangeMasks(pm.get());
  VornStopDecodeWorkers();
}
BENCHMARK(BM_TwoWorkersAgainstOneFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_TwoWorkersAgainstOneFromFile(benchmark::State& state) {
  PlayFileWith(state, 2, [&](VornMovie* m) { TakeTurns(state, m); });
}
BENCHMARK(BM_TwoWorkersAgainstOneFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The yardstick: each frame decoded whole by the plane decoder, then copied, on one thread.
void BM_DecodeAndCopyDirectly(benchmark::State& state) {
  PlaybackMovie pm(MovieBytes());
  VornMovie* m = pm.get();
  std::vector<uint8_t> surface(size_t(kWidth) * kHeight * 4);
  uint32_t i = 0;
  for (auto _ : state) {
    uint32_t offset = VornIndexOffset(m->index[i]);
    uint32_t size = VornIndexOffset(m->index[i + 1]) - offset;
    const uint8_t* frame = m->image + (offset - m->first_frame_offset);
    VornPacketLayout layout{0};
    VornWalkFramePacket(frame, size, m->tracks, nullptr, &layout);
    VornDecodeVideo(m->planes, nullptr, 0, frame + layout.video_offset, 0, frame + size, m->capacities, m->movie_flags,
                    m->header_flags);
    VornChooseConverter(FmtRgb32, 0);
    VornBlitAllRows(surface.data(), kWidth * 4, kHeight, m->planes->sets[m->planes->current], 0, 0, kWidth, kHeight,
                    FmtRgb32);
    i = (i + 1) % kFrames;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndCopyDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
