// The complex FFT with AVX2: this file is compiled for AVX2. It runs the plain routine's
// split-radix passes four butterflies at a time and its small blocks in registers, with
// every sum and product the plain routine makes, in its order and without fused
// multiply-adds, so that both give the same floats bit for bit.
#include <immintrin.h>

#include "vorn/decode/float_transform_steps.h"
#include "vorn/decode/float_transforms.h"

namespace {

constexpr float kHalfRoot2 = 0.707106781186547524f;

// A register holds four complex values, each real part first.
inline __m256 SwapPairs(__m256 v) { return _mm256_permute_ps(v, 0xB1); }
inline __m256 Negate(__m256 v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }
inline __m256 OddSigns() { return _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f); }

// Two registers. Helpers return them rather than write through references, which would
// make the sanitizer builds keep them in memory.
struct Two {
  __m256 a, b;
};

// z1 = t1 + S i t2 and z3 = t1 - S i t2 of the butterflies in the lanes.
template <int S>
inline Two Spread(__m256 t1, __m256 t2) {
  const __m256 s = SwapPairs(t2);
  const __m256 minus = _mm256_addsub_ps(t1, s);                         // t1r - t2i, t1i + t2r
  const __m256 plus = _mm256_add_ps(t1, _mm256_xor_ps(s, OddSigns()));  // t1r + t2i, t1i - t2r
  return S > 0 ? Two{minus, plus} : Two{plus, minus};
}

// z times (wr + i wi), lane by lane: re = zr wr - zi wi, im = zi wr + zr wi.
inline __m256 Rotate(__m256 z, __m256 wr, __m256 wi) {
  return _mm256_addsub_ps(_mm256_mul_ps(z, wr), _mm256_mul_ps(SwapPairs(z), wi));
}

// The twiddles of four butterflies, each value twice (for the real and the imaginary part),
// the imaginary ones already multiplied by S.
struct Twiddles4 {
  __m256 w1r, w1i, w3r, w3i;
};

// From the table entries (c1, s1, c3, s3) of k..k+3: lo holds k and k+1, hi k+2 and k+3.
template <int S>
inline Twiddles4 Forward(__m256 lo, __m256 hi) {
  const __m256 x = _mm256_permute2f128_ps(lo, hi, 0x20);  // k | k+2
  const __m256 y = _mm256_permute2f128_ps(lo, hi, 0x31);  // k+1 | k+3
  Twiddles4 t{_mm256_shuffle_ps(x, y, 0x00), _mm256_shuffle_ps(x, y, 0x55), _mm256_shuffle_ps(x, y, 0xAA),
              _mm256_shuffle_ps(x, y, 0xFF)};
  if (S < 0) t.w1i = Negate(t.w1i), t.w3i = Negate(t.w3i);
  return t;
}

// The mirrored twiddles (s1, c1, -s3, -c3) of the entries k+4, k+3, k+2, k+1 in that order,
// for the butterflies q-k-4 .. q-k-1: lo holds k+1 and k+2, hi k+3 and k+4.
template <int S>
inline Twiddles4 Mirrored(__m256 lo, __m256 hi) {
  const __m256 x = _mm256_permute2f128_ps(hi, lo, 0x31);  // k+4 | k+2
  const __m256 y = _mm256_permute2f128_ps(hi, lo, 0x20);  // k+3 | k+1
  Twiddles4 t{_mm256_shuffle_ps(x, y, 0x55), _mm256_shuffle_ps(x, y, 0x00), Negate(_mm256_shuffle_ps(x, y, 0xFF)),
              Negate(_mm256_shuffle_ps(x, y, 0xAA))};
  if (S < 0) t.w1i = Negate(t.w1i), t.w3i = Negate(t.w3i);
  return t;
}

