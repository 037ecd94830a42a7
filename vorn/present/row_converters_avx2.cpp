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

// Thirty-two pixels per round. The channel sums plus their offsets never leave the 16-bit range
// for byte inputs, so "saturating add, then 0x7000 off with a floor at 0, then >> 4" equals
// "add the offset less 0x7000, shift right arithmetically by 4, pack with unsigned saturation".
// Luma is unpacked in place (pixels 0-7 and 16-23 in one register, 8-15 and 24-31 in the other)
// so that chroma unpacked the same way lines up without lane crossings.
template <bool kFold>
VORN_AVX2 inline __m256i Channel(__m256i luma, __m256i chroma, __m256i offset) {
  __m256i sum = _mm256_add_epi16(luma, chroma);
  if (!kFold) sum = _mm256_add_epi16(sum, offset);
  return _mm256_srai_epi16(sum, 4);
}

template <bool kRedLow, bool kFold, bool kAlpha>
VORN_AVX2 inline void Rgb32Round(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                 const uint8_t* a, const Offsets256& o) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lf = _mm256_set1_epi16(kVornLumaFactor);
  const __m256i cf = _mm256_set1_epi16(kVornChromaFactor);
  __m256i yy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  __m256i ya = _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_unpacklo_epi8(yy, zero), 6), lf);
  __m256i yb = _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_unpackhi_epi8(yy, zero), 6), lf);
  __m256i cb16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb)));
  __m256i cr16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr)));
  __m256i u = _mm256_mulhi_epi16(_mm256_slli_epi16(cb16, 4), cf);
  __m256i v = _mm256_mulhi_epi16(_mm256_slli_epi16(cr16, 5), cf);
  __m256i rc = _mm256_add_epi16(v, v);
  __m256i gc = _mm256_add_epi16(u, v);
  __m256i bc = _mm256_add_epi16(_mm256_slli_epi16(u, 2), u);
  if (kFold) {  // even and odd lanes have the same offsets: add them per chroma sample
    rc = _mm256_add_epi16(rc, o.r), gc = _mm256_sub_epi16(o.g, gc), bc = _mm256_add_epi16(bc, o.b);
  } else {
    gc = _mm256_sub_epi16(zero, gc);
  }
  __m256i rca = _mm256_unpacklo_epi16(rc, rc), rcb = _mm256_unpackhi_epi16(rc, rc);
  __m256i gca = _mm256_unpacklo_epi16(gc, gc), gcb = _mm256_unpackhi_epi16(gc, gc);
  __m256i bca = _mm256_unpacklo_epi16(bc, bc), bcb = _mm256_unpackhi_epi16(bc, bc);
  __m256i r8 = _mm256_packus_epi16(Channel<kFold>(ya, rca, o.r), Channel<kFold>(yb, rcb, o.r));
  __m256i g8 = _mm256_packus_epi16(Channel<kFold>(ya, gca, o.g), Channel<kFold>(yb, gcb, o.g));
  __m256i b8 = _mm256_packus_epi16(Channel<kFold>(ya, bca, o.b), Channel<kFold>(yb, bcb, o.b));
  __m256i a8 = kAlpha ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)) : zero;
  __m256i low = kRedLow ? r8 : b8, high = kRedLow ? b8 : r8;
  __m256i lg_lo = _mm256_unpacklo_epi8(low, g8), lg_hi = _mm256_unpackhi_epi8(low, g8);
  __m256i ha_lo = _mm256_unpacklo_epi8(high, a8), ha_hi = _mm256_unpackhi_epi8(high, a8);
  __m256i w0 = _mm256_unpacklo_epi16(lg_lo, ha_lo);  // pixels 0-3 and 16-19
  __m256i w1 = _mm256_unpackhi_epi16(lg_lo, ha_lo);  // 4-7 and 20-23
  __m256i w2 = _mm256_unpacklo_epi16(lg_hi, ha_hi);  // 8-11 and 24-27
  __m256i w3 = _mm256_unpackhi_epi16(lg_hi, ha_hi);  // 12-15 and 28-31
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(w0, w1, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(w2, w3, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), _mm256_permute2x128_si256(w0, w1, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 96), _mm256_permute2x128_si256(w2, w3, 0x31));
}

template <bool kRedLow, bool kFold>
VORN_AVX2 void Rgb32Rounds(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a,
                           uint32_t rounds, const Offsets256& o) {
  if (a) {
    for (uint32_t i = 0; i < rounds; ++i)
      Rgb32Round<kRedLow, kFold, true>(d + 128 * i, y + 32 * i, cb + 16 * i, cr + 16 * i, a + 32 * i, o);
  } else {
#pragma GCC unroll 2
    for (uint32_t i = 0; i < rounds; ++i)
      Rgb32Round<kRedLow, kFold, false>(d + 128 * i, y + 32 * i, cb + 16 * i, cr + 16 * i, nullptr, o);
  }
}

VORN_AVX2 void Rgb32Avx2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a,
                         uint32_t groups, const VornBlitState& s) {
  const __m256i bias = _mm256_set1_epi16(short(kVornSaturationBias));
  Offsets256 o{_mm256_sub_epi16(Broadcast(s.offsets[VornChannelRed][0]), bias),
               _mm256_sub_epi16(Broadcast(s.offsets[VornChannelGreen][0]), bias),
               _mm256_sub_epi16(Broadcast(s.offsets[VornChannelBlue][0]), bias)};
  bool fold = true;
  for (const auto& pair : s.offsets) {
    uint64_t word;
    std::memcpy(&word, pair[0].lane, 8);
    fold = fold && word == uint64_t(pair[0].lane[0]) * 0x0001000100010001ull;
  }
  bool red_low = s.layout.red_position == 0;
  uint32_t rounds = groups / 4;
  if (red_low)
    fold ? Rgb32Rounds<true, true>(d, y, cb, cr, a, rounds, o) : Rgb32Rounds<true, false>(d, y, cb, cr, a, rounds, o);
  else
    fold ? Rgb32Rounds<false, true>(d, y, cb, cr, a, rounds, o) : Rgb32Rounds<false, false>(d, y, cb, cr, a, rounds, o);
  uint32_t p = 32 * rounds;
  if (groups & 3)
    vorn_simd::Rgb32Sse2(d + 4 * p, y + p, cb + p / 2, cr + p / 2, a ? a + p : nullptr, groups & 3, s);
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
