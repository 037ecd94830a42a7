/*
 * Checks the float transforms against direct double-precision sums, against each other and against
 * their own expected sizes. Reference, RandomSignal and RelativeError drive the accuracy tests.
 * Tables gives each test a table set initialised over its own storage. Two tests also inspect nw
 * and nc afterwards, to check when the transforms keep, rebuild or refuse their tables.
 */
#include "vorn/decode/float_transforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testing/routine_check.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925;

enum class Kind { RealDft, RealDftInverse, Dct, DctInverse };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::RealDft: return "RealDft";
    case Kind::RealDftInverse: return "RealDftInverse";
    case Kind::Dct: return "Dct";
    case Kind::DctInverse: return "DctInverse";
  }
  return "?";
}

bool RunTransform(Kind k, VornTransformTables* t, uint32_t n, float* a) {
  switch (k) {
    case Kind::RealDft: return VornRealDft(t, n, a);
    case Kind::RealDftInverse: return VornRealDftInverse(t, n, a);
    case Kind::Dct: return VornDct(t, n, a);
    case Kind::DctInverse: return VornDctInverse(t, n, a);
  }
  return false;
}

// Direct evaluation of each definition in double precision. cos(2 pi m / period) comes
// from a table indexed by m modulo the period, so the O(n^2) sums stay quick.
std::vector<double> Reference(Kind kind, const std::vector<float>& a) {
  const size_t n = a.size();
  // DCT angles are pi (2j+1) k / (2n), which is (2j+1) k / (4n) of a turn, so their table needs 4n
  // entries. For n = 8 that is a period of 32. DFT angles are j k / n of a turn.
  const size_t period = (kind == Kind::Dct || kind == Kind::DctInverse) ? 4 * n : n;
  std::vector<double> cs(period), sn(period);
  for (size_t m = 0; m < period; ++m) {
    cs[m] = std::cos(kTwoPi * double(m) / double(period));
    sn[m] = std::sin(kTwoPi * double(m) / double(period));
  }
  std::vector<double> y(n, 0.0);
  switch (kind) {
    case Kind::RealDft:
      for (size_t k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (size_t j = 0; j < n; ++j) {
          re += a[j] * cs[j * k % n];
          im += a[j] * sn[j * k % n];
        }
        // Packed layout: bins 0 and n/2 are real, so they share slots 0 and 1, and bin k fills 2k
        // and 2k+1. For n = 8, y[0] is bin 0, y[1] is bin 4, and y[2..7] hold bins 1 to 3. The
        // imaginary parts sum +sin.
        if (k == 0)
          y[0] = re;
        else if (k == n / 2)
          y[1] = re;
        else
          y[2 * k] = re, y[2 * k + 1] = im;
      }
      break;
    case Kind::RealDftInverse:
      for (size_t k = 0; k < n; ++k) {
        // Reads the same packing: a[1] is bin n/2, which alternates in sign with k. Both real bins
        // are halved, so a forward and inverse pair returns n/2 times the input.
        double v = (a[0] + a[1] * ((k & 1) ? -1.0 : 1.0)) / 2;
        for (size_t j = 1; j < n / 2; ++j) v += a[2 * j] * cs[j * k % n] + a[2 * j + 1] * sn[j * k % n];
        y[k] = v;
      }
      break;
    case Kind::Dct:
      for (size_t k = 0; k < n; ++k) {
        double v = 0;
        for (size_t j = 0; j < n; ++j) v += a[j] * cs[(2 * j + 1) * k % period];
        y[k] = v;
      }
      break;
    case Kind::DctInverse:
      for (size_t k = 0; k < n; ++k) {
        double v = 0;
        // The transpose of the Dct sum, with a[0] at full weight. This is why the round trip
        // halves a[0] first.
        for (size_t j = 0; j < n; ++j) v += a[j] * cs[j * (2 * k + 1) % period];
        y[k] = v;
      }
      break;
  }
  return y;
}

std::vector<float> RandomSignal(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> a(n);
  for (auto& v : a) v = d(rng);
  return a;
}

