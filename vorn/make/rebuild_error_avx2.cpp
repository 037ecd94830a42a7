// The decoder's AVX2 transform with the error measured straight from its last pass, in
// sixteen 16-bit lanes: this file is compiled for AVX2.
//
// The transform's row pass leaves column j of the block in register j, a row a lane. Two
// columns' low 16 bits share a register, and a pixel's eight bits are bits 8 to 15 of its
// value plus 127, which the low 16 bits alone decide; adding 256 times the moved pixel there
// adds it modulo 256. The source is laid out once in the same order, so the block is never
// turned back into rows.
#include <immintrin.h>

#include "vorn/decode/idct_routines.h"
#include "vorn/decode/lanes_avx2.h"
#include "vorn/make/rebuild_error.h"

namespace {

inline Oct MulShift(Oct a, int32_t c) { return {_mm256_srai_epi32(_mm256_mullo_epi32(a.v, _mm256_set1_epi32(c)), 11)}; }

inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m256i Load256(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
inline void Store256(void* p, __m256i v) { _mm256_store_si256(static_cast<__m256i*>(p), v); }

// A 64-byte block in the order of the transform's output: register k holds the pixels of
// columns 2 k and 2 k + 1 of rows 0 to 7 as 16-bit lanes, that is word k of every row.
inline void ColumnPairs(const uint8_t* block, __m256i out[4]) {
  __m128i x0 = Load128(block), x1 = Load128(block + 16), x2 = Load128(block + 32), x3 = Load128(block + 48);
  __m128i t0 = _mm_unpacklo_epi16(x0, x1);  // rows 0 and 2
  __m128i t1 = _mm_unpackhi_epi16(x0, x1);  // rows 1 and 3
  __m128i t2 = _mm_unpacklo_epi16(x2, x3);  // rows 4 and 6
  __m128i t3 = _mm_unpackhi_epi16(x2, x3);  // rows 5 and 7
  __m128i u0 = _mm_unpacklo_epi16(t0, t1);  // words 0 and 1 of rows 0 to 3
  __m128i u1 = _mm_unpackhi_epi16(t0, t1);  // words 2 and 3 of rows 0 to 3
  __m128i u2 = _mm_unpacklo_epi16(t2, t3);
  __m128i u3 = _mm_unpackhi_epi16(t2, t3);
  out[0] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(u0, u2));
  out[1] = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(u0, u2));
  out[2] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(u1, u3));
  out[3] = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(u1, u3));
}

// Four 32-bit dwords of each of four rows turned into four columns of four rows.
inline void Transpose4(const __m128i r[4], __m128i c[4]) {
  __m128i a0 = _mm_unpacklo_epi32(r[0], r[1]), a1 = _mm_unpackhi_epi32(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi32(r[2], r[3]), a3 = _mm_unpackhi_epi32(r[2], r[3]);
  c[0] = _mm_unpacklo_epi64(a0, a2);
  c[1] = _mm_unpackhi_epi64(a0, a2);
  c[2] = _mm_unpacklo_epi64(a1, a3);
  c[3] = _mm_unpackhi_epi64(a1, a3);
}

// The error of the pixels the row pass leaves in x (a column a register, a row a lane).
template <bool kArea>
inline uint32_t Error(const Oct x[8], const MakeRebuildTarget& t) {
  __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    __m256i pair = _mm256_blend_epi16(x[2 * k].v, _mm256_slli_epi32(x[2 * k + 1].v, 16), 0xAA);
    __m256i p = _mm256_srli_epi16(_mm256_add_epi16(pair, Load256(t.bias + 16 * k)), 8);
    __m256i scaled = kArea ? _mm256_slli_epi16(p, 2) : p;
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(p, _mm256_sub_epi16(scaled, Load256(t.twice + 16 * k))));
  }
  return SumOfLanes(sum) + t.squares;
}

// The transform of a block whose coefficients outside its first kRows rows and kColumns
// columns are zero, and its error. The zeros are constants here, so each pass drops the sums
// and products they would enter (a zero plus a value is the value, a zero times a constant
// shifted is zero, in wrapping arithmetic too), and the turn between the passes forms only
// the columns that can be nonzero: a column of zero coefficients stays zero through the
// column pass. A single row of coefficients gives every row of the column pass the same
// values (the butterfly of x0 and seven zeros is x0 eight times), which the row pass takes by
// broadcasting.
template <bool kArea, int kRows, int kColumns>
uint32_t Measure(const int16_t* quantised, const uint32_t* factors, const MakeRebuildTarget& t) {
  // Columns: lanes are columns, registers rows.
  Oct x[8], y[8];
#pragma GCC unroll 8
  for (int v = 0; v < 8; ++v) {
    if (v >= kRows) {
      x[v].v = _mm256_setzero_si256();
      continue;
    }
    __m256i c = _mm256_cvtepi16_epi32(Load128(quantised + 8 * v));
    __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(factors + 8 * v));
    x[v].v = _mm256_srai_epi32(_mm256_mullo_epi32(c, f), 11);
  }
  // Rows: lanes are rows, registers columns.
  if (kRows == 1) {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
      y[j].v = j < kColumns ? _mm256_permutevar8x32_epi32(x[0].v, _mm256_set1_epi32(j)) : _mm256_setzero_si256();
  } else {
    VornIdctButterfly(x, y);
    Transpose8(y);
#pragma GCC unroll 8
    for (int j = kColumns; j < 8; ++j) y[j].v = _mm256_setzero_si256();
  }
  VornIdctButterfly(y, x);
  return Error<kArea>(x, t);
}

