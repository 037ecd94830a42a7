// Colour conversion rows with eight 32-bit lanes: this file is compiled for AVX2. The plain
// rows finish what is left of each row.
#include <immintrin.h>

#include "vorn/make/colour_convert.h"

namespace {

inline __m256i Channel(__m256i pixels, int shift) {
  return _mm256_and_si256(_mm256_srli_epi32(pixels, shift), _mm256_set1_epi32(255));
}

// The low bytes of eight 32-bit lanes, in order, into 8 bytes.
inline void StoreLowBytes(uint8_t* out, __m256i v) {
  const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pick), _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

// Sums of the pixel pairs (0, 1), (2, 3), ... of the 16 pixels of `first` and `second`, in
// order.
inline __m256i PairSums(__m256i first, __m256i second) {
  return _mm256_permute4x64_epi64(_mm256_hadd_epi32(first, second), 0xD8);
}

// (n + 0x7ffff) / 2^20, the quotient truncated toward zero, + 128.
inline __m256i Chroma(__m256i n) {
  n = _mm256_add_epi32(n, _mm256_set1_epi32(0x7ffff));
  __m256i toward_zero = _mm256_and_si256(_mm256_srai_epi32(n, 31), _mm256_set1_epi32(0xfffff));
  return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(n, toward_zero), 20), _mm256_set1_epi32(128));
}

inline __m256i Times(__m256i v, int32_t c) { return _mm256_mullo_epi32(v, _mm256_set1_epi32(c)); }

}  // namespace

void MakeLumaRowAvx2(const uint8_t* pixels, uint32_t from, uint32_t width, uint8_t* y, uint8_t* alpha) {
  uint32_t j = from;
  for (; j + 8 <= width; j += 8) {
    __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 4 * size_t(j)));
    __m256i sum = _mm256_add_epi32(_mm256_add_epi32(Times(Channel(p, 16), 67371), Times(Channel(p, 8), 132120)),
                                   _mm256_add_epi32(Times(Channel(p, 0), 25690), _mm256_set1_epi32(0x1ffff)));
    StoreLowBytes(y + j, _mm256_add_epi32(_mm256_srli_epi32(sum, 18), _mm256_set1_epi32(16)));
    if (alpha) StoreLowBytes(alpha + j, _mm256_srli_epi32(p, 24));
  }
  MakeLumaRowPlain(pixels, j, width, y, alpha);
}

void MakeChromaRowAvx2(const uint8_t* top, const uint8_t* bottom, uint32_t from, uint32_t width, uint8_t* cr,
                       uint8_t* cb) {
  uint32_t j = from;
  // Eight columns from sixteen whole pixels of each row.
  for (; 2 * (j + 8) <= width; j += 8) {
    const uint8_t* t = top + 8 * size_t(j);
    const uint8_t* b = bottom + 8 * size_t(j);
    __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
    __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 32));
    __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32));
    __m256i sums[3];
    for (int c = 0; c < 3; ++c) {
      int shift = 16 - 8 * c;  // red, green, blue
      sums[c] = PairSums(_mm256_add_epi32(Channel(t0, shift), Channel(b0, shift)),
                         _mm256_add_epi32(Channel(t1, shift), Channel(b1, shift)));
    }
    __m256i r4 = sums[0], g4 = sums[1], b4 = sums[2];
    __m256i crn = _mm256_sub_epi32(Times(r4, 115081), _mm256_add_epi32(Times(g4, 96468), Times(b4, 18612)));
    __m256i cbn = _mm256_sub_epi32(Times(b4, 115081), _mm256_add_epi32(Times(g4, 76283), Times(r4, 38797)));
    StoreLowBytes(cr + j, Chroma(crn));
    StoreLowBytes(cb + j, Chroma(cbn));
  }
  MakeChromaRowPlain(top, bottom, j, width, cr, cb);
}