// Butterflies k..k+3 of a block whose quarter is q complex values. With `first`, k is 0,
// whose outputs the plain routine stores unrotated.
template <int S>
inline void Quad(float* x, uint32_t q, uint32_t k, const Twiddles4& w, bool first) {
  float* p0 = x + 2 * k;
  float* p1 = p0 + 2 * q;
  float* p2 = p1 + 2 * q;
  float* p3 = p2 + 2 * q;
  const __m256 a = _mm256_loadu_ps(p0), b = _mm256_loadu_ps(p1);
  const __m256 c = _mm256_loadu_ps(p2), d = _mm256_loadu_ps(p3);
  _mm256_storeu_ps(p0, _mm256_add_ps(a, c));
  _mm256_storeu_ps(p1, _mm256_add_ps(b, d));
  const Two z = Spread<S>(_mm256_sub_ps(a, c), _mm256_sub_ps(b, d));
  const __m256 z1 = z.a, z3 = z.b;
  __m256 r1 = Rotate(z1, w.w1r, w.w1i), r3 = Rotate(z3, w.w3r, w.w3i);
  if (first) r1 = _mm256_blend_ps(r1, z1, 0x03), r3 = _mm256_blend_ps(r3, z3, 0x03);
  _mm256_storeu_ps(p2, r1);
  _mm256_storeu_ps(p3, r3);
}

// One pass over a block of L >= 32 values with the table t of its groups 0 < k < L/8.
template <int S>
void Pass(float* x, uint32_t L, const float* t) {
  const uint32_t q = L / 4, e = q / 2;
  // The group at pi/4, which follows the last entry, in the table's order (c1, s1, c3, s3).
  const __m128 eighth = _mm_setr_ps(kHalfRoot2, kHalfRoot2, -kHalfRoot2, kHalfRoot2);
  for (uint32_t k = 0; k < e; k += 4) {
    Quad<S>(x, q, k, Forward<S>(_mm256_loadu_ps(t + 4 * k), _mm256_loadu_ps(t + 4 * k + 8)), k == 0);
    const __m256 lo = _mm256_loadu_ps(t + 4 * k + 4);
    const __m256 hi = k + 4 < e ? _mm256_loadu_ps(t + 4 * k + 12)
                                : _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(t + 4 * k + 12)), eighth, 1);
    Quad<S>(x, q, q - k - 4, Mirrored<S>(lo, hi), false);
  }
}

// The first pass over the whole array takes its odd twiddles as the scaled sum of their
// neighbours in the table of half its length (t, holding L/16 groups); this writes the L/8
// groups in the form Pass reads.
void TopTwiddles(const float* t, uint32_t L, float* out) {
  const uint32_t last = L / 16;
  const __m128 scale = _mm_setr_ps(t[2], t[2], t[3], t[3]);
  __m128 g = _mm_setr_ps(1.0f, 0.0f, 1.0f, 0.0f);
  for (uint32_t i = 0; i < last; ++i) {
    const __m128 next =
        i + 1 < last ? _mm_loadu_ps(t + 4 * (i + 1)) : _mm_setr_ps(kHalfRoot2, kHalfRoot2, -kHalfRoot2, kHalfRoot2);
    _mm_storeu_ps(out + 8 * i, g);
    _mm_storeu_ps(out + 8 * i + 4, _mm_mul_ps(_mm_add_ps(g, next), scale));
    g = next;
  }
}

// A leaf of 4 values in one register, and two leaves of 2.
template <int S>
inline __m256 Leaf4(__m256 r) {
  const __m256 p = _mm256_permute2f128_ps(r, r, 0x01);
  const __m256 q = _mm256_permute2f128_ps(_mm256_add_ps(r, p), _mm256_sub_ps(r, p), 0x20);  // s u | t1 t2
  const __m256 x = _mm256_shuffle_ps(q, q, 0x44);                                           // s s | t1 t1
  const __m256 y = _mm256_permutevar_ps(q, _mm256_setr_epi32(2, 3, 2, 3, 3, 2, 3, 2));      // u u | i t2 twice
  const __m256 signs = S > 0 ? _mm256_setr_ps(0.0f, 0.0f, -0.0f, -0.0f, -0.0f, 0.0f, 0.0f, -0.0f)
                             : _mm256_setr_ps(0.0f, 0.0f, -0.0f, -0.0f, 0.0f, -0.0f, -0.0f, 0.0f);
  return _mm256_add_ps(x, _mm256_xor_ps(y, signs));
}

