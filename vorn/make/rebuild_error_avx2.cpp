// The decoder's AVX2 transform measured against the source straight from its output, in
// sixteen 16-bit lanes: this file is compiled for AVX2.
#include <immintrin.h>

#include "vorn/decode/idct_routines.h"
#include "vorn/make/rebuild_error.h"

namespace {

inline __m256i Pixels(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sum of squared differences of two 64-byte blocks.
inline uint32_t Error(const uint8_t* a, const uint8_t* b) {
  __m256i sum = _mm256_setzero_si256();
  for (int i = 0; i < 64; i += 16) {
    __m256i d = _mm256_sub_epi16(Pixels(a + i), Pixels(b + i));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(d, d));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(s));
}

}  // namespace

uint32_t RebuildErrorPutAvx2(const int16_t* quantised, const uint32_t* factors, const uint8_t source[64]) {
  alignas(32) uint8_t pixels[64];
  VornIdctCoreAvx2(quantised, factors, pixels);
  return Error(pixels, source);
}

uint32_t RebuildErrorAddAvx2(const int16_t* quantised, const uint32_t* factors, const uint8_t moved[64],
                             const uint8_t source[64]) {
  alignas(32) uint8_t pixels[64];
  VornIdctCoreAvx2(quantised, factors, pixels);
  for (int i = 0; i < 64; i += 32) {
    __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(pixels + i));
    __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(moved + i));
    _mm256_store_si256(reinterpret_cast<__m256i*>(pixels + i), _mm256_add_epi8(p, m));
  }
  return Error(pixels, source);
}
