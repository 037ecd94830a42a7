// The errors of transform candidates two at a time: the decoder's transform of two quantised
// blocks side by side in sixteen 32-bit lanes, block a in lanes 0 to 7 and block b in lanes 8
// to 15, measured as the AVX2 routine measures one (rebuild_error_avx2.cpp), against the same
// target. This file is compiled for AVX-512.
#include "vorn/decode/idct_routines.h"
#include "vorn/make/lanes_avx512.h"
#include "vorn/make/rebuild_error.h"

namespace {

inline Pair MulShift(Pair a, int32_t c) {
  return {_mm512_srai_epi32(_mm512_mullo_epi32(a.v, _mm512_set1_epi32(c)), 11)};
}

inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
// The same 256 bits in both halves.
inline __m512i Both(const void* p) { return _mm512_broadcast_i64x4(_mm256_load_si256(static_cast<const __m256i*>(p))); }

// The errors of the pixels the row pass leaves in x, block a's and block b's.
template <bool kArea>
inline void Errors(const Pair x[8], const MakeRebuildTarget& t, uint32_t* a, uint32_t* b) {
  __m512i sum = _mm512_setzero_si512();
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    __m512i pair = _mm512_mask_blend_epi16(0xAAAAAAAA, x[2 * k].v, _mm512_slli_epi32(x[2 * k + 1].v, 16));
    __m512i p = _mm512_srli_epi16(_mm512_add_epi16(pair, Both(t.bias + 16 * k)), 8);
    __m512i scaled = kArea ? _mm512_slli_epi16(p, 2) : p;
    sum = _mm512_add_epi32(sum, _mm512_madd_epi16(p, _mm512_sub_epi16(scaled, Both(t.twice + 16 * k))));
  }
  sum = _mm512_add_epi32(sum, _mm512_shuffle_epi32(sum, _MM_PERM_BADC));
  sum = _mm512_add_epi32(sum, _mm512_shuffle_epi32(sum, _MM_PERM_CDAB));
  sum = _mm512_add_epi32(sum, _mm512_shuffle_i64x2(sum, sum, _MM_SHUFFLE(2, 3, 0, 1)));
  *a = uint32_t(_mm_cvtsi128_si32(_mm512_castsi512_si128(sum))) + t.squares;
  *b = uint32_t(_mm_cvtsi128_si32(_mm512_extracti32x4_epi32(sum, 2))) + t.squares;
}

// The transforms of two blocks whose coefficients outside their first kRows rows and kColumns
// columns are zero, with the zeros as constants as in the AVX2 routine.
template <bool kArea, int kRows, int kColumns>
void MeasurePair(const int16_t* qa, const uint32_t* fa, const int16_t* qb, const uint32_t* fb,
                 const MakeRebuildTarget& t, uint32_t* a, uint32_t* b) {
  Pair x[8], y[8];
#pragma GCC unroll 8
  for (int v = 0; v < 8; ++v) {
    if (v >= kRows) {
      x[v].v = _mm512_setzero_si512();
      continue;
    }
    __m512i c = _mm512_cvtepi16_epi32(
        _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(qa + 8 * v)), Load128(qb + 8 * v), 1));
    __m512i f = _mm512_inserti64x4(_mm512_castsi256_si512(Load256(fa + 8 * v)), Load256(fb + 8 * v), 1);
    x[v].v = _mm512_srai_epi32(_mm512_mullo_epi32(c, f), 11);
  }
  if (kRows == 1) {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
      y[j].v = j < kColumns ? _mm512_permutexvar_epi32(_mm512_setr_epi32(j, j, j, j, j, j, j, j, 8 + j, 8 + j, 8 + j,
                                                                         8 + j, 8 + j, 8 + j, 8 + j, 8 + j),
                                                       x[0].v)
                            : _mm512_setzero_si512();
  } else {
    VornIdctButterfly(x, y);
    Transpose8(y);
#pragma GCC unroll 8
    for (int j = kColumns; j < 8; ++j) y[j].v = _mm512_setzero_si512();
  }
  VornIdctButterfly(y, x);
  Errors<kArea>(x, t, a, b);
}

template <bool kArea>
void MeasureZeroPair(const int16_t*, const uint32_t*, const int16_t*, const uint32_t*, const MakeRebuildTarget& t,
                     uint32_t* a, uint32_t* b) {
  Pair x[8];
#pragma GCC unroll 8
  for (Pair& o : x) o.v = _mm512_setzero_si512();
  Errors<kArea>(x, t, a, b);
}

using PairMeasurer = void (*)(const int16_t*, const uint32_t*, const int16_t*, const uint32_t*,
                              const MakeRebuildTarget&, uint32_t*, uint32_t*);
template <bool kArea, int kRows>
constexpr PairMeasurer kByColumns[4] = {MeasurePair<kArea, kRows, 1>, MeasurePair<kArea, kRows, 2>,
                                        MeasurePair<kArea, kRows, 4>, MeasurePair<kArea, kRows, 8>};
template <bool kArea>
constexpr const PairMeasurer* kByRows[4] = {kByColumns<kArea, 1>, kByColumns<kArea, 2>, kByColumns<kArea, 4>,
                                            kByColumns<kArea, 8>};
constexpr uint8_t kBound[8] = {0, 1, 2, 2, 3, 3, 3, 3};  // the class of the last row or column used

// The two blocks by the last row and column where either holds a nonzero coefficient.
template <bool kArea>
void MeasureAnyPair(const int16_t* qa, const uint32_t* fa, const int16_t* qb, const uint32_t* fb,
                    const MakeRebuildTarget& t, uint32_t* a, uint32_t* b) {
  const __m512i low = _mm512_or_si512(_mm512_loadu_si512(qa), _mm512_loadu_si512(qb));
  const __m512i high = _mm512_or_si512(_mm512_loadu_si512(qa + 32), _mm512_loadu_si512(qb + 32));
  const uint64_t nonzero = uint64_t(_mm512_test_epi16_mask(low, low)) | uint64_t(_mm512_test_epi16_mask(high, high))
                                                                            << 32;
  if (!nonzero) return MeasureZeroPair<kArea>(qa, fa, qb, fb, t, a, b);
  unsigned last_row = unsigned(63 - __builtin_clzll(nonzero)) / 8;
  uint64_t columns = nonzero | nonzero >> 32;
  columns |= columns >> 16;
  columns |= columns >> 8;
  unsigned last_column = unsigned(31 - __builtin_clz(uint32_t(columns & 0xFF)));
  kByRows<kArea>[kBound[last_row]][kBound[last_column]](qa, fa, qb, fb, t, a, b);
}

}  // namespace

void RebuildRungErrorsAvx512(const int16_t (*quantised)[64], const uint32_t* factors, uint32_t rungs,
                             const MakeRebuildTarget& target, uint32_t* errors) {
  const PairMeasurer measure = target.pitch ? MeasureAnyPair<true> : MeasureAnyPair<false>;
  while (rungs) {
    const unsigned a = unsigned(__builtin_ctz(rungs));
    rungs &= rungs - 1;
    if (!rungs) {
      errors[a] = RebuildErrorAvx2(quantised[a], factors + 64 * a, target);
      return;
    }
    const unsigned b = unsigned(__builtin_ctz(rungs));
    rungs &= rungs - 1;
    measure(quantised[a], factors + 64 * a, quantised[b], factors + 64 * b, target, errors + a, errors + b);
  }
}