// Largest error relative to the largest output. Single precision gives about 1e-7 here;
// one wrong twiddle, sign or swapped pair gives 1e-3 or more.
double RelativeError(const std::vector<float>& got, const std::vector<double>& want) {
  double err = 0, top = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    err = std::max(err, std::fabs(got[i] - want[i]));
    top = std::max(top, std::fabs(want[i]));
  }
  // An all-zero reference gives the absolute error instead of dividing by zero.
  return top == 0 ? err : err / top;
}
constexpr double kTolerance = 2e-6;

struct Tables {
  // The table set is initialised over storage's floats with a capacity of that many floats.
  explicit Tables(uint32_t capacity) : storage(capacity) { VornTransformTablesInit(&t, storage.data(), capacity); }
  std::vector<float> storage;
  VornTransformTables t;
};

const uint32_t kSizes[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096};
const Kind kKinds[] = {Kind::RealDft, Kind::RealDftInverse, Kind::Dct, Kind::DctInverse};

TEST(FloatTransforms, EachTransformMatchesItsDefinitionAtEverySize) {
  for (Kind kind : kKinds) {
    for (uint32_t n : kSizes) {
      SCOPED_TRACE(std::string(KindName(kind)) + " n=" + std::to_string(n));
      const bool dct = kind == Kind::Dct || kind == Kind::DctInverse;
      Tables tables(VornTransformTableFloats(n, dct));
      // The seed differs per size and kind, so each case gets its own repeatable noise.
      std::vector<float> a = RandomSignal(n, n * 7 + uint32_t(kind));
      const std::vector<double> want = Reference(kind, a);
      ASSERT_TRUE(RunTransform(kind, &tables.t, n, a.data()));
      EXPECT_LT(RelativeError(a, want), kTolerance);
    }
  }
}

// Both directions of the complex FFT against the plain DFT, with the table of the largest
// size serving every smaller one through its sub-tables.
TEST(FloatTransforms, ComplexFftBothSignsMatchTheDftOnSharedTables) {
  Tables tables(4096);
  // 1024 floats is n / 4 for the longest FFT, n = 4096. Shorter FFTs read sub-tables of it.
  VornFftTwiddleTable(1024, &tables.t);
  for (int sign : {1, -1}) {
    for (uint32_t n : kSizes) {
      SCOPED_TRACE("sign " + std::to_string(sign) + " n=" + std::to_string(n));
      std::vector<float> a = RandomSignal(n, n + (sign > 0 ? 1 : 2));
      const uint32_t m = n / 2;
      std::vector<double> re(m, 0.0), im(m, 0.0);
      for (uint32_t k = 0; k < m; ++k) {
        for (uint32_t j = 0; j < m; ++j) {
          // Reducing j k modulo m before scaling keeps the angle within one turn.
          const double ang = sign * kTwoPi * double(uint64_t(j) * k % m) / m;
          re[k] += a[2 * j] * std::cos(ang) - a[2 * j + 1] * std::sin(ang);
          im[k] += a[2 * j] * std::sin(ang) + a[2 * j + 1] * std::cos(ang);
        }
      }
      if (sign > 0)
        VornComplexFft(n, a.data(), tables.t.nw, tables.t.table);
      else
        VornComplexFftInverse(n, a.data(), tables.t.nw, tables.t.table);
      std::vector<double> want(n);
      for (uint32_t k = 0; k < m; ++k) want[2 * k] = re[k], want[2 * k + 1] = im[k];
      EXPECT_LT(RelativeError(a, want), kTolerance);
    }
  }
}

