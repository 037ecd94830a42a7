// The bit lengths of a quantised block by 2x2 squares with eight 32-bit lanes: this file is
// compiled for AVX2.
#include <immintrin.h>

#include "vorn/make/coefficient_squares.h"

// A magnitude below 2^24 converts to a float exactly, and the float's exponent is its bit
// length plus 126 (0 has exponent 0).
void CoefficientSquaresAvx2(const int16_t* quantised, MakeCoefficientSquares* out) {
  const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256(), bias = _mm256_set1_epi32(126);
  __m256i sum = zero;
  for (int pair = 0; pair < 4; ++pair) {
    __m256i length[2];
    for (int h = 0; h < 2; ++h) {
      int r = 2 * pair + h;
      __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quantised + 8 * r)));
      __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_abs_epi32(v))), 23);
      length[h] = _mm256_max_epi32(_mm256_sub_epi32(exponent, bias), zero);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->length + 8 * r), length[h]);
      sum = _mm256_add_epi32(sum, length[h]);
    }
    // Down the two rows, then across each pair of columns: lanes 0, 2, 4 and 6 hold the squares.
    __m256i largest = _mm256_max_epi32(length[0], length[1]);
    __m256i floors = _mm256_add_epi32(_mm256_max_epi32(length[0], one), _mm256_max_epi32(length[1], one));
    largest = _mm256_max_epi32(largest, _mm256_shuffle_epi32(largest, 0xB1));
    floors = _mm256_add_epi32(floors, _mm256_shuffle_epi32(floors, 0xB1));
    // Squares to lanes 0 to 3.
    const __m256i gather = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->largest + 4 * pair),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(largest, gather)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->floor_sum + 4 * pair),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(floors, gather)));
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  out->length_sum = _mm_cvtsi128_si32(s);
}
