/*
 * Checks the inverse transform against a reference that evaluates the same butterfly in 64-bit
 * arithmetic, wrapping to 32 bits after every step. It also checks against a fixed worked block,
 * the textbook cosine sum and hand-traced overflow cases. Further tests confirm that the scaled
 * and additive forms place and wrap pixels as the plain form does, that the flat-block shortcut
 * fires only when every coefficient but the DC is zero, and that every listed core matches the
 * plain one.
 */
#include "vorn/decode/idct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "testing/routine_check.h"
#include "vorn/decode/plane_tables.h"

namespace {

// --- The definition, evaluated directly in 64-bit arithmetic ------------------------------
int64_t Wrap32(int64_t v) {
  // Keeps the low 32 bits and reads them as signed: 0x80000000 becomes -2147483648 and 0x100000005
  // becomes 5.
  uint32_t u = uint32_t(uint64_t(v));
  return u >= 0x80000000u ? int64_t(u) - 0x100000000ll : int64_t(u);
}
// The product is wrapped before the shift, so the shift acts on the 32-bit signed value as in the
// cores.
int64_t M(int64_t a, int64_t c) { return Wrap32(a * c) >> 11; }

void DefinitionButterfly(const int64_t x[8], int64_t y[8]) {
  // Each sum and difference is wrapped on its own, so the reference reproduces every intermediate
  // overflow, not only the final one.
  int64_t t10 = Wrap32(x[0] + x[4]), t11 = Wrap32(x[0] - x[4]), t13 = Wrap32(x[2] + x[6]);
  int64_t t12 = Wrap32(M(Wrap32(x[2] - x[6]), 2896) - t13);
  int64_t e0 = Wrap32(t10 + t13), e3 = Wrap32(t10 - t13), e1 = Wrap32(t11 + t12), e2 = Wrap32(t11 - t12);
  int64_t z13 = Wrap32(x[5] + x[3]), z10 = Wrap32(x[5] - x[3]), z11 = Wrap32(x[1] + x[7]), z12 = Wrap32(x[1] - x[7]);
  int64_t o7 = Wrap32(z11 + z13);
  int64_t w11 = M(Wrap32(z11 - z13), 2896);
  int64_t z5 = M(Wrap32(z10 + z12), 3784);
  int64_t w10 = Wrap32(M(z12, 2217) - z5);
  int64_t w12 = Wrap32(M(z10, -5352) + z5);
  int64_t o6 = Wrap32(w12 - o7), o5 = Wrap32(w11 - o6), o4 = Wrap32(w10 + o5);
  y[0] = Wrap32(e0 + o7);
  y[7] = Wrap32(e0 - o7);
  y[1] = Wrap32(e1 + o6);
  y[6] = Wrap32(e1 - o6);
  y[2] = Wrap32(e2 + o5);
  y[5] = Wrap32(e2 - o5);
  y[4] = Wrap32(e3 + o4);
  y[3] = Wrap32(e3 - o4);
}

// The output values before they are cut to 8 bits.
std::vector<int64_t> Definition(const int16_t* c, const uint32_t* f) {
  int64_t mid[8][8];
  for (int u = 0; u < 8; ++u) {
    int64_t x[8], y[8];
    // The coefficient's magnitude is at most 32768 and the factor is below 2^32, so the 64-bit
    // product is exact before Wrap32 keeps the low 32 bits the cores keep.
    for (int v = 0; v < 8; ++v) x[v] = Wrap32(int64_t(c[8 * v + u]) * int64_t(f[8 * v + u])) >> 11;
    DefinitionButterfly(x, y);
    for (int v = 0; v < 8; ++v) mid[v][u] = y[v];
  }
  std::vector<int64_t> out(64);
  for (int r = 0; r < 8; ++r) {
    int64_t y[8];
    DefinitionButterfly(mid[r], y);
    // Left uncut; the test compares only its low 8 bits with the pixel.
    for (int j = 0; j < 8; ++j) out[8 * r + j] = Wrap32(y[j] + 127) >> 8;
  }
  return out;
}

struct Block {
  int16_t c[64];
};

Block Sparse(std::initializer_list<std::pair<int, int>> values) {
  Block b{};
  for (auto [i, v] : values) b.c[i] = int16_t(v);
  return b;
}

std::vector<uint8_t> Put(const Block& b, const uint32_t* factors) {
  std::vector<uint8_t> out(64);
  // Pitch 8 makes the destination one contiguous 8x8 block, so the vector holds the 64 pixels in
  // row-major order.
  VornIdctPut(out.data(), 8, b.c, factors);
  return out;
}

TEST(Idct, WorkedBlock) {
  Block b = Sparse({{0, 1254}, {7, -27}, {13, 6}, {15, -32}});
  const uint8_t want[64] = {154, 166, 141, 178, 136, 173, 148, 159, 154, 165, 142, 176, 138, 171, 149, 159,
                            155, 163, 145, 171, 142, 168, 150, 159, 155, 161, 149, 166, 147, 164, 152, 158,
                            156, 159, 153, 160, 153, 160, 154, 158, 156, 157, 157, 155, 159, 156, 156, 157,
                            157, 156, 160, 151, 163, 153, 158, 157, 157, 155, 162, 149, 165, 152, 158, 157};
  EXPECT_EQ(Put(b, VornIntraDequant[0].data()), std::vector<uint8_t>(want, want + 64));
}

// Blocks whose products and sums leave 16 and 32 bits, at the largest factors.
TEST(Idct, MatchesTheDefinitionIncludingOverflow) {
  std::vector<Block> blocks = {
      Sparse({{0, 2047}}),
      Sparse({{0, -2048}, {1, 300}}),
      Sparse({{0, 32767}, {63, -32768}}),
      Sparse({{0, -32768}, {9, 32767}, {18, -32768}, {27, 32767}}),
      Sparse({{5, 32767}, {40, 32767}, {3, -30000}, {24, 12345}}),
      Sparse({{0, 1000}, {1, 1000}, {8, 1000}, {9, 1000}, {2, -1000}, {16, -1000}}),
  };
  Block dense{};
  // Spreads the 64 values across the whole int16 range; for example, i = 1 gives 7919 - 32768 =
  // -24849.
  for (int i = 0; i < 64; ++i) dense.c[i] = int16_t((i * 7919) % 65536 - 32768);
  blocks.push_back(dense);
  const uint32_t* rows[] = {VornIntraDequant[0].data(), VornIntraDequant[15].data(), VornInterDequant[7].data(),
                            VornInterDequant[15].data()};
  for (size_t n = 0; n < blocks.size(); ++n)
    for (const uint32_t* f : rows) {
      std::vector<int64_t> def = Definition(blocks[n].c, f);
      std::vector<uint8_t> got = Put(blocks[n], f);
      // Only the low 8 bits of the reference are compared, matching the cut the routine makes.
      for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], uint8_t(def[i] & 0xFF)) << "block " << n << " pixel " << i;
    }
}

