// The inverse transform with four 32-bit lanes (SSE2, which every x86-64 processor has).
#include <emmintrin.h>

#include "vorn/decode/idct_routines.h"

namespace {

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

}  // namespace

void VornIdctCoreSse2(const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels) {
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
