// The colour arithmetic on eight 16-bit lanes, shared by the SSE2 and AVX2 kernels.
#pragma once

#include <emmintrin.h>

#include <cstring>

#include "vorn/present/blit_state.h"
#include "vorn/present/yuv_to_rgb.h"

namespace vorn_simd {

struct Offsets128 {
  __m128i r, g, b;
};

// The current phase's words, repeated so that even lanes serve even x.
inline Offsets128 LoadOffsets(const VornBlitState& s) {
  auto word = [&](uint32_t c) {
    __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.offsets[c][0].lane));
    return _mm_unpacklo_epi64(w, w);
  };
  return {word(VornChannelRed), word(VornChannelGreen), word(VornChannelBlue)};
}

inline __m128i Load32(const uint8_t* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Luma as 16-bit lanes and chroma as 16-bit lanes, each sample repeated for its pixel pair.
inline void Arith(__m128i y16, __m128i cb16, __m128i cr16, const Offsets128& o, __m128i* r, __m128i* g, __m128i* b) {
  const __m128i lf = _mm_set1_epi16(kVornLumaFactor);
  const __m128i cf = _mm_set1_epi16(kVornChromaFactor);
  const __m128i bias = _mm_set1_epi16(short(kVornSaturationBias));
  __m128i y = _mm_mulhi_epi16(_mm_slli_epi16(y16, 6), lf);
  __m128i u = _mm_mulhi_epi16(_mm_slli_epi16(cb16, 4), cf);
  __m128i v = _mm_mulhi_epi16(_mm_slli_epi16(cr16, 5), cf);
  __m128i rr = _mm_add_epi16(y, _mm_add_epi16(v, v));
  __m128i gg = _mm_sub_epi16(_mm_sub_epi16(y, u), v);
  __m128i bb = _mm_add_epi16(y, _mm_add_epi16(_mm_slli_epi16(u, 2), u));
  *r = _mm_subs_epu16(_mm_adds_epi16(rr, o.r), bias);
  *g = _mm_subs_epu16(_mm_adds_epi16(gg, o.g), bias);
  *b = _mm_subs_epu16(_mm_adds_epi16(bb, o.b), bias);
}

// The SSE2 kernels, which the AVX2 table shares and calls for a last odd group.
void Rgb32Sse2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a, uint32_t groups,
               const VornBlitState& s);
void Rgb16Sse2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a, uint32_t groups,
               const VornBlitState& s);
void Rgb8Sse2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a, uint32_t groups,
              const VornBlitState& s);
void Yuy2Sse2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t groups);
void UyvySse2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t groups);

}  // namespace vorn_simd