TEST(Idct, OverflowWrapsInsteadOfSaturating) {
  // 2047 * 65536 >> 11 = 65504; (65504 + 127) >> 8 = 256, kept as 0.
  EXPECT_EQ(Put(Sparse({{0, 2047}}), VornIntraDequant[0].data()), std::vector<uint8_t>(64, 0));
  // A flat block is ((DC * factor >> 11) + 127) >> 8 everywhere.
  EXPECT_EQ(Put(Sparse({{0, 800}}), VornIntraDequant[0].data()), std::vector<uint8_t>(64, 100));
  // With the factor 65536 implied by the first case, -8 gives -256, and (-256 + 127) >> 8 = -1,
  // kept as 255.
  EXPECT_EQ(Put(Sparse({{0, -8}}), VornIntraDequant[0].data()), std::vector<uint8_t>(64, 255));
}

// The butterfly with the factors folded into the tables is a true inverse DCT of the
// dequantised coefficients: within one step of the textbook formula where nothing wraps.
TEST(Idct, CloseToTheTextbookTransform) {
  std::mt19937 rng(7);
  const double pi = std::acos(-1.0);
  for (int trial = 0; trial < 200; ++trial) {
    unsigned q = rng() % 4;
    double scale = double(VornQuantiserScales[q].numerator) / VornQuantiserScales[q].denominator;
    Block b{};
    // Dividing by the row's scale keeps the dequantised DC in a similar range whichever row q is
    // drawn, so the pixels stay within 0 to 255.
    b.c[0] = int16_t(double(700 + rng() % 400) / scale);
    // Six AC values between -20 and 20 before scaling, at random indices 1 to 63; a repeated index
    // overwrites the earlier value.
    for (int k = 0; k < 6; ++k) b.c[1 + rng() % 63] = int16_t((int(rng() % 41) - 20) / scale);
    std::vector<uint8_t> got = Put(b, VornIntraDequant[q].data());
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) {
            double f = b.c[8 * v + u] * VornIntraBaseMatrix[8 * v + u] / 16.0 * scale;
            double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
            sum += cu * cv * f * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
          }
        double want = sum / 4;
        // The drawn block must keep the exact value inside the pixel range, since a wrap or the
        // cut to 8 bits would make the one-step comparison meaningless.
        ASSERT_GE(want, 0);
        ASSERT_LT(want, 255);
        ASSERT_NEAR(got[8 * y + x], want, 1.0) << "trial " << trial << " pixel " << y << "," << x;
      }
  }
}

