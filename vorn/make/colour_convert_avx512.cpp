// Colour conversion rows with sixteen 32-bit lanes: this file is compiled for AVX-512. The
// plain rows finish what is left of each row.
// GCC 12's 512-bit intrinsics pass an undefined register where the instruction ignores one,
// which its uninitialised-use warnings take for a fault in the intrinsics' own lines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "vorn/make/colour_convert.h"

namespace {

inline __m512i Load(const uint8_t* p) { return _mm512_loadu_si512(p); }

inline __m512i Channel(__m512i pixels, int shift) {
  return _mm512_and_si512(_mm512_srli_epi32(pixels, unsigned(shift)), _mm512_set1_epi32(255));
}

inline __m512i Times(__m512i v, int32_t c) { return _mm512_mullo_epi32(v, _mm512_set1_epi32(c)); }

// The low bytes of sixteen 32-bit lanes, in order, into 16 bytes.
inline void StoreLowBytes(uint8_t* out, __m512i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(v));
}

// (n + 0x7ffff) / 2^20, the quotient truncated toward zero, + 128.
inline __m512i Chroma(__m512i n) {
  n = _mm512_add_epi32(n, _mm512_set1_epi32(0x7ffff));
  const __m512i toward_zero = _mm512_and_si512(_mm512_srai_epi32(n, 31), _mm512_set1_epi32(0xfffff));
  return _mm512_add_epi32(_mm512_srai_epi32(_mm512_add_epi32(n, toward_zero), 20), _mm512_set1_epi32(128));
}

}  // namespace

void MakeLumaRowAvx512(const uint8_t* pixels, uint32_t from, uint32_t width, uint8_t* y, uint8_t* alpha) {
  uint32_t j = from;
  for (; j + 16 <= width; j += 16) {
    const __m512i p = Load(pixels + 4 * size_t(j));
    const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(Times(Channel(p, 16), 67371), Times(Channel(p, 8), 132120)),
                                         _mm512_add_epi32(Times(Channel(p, 0), 25690), _mm512_set1_epi32(0x1ffff)));
    StoreLowBytes(y + j, _mm512_add_epi32(_mm512_srli_epi32(sum, 18), _mm512_set1_epi32(16)));
    if (alpha) StoreLowBytes(alpha + j, _mm512_srli_epi32(p, 24));
  }
  MakeLumaRowPlain(pixels, j, width, y, alpha);
}

void MakeChromaRowAvx512(const uint8_t* top, const uint8_t* bottom, uint32_t from, uint32_t width, uint8_t* cr,
                         uint8_t* cb) {
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  uint32_t j = from;
  // Sixteen columns from 32 whole pixels of each row.
  for (; 2 * (j + 16) <= width; j += 16) {
    const uint8_t* t = top + 8 * size_t(j);
    const uint8_t* b = bottom + 8 * size_t(j);
    const __m512i t0 = Load(t), t1 = Load(t + 64), b0 = Load(b), b1 = Load(b + 64);
    __m512i sums[3];
    for (int c = 0; c < 3; ++c) {
      const int shift = 16 - 8 * c;  // red, green, blue
      const __m512i first = _mm512_add_epi32(Channel(t0, shift), Channel(b0, shift));
      const __m512i second = _mm512_add_epi32(Channel(t1, shift), Channel(b1, shift));
      sums[c] = _mm512_add_epi32(_mm512_permutex2var_epi32(first, evens, second),
                                 _mm512_permutex2var_epi32(first, odds, second));
    }
    const __m512i r4 = sums[0], g4 = sums[1], b4 = sums[2];
    const __m512i crn = _mm512_sub_epi32(Times(r4, 115081), _mm512_add_epi32(Times(g4, 96468), Times(b4, 18612)));
    const __m512i cbn = _mm512_sub_epi32(Times(b4, 115081), _mm512_add_epi32(Times(g4, 76283), Times(r4, 38797)));
    StoreLowBytes(cr + j, Chroma(crn));
    StoreLowBytes(cb + j, Chroma(cbn));
  }
  MakeChromaRowPlain(top, bottom, j, width, cr, cb);
}
