// The errors of transform candidates two at a time: the decoder's transform of two quantised
// blocks side by side in sixteen 32-bit lanes, block a in lanes 0 to 7 and block b in lanes 8
// to 15, measured as the AVX2 routine measures one (rebuild_error_avx2.cpp), against the same
// target. This file is compiled for AVX-512.
//
// Every pair takes the whole transform, whatever its coefficients: choosing a shorter one by
// the rows and columns that hold nonzero values costs more in mispredicted branches than the
// passes it leaves out save, since the rungs of a ladder change their extent from pair to pair.
#include "vorn/decode/idct_routines.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/make/lanes_avx512.h"
#include "vorn/make/rebuild_error.h"

namespace {

inline Pair MulShift(Pair a, int32_t c) {
  return {_mm512_srai_epi32(_mm512_mullo_epi32(a.v, _mm512_set1_epi32(c)), 11)};
}

inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline __m512i Load512(const void* p) { return _mm512_load_si512(p); }

// The factors of two rungs side by side, row v of the first in lanes 0 to 7 of row[v] and of
// the second in lanes 8 to 15.
struct PairFactors {
  alignas(64) uint32_t row[8][16];
};
inline void LayPair(const uint32_t* fa, const uint32_t* fb, PairFactors* out) {
#pragma GCC unroll 8
  for (int v = 0; v < 8; ++v)
    _mm512_store_si512(out->row[v],
                       _mm512_inserti64x4(_mm512_castsi256_si512(Load256(fa + 8 * v)), Load256(fb + 8 * v), 1));
}

// Rungs q and q + 1 of a dequantisation table for every q (rung 15 beside itself), laid out
// once, so that a pair of neighbouring rungs takes its factors by one load a row.
struct NeighbourFactors {
  PairFactors pair[16];
  explicit NeighbourFactors(const VornDequantTable& table) {
    for (unsigned q = 0; q < 16; ++q) LayPair(table[q].data(), table[q < 15 ? q + 1 : q].data(), &pair[q]);
  }
};
// The tables of the decoder's two dequantisations, made on first use (the routine runs only on
// processors with AVX-512, and so must the code that lays them out); null for other factors.
const NeighbourFactors* NeighboursOf(const uint32_t* factors) {
  static const NeighbourFactors made[2] = {NeighbourFactors(VornIntraDequant), NeighbourFactors(VornInterDequant)};
  return factors == VornIntraDequant[0].data() ? &made[0] : factors == VornInterDequant[0].data() ? &made[1] : nullptr;
}

// The target's terms in both halves of a register, as the pairs take them.
struct Wide {
  __m512i bias[4], twice[4];
  __m512i squares;
};
Wide Widen(const MakeRebuildTarget& t) {
  Wide w;
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    w.bias[k] = _mm512_broadcast_i64x4(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.bias + 16 * k)));
    w.twice[k] = _mm512_broadcast_i64x4(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.twice + 16 * k)));
  }
  w.squares = _mm512_set1_epi32(int32_t(t.squares));
  return w;
}

// The errors of the pixels the row pass leaves in x, block a's in lane 0 and block b's in
// lane 1 of the result. The low 16 bits of two columns' values are gathered into one register
// by a word permute, and the products summed by dot products of words.
template <bool kArea>
inline __m128i Errors(const Pair x[8], const Wide& t) {
  // Word 2 i from lane i of the first register, word 2 i + 1 from lane i of the second.
  const __m512i low_words =
      _mm512_set_epi32(62 << 16 | 30, 60 << 16 | 28, 58 << 16 | 26, 56 << 16 | 24, 54 << 16 | 22, 52 << 16 | 20,
                       50 << 16 | 18, 48 << 16 | 16, 46 << 16 | 14, 44 << 16 | 12, 42 << 16 | 10, 40 << 16 | 8,
                       38 << 16 | 6, 36 << 16 | 4, 34 << 16 | 2, 32 << 16 | 0);
  __m512i sums[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    __m512i pair = _mm512_permutex2var_epi16(x[2 * k].v, low_words, x[2 * k + 1].v);
    __m512i p = _mm512_srli_epi16(_mm512_add_epi16(pair, t.bias[k]), 8);
    __m512i scaled = kArea ? _mm512_slli_epi16(p, 2) : p;
    sums[k & 1] = _mm512_dpwssd_epi32(sums[k & 1], p, _mm512_sub_epi16(scaled, t.twice[k]));
  }
  __m512i sum = _mm512_add_epi32(sums[0], sums[1]);
  // Each 128-bit lane's total in all its dwords, then the two lanes of each block added.
  sum = _mm512_add_epi32(sum, _mm512_shuffle_epi32(sum, _MM_PERM_BADC));
  sum = _mm512_add_epi32(sum, _mm512_shuffle_epi32(sum, _MM_PERM_CDAB));
  sum = _mm512_add_epi32(sum, _mm512_shuffle_i64x2(sum, sum, _MM_SHUFFLE(2, 3, 0, 1)));
  sum = _mm512_add_epi32(sum, t.squares);
  return _mm512_castsi512_si128(_mm512_permutexvar_epi32(_mm512_castsi128_si512(_mm_setr_epi32(0, 8, 0, 0)), sum));
}