inline __m256 Leaf2Twice(__m256 r) {
  const __m256 signs = _mm256_setr_ps(0.0f, 0.0f, -0.0f, -0.0f, 0.0f, 0.0f, -0.0f, -0.0f);
  return _mm256_add_ps(_mm256_shuffle_ps(r, r, 0x44), _mm256_xor_ps(_mm256_shuffle_ps(r, r, 0xEE), signs));
}

// A block of 8 values in two registers: its pass (twiddles 1 and e^(i pi/4)), then a leaf of
// 4 and two of 2.
template <int S>
inline Two Block8(__m256 r0, __m256 r1) {
  const __m256 d = _mm256_sub_ps(r0, r1);  // t1 | t2
  const Two zs = Spread<S>(_mm256_permute2f128_ps(d, d, 0x00), _mm256_permute2f128_ps(d, d, 0x11));
  const __m256 z = _mm256_blend_ps(zs.a, zs.b, 0xF0);
  const float h = kHalfRoot2, sh = float(S) * kHalfRoot2;
  const __m256 wr = _mm256_setr_ps(1.0f, 1.0f, h, h, 1.0f, 1.0f, -h, -h);
  const __m256 wi = _mm256_setr_ps(0.0f, 0.0f, sh, sh, 0.0f, 0.0f, sh, sh);
  return {Leaf4<S>(_mm256_add_ps(r0, r1)), Leaf2Twice(_mm256_blend_ps(Rotate(z, wr, wi), z, 0x33))};
}

template <int S>
void Split8(float* x) {
  const Two r = Block8<S>(_mm256_loadu_ps(x), _mm256_loadu_ps(x + 8));
  _mm256_storeu_ps(x, r.a);
  _mm256_storeu_ps(x + 8, r.b);
}

// A block of 16 values in four registers, one butterfly of its pass in each lane; w holds
// the pass's twiddles.
template <int S>
void Split16(float* x, const Twiddles4& w) {
  const __m256 a = _mm256_loadu_ps(x), b = _mm256_loadu_ps(x + 8);
  const __m256 c = _mm256_loadu_ps(x + 16), d = _mm256_loadu_ps(x + 24);
  const Two z = Spread<S>(_mm256_sub_ps(a, c), _mm256_sub_ps(b, d));
  const __m256 r2 = _mm256_blend_ps(Rotate(z.a, w.w1r, w.w1i), z.a, 0x03);
  const __m256 r3 = _mm256_blend_ps(Rotate(z.b, w.w3r, w.w3i), z.b, 0x03);
  const Two r = Block8<S>(_mm256_add_ps(a, c), _mm256_add_ps(b, d));
  _mm256_storeu_ps(x, r.a);
  _mm256_storeu_ps(x + 8, r.b);
  _mm256_storeu_ps(x + 16, Leaf4<S>(r2));
  _mm256_storeu_ps(x + 24, Leaf4<S>(r3));
}

// The twiddles of a block of 16 from its table entry (c1, s1, c3, s3) at k = 1: k = 0 is
// blended out, k = 2 is the group at pi/4, k = 3 mirrors k = 1.
template <int S>
Twiddles4 Twiddles16(const float* t) {
  const float c1 = t[4], s1 = t[5], c3 = t[6], s3 = t[7], h = kHalfRoot2, f = float(S);
  return {_mm256_setr_ps(1.0f, 1.0f, c1, c1, h, h, s1, s1),
          _mm256_setr_ps(0.0f, 0.0f, f * s1, f * s1, f * h, f * h, f * c1, f * c1),
          _mm256_setr_ps(1.0f, 1.0f, c3, c3, -h, -h, -s3, -s3),
          _mm256_setr_ps(0.0f, 0.0f, f * s3, f * s3, f * h, f * h, f * -c3, f * -c3)};
}