TEST(Idct, OutputForms) {
  Block b = Sparse({{0, 1254}, {7, -27}, {13, 6}, {15, -32}, {1, 200}});
  std::vector<uint8_t> put = Put(b, VornInterDequant[3].data());

  uint8_t scaled[20 * 16];
  std::memset(scaled, 0xEE, sizeof scaled);
  // Written at column 2 with pitch 20 into a buffer filled with 0xEE, so columns 0-1 and 18-19
  // expose any write outside the 16x16 area; for example, (5, 7) must equal put[18].
  VornIdctPutScaled(scaled + 2, 20, b.c, VornInterDequant[3].data());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) {
      uint8_t want = (x >= 2 && x < 18) ? put[8 * (y / 2) + (x - 2) / 2] : 0xEE;
      ASSERT_EQ(scaled[20 * y + x], want) << y << "," << x;
    }

  uint8_t src[8 * 12], dst[8 * 10];
  for (int i = 0; i < 96; ++i) src[i] = uint8_t(i * 37);
  // Source and destination pitches differ, so swapping them would show. q = 3 matches the row put
  // was computed with.
  VornIdctAdd(dst, 10, b.c, 3, src, 12);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(dst[10 * y + x], uint8_t(src[12 * y + x] + put[8 * y + x]));
}

TEST(Idct, AddWrapsPerPixel) {
  uint8_t src[64], dst[64];
  std::memset(src, 250, 64);
  VornIdctAdd(dst, 8, Sparse({{0, 80}}).c, 0, src, 8);  // flat +10
  // 250 + 10 = 260, kept modulo 256 as 4.
  for (uint8_t v : dst) EXPECT_EQ(v, 4);
}

// The flat-block shortcut of the public routines takes a block as flat only when every
// coefficient but the DC is zero: one coefficient anywhere else, of any bit pattern, is seen.
TEST(Idct, OneCoefficientBesideTheDcIsNotFlat) {
  const uint32_t* f = VornIntraDequant[2].data();
  for (int i = 1; i < 64; ++i)
    for (int v : {1, -1, 0x100, -32768}) {
      Block b = Sparse({{0, 800}, {i, v}});
      uint8_t want[64];
      VornIdctCorePlain(b.c, f, want);
      ASSERT_EQ(Put(b, f), std::vector<uint8_t>(want, want + 64)) << "coefficient " << i << " = " << v;
    }
}

// Every core of the list against the plain one, on random blocks (any values, sparse ordinary
// ones, sparse huge ones, DC only) and on blocks at the limits, with every dequantisation row;
// and the flat-block shortcut of the public routines.
TEST(Idct, EveryCoreMatchesThePlainOne) {
  std::span<const VornIdctCoreEntry> cores = VornIdctCoreList();
  ASSERT_GE(cores.size(), 3u);
  EXPECT_EQ(cores[0].routine, &VornIdctCorePlain);
  struct Case {
    Block b;
    const uint32_t* f;
  };
  std::vector<Case> cases;
  std::mt19937 rng(11);
  for (int trial = 0; trial < 4000; ++trial) {
    Block b{};
    int kind = trial % 4;
    for (int i = 0; i < 64; ++i) {
      if (kind == 0) b.c[i] = int16_t(rng());                                     // anything
      if (kind == 1 && rng() % 6 == 0) b.c[i] = int16_t(int(rng() % 401) - 200);  // sparse, ordinary
      if (kind == 2 && rng() % 20 == 0) b.c[i] = int16_t(rng());                  // sparse, huge
    }
    // DC-only blocks exercise the flat-block shortcut in the second loop below.
    if (kind == 3) b.c[0] = int16_t(rng() % 2048);  // DC only
    // Odd trials use an intra row and even ones an inter row, each drawn from the 16 rows.
    cases.push_back({b, (trial & 1 ? VornIntraDequant : VornInterDequant)[rng() % 16].data()});
  }
  for (int pattern = 0; pattern < 4; ++pattern) {
    Block b{};
    for (int i = 0; i < 64; ++i) {
      // Pattern 0 is all 32767, pattern 1 all -32768, pattern 2 alternates by index, and pattern 3
      // is a checkerboard, since i / 8 + i has the parity of row plus column.
      bool high = pattern == 0 || (pattern == 2 && (i & 1)) || (pattern == 3 && ((i / 8 + i) & 1));
      b.c[i] = high ? int16_t(32767) : int16_t(-32768);
    }
    for (const uint32_t* f : {VornIntraDequant[15].data(), VornInterDequant[15].data(), VornIntraDequant[0].data()})
      cases.push_back({b, f});
  }
  auto check = testing_support::CheckRoutineList(
      cores, cases.size(), 64,
      [&](const VornIdctCoreEntry& e, size_t n, uint8_t* out) { e.routine(cases[n].b.c, cases[n].f, out); });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
  for (size_t n = 0; n < cases.size(); ++n) {
    uint8_t want[64];
    VornIdctCorePlain(cases[n].b.c, cases[n].f, want);
    // Put runs the public path, flat shortcut included, with the core chosen for this processor.
    std::vector<uint8_t> put = Put(cases[n].b, cases[n].f);
    ASSERT_EQ(std::memcmp(put.data(), want, 64), 0) << "case " << n;
  }
}

}  // namespace
