#include "vorn/decode/idct.h"

#include <cstring>

#include "vorn/decode/block_put.h"
#include "vorn/decode/idct_routines.h"
#include "vorn/decode/plane_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One lane of 32-bit arithmetic that wraps, as the format defines it.
struct Lane {
  uint32_t v;
};
inline Lane operator+(Lane a, Lane b) { return {a.v + b.v}; }
inline Lane operator-(Lane a, Lane b) { return {a.v - b.v}; }
// (a * c) >> 11, the product cut to 32 bits, the shift arithmetic.
inline Lane MulShift(Lane a, int32_t c) { return {uint32_t(int32_t(a.v * uint32_t(c)) >> 11)}; }

inline uint8_t OutputPixel(Lane y) { return uint8_t(int32_t(y.v + 127u) >> 8); }

#if defined(__SSE2__)
// Four lanes of the same arithmetic.
struct Quad {
  __m128i v;
};
inline Quad operator+(Quad a, Quad b) { return {_mm_add_epi32(a.v, b.v)}; }
inline Quad operator-(Quad a, Quad b) { return {_mm_sub_epi32(a.v, b.v)}; }
// The low 32 bits of each lane's product (SSE2 has only the widening unsigned multiply,
// whose low half is the same for signed operands).
inline __m128i MulLow(__m128i a, __m128i b) {
  __m128i even = _mm_mul_epu32(a, b);
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
inline Quad MulShift(Quad a, int32_t c) { return {_mm_srai_epi32(MulLow(a.v, _mm_set1_epi32(c)), 11)}; }

inline void Transpose4(Quad& a, Quad& b, Quad& c, Quad& d) {
  __m128i t0 = _mm_unpacklo_epi32(a.v, b.v), t1 = _mm_unpacklo_epi32(c.v, d.v);
  __m128i t2 = _mm_unpackhi_epi32(a.v, b.v), t3 = _mm_unpackhi_epi32(c.v, d.v);
  a.v = _mm_unpacklo_epi64(t0, t1);
  b.v = _mm_unpackhi_epi64(t0, t1);
  c.v = _mm_unpacklo_epi64(t2, t3);
  d.v = _mm_unpackhi_epi64(t2, t3);
}

void IdctCoreSse2(const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels) {
  // Columns: lanes are columns 0-3 (lo) and 4-7 (hi), registers are rows.
  Quad lo[8], hi[8];
  for (int v = 0; v < 8; ++v) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * v));
    __m128i sign = _mm_srai_epi16(c, 15);
    __m128i c_lo = _mm_unpacklo_epi16(c, sign), c_hi = _mm_unpackhi_epi16(c, sign);
    __m128i f_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(factors + 8 * v));
    __m128i f_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(factors + 8 * v + 4));
    lo[v].v = _mm_srai_epi32(MulLow(c_lo, f_lo), 11);
    hi[v].v = _mm_srai_epi32(MulLow(c_hi, f_hi), 11);
  }
  Quad ylo[8], yhi[8];
  VornIdctButterfly(lo, ylo);
  VornIdctButterfly(hi, yhi);

  // Rows: transpose so that lanes are rows 0-3 (lo) and 4-7 (hi), registers columns.
  Transpose4(ylo[0], ylo[1], ylo[2], ylo[3]);
  Transpose4(yhi[0], yhi[1], yhi[2], yhi[3]);
  Transpose4(ylo[4], ylo[5], ylo[6], ylo[7]);
  Transpose4(yhi[4], yhi[5], yhi[6], yhi[7]);
  Quad xlo[8] = {ylo[0], ylo[1], ylo[2], ylo[3], yhi[0], yhi[1], yhi[2], yhi[3]};
  Quad xhi[8] = {ylo[4], ylo[5], ylo[6], ylo[7], yhi[4], yhi[5], yhi[6], yhi[7]};
  Quad zlo[8], zhi[8];
  VornIdctButterfly(xlo, zlo);
  VornIdctButterfly(xhi, zhi);

  // Pixels: (y + 127) >> 8, low 8 bits, then back to rows.
  const __m128i round = _mm_set1_epi32(127), low8 = _mm_set1_epi32(0xFF);
  __m128i col[8];
  for (int j = 0; j < 8; ++j) {
    __m128i a = _mm_and_si128(_mm_srai_epi32(_mm_add_epi32(zlo[j].v, round), 8), low8);
    __m128i b = _mm_and_si128(_mm_srai_epi32(_mm_add_epi32(zhi[j].v, round), 8), low8);
    col[j] = _mm_packs_epi32(a, b);  // column j, rows 0-7, 16 bits
  }
  __m128i a0 = _mm_unpacklo_epi16(col[0], col[1]), a1 = _mm_unpackhi_epi16(col[0], col[1]);
  __m128i a2 = _mm_unpacklo_epi16(col[2], col[3]), a3 = _mm_unpackhi_epi16(col[2], col[3]);
  __m128i a4 = _mm_unpacklo_epi16(col[4], col[5]), a5 = _mm_unpackhi_epi16(col[4], col[5]);
  __m128i a6 = _mm_unpacklo_epi16(col[6], col[7]), a7 = _mm_unpackhi_epi16(col[6], col[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  __m128i r0 = _mm_unpacklo_epi64(b0, b4), r1 = _mm_unpackhi_epi64(b0, b4);
  __m128i r2 = _mm_unpacklo_epi64(b1, b5), r3 = _mm_unpackhi_epi64(b1, b5);
  __m128i r4 = _mm_unpacklo_epi64(b2, b6), r5 = _mm_unpackhi_epi64(b2, b6);
  __m128i r6 = _mm_unpacklo_epi64(b3, b7), r7 = _mm_unpackhi_epi64(b3, b7);
  auto* out = reinterpret_cast<__m128i*>(pixels);
  _mm_storeu_si128(out + 0, _mm_packus_epi16(r0, r1));
  _mm_storeu_si128(out + 1, _mm_packus_epi16(r2, r3));
  _mm_storeu_si128(out + 2, _mm_packus_epi16(r4, r5));
  _mm_storeu_si128(out + 3, _mm_packus_epi16(r6, r7));
}
#endif

// A block whose coefficients other than the DC are all zero is flat.
bool OnlyDc(const int16_t* coefficients, uint8_t* value, const uint32_t* factors) {
  uint16_t any = 0;
  for (int i = 1; i < 64; ++i) any = uint16_t(any | uint16_t(coefficients[i]));
  if (any) return false;
  Lane x0 = {uint32_t(int32_t(uint32_t(int32_t(coefficients[0])) * factors[0]) >> 11)};
  *value = OutputPixel(x0);
  return true;
}

// The block's 64 pixels into `pixels`, by the fast core unless the block is flat.
const uint8_t* Transform(const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels) {
  uint8_t flat;
  if (OnlyDc(coefficients, &flat, factors)) {
    std::memset(pixels, flat, 64);
  } else {
    static const VornIdctCore core = VornIdctCoreFast();
    core(coefficients, factors, pixels);
  }
  return pixels;
}

}  // namespace