// Every routine of every step gives the plain routine's floats bit for bit: both directions
// of the complex FFT, both real-DFT steps and the DCT rotation, at every length, on tables
// built for that length and on the largest ones (strided reads), for noise and for inputs
// whose values span many octaves (where a reordered sum would round differently).
TEST(FloatTransforms, EveryRoutineOfEveryStepMatchesThePlainOneBitForBit) {
  enum Step { kFft, kFftInverse, kRealPost, kRealPre, kDctTwiddle };
  struct Case {
    Step step;
    uint32_t n;
    std::vector<float> table, input;
  };
  std::vector<Case> cases;
  for (Step step : {kFft, kFftInverse, kRealPost, kRealPre, kDctTwiddle}) {
    for (uint32_t n : kSizes) {
      const bool fft = step == kFft || step == kFftInverse;
      if (!fft && n < 8) continue;  // the real DFT of 4 values has no rotation step
      for (bool largest : {false, true}) {
        // Table floats per step: FFT n / 4, DCT rotation n, real steps n / 4, and never fewer than
        // 2. The largest tables, 1024 or 4096 floats, make shorter lengths read with a stride.
        const uint32_t own = fft ? n / 4 : step == kDctTwiddle ? n : n / 4;
        const uint32_t floats = largest ? (fft ? 1024u : 4096u) : std::max(own, 2u);
        std::vector<float> table(floats);
        if (fft) {
          VornTransformTables t;
          VornTransformTablesInit(&t, table.data(), floats);
          VornFftTwiddleTable(floats, &t);
        } else {
          VornRotationTable(floats, table.data());
        }
        std::vector<float> a = RandomSignal(n, n * 5 + uint32_t(step) + largest);
        cases.push_back({step, n, table, a});
        // Scales value i by 2^((7i mod 41) - 20), so exponents run from -20 to 20. For example, i
        // = 3 gives 2^1 and i = 6 gives 2^-19.
        for (uint32_t i = 0; i < n; ++i) a[i] = std::ldexp(a[i], int(i * 7 % 41) - 20);
        cases.push_back({step, n, table, a});
      }
    }
  }
  // The output buffer holds 4 bytes per float for the longest transform. Each case writes 4n of
  // them.
  auto check = testing_support::CheckRoutineList(
      VornTransformList(), cases.size(), 4 * kVornMaxTransformLength,
      [&](const VornTransformEntry& e, size_t c, uint8_t* out) {
        const Case& k = cases[c];
        // The array's order matches the Step enum, so k.step indexes it directly.
        const VornTransformRoutine routines[] = {e.fft, e.fft_inverse, e.real_post, e.real_pre, e.dct_twiddle};
        // Routines work in place, so each one gets a fresh copy of the input.
        std::vector<float> a = k.input;
        routines[k.step](k.n, a.data(), uint32_t(k.table.size()), k.table.data());
        std::memcpy(out, a.data(), 4 * k.n);
      });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

TEST(FloatTransforms, ForwardThenInverseGivesHalfLengthTimesTheInput) {
  for (uint32_t n : kSizes) {
    SCOPED_TRACE(n);
    Tables tables(VornTransformTableFloats(n, true));
    const std::vector<float> x = RandomSignal(n, 99 + n);

    std::vector<float> a = x;
    ASSERT_TRUE(VornRealDft(&tables.t, n, a.data()));
    ASSERT_TRUE(VornRealDftInverse(&tables.t, n, a.data()));
    std::vector<double> want(n);
    // Per the packed inverse's halving, the round trip should give n/2 times the input.
    for (uint32_t i = 0; i < n; ++i) want[i] = x[i] * (n / 2.0);
    EXPECT_LT(RelativeError(a, want), kTolerance);

    a = x;
    ASSERT_TRUE(VornDct(&tables.t, n, a.data()));
    // Without this step the DC term would return n times its input rather than n/2.
    a[0] *= 0.5f;
    ASSERT_TRUE(VornDctInverse(&tables.t, n, a.data()));
    EXPECT_LT(RelativeError(a, want), kTolerance);
  }
}

TEST(FloatTransforms, ConstantAndSingleCoefficient) {
  for (uint32_t n : kSizes) {
    SCOPED_TRACE(n);
    Tables tables(VornTransformTableFloats(n, true));
    std::vector<float> a(n, 0.75f);
    ASSERT_TRUE(VornRealDft(&tables.t, n, a.data()));
    // A constant input puts 0.75 n into bin 0 and nothing elsewhere. The allowed error grows with
    // n.
    EXPECT_NEAR(a[0], 0.75 * n, 1e-6 * n);
    for (uint32_t i = 1; i < n; ++i) ASSERT_NEAR(a[i], 0.0, 1e-5) << i;

    std::fill(a.begin(), a.end(), 0.0f);
    a[0] = 1.0f;
    // A lone DC coefficient gives cos 0 = 1 at every output.
    ASSERT_TRUE(VornDctInverse(&tables.t, n, a.data()));
    for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(a[i], 1.0, 1e-6) << i;
  }
}

TEST(FloatTransforms, TablesGrowOnlyForLongerTransforms) {
  Tables tables(VornTransformTableFloats(4096, true));
  VornTransformTables& t = tables.t;
  std::vector<float> a = RandomSignal(2048, 1);
  ASSERT_TRUE(VornDct(&t, 2048, a.data()));
  // A DCT of 2048 sizes the tables to 512 FFT floats (n / 4) and 2048 rotation floats (n).
  EXPECT_EQ(t.nw, 512u);
  EXPECT_EQ(t.nc, 2048u);
  const std::vector<float> built(t.table, t.table + t.nw + t.nc);

  // Shorter transforms of every kind use the tables as they are, and stay correct.
  for (Kind kind : kKinds) {
    for (uint32_t n : {4u, 64u, 512u, 2048u}) {
      SCOPED_TRACE(std::string(KindName(kind)) + " n=" + std::to_string(n));
      std::vector<float> x = RandomSignal(n, n + 5);
      const std::vector<double> want = Reference(kind, x);
      ASSERT_TRUE(RunTransform(kind, &t, n, x.data()));
      EXPECT_LT(RelativeError(x, want), kTolerance);
      EXPECT_EQ(t.nw, 512u);
      EXPECT_EQ(t.nc, 2048u);
    }
  }
  // Shorter transforms leave every table float unchanged.
  EXPECT_EQ(0, std::memcmp(built.data(), t.table, built.size() * sizeof(float)));

  // A longer one rebuilds both; the rotation table moves behind the larger FFT table.
  std::vector<float> b = RandomSignal(4096, 2);
  std::vector<double> want = Reference(Kind::RealDftInverse, b);
  ASSERT_TRUE(VornRealDftInverse(&t, 4096, b.data()));
  // An inverse real DFT of 4096 needs 1024 FFT floats and 1024 rotation floats (n / 4 each). A DCT
  // of 1024 then needs 1024 rotation floats (n), so nc stays 1024.
  EXPECT_EQ(t.nw, 1024u);
  EXPECT_EQ(t.nc, 1024u);
  EXPECT_LT(RelativeError(b, want), kTolerance);
  b = RandomSignal(1024, 3);
  want = Reference(Kind::Dct, b);
  ASSERT_TRUE(VornDct(&t, 1024, b.data()));
  EXPECT_EQ(t.nc, 1024u);
  EXPECT_LT(RelativeError(b, want), kTolerance);
}

TEST(FloatTransforms, RefusesLengthsAndTablesItCannotServe) {
  Tables tables(VornTransformTableFloats(512, false));
  std::vector<float> a(8192, 1.0f);
  // Each length here must be refused: 0 and 2 are below 4, 3 and 12 are not powers of two, and
  // 8192 is beyond the longest length tested.
  for (uint32_t n : {0u, 2u, 3u, 12u, 8192u}) EXPECT_FALSE(VornRealDft(&tables.t, n, a.data())) << n;
  // A DCT of 512 needs 640 floats of table; this set holds 256.
  EXPECT_FALSE(VornDct(&tables.t, 512, a.data()));
  // Needs 1024 / 4 FFT floats plus 1024 / 4 rotation floats, which is 512 and more than the 256
  // held. By the same sizing, the DCT of 512 needs 128 + 512 = 640.
  EXPECT_FALSE(VornRealDft(&tables.t, 1024, a.data()));
  // Refused calls leave the data and the tables untouched.
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(a[i], 1.0f);
  EXPECT_EQ(tables.t.nw, 0u);
  // 512 / 4 + 512 / 4 = 256 floats, exactly the capacity, so this length is served.
  EXPECT_TRUE(VornRealDft(&tables.t, 512, a.data()));
}

}  // namespace
