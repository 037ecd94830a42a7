// The errors of transform candidates two at a time: the decoder's transform of two quantised
// blocks side by side in sixteen 32-bit lanes, block a in lanes 0 to 7 and block b in lanes 8
// to 15, measured as the AVX2 routine measures one (rebuild_error_avx2.cpp, with 127 added to
// the DC of every block), against the same target. This file is compiled for AVX-512.
//
// Every pair takes the whole transform, whatever its coefficients: choosing a shorter one by
// the rows and columns that hold nonzero values costs more in mispredicted branches than the
// passes it leaves out save, since the rungs of a ladder change their extent from pair to pair.
#include "vorn/decode/idct_routines.h"
#include "vorn/make/lanes_avx512.h"
#include "vorn/make/rebuild_error.h"

namespace {

// How the candidates are shown (rebuild_error_avx2.cpp): written as they are, added to a moved
// block, or over an area at double size.
enum class Form { kBlock, kAdded, kArea };

inline Pair MulShift(Pair a, int32_t c) {
  return {_mm512_srai_epi32(_mm512_mullo_epi32(a.v, _mm512_set1_epi32(c)), 11)};
}

inline __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline __m512i Load512(const void* p) { return _mm512_loadu_si512(p); }

// The target's terms in both halves of a register, as the pairs take them (the bias only with a
// moved block).
struct Wide {
  __m512i bias[4], twice[4];
  __m512i squares;
};
Wide Widen(const MakeRebuildTarget& t) {
  Wide w;
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    if (t.moved)
      w.bias[k] = _mm512_broadcast_i64x4(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.bias + 16 * k)));
    w.twice[k] = _mm512_broadcast_i64x4(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.twice + 16 * k)));
  }
  w.squares = _mm512_set1_epi32(int32_t(t.squares));
  return w;
}

// The error sums of the pixels whose row pass ends in the halves even and odd, before the
// squares of the target: dwords 0 to 7 of the result add up to block a's, 8 to 15 to block
// b's. The columns are in the order of the target's terms (rebuild_error_avx2.cpp). The low 16
// bits of two halves are gathered into one register by a word permute, the last step taken on
// them two columns at once, and the products summed by dot products of words.
template <Form kForm>
inline __m512i ErrorSums(const Pair even[4], const Pair odd[4], const Wide& t) {
  // Word 2 i from lane i of the first register, word 2 i + 1 from lane i of the second.
  const __m512i low_words =
      _mm512_set_epi32(62 << 16 | 30, 60 << 16 | 28, 58 << 16 | 26, 56 << 16 | 24, 54 << 16 | 22, 52 << 16 | 20,
                       50 << 16 | 18, 48 << 16 | 16, 46 << 16 | 14, 44 << 16 | 12, 42 << 16 | 10, 40 << 16 | 8,
                       38 << 16 | 6, 36 << 16 | 4, 34 << 16 | 2, 32 << 16 | 0);
  const __m512i even01 = _mm512_permutex2var_epi16(even[0].v, low_words, even[1].v);
  const __m512i odd01 = _mm512_permutex2var_epi16(odd[0].v, low_words, odd[1].v);
  const __m512i even23 = _mm512_permutex2var_epi16(even[2].v, low_words, even[3].v);
  const __m512i odd23 = _mm512_permutex2var_epi16(odd[2].v, low_words, odd[3].v);
  const __m512i columns[4] = {_mm512_add_epi16(even01, odd01), _mm512_sub_epi16(even01, odd01),
                              _mm512_add_epi16(even23, odd23), _mm512_sub_epi16(even23, odd23)};
  __m512i sums[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    __m512i p = _mm512_srli_epi16(kForm == Form::kAdded ? _mm512_add_epi16(columns[k], t.bias[k]) : columns[k], 8);
    __m512i scaled = kForm == Form::kArea ? _mm512_slli_epi16(p, 2) : p;
    sums[k & 1] = _mm512_dpwssd_epi32(sums[k & 1], p, _mm512_sub_epi16(scaled, t.twice[k]));
  }
  return _mm512_add_epi32(sums[0], sums[1]);
}