void VornIdctCorePlain(const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels) {
  Lane work[64];
  for (int u = 0; u < 8; ++u) {
    Lane x[8], y[8];
    for (int v = 0; v < 8; ++v)
      x[v].v = uint32_t(int32_t(uint32_t(int32_t(coefficients[8 * v + u])) * factors[8 * v + u]) >> 11);
    VornIdctButterfly(x, y);
    for (int v = 0; v < 8; ++v) work[8 * v + u] = y[v];
  }
  for (int r = 0; r < 8; ++r) {
    Lane y[8];
    VornIdctButterfly(work + 8 * r, y);
    for (int j = 0; j < 8; ++j) pixels[8 * r + j] = OutputPixel(y[j]);
  }
}

size_t VornIdctCoreList(VornIdctCoreEntry* out, size_t capacity) {
  size_t n = 0;
  if (n < capacity) out[n++] = {"plain", VornIdctCorePlain};
#if defined(__SSE2__)
  if (n < capacity) out[n++] = {"sse2", IdctCoreSse2};
#endif
#if defined(__x86_64__)
  if (n < capacity && __builtin_cpu_supports("avx2")) out[n++] = {"avx2", VornIdctCoreAvx2};
#endif
  return n;
}

// The last routine of the list is the fastest.
VornIdctCore VornIdctCoreFast() {
  VornIdctCoreEntry cores[4];
  return cores[VornIdctCoreList(cores, 4) - 1].core;
}

void VornIdctPut(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors) {
  alignas(16) uint8_t pixels[64];
  VornPutBlock8(dst, pitch, Transform(coefficients, factors, pixels));
}

void VornIdctPutScaled(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors) {
  alignas(16) uint8_t pixels[64];
  VornPutBlockDoubled(dst, pitch, Transform(coefficients, factors, pixels));
}

void VornIdctAdd(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, unsigned q, const uint8_t* src,
                 ptrdiff_t src_pitch) {
  alignas(16) uint8_t pixels[64];
  VornAddBlock8(dst, pitch, src, src_pitch, Transform(coefficients, VornInterDequant[q & 15].data(), pixels));
}
