// The float transforms at the lengths the audio coder uses, with each routine list entry
// (second argument: 0 plain, 1 AVX2), beside FFTW's single-precision transforms of the same
// definitions (FFTW_MEASURE plans, one thread).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <vector>

#include "util/cpu_features.h"
#include "vorn/decode/float_transforms.h"
#include "vorn_api.h"

namespace {

// The generator is seeded with the length, so a Vorn run and an FFTW run of the same length start
// from the same values in [-1, 1).
std::vector<float> Signal(size_t n) {
  std::mt19937 rng{uint32_t(n)};
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> a(n);
  for (auto& v : a) v = d(rng);
  return a;
}

enum Kind { kRealDft, kRealDftInverse, kDct, kDctInverse, kComplexFft };

template <Kind K>
void BM_Vorn(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  // The second argument indexes the routine list. An entry is skipped when the detected features
  // lack any bit it needs.
  const VornTransformEntry& entry = VornTransformList()[size_t(state.range(1))];
  if ((entry.needs & DetectCpuFeatures()) != entry.needs) {
    state.SkipWithError("this processor cannot run the routine");
    return;
  }
  state.SetLabel(entry.name);
  // The transforms choose with the feature word: AVX2 on for its entry, off for the plain one.
  CpuFeaturesSetUp();
  if (entry.needs & kCpuAvx2)
    VornControlPlatformFeatures(kCpuAvx2, 0);
  else
    VornControlPlatformFeatures(0, kCpuAvx2);
  // The tables live inside `storage`, which is sized by VornTransformTableFloats, so `storage`
  // must outlive `t`.
  std::vector<float> storage(VornTransformTableFloats(n, true));
  VornTransformTables t;
  VornTransformTablesInit(&t, storage.data(), uint32_t(storage.size()));
  const std::vector<float> input = Signal(n);
  std::vector<float> a = input;
  // Builds the tables of the kind, as the audio decoder and encoder have them.
  if (K == kDct || K == kDctInverse)
    VornDct(&t, n, a.data());
  else
    VornRealDft(&t, n, a.data());
  for (auto _ : state) {
    // Each pass transforms the previous result; rescaling keeps the values finite.
    switch (K) {
      case kRealDft: VornRealDft(&t, n, a.data()); break;
      case kRealDftInverse: VornRealDftInverse(&t, n, a.data()); break;
      case kDct: VornDct(&t, n, a.data()); break;
      case kDctInverse: VornDctInverse(&t, n, a.data()); break;
      case kComplexFft: VornComplexFft(n, a.data(), t.nw, t.table); break;
    }
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
    // The counter is taken inside the loop, so `a` goes back to the original signal whenever the
    // completed count is a multiple of 8. At most eight transforms compound on one input.
    if ((state.iterations() & 7) == 0) a = input;
  }
  // n items per pass, matching the FFTW runs, so both report values per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  // Puts AVX2 back on, the same call the AVX2 entry makes, so later runs do not inherit the plain
  // setting.
  VornControlPlatformFeatures(kCpuAvx2, 0);
}

template <Kind K>
void BM_Fftw(benchmark::State& state) {
  const int n = int(state.range(0));
  // The real buffer holds n floats. The complex buffer holds n/2 + 1 bins, the size of an r2c
  // output.
  float* in = fftwf_alloc_real(n);
  fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = nullptr;
  switch (K) {
    // REDFT10 is FFTW's DCT-II and REDFT01 its DCT-III, its inverse up to scale. Both run in place
    // on `in`.
    case kRealDft: plan = fftwf_plan_dft_r2c_1d(n, in, spectrum, FFTW_MEASURE); break;
    case kRealDftInverse: plan = fftwf_plan_dft_c2r_1d(n, spectrum, in, FFTW_MEASURE); break;
    case kDct: plan = fftwf_plan_r2r_1d(n, in, in, FFTW_REDFT10, FFTW_MEASURE); break;
    case kDctInverse: plan = fftwf_plan_r2r_1d(n, in, in, FFTW_REDFT01, FFTW_MEASURE); break;
    case kComplexFft:
      // The complex case is a backward transform of n/2 points, in place, reading `in` as
      // interleaved real and imaginary pairs.
      plan = fftwf_plan_dft_1d(n / 2, reinterpret_cast<fftwf_complex*>(in), reinterpret_cast<fftwf_complex*>(in),
                               FFTW_BACKWARD, FFTW_MEASURE);
      break;
  }
  // FFTW_MEASURE planning overwrites the arrays, so the inputs are filled only after the plans
  // exist.
  const std::vector<float> input = Signal(n);
  for (int i = 0; i < n; ++i) in[i] = input[i];
  // Bin i takes input value i as its real part and zero as its imaginary part. i % n is always i,
  // because i never exceeds n/2.
  for (int i = 0; i <= n / 2; ++i) spectrum[i][0] = input[i % n], spectrum[i][1] = 0.0f;
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(in);
    benchmark::DoNotOptimize(spectrum);
    benchmark::ClobberMemory();
    if ((state.iterations() & 7) == 0)
      for (int i = 0; i < n; ++i) in[i] = input[i];
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  fftwf_destroy_plan(plan);
  fftwf_free(spectrum);
  fftwf_free(in);
}

// Lengths 512, 1024, 2048 and 4096. The Vorn runs cross these with entries 0 and 1, giving eight
// runs per kind.
#define SIZES RangeMultiplier(2)->Range(512, 4096)
#define SIZES_AND_ENTRIES ArgsProduct({{512, 1024, 2048, 4096}, {0, 1}})
BENCHMARK(BM_Vorn<kRealDft>)->SIZES_AND_ENTRIES;
BENCHMARK(BM_Fftw<kRealDft>)->SIZES;
BENCHMARK(BM_Vorn<kRealDftInverse>)->SIZES_AND_ENTRIES;
BENCHMARK(BM_Fftw<kRealDftInverse>)->SIZES;
BENCHMARK(BM_Vorn<kDct>)->SIZES_AND_ENTRIES;
BENCHMARK(BM_Fftw<kDct>)->SIZES;
BENCHMARK(BM_Vorn<kDctInverse>)->SIZES_AND_ENTRIES;
BENCHMARK(BM_Fftw<kDctInverse>)->SIZES;
BENCHMARK(BM_Vorn<kComplexFft>)->SIZES_AND_ENTRIES;
BENCHMARK(BM_Fftw<kComplexFft>)->SIZES;

}  // namespace

BENCHMARK_MAIN();
