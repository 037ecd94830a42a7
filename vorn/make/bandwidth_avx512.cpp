// The allocation's passes over all segments, eight segments a step: this file is compiled for
// AVX-512. A record's slopes come from one division of eight double lanes per eight segments,
// and the kept segments of a digit are packed together by compresses.
// GCC 12 warns of the undefined source operand its own headers pass to the 512-bit
// conversions, shifts and alignments when they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "vorn/make/bandwidth.h"

MakeLaidSegments MakeLaySegmentsAvx512(const MakeBlockAnalysis* records, uint32_t from, uint32_t to, uint32_t first,
                                       uint32_t* first_segment, uint64_t* keys, uint32_t* steps) {
  int64_t cheapest = 0;
  uint32_t at = first;
  __mmask8 rises = 0;
  for (uint32_t b = from; b < to; ++b) {
    const MakeBlockAnalysis& r = records[b];
    first_segment[b] = at;
    const unsigned points = r.point_count;
    if (points == 0) continue;
    cheapest += r.rate[0];
    // The loads of the points after each segment reach at most one place past the rates and
    // the errors, which is still within the record.
    __m512d last = _mm512_setzero_pd();
    for (unsigned i = 0; i + 1 < points; i += 8) {
      const unsigned n = points - 1 - i < 8 ? points - 1 - i : 8;
      const __mmask8 lanes = __mmask8((1u << n) - 1);
      const __m256i rate = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.rate + i));
      const __m256i next_rate = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.rate + i + 1));
      const __m256i error = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.error + i));
      const __m256i next_error = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.error + i + 1));
      const __m256i step = _mm256_sub_epi32(next_rate, rate);
      const __m512d slope =
          _mm512_div_pd(_mm512_cvtepu32_pd(_mm256_sub_epi32(error, next_error)), _mm512_cvtepu32_pd(step));
      _mm256_mask_storeu_epi32(steps + at, lanes, step);
      _mm512_mask_storeu_pd(keys + at, lanes, slope);
      // Each slope against the one before it, the first of the record against none.
      const __m512d before =
          _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(slope), _mm512_castpd_si512(last), 7));
      const __mmask8 following = i == 0 ? __mmask8(lanes & 0xFE) : lanes;
      rises |= _mm512_mask_cmp_pd_mask(following, slope, before, _CMP_GT_OQ);
      rises |= _mm512_mask_cmp_pd_mask(lanes, slope, slope, _CMP_UNORD_Q);
      rises |= __mmask8(_mm512_movepi64_mask(_mm512_castpd_si512(slope)) & lanes);
      last = slope;
      at += n;
    }
  }
  return {cheapest, at - first, rises == 0};
}

size_t MakeKeepDigitAvx512(const uint64_t* keys, const uint32_t* steps, const uint32_t* places, size_t count,
                           unsigned shift, uint64_t digit, uint64_t* kept_keys, uint32_t* kept_steps,
                           uint32_t* kept_places) {
  size_t kept = 0;
  const __m512i wanted = _mm512_set1_epi64(int64_t(digit));
  const __m128i by = _mm_cvtsi32_si128(int(shift));
  __m256i place = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i eight = _mm256_set1_epi32(8);
  // Every step's stores lie at or before the places it has read, so the kept arrays may be
  // the input ones.
  for (size_t k = 0; k < count; k += 8) {
    const size_t n = count - k < 8 ? count - k : 8;
    const __mmask8 lanes = __mmask8((1u << n) - 1);
    const __m512i key = _mm512_maskz_loadu_epi64(lanes, keys + k);
    const __m256i step = _mm256_maskz_loadu_epi32(lanes, steps + k);
    if (places) place = _mm256_maskz_loadu_epi32(lanes, places + k);
    const __mmask8 keep = _mm512_mask_cmpeq_epi64_mask(lanes, _mm512_srl_epi64(key, by), wanted);
    const __mmask8 packed = __mmask8((1u << __builtin_popcount(keep)) - 1);
    _mm512_mask_storeu_epi64(kept_keys + kept, packed, _mm512_maskz_compress_epi64(keep, key));
    _mm256_mask_storeu_epi32(kept_steps + kept, packed, _mm256_maskz_compress_epi32(keep, step));
    _mm256_mask_storeu_epi32(kept_places + kept, packed, _mm256_maskz_compress_epi32(keep, place));
    if (!places) place = _mm256_add_epi32(place, eight);
    kept += unsigned(__builtin_popcount(keep));
  }
  return kept;
}
