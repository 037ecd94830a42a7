// AVX2 group kernels, sixteen pixels per round; chosen at run time on processors that have it.
#include <immintrin.h>

#include <cstring>

#include "vorn/present/row_converters.h"
#include "vorn/present/row_simd.h"
#include "vorn/present/yuv_to_rgb.h"

#define VORN_AVX2 __attribute__((target("avx2")))

namespace {

struct Offsets256 {
  __m256i r, g, b;
};

VORN_AVX2 inline __m256i Broadcast(const VornOffsetWord& w) {
  long long v;
  std::memcpy(&v, w.lane, 8);
  return _mm256_set1_epi64x(v);
}

// Sixteen luma bytes and eight bytes of each chroma plane as 16-bit lanes in pixel order.
VORN_AVX2 inline void Arith16(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const Offsets256& o,
                              __m256i* r, __m256i* g, __m256i* b) {
  const __m256i lf = _mm256_set1_epi16(kVornLumaFactor);
  const __m256i cf = _mm256_set1_epi16(kVornChromaFactor);
  const __m256i bias = _mm256_set1_epi16(short(kVornSaturationBias));
  __m128i c8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
  __m128i r8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
  __m256i cb16 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(c8, c8));
  __m256i cr16 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(r8, r8));
  __m256i y16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
  __m256i yy = _mm256_mulhi_epi16(_mm256_slli_epi16(y16, 6), lf);
  __m256i u = _mm256_mulhi_epi16(_mm256_slli_epi16(cb16, 4), cf);
  __m256i v = _mm256_mulhi_epi16(_mm256_slli_epi16(cr16, 5), cf);
  __m256i rr = _mm256_add_epi16(yy, _mm256_add_epi16(v, v));
  __m256i gg = _mm256_sub_epi16(_mm256_sub_epi16(yy, u), v);
  __m256i bb = _mm256_add_epi16(yy, _mm256_add_epi16(_mm256_slli_epi16(u, 2), u));
  *r = _mm256_subs_epu16(_mm256_adds_epi16(rr, o.r), bias);
  *g = _mm256_subs_epu16(_mm256_adds_epi16(gg, o.g), bias);
  *b = _mm256_subs_epu16(_mm256_adds_epi16(bb, o.b), bias);
}

VORN_AVX2 inline __m256i LoadAlpha(const uint8_t* a) {
  return a ? _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))) : _mm256_setzero_si256();
}

VORN_AVX2 void Rgb32Avx2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a,
                         uint32_t groups, const VornBlitState& s) {
  Offsets256 o{Broadcast(s.offsets[VornChannelRed][0]), Broadcast(s.offsets[VornChannelGreen][0]),
               Broadcast(s.offsets[VornChannelBlue][0])};
  bool red_low = s.layout.red_position == 0;
  uint32_t pairs = groups / 2;
  for (uint32_t i = 0; i < pairs; ++i) {
    __m256i r, g, b;
    Arith16(y + 16 * i, cb + 8 * i, cr + 8 * i, o, &r, &g, &b);
    __m256i al = LoadAlpha(a ? a + 16 * i : nullptr);
    __m256i r8 = _mm256_srli_epi16(r, 4), g8 = _mm256_srli_epi16(g, 4), b8 = _mm256_srli_epi16(b, 4);
    __m256i first = _mm256_or_si256(red_low ? r8 : b8, _mm256_slli_epi16(g8, 8));
    __m256i second = _mm256_or_si256(red_low ? b8 : r8, _mm256_slli_epi16(al, 8));
    __m256i lo = _mm256_unpacklo_epi16(first, second);  // pixels 0-3 and 8-11
    __m256i hi = _mm256_unpackhi_epi16(first, second);  // pixels 4-7 and 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64 * i + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  if (groups & 1) {
    uint32_t p = 16 * pairs;
    vorn_simd::Rgb32Sse2(d + 4 * p, y + p, cb + p / 2, cr + p / 2, a ? a + p : nullptr, 1, s);
  }
}

VORN_AVX2 inline __m256i PackHigh16(__m256i r, __m256i g, __m256i b, __m256i a, const VornChannelLayout& l) {
  __m256i p = _mm256_sll_epi16(_mm256_srl_epi16(r, _mm_cvtsi32_si128(l.red_drop)), _mm_cvtsi32_si128(l.red_position));
  p = _mm256_or_si256(p, _mm256_sll_epi16(_mm256_srl_epi16(g, _mm_cvtsi32_si128(l.green_drop)),
                                          _mm_cvtsi32_si128(l.green_position)));
  p = _mm256_or_si256(p, _mm256_sll_epi16(_mm256_srl_epi16(b, _mm_cvtsi32_si128(l.blue_drop)),
                                          _mm_cvtsi32_si128(l.blue_position)));
  return _mm256_or_si256(p, _mm256_sll_epi16(_mm256_srl_epi16(a, _mm_cvtsi32_si128(l.alpha_drop)),
                                             _mm_cvtsi32_si128(l.alpha_position)));
}

VORN_AVX2 void Rgb16Avx2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a,
                         uint32_t groups, const VornBlitState& s) {
  Offsets256 o{Broadcast(s.offsets[VornChannelRed][0]), Broadcast(s.offsets[VornChannelGreen][0]),
               Broadcast(s.offsets[VornChannelBlue][0])};
  uint32_t pairs = groups / 2;
  for (uint32_t i = 0; i < pairs; ++i) {
    __m256i r, g, b;
    Arith16(y + 16 * i, cb + 8 * i, cr + 8 * i, o, &r, &g, &b);
    __m256i p = PackHigh16(r, g, b, LoadAlpha(a ? a + 16 * i : nullptr), s.layout);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32 * i), p);
  }
  if (groups & 1) {
    uint32_t p = 16 * pairs;
    vorn_simd::Rgb16Sse2(d + 2 * p, y + p, cb + p / 2, cr + p / 2, a ? a + p : nullptr, 1, s);
  }
}

}  // namespace

// The 8-bit and packed kernels gain nothing from the wider registers: they keep SSE2.
const VornRowKernels kVornRowKernelsAvx2 = {"avx2", Rgb32Avx2, Rgb16Avx2, vorn_simd::Rgb8Sse2,
                                            vorn_simd::Yuy2Sse2, vorn_simd::UyvySse2};