// The error of a block of zeros: the transform leaves every value 0.
template <bool kArea>
uint32_t MeasureZero(const int16_t*, const uint32_t*, const MakeRebuildTarget& t) {
  Oct x[8];
#pragma GCC unroll 8
  for (Oct& o : x) o.v = _mm256_setzero_si256();
  return Error<kArea>(x, t);
}

// The transforms by the rows and columns that hold nonzero coefficients: 1, 2, up to 4 and
// up to 8 of each, and a block of zeros.
using Measurer = uint32_t (*)(const int16_t*, const uint32_t*, const MakeRebuildTarget&);
template <bool kArea, int kRows>
constexpr Measurer kByColumns[4] = {Measure<kArea, kRows, 1>, Measure<kArea, kRows, 2>, Measure<kArea, kRows, 4>,
                                    Measure<kArea, kRows, 8>};
template <bool kArea>
constexpr const Measurer* kByRows[4] = {kByColumns<kArea, 1>, kByColumns<kArea, 2>, kByColumns<kArea, 4>,
                                        kByColumns<kArea, 8>};
constexpr uint8_t kBound[8] = {0, 1, 2, 2, 3, 3, 3, 3};  // the class of the last row or column used

// Bit i set: coefficient i is nonzero.
inline uint64_t NonzeroBits(const int16_t* quantised) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i z[4];
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    z[i] = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(quantised + 16 * i)), zero);
  // Packing pairs of two-row registers interleaves their rows as 0, 2, 1, 3; the permute
  // puts them back in order.
  __m256i low = _mm256_permute4x64_epi64(_mm256_packs_epi16(z[0], z[1]), 0xD8);
  __m256i high = _mm256_permute4x64_epi64(_mm256_packs_epi16(z[2], z[3]), 0xD8);
  return ~(uint64_t(uint32_t(_mm256_movemask_epi8(low))) | uint64_t(uint32_t(_mm256_movemask_epi8(high))) << 32);
}

template <bool kArea>
uint32_t MeasureAny(const int16_t* quantised, const uint32_t* factors, const MakeRebuildTarget& t) {
  uint64_t nonzero = NonzeroBits(quantised);
  if (!nonzero) return MeasureZero<kArea>(quantised, factors, t);
  unsigned last_row = unsigned(63 - __builtin_clzll(nonzero)) / 8;
  uint64_t columns = nonzero | nonzero >> 32;
  columns |= columns >> 16;
  columns |= columns >> 8;
  unsigned last_column = unsigned(31 - __builtin_clz(uint32_t(columns & 0xFF)));
  return kByRows<kArea>[kBound[last_row]][kBound[last_column]](quantised, factors, t);
}

}  // namespace

void RebuildBlockTargetAvx2(const uint8_t source[64], const uint8_t* moved, MakeRebuildTarget* target) {
  target->source = source;
  target->moved = moved;
  target->pitch = 0;
  __m256i s[4], m[4];
  ColumnPairs(source, s);
  if (moved) ColumnPairs(moved, m);
  __m256i squares = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    squares = _mm256_add_epi32(squares, _mm256_madd_epi16(s[k], s[k]));
    Store256(target->twice + 16 * k, _mm256_add_epi16(s[k], s[k]));
    __m256i bias = _mm256_set1_epi16(127);
    if (moved) bias = _mm256_add_epi16(bias, _mm256_slli_epi16(m[k], 8));
    Store256(target->bias + 16 * k, bias);
  }
  target->squares = SumOfLanes(squares);
}

void RebuildAreaTargetAvx2(const uint8_t* area, ptrdiff_t pitch, MakeRebuildTarget* target) {
  target->source = area;
  target->moved = nullptr;
  target->pitch = pitch;
  // Row r of the 8x8 block: the sums of its eight 2x2 squares, as four dwords of two sums.
  __m128i rows[8];
  __m256i squares = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    __m256i a = _mm256_cvtepu8_epi16(Load128(area + 2 * r * pitch));
    __m256i b = _mm256_cvtepu8_epi16(Load128(area + (2 * r + 1) * pitch));
    squares = _mm256_add_epi32(squares, _mm256_add_epi32(_mm256_madd_epi16(a, a), _mm256_madd_epi16(b, b)));
    __m256i sums = _mm256_madd_epi16(_mm256_add_epi16(a, b), ones);
    rows[r] = _mm_packs_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  }
  __m128i top[4], bottom[4];
  Transpose4(rows, top);
  Transpose4(rows + 4, bottom);
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    __m256i s = _mm256_set_m128i(bottom[k], top[k]);
    Store256(target->twice + 16 * k, _mm256_add_epi16(s, s));
    Store256(target->bias + 16 * k, _mm256_set1_epi16(127));
  }
  target->squares = SumOfLanes(squares);
}

uint32_t RebuildErrorAvx2(const int16_t* quantised, const uint32_t* factors, const MakeRebuildTarget& target) {
  return target.pitch ? MeasureAny<true>(quantised, factors, target) : MeasureAny<false>(quantised, factors, target);
}