// The errors of a pair from its sums: block a's in dword 0 and b's in dword 1.
inline __m128i ErrorsOfOne(__m512i sum, const Wide& t) {
  // Each 128-bit lane's total in all its dwords, then the two lanes of each block added.
  sum = _mm512_add_epi32(sum, _mm512_shuffle_epi32(sum, _MM_PERM_BADC));
  sum = _mm512_add_epi32(sum, _mm512_shuffle_epi32(sum, _MM_PERM_CDAB));
  sum = _mm512_add_epi32(sum, _mm512_shuffle_i64x2(sum, sum, _MM_SHUFFLE(2, 3, 0, 1)));
  sum = _mm512_add_epi32(sum, t.squares);
  return _mm512_castsi512_si128(_mm512_permutexvar_epi32(_mm512_castsi128_si512(_mm_setr_epi32(0, 8, 0, 0)), sum));
}
// The errors of two pairs from their sums: block a's and b's of the first pair in dwords 0 and
// 1, of the second in 2 and 3.
inline __m128i ErrorsOfTwo(__m512i first, __m512i second, const Wide& t) {
  // In each 128-bit lane, dwords 0 and 2 from the first pair and 1 and 3 from the second;
  // then each pair's lane total in dwords 0 and 1, and the two lanes of each block added.
  __m512i sum = _mm512_add_epi32(_mm512_unpacklo_epi32(first, second), _mm512_unpackhi_epi32(first, second));
  sum = _mm512_add_epi32(sum, _mm512_shuffle_epi32(sum, _MM_PERM_BADC));
  sum = _mm512_add_epi32(sum, _mm512_shuffle_i64x2(sum, sum, _MM_SHUFFLE(2, 3, 0, 1)));
  sum = _mm512_add_epi32(sum, t.squares);
  return _mm512_castsi512_si128(_mm512_permutexvar_epi32(_mm512_castsi128_si512(_mm_setr_epi32(0, 8, 1, 9)), sum));
}

// The transforms of N pairs of blocks, qa[n] and qb[n] dequantised by the factors fa[n] and
// fb[n], and their errors (pair n's block a in dword 2 n, b in 2 n + 1). Two rows of a block
// are dequantised in one register, from one load of the coefficients and one of the factors,
// and the rows of the two blocks are then put side by side. Each step is taken for every pair
// before the next, so that the processor has the independent work of the other pairs beside
// each pair's long chain of dependent steps.
template <Form kForm, int N>
inline __m128i MeasurePairs(const int16_t* const qa[N], const int16_t* const qb[N], const uint32_t* const fa[N],
                            const uint32_t* const fb[N], const Wide& t) {
  Pair x[N][8], y[N][8];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k)
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) {
      __m512i a = _mm512_srai_epi32(
          _mm512_mullo_epi32(_mm512_cvtepi16_epi32(Load256(qa[n] + 16 * k)), Load512(fa[n] + 16 * k)), 11);
      __m512i b = _mm512_srai_epi32(
          _mm512_mullo_epi32(_mm512_cvtepi16_epi32(Load256(qb[n] + 16 * k)), Load512(fb[n] + 16 * k)), 11);
      x[n][2 * k].v = _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(1, 0, 1, 0));
      x[n][2 * k + 1].v = _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(3, 2, 3, 2));
    }
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) x[n][0].v = _mm512_mask_add_epi32(x[n][0].v, 0x0101, x[n][0].v, _mm512_set1_epi32(127));
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) VornIdctButterfly(x[n], y[n]);
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) Transpose8(y[n]);
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) VornIdctButterflyHalves(y[n], x[n], x[n] + 4);
  __m512i sums[N];
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) sums[n] = ErrorSums<kForm>(x[n], x[n] + 4, t);
  if constexpr (N == 2)
    return ErrorsOfTwo(sums[0], sums[1], t);
  else
    return ErrorsOfOne(sums[0], t);
}

// The rungs two at a time, and those two pairs at a time; the last rung is measured beside
// itself when their count is odd.
template <Form kForm>
void MeasureRungs(const int16_t (*quantised)[64], const uint32_t* factors, uint32_t rungs, const Wide& t,
                  uint32_t* errors) {
  unsigned a[8], b[8], n = 0;
  while (rungs) {
    a[n] = unsigned(__builtin_ctz(rungs));
    rungs &= rungs - 1;
    b[n] = rungs ? unsigned(__builtin_ctz(rungs)) : a[n];
    rungs &= rungs - 1;
    ++n;
  }
  auto measure = [&]<int N>(unsigned i) {
    const int16_t *qa[N], *qb[N];
    const uint32_t *fa[N], *fb[N];
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
      qa[k] = quantised[a[i + k]];
      qb[k] = quantised[b[i + k]];
      fa[k] = factors + 64 * a[i + k];
      fb[k] = factors + 64 * b[i + k];
    }
    alignas(16) uint32_t measured[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(measured), MeasurePairs<kForm, N>(qa, qb, fa, fb, t));
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k) {
      errors[a[i + k]] = measured[2 * k];
      errors[b[i + k]] = measured[2 * k + 1];
    }
  };
  unsigned i = 0;
  for (; i + 2 <= n; i += 2) measure.template operator()<2>(i);
  if (i < n) measure.template operator()<1>(i);
}

}  // namespace

void RebuildRungErrorsAvx512(const int16_t (*quantised)[64], const uint32_t* factors, uint32_t rungs,
                             const MakeRebuildTarget& target, uint32_t* errors) {
  const Wide wide = Widen(target);
  if (target.pitch)
    MeasureRungs<Form::kArea>(quantised, factors, rungs, wide, errors);
  else if (target.moved)
    MeasureRungs<Form::kAdded>(quantised, factors, rungs, wide, errors);
  else
    MeasureRungs<Form::kBlock>(quantised, factors, rungs, wide, errors);
}