// The transforms of N pairs of blocks, with the factors of each pair laid out side by side,
// and their errors (block a's in lane 0, b's in lane 1). Each step is taken for every pair
// before the next, so that the processor has the independent work of the other pairs beside
// each pair's long chain of dependent steps.
template <bool kArea, int N>
inline void MeasurePairs(const int16_t* const qa[N], const int16_t* const qb[N], const PairFactors* const f[N],
                         const Wide& t, __m128i e[N]) {
  Pair x[N][8], y[N][8];
#pragma GCC unroll 8
  for (int v = 0; v < 8; ++v)
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) {
      __m512i c = _mm512_cvtepi16_epi32(
          _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(qa[n] + 8 * v)), Load128(qb[n] + 8 * v), 1));
      x[n][v].v = _mm512_srai_epi32(_mm512_mullo_epi32(c, Load512(f[n]->row[v])), 11);
    }
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) VornIdctButterfly(x[n], y[n]);
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) Transpose8(y[n]);
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) VornIdctButterfly(y[n], x[n]);
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) e[n] = Errors<kArea>(x[n], t);
}

// A pair of rungs to measure: a and b (b = a when a is alone, its second error dropped), the
// factors of both, and whether b is a + 1, whose error goes beside a's.
struct RungPair {
  unsigned a, b;
  const PairFactors* factors;
  bool neighbours;
};

inline void Store(const RungPair& p, __m128i e, uint32_t* errors) {
  if (p.neighbours) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(errors + p.a), e);
  } else {
    errors[p.a] = uint32_t(_mm_cvtsi128_si32(e));
    if (p.b != p.a) errors[p.b] = uint32_t(_mm_extract_epi32(e, 1));
  }
}

template <bool kArea>
void MeasureRungs(const int16_t (*quantised)[64], const uint32_t* factors, uint32_t rungs, const Wide& t,
                  uint32_t* errors) {
  const NeighbourFactors* neighbours = NeighboursOf(factors);
  PairFactors laid[8];
  RungPair pairs[8];
  unsigned n = 0;
  while (rungs) {
    RungPair& p = pairs[n];
    p.a = unsigned(__builtin_ctz(rungs));
    rungs &= rungs - 1;
    // Rung a with rung a + 1 when both are measured; otherwise with the next rung measured, or
    // alone.
    p.neighbours = rungs >> (p.a + 1) & 1;
    p.b = p.neighbours ? p.a + 1 : rungs ? unsigned(__builtin_ctz(rungs)) : p.a;
    if (p.b != p.a) rungs &= rungs - 1;
    if (neighbours && (p.neighbours || p.b == p.a)) {
      p.factors = &neighbours->pair[p.a];
    } else {
      LayPair(factors + 64 * p.a, factors + 64 * p.b, &laid[n]);
      p.factors = &laid[n];
    }
    ++n;
  }
  unsigned i = 0;
  for (; i + 2 <= n; i += 2) {
    const int16_t* qa[2] = {quantised[pairs[i].a], quantised[pairs[i + 1].a]};
    const int16_t* qb[2] = {quantised[pairs[i].b], quantised[pairs[i + 1].b]};
    const PairFactors* f[2] = {pairs[i].factors, pairs[i + 1].factors};
    __m128i e[2];
    MeasurePairs<kArea, 2>(qa, qb, f, t, e);
    Store(pairs[i], e[0], errors);
    Store(pairs[i + 1], e[1], errors);
  }
  if (i < n) {
    const int16_t* qa[1] = {quantised[pairs[i].a]};
    const int16_t* qb[1] = {quantised[pairs[i].b]};
    const PairFactors* f[1] = {pairs[i].factors};
    __m128i e[1];
    MeasurePairs<kArea, 1>(qa, qb, f, t, e);
    Store(pairs[i], e[0], errors);
  }
}

}  // namespace

void RebuildRungErrorsAvx512(const int16_t (*quantised)[64], const uint32_t* factors, uint32_t rungs,
                             const MakeRebuildTarget& target, uint32_t* errors) {
  const Wide wide = Widen(target);
  if (target.pitch)
    MeasureRungs<true>(quantised, factors, rungs, wide, errors);
  else
    MeasureRungs<false>(quantised, factors, rungs, wide, errors);
}
