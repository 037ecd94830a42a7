#include "vorn/decode/float_transforms.h"

#include <cmath>
#include <utility>

#include "util/cpu_features.h"
#include "vorn/decode/float_transform_steps.h"

namespace {

constexpr float kHalfRoot2 = 0.707106781186547524f;
constexpr double kQuarterPi = 0.785398163397448309616;

bool ValidLength(uint32_t n) { return n >= 4 && n <= kVornMaxTransformLength && (n & (n - 1)) == 0; }

// The complex FFT is a split-radix decimation in frequency: a block of L complex values
// becomes the half-size transform of its even outputs and two quarter-size transforms of
// the outputs 4k+1 and 4k+3, which leaves the results in bit-reversed order. S = +1 is
// the kernel e^(+i...), S = -1 its mirror.

// The sums and differences of one split-radix butterfly at index k of a block whose
// quarter is q complex values: the sums go back in place, z1 = t1 + S i t2 and
// z3 = t1 - S i t2 (t1, t2 the differences) are left for the caller to rotate and store.
template <int S>
inline void SplitSums(float* x, uint32_t q, uint32_t k, float z[4]) {
  float* p0 = x + 2 * k;
  float* p1 = p0 + 2 * q;
  const float* p2 = p1 + 2 * q;
  const float* p3 = p2 + 2 * q;
  const float ar = p0[0], ai = p0[1], br = p1[0], bi = p1[1];
  const float cr = p2[0], ci = p2[1], dr = p3[0], di = p3[1];
  p0[0] = ar + cr;
  p0[1] = ai + ci;
  p1[0] = br + dr;
  p1[1] = bi + di;
  const float t1r = ar - cr, t1i = ai - ci, t2r = br - dr, t2i = bi - di;
  z[0] = t1r - S * t2i;
  z[1] = t1i + S * t2r;
  z[2] = t1r + S * t2i;
  z[3] = t1i - S * t2r;
}

// The butterfly with (w1r, w1i) = e^(i 2 pi k / L) and (w3r, w3i) = e^(i 6 pi k / L) given
// for the e^(+i...) kernel.
template <int S>
inline void Butterfly(float* x, uint32_t q, uint32_t k, float w1r, float w1i, float w3r, float w3i) {
  float z[4];
  SplitSums<S>(x, q, k, z);
  float* p2 = x + 2 * k + 4 * q;
  float* p3 = p2 + 2 * q;
  w1i *= S;
  w3i *= S;
  p2[0] = z[0] * w1r - z[1] * w1i;
  p2[1] = z[0] * w1i + z[1] * w1r;
  p3[0] = z[2] * w3r - z[3] * w3i;
  p3[1] = z[2] * w3i + z[3] * w3r;
}

// The butterfly at k = 0, where both twiddles are 1.
template <int S>
inline void Butterfly0(float* x, uint32_t q) {
  float z[4];
  SplitSums<S>(x, q, 0, z);
  float* p2 = x + 4 * q;
  float* p3 = p2 + 2 * q;
  p2[0] = z[0];
  p2[1] = z[1];
  p3[0] = z[2];
  p3[1] = z[3];
}

// Twiddles of a block of L values from its own sub-table: group k holds e^(i 2 pi k / L)
// and e^(i 6 pi k / L) for 0 < k < L/8.
struct TableTwiddles {
  const float* t;
  void operator()(uint32_t k, float& c1, float& s1, float& c3, float& s3) const {
    c1 = t[4 * k];
    s1 = t[4 * k + 1];
    c3 = t[4 * k + 2];
    s3 = t[4 * k + 3];
  }
};

// Twiddles of a block of L values from the sub-table of L/2, which holds only the even
// powers: an odd power is the mean of its two neighbours divided by the cosine of half
// their distance (the table keeps 0.5 over that cosine in its entries 2 and 3).
struct HalfTableTwiddles {
  const float* t;
  uint32_t last;  // L/16: the group at angle pi/4, which the table does not hold

