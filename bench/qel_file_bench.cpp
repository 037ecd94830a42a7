// Throughput of the QELFile byte and bit routines over a file that sits in the page cache.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "testing/temp_files.h"
#include "util/qel_file.h"

namespace {

constexpr uint32_t kFileBytes = 4 << 20;

const std::string& SourceFile() {
  static testing_support::TempDir dir;
  static const std::string path = [] {
    std::vector<uint8_t> bytes(kFileBytes);
    // Seed 1 makes the file's bytes the same on every run.
    std::mt19937 rng(1);
    for (auto& b : bytes) b = uint8_t(rng());
    std::string p = dir.file("source");
    testing_support::WriteFileBytes(p, bytes);
    return p;
  }();
  return path;
}

void BM_GetBits(benchmark::State& state) {
  const uint32_t count = uint32_t(state.range(0));
  // A trailing remainder of bits is never read: with count 13, 33,554,432 bits / 13 gives
  // 2,581,110 fields and leaves 2 bits. Bytes processed is still reported as the whole file.
  const uint64_t fields = uint64_t(kFileBytes) * 8 / count;
  for (auto _ : state) {
    // Opening and closing inside the loop restarts each pass at the file's first bit and counts
    // the open and close in the time.
    QELFile* f = QELFileOpen(0, SourceFile().c_str(), kQELFileModeRead);
    uint32_t sum = 0;
    for (uint64_t i = 0; i < fields; ++i) sum += QELFileGetBits(f, count);
    benchmark::DoNotOptimize(sum);
    QELFileClose(f);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_GetBits)->Arg(1)->Arg(7)->Arg(8)->Arg(13)->Arg(32);

void BM_PutBits(benchmark::State& state) {
  const uint32_t count = uint32_t(state.range(0));
  const uint64_t fields = uint64_t(kFileBytes) * 8 / count;
  testing_support::TempDir dir;
  std::string path = dir.file("out");
  for (auto _ : state) {
    // Each pass recreates the same output path, and the close is timed with the writes.
    QELFile* f = QELFileCreate(0, path.c_str());
    for (uint64_t i = 0; i < fields; ++i) QELFilePutBits(f, uint32_t(i * 0x9E3779B9u), count);
    QELFileClose(f);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_PutBits)->Arg(1)->Arg(7)->Arg(8)->Arg(13)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
