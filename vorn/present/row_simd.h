// The colour arithmetic on eight 16-bit lanes, shared by the SSE2 and AVX2 kernels.
#pragma once

#include <emmintrin.h>

#include <cstring>

#include "vorn/present/blit_state.h"
#include "vorn/present/yuv_to_rgb.h"

struct VornBlockBand;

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

// Eight 16-bit lanes of the colour arithmetic.
struct Lanes8 {
  __m128i v;
};
inline Lanes8 operator+(Lanes8 a, Lanes8 b) { return {_mm_add_epi16(a.v, b.v)}; }
inline Lanes8 operator-(Lanes8 a, Lanes8 b) { return {_mm_sub_epi16(a.v, b.v)}; }
template <int n>
inline Lanes8 ShiftLeft(Lanes8 a) {
  return {_mm_slli_epi16(a.v, n)};
}
inline Lanes8 MulHigh(Lanes8 a, Lanes8 b) { return {_mm_mulhi_epi16(a.v, b.v)}; }
inline Lanes8 AddSaturate(Lanes8 a, Lanes8 b) { return {_mm_adds_epi16(a.v, b.v)}; }
inline Lanes8 SubtractSaturate(Lanes8 a, Lanes8 b) { return {_mm_subs_epu16(a.v, b.v)}; }
inline Lanes8 Splat(Lanes8, uint16_t value) { return {_mm_set1_epi16(short(value))}; }

// Luma as 16-bit lanes and chroma as 16-bit lanes, each sample repeated for its pixel pair.
inline void Arith(__m128i y16, __m128i cb16, __m128i cr16, const Offsets128& o, __m128i* r, __m128i* g, __m128i* b) {
  VornRgbLanes<Lanes8> c = VornYuvToRgbLanes<Lanes8>({y16}, {cb16}, {cr16}, {o.r}, {o.g}, {o.b});
  *r = c.r.v;
  *g = c.g.v;
  *b = c.b.v;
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

// The AVX2 kernels (row_converters_avx2.cpp, compiled for AVX2).
void Rgb32Avx2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a, uint32_t groups,
               const VornBlitState& s);
void Rgb16Avx2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a, uint32_t groups,
               const VornBlitState& s);
void Rgb32BlocksAvx2(const VornBlockBand& band, const VornBlitState& s);
void Rgb16BlocksAvx2(const VornBlockBand& band, const VornBlitState& s);
void Yuy2BlocksAvx2(const VornBlockBand& band, const VornBlitState& s);
void UyvyBlocksAvx2(const VornBlockBand& band, const VornBlitState& s);

}  // namespace vorn_simd