template <int S>
void Split(float* x, uint32_t L, const float* w, uint32_t nw, const Twiddles4& w16) {
  if (L == 16) return Split16<S>(x, w16);
  if (L == 8) return Split8<S>(x);
  Pass<S>(x, L, w + (nw - L));
  Split<S>(x, L / 2, w, nw, w16);
  Split<S>(x + L, L / 4, w, nw, w16);
  Split<S>(x + L + L / 2, L / 4, w, nw, w16);
}

inline __m256d LoadRow(const float* p) { return _mm256_castps_pd(_mm256_loadu_ps(p)); }
inline void StoreRow(float* p, __m256d v) { _mm256_storeu_ps(p, _mm256_castpd_ps(v)); }

// A 4x4 block of complex values at p (rows `row` complex values apart) rearranged for the
// bit reversal: out[r][s] = in[rev(s)][rev(r)], rev reversing two bits.
inline void ReverseBlock(const float* p, size_t row, __m256d out[4]) {
  const __m256d r0 = LoadRow(p), r1 = LoadRow(p + 4 * row), r2 = LoadRow(p + 2 * row), r3 = LoadRow(p + 6 * row);
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  out[2] = _mm256_permute2f128_pd(t1, t3, 0x20);
  out[1] = _mm256_permute2f128_pd(t0, t2, 0x31);
  out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

inline void StoreBlock(float* p, size_t row, const __m256d v[4]) {
  for (size_t i = 0; i < 4; ++i) StoreRow(p + 2 * i * row, v[i]);
}

// Bit reversal of m >= 16 complex values. An index is two high bits, a middle part b and two
// low bits; reversing it reverses b and exchanges the 4x4 blocks of b and of reversed b, each
// transposed with its rows and columns in two-bit reversed order.
void BitReverse(float* a, uint32_t m) {
  const uint32_t bits = uint32_t(__builtin_ctz(m)) - 4;
  const size_t row = m / 4;
  for (uint32_t b = 0; b < (1u << bits); ++b) {
    uint32_t rb = 0;
    for (uint32_t i = 0; i < bits; ++i) rb |= ((b >> i) & 1u) << (bits - 1 - i);
    if (rb < b) continue;
    float* pb = a + 8 * size_t(b);
    float* prb = a + 8 * size_t(rb);
    __m256d x[4], y[4];
    ReverseBlock(pb, row, x);
    if (rb != b) {
      ReverseBlock(prb, row, y);
      StoreBlock(pb, row, y);
    }
    StoreBlock(prb, row, x);
  }
}

template <int S>
void ComplexFft(uint32_t n, float* a, uint32_t nw, const float* w) {
  const uint32_t m = n / 2;
  if (m < 64) {
    S > 0 ? VornComplexFftPlain(n, a, nw, w) : VornComplexFftInversePlain(n, a, nw, w);
    return;
  }
  alignas(32) float top[kVornMaxTransformLength / 4];
  TopTwiddles(w + nw - m / 2, m, top);
  Pass<S>(a, m, top);
  const Twiddles4 w16 = Twiddles16<S>(w + nw - 16);
  Split<S>(a, m / 2, w, nw, w16);
  Split<S>(a + m, m / 4, w, nw, w16);
  Split<S>(a + m + m / 2, m / 4, w, nw, w16);
  BitReverse(a, m);
}

inline __m256 EvenSigns() { return _mm256_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f); }
// Four complex values in reverse order.
inline __m256 ReverseComplex(__m256 v) { return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0x1B)); }
inline __m256 Reverse8(__m256 v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
// Four values as four pairs.
inline __m256 Pairs(__m128 v) {
  return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(v), _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
}

// c[start + i * step] for i = 0..3, respectively 0..7 (step +1 and -1 read in one piece).
inline __m128 Strided4(const float* c, uint32_t start, int32_t step) {
  if (step == 1) return _mm_loadu_ps(c + start);
  if (step == -1) {
    const __m128 v = _mm_loadu_ps(c + start - 3);
    return _mm_shuffle_ps(v, v, 0x1B);
  }
  const __m128i i = _mm_mullo_epi32(_mm_set1_epi32(step), _mm_setr_epi32(0, 1, 2, 3));
  return _mm_i32gather_ps(c, _mm_add_epi32(_mm_set1_epi32(int32_t(start)), i), 4);
}
inline __m256 Strided8(const float* c, uint32_t start, int32_t step) {
  if (step == 1) return _mm256_loadu_ps(c + start);
  if (step == -1) return Reverse8(_mm256_loadu_ps(c + start - 7));
  const __m256i i = _mm256_mullo_epi32(_mm256_set1_epi32(step), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  return _mm256_i32gather_ps(c, _mm256_add_epi32(_mm256_set1_epi32(int32_t(start)), i), 4);
}

// The step between the complex FFT of n reals and their real DFT (S = -1: its inverse), four
// pairs of bins at a time: bin i beside bin n/2 - i, read backwards.
template <int S>
void RealFftRotate(uint32_t n, float* a, uint32_t nc, const float* c) {
  const uint32_t m = n / 2, half = m / 2;
  const uint32_t ks = 2 * nc / m;
  const int32_t step = int32_t(ks);
  uint32_t i = 1;
  for (; i + 4 <= half; i += 4) {
    float* pj = a + 2 * i;
    float* pk = a + n - 2 * i - 6;
    const __m256 j = _mm256_loadu_ps(pj);
    const __m256 k = ReverseComplex(_mm256_loadu_ps(pk));
    const __m256 wkr = Pairs(_mm_sub_ps(_mm_set1_ps(0.5f), Strided4(c, nc - ks * i, -step)));
    __m256 wki = Pairs(Strided4(c, ks * i, step));
    if (S < 0) wki = Negate(wki);
    const __m256 x = _mm256_add_ps(j, _mm256_xor_ps(k, EvenSigns()));  // j - k, j + k
    const __m256 y = Rotate(x, wkr, wki);
    _mm256_storeu_ps(pj, _mm256_sub_ps(j, y));
    _mm256_storeu_ps(pk, ReverseComplex(_mm256_add_ps(k, _mm256_xor_ps(y, OddSigns()))));
  }
  for (; i < half; ++i) RealFftRotateBin<S>(n, a, nc, c, ks, i);
}

}  // namespace

void VornRealFftPostAvx2(uint32_t n, float* a, uint32_t nc, const float* c) { RealFftRotate<1>(n, a, nc, c); }
void VornRealFftPreAvx2(uint32_t n, float* a, uint32_t nc, const float* c) { RealFftRotate<-1>(n, a, nc, c); }

// The rotation between a DCT and a real DFT, eight values at a time with their mirrors.
void VornDctTwiddleAvx2(uint32_t n, float* a, uint32_t nc, const float* c) {
  const uint32_t m = n / 2;
  const uint32_t ks = nc / n;
  const int32_t step = int32_t(ks);
  uint32_t j = 1;
  for (; j + 8 <= m; j += 8) {
    float* pk = a + n - j - 7;
    const __m256 x = _mm256_loadu_ps(a + j);
    const __m256 y = Reverse8(_mm256_loadu_ps(pk));
    const __m256 c1 = Strided8(c, ks * j, step), c2 = Strided8(c, nc - ks * j, -step);
    const __m256 wkr = _mm256_sub_ps(c1, c2), wki = _mm256_add_ps(c1, c2);
    _mm256_storeu_ps(a + j, _mm256_add_ps(_mm256_mul_ps(wkr, x), _mm256_mul_ps(wki, y)));
    _mm256_storeu_ps(pk, Reverse8(_mm256_sub_ps(_mm256_mul_ps(wki, x), _mm256_mul_ps(wkr, y))));
  }
  for (; j < m; ++j) DctTwiddleBin(n, a, nc, c, ks, j);
  a[m] *= c[0];
}

void VornComplexFftAvx2(uint32_t n, float* a, uint32_t nw, const float* w) { ComplexFft<1>(n, a, nw, w); }
void VornComplexFftInverseAvx2(uint32_t n, float* a, uint32_t nw, const float* w) { ComplexFft<-1>(n, a, nw, w); }