  void group(uint32_t g, float& c1, float& s1, float& c3, float& s3) const {
    if (g == 0) {
      c1 = 1.0f, s1 = 0.0f, c3 = 1.0f, s3 = 0.0f;
    } else if (g == last) {
      c1 = kHalfRoot2, s1 = kHalfRoot2, c3 = -kHalfRoot2, s3 = kHalfRoot2;
    } else {
      c1 = t[4 * g], s1 = t[4 * g + 1], c3 = t[4 * g + 2], s3 = t[4 * g + 3];
    }
  }
  void operator()(uint32_t k, float& c1, float& s1, float& c3, float& s3) const {
    if ((k & 1) == 0) return group(k / 2, c1, s1, c3, s3);
    float a1, b1, a3, b3;
    group(k / 2, c1, s1, c3, s3);
    group(k / 2 + 1, a1, b1, a3, b3);
    c1 = (c1 + a1) * t[2];
    s1 = (s1 + b1) * t[2];
    c3 = (c3 + a3) * t[3];
    s3 = (s3 + b3) * t[3];
  }
};

// One split-radix pass over a block of L >= 4 values. Indices k and q - k share a table
// entry: e^(i(pi/2 - a)) and e^(i(3 pi/2 - 3a)) follow from e^(ia) and e^(3ia).
template <int S, class Twiddles>
inline void Pass(float* x, uint32_t L, const Twiddles& tw) {
  const uint32_t q = L / 4;
  const uint32_t e = q / 2;
  Butterfly0<S>(x, q);
  for (uint32_t k = 1; k < e; ++k) {
    float c1, s1, c3, s3;
    tw(k, c1, s1, c3, s3);
    Butterfly<S>(x, q, k, c1, s1, c3, s3);
    Butterfly<S>(x, q, q - k, s1, c1, -s3, -c3);
  }
  if (e != 0) Butterfly<S>(x, q, e, kHalfRoot2, kHalfRoot2, -kHalfRoot2, kHalfRoot2);
}

template <int S>
inline void Leaf4(float* x) {
  const float ar = x[0], ai = x[1], br = x[2], bi = x[3];
  const float cr = x[4], ci = x[5], dr = x[6], di = x[7];
  const float sr = ar + cr, si = ai + ci, ur = br + dr, ui = bi + di;
  const float t1r = ar - cr, t1i = ai - ci, t2r = br - dr, t2i = bi - di;
  x[0] = sr + ur;
  x[1] = si + ui;
  x[2] = sr - ur;
  x[3] = si - ui;
  x[4] = t1r - S * t2i;
  x[5] = t1i + S * t2r;
  x[6] = t1r + S * t2i;
  x[7] = t1i - S * t2r;
}

template <int S>
void Split(float* x, uint32_t L, const float* w, uint32_t nw) {
  if (L <= 4) {
    if (L == 4) {
      Leaf4<S>(x);
    } else if (L == 2) {
      const float ar = x[0], ai = x[1];
      x[0] = ar + x[2];
      x[1] = ai + x[3];
      x[2] = ar - x[2];
      x[3] = ai - x[3];
    }
    return;
  }
  // Blocks of 8 use only the twiddles 1 and e^(i pi/4), which need no table.
  Pass<S>(x, L, TableTwiddles{L >= 16 ? w + (nw - L) : w});
  Split<S>(x, L / 2, w, nw);
  Split<S>(x + L, L / 4, w, nw);
  Split<S>(x + L + L / 2, L / 4, w, nw);
}

// Puts m complex values from bit-reversed into natural order.
void BitReverse(float* a, uint32_t m) {
  for (uint32_t i = 0, j = 0; i < m; ++i) {
    if (i < j) {
      std::swap(a[2 * i], a[2 * j]);
      std::swap(a[2 * i + 1], a[2 * j + 1]);
    }
    uint32_t bit = m >> 1;
    while (bit != 0 && (j & bit) != 0) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
}

template <int S>
void ComplexFft(uint32_t n, float* a, uint32_t nw, const float* w) {
  const uint32_t m = n / 2;
  if (m >= 16) {
    // The first pass over the whole array takes its odd twiddles by interpolation, so that
    // a table of n/4 floats serves transforms of n values.
    Pass<S>(a, m, HalfTableTwiddles{w + nw - m / 2, m / 16});
    Split<S>(a, m / 2, w, nw);
    Split<S>(a + m, m / 4, w, nw);
    Split<S>(a + m + m / 2, m / 4, w, nw);
  } else {
    Split<S>(a, m, w, nw);
  }
  BitReverse(a, m);
}

// The table check every transform begins with: builds the FFT and rotation tables when
// they are too small for n, within the capacity of the storage.
bool PrepareTables(VornTransformTables* t, uint32_t n, bool dct) {
  if (!ValidLength(n) || t == nullptr) return false;
  const bool fft = n > 4 * uint64_t(t->nw);
  const uint32_t nw = fft ? n / 4 : t->nw;
  const uint32_t old_nc = fft ? 1 : t->nc;
  const bool rotation = dct ? n > old_nc : n > 4 * uint64_t(old_nc);
  const uint32_t nc = rotation ? (dct ? n : n / 4) : old_nc;
  if (uint64_t(nw) + nc > t->capacity || t->table == nullptr) return false;
  if (fft) VornFftTwiddleTable(nw, t);
  if (rotation) {
    if (nc >= 2) VornRotationTable(nc, t->table + nw);
    t->nc = nc;
  }
  return true;
}

}  // namespace

void VornTransformTablesInit(VornTransformTables* tables, float* storage, uint32_t capacity) {
  tables->nw = 0;
  tables->nc = 0;
  tables->capacity = capacity;
  tables->table = storage;
}

void VornFftTwiddleTable(uint32_t nw, VornTransformTables* tables) {
  tables->nw = nw;
  tables->nc = 1;
  if (nw <= 2) return;
  float* w = tables->table;
  uint32_t h = nw / 2;
  const double delta = kQuarterPi / h;
  w[0] = 1.0f;
  w[1] = float(std::cos(kQuarterPi));
  if (h >= 4) {
    w[2] = float(0.5 / std::cos(2 * delta));
    w[3] = float(0.5 / std::cos(6 * delta));
  }
  for (uint32_t j = 4; j < h; j += 4) {
    w[j] = float(std::cos(j * delta));
    w[j + 1] = float(std::sin(j * delta));
    w[j + 2] = float(std::cos(3 * j * delta));
    w[j + 3] = float(std::sin(3 * j * delta));
  }
  // Each smaller transform gets its own halved copy, so its passes read the table in order.
  uint32_t base = 0;
  while (h > 2) {
    const uint32_t next = base + h;
    h /= 2;
    w[next] = 1.0f;
    w[next + 1] = w[1];
    if (h >= 4) {
      w[next + 2] = 0.5f / w[base + 4];
      w[next + 3] = 0.5f / w[base + 6];
    }
    for (uint32_t j = 4; j < h; j += 4) {
      w[next + j] = w[base + 2 * j];
      w[next + j + 1] = w[base + 2 * j + 1];
      w[next + j + 2] = w[base + 2 * j + 2];
      w[next + j + 3] = w[base + 2 * j + 3];
    }
    base = next;
  }
}

void VornRotationTable(uint32_t nc, float* c) {
  const uint32_t h = nc / 2;
  const double delta = kQuarterPi / h;
  c[0] = float(std::cos(kQuarterPi));
  c[h] = 0.5f * c[0];
  for (uint32_t j = 1; j < h; ++j) {
    c[j] = float(0.5 * std::cos(j * delta));
    c[nc - j] = float(0.5 * std::sin(j * delta));
  }
}

void VornComplexFftPlain(uint32_t n, float* a, uint32_t nw, const float* w) { ComplexFft<1>(n, a, nw, w); }
void VornComplexFftInversePlain(uint32_t n, float* a, uint32_t nw, const float* w) { ComplexFft<-1>(n, a, nw, w); }

void VornComplexFft(uint32_t n, float* a, uint32_t nw, const float* w) {
  VornTransformFor(CpuFeaturesSetUp()).fft(n, a, nw, w);
}
void VornComplexFftInverse(uint32_t n, float* a, uint32_t nw, const float* w) {
  VornTransformFor(CpuFeaturesSetUp()).fft_inverse(n, a, nw, w);
}

namespace {

// The step between the complex FFT of n reals and their real DFT; the inverse step only
// conjugates the rotation.
template <int S>
void RealFftRotate(uint32_t n, float* a, uint32_t nc, const float* c) {
  const uint32_t ks = 2 * nc / (n / 2);
  for (uint32_t i = 1; i < n / 4; ++i) RealFftRotateBin<S>(n, a, nc, c, ks, i);
}

void RealFftPostPlain(uint32_t n, float* a, uint32_t nc, const float* c) { RealFftRotate<1>(n, a, nc, c); }
void RealFftPrePlain(uint32_t n, float* a, uint32_t nc, const float* c) { RealFftRotate<-1>(n, a, nc, c); }

void DctTwiddlePlain(uint32_t n, float* a, uint32_t nc, const float* c) {
  for (uint32_t j = 1; j < n / 2; ++j) DctTwiddleBin(n, a, nc, c, nc / n, j);
  a[n / 2] *= c[0];
}

constexpr VornTransformEntry kTransforms[] = {
    {"plain", VornComplexFftPlain, VornComplexFftInversePlain, RealFftPostPlain, RealFftPrePlain, DctTwiddlePlain, 0},
    {"avx2", VornComplexFftAvx2, VornComplexFftInverseAvx2, VornRealFftPostAvx2, VornRealFftPreAvx2, VornDctTwiddleAvx2,
     kCpuSse2 | kCpuAvx2},
};

}  // namespace

std::span<const VornTransformEntry> VornTransformList() { return kTransforms; }

const VornTransformEntry& VornTransformFor(uint32_t features) {
  return VornChooseRoutine(std::span<const VornTransformEntry>(kTransforms), features);
}

void VornRealFftPost(uint32_t n, float* a, uint32_t nc, const float* c) {
  VornTransformFor(CpuFeaturesSetUp()).real_post(n, a, nc, c);
}
void VornRealFftPre(uint32_t n, float* a, uint32_t nc, const float* c) {
  VornTransformFor(CpuFeaturesSetUp()).real_pre(n, a, nc, c);
}
void VornDctTwiddle(uint32_t n, float* a, uint32_t nc, const float* c) {
  VornTransformFor(CpuFeaturesSetUp()).dct_twiddle(n, a, nc, c);
}

bool VornRealDft(VornTransformTables* t, uint32_t n, float* a) {
  if (!PrepareTables(t, n, false)) return false;
  VornComplexFft(n, a, t->nw, t->table);
  if (n > 4) VornRealFftPost(n, a, t->nc, t->table + t->nw);
  const float x = a[0] - a[1];
  a[0] += a[1];
  a[1] = x;
  return true;
}

bool VornRealDftInverse(VornTransformTables* t, uint32_t n, float* a) {
  if (!PrepareTables(t, n, false)) return false;
  a[1] = 0.5f * (a[0] - a[1]);
  a[0] -= a[1];
  if (n > 4) VornRealFftPre(n, a, t->nc, t->table + t->nw);
  VornComplexFftInverse(n, a, t->nw, t->table);
  return true;
}

bool VornDct(VornTransformTables* t, uint32_t n, float* a) {
  if (!PrepareTables(t, n, true)) return false;
  const float x = a[n - 1];
  for (uint32_t j = n - 2; j >= 2; j -= 2) {
    a[j + 1] = a[j] - a[j - 1];
    a[j] += a[j - 1];
  }
  a[1] = a[0] - x;
  a[0] += x;
  if (n > 4) VornRealFftPre(n, a, t->nc, t->table + t->nw);
  VornComplexFftInverse(n, a, t->nw, t->table);
  VornDctTwiddle(n, a, t->nc, t->table + t->nw);
  return true;
}

bool VornDctInverse(VornTransformTables* t, uint32_t n, float* a) {
  if (!PrepareTables(t, n, true)) return false;
  VornDctTwiddle(n, a, t->nc, t->table + t->nw);
  VornComplexFft(n, a, t->nw, t->table);
  if (n > 4) VornRealFftPost(n, a, t->nc, t->table + t->nw);
  const float x = a[0] - a[1];
  a[0] += a[1];
  for (uint32_t j = 2; j < n; j += 2) {
    a[j - 1] = a[j] - a[j + 1];
    a[j] += a[j + 1];
  }
  a[n - 1] = x;
  return true;
}
