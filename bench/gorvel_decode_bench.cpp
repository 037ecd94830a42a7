// Decoding a 640x480 Gorvel movie of mixed frames (every block kind, some blocks kept from the
// frame before), frame after frame: frames per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "gorvel/gorvel_movie.h"
#include "testing/gorvel_writer.h"
#include "testing/temp_files.h"

namespace {

void BM_GorvelDecode640x480(benchmark::State& state) {
  // A non-zero argument writes the movie with the "GRV4" signature, zero with "GRV2".
  const bool version4 = state.range(0) != 0;
  testing_support::TempDir dir;
  testing_support::GorvelMovieSpec spec;
  spec.signature = version4 ? "GRV4" : "GRV2";
  spec.width = 640;
  spec.height = 480;
  std::mt19937 rng(1);
  std::vector<uint8_t> previous;
  // Eight frames. Every frame after the first is built against the previous picture, which is
  // copied into `previous` before the frame is stored.
  for (int i = 0; i < 8; ++i) {
    testing_support::GorvelFrame f;
    f.picture = testing_support::GorvelMixedPicture(rng, 640, 480, i ? &previous : nullptr);
    previous = f.picture;
    spec.frames.push_back(f);
  }
  const std::string path = dir.file("bench.grv");
  if (!testing_support::WriteGorvelMovie(path, spec).ok) {
    state.SkipWithError("the movie could not be written");
    return;
  }
  GorvMovie* movie = GorvOpen(path.c_str(), 0, 0);
  if (!movie) {
    state.SkipWithError("the movie could not be opened");
    return;
  }
  std::vector<uint8_t> out(640 * 480);
  // A 640 x 480 buffer of one byte per pixel, set before any frame is decoded.
  GorvSetOutputBuffer(movie, 0, 0, 640, 480, out.data(), 0);
  for (auto _ : state) {
    GorvDecodeFrame(movie);
    GorvAdvanceFrame(movie);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  // A rate counter divides iterations by elapsed time, giving frames per second.
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  GorvClose(movie);
}
BENCHMARK(BM_GorvelDecode640x480)->Arg(0)->Arg(1)->ArgName("grv4");

}  // namespace
BENCHMARK_MAIN();
