// The decoder's AVX2 transform with the error measured straight from its last pass, in
// sixteen 16-bit lanes: this file is compiled for AVX2.
//
// The transform's row pass leaves column j of the block in register j, a row a lane. Two
// columns' low 16 bits share a register, and a pixel's eight bits are bits 8 to 15 of its
// value plus 127, which the low 16 bits alone decide; adding 256 times the moved pixel there
// adds it modulo 256. The source is laid out once in the same order, so the block is never
// turned back into rows. The low 16 bits of a sum are those of the sum of the low 16 bits, so
// the row pass's last step, the sums and differences of its halves, is taken on the halves'
// low 16 bits two columns to a register: the halves 0 and 1 give columns 0 and 1 as sums and
// 7 and 6 as differences, the halves 2 and 3 columns 2 and 4, and 5 and 3: the columns
// in the order 0, 1, 7, 6, 2, 4, 5, 3, two to a register.
//
// The DC reaches every value of both passes through sums and differences alone, never through
// a product, so adding 127 to the dequantised DC adds 127 to every value the transform leaves:
// every block takes its 127 so, in one addition in place of one to every pair of columns, and
// a block added to a moved one takes the moved pixels from the target's bias.
#include <immintrin.h>

#include "vorn/decode/idct_routines.h"
#include "vorn/decode/lanes_avx2.h"
#include "vorn/make/rebuild_error.h"

namespace {

// How the candidates are shown: written as they are, added to a moved block, or over an area at
// double size.
enum class Form { kBlock, kAdded, kArea };

inline Oct MulShift(Oct a, int32_t c) { return {_mm256_srai_epi32(_mm256_mullo_epi32(a.v, _mm256_set1_epi32(c)), 11)}; }

inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m256i Load256(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
inline void Store256(void* p, __m256i v) { _mm256_store_si256(static_cast<__m256i*>(p), v); }

// The bytes of each of two rows of eight in that order of the columns, and the same of the
// words of a row of eight.
inline __m128i ColumnOrder(__m128i rows) {
  return _mm_shuffle_epi8(rows, _mm_setr_epi8(0, 1, 7, 6, 2, 4, 5, 3, 8, 9, 15, 14, 10, 12, 13, 11));
}
inline __m128i ColumnOrderOfWords(__m128i row) {
  return _mm_shuffle_epi8(row, _mm_setr_epi8(0, 1, 2, 3, 14, 15, 12, 13, 4, 5, 8, 9, 10, 11, 6, 7));
}

// A 64-byte block in the order of the transform's output: register k holds the pixels of
// the columns 2 k and 2 k + 1 of that order, of rows 0 to 7, as 16-bit lanes: word k of
// every row in that order.
inline void ColumnPairs(const uint8_t* block, __m256i out[4]) {
  __m128i x0 = ColumnOrder(Load128(block)), x1 = ColumnOrder(Load128(block + 16));
  __m128i x2 = ColumnOrder(Load128(block + 32)), x3 = ColumnOrder(Load128(block + 48));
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

// The error sums of the pixels whose row pass ends in the halves even and odd (a row a lane),
// before the squares of the target: the lanes add up to the block's.
template <Form kForm>
inline __m256i ErrorSums(const Oct even[4], const Oct odd[4], const MakeRebuildTarget& t) {
  auto low_words = [](Oct a, Oct b) { return _mm256_blend_epi16(a.v, _mm256_slli_epi32(b.v, 16), 0xAA); };
  const __m256i even01 = low_words(even[0], even[1]), odd01 = low_words(odd[0], odd[1]);
  const __m256i even23 = low_words(even[2], even[3]), odd23 = low_words(odd[2], odd[3]);
  const __m256i columns[4] = {_mm256_add_epi16(even01, odd01), _mm256_sub_epi16(even01, odd01),
                              _mm256_add_epi16(even23, odd23), _mm256_sub_epi16(even23, odd23)};
  __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    __m256i p = _mm256_srli_epi16(
        kForm == Form::kAdded ? _mm256_add_epi16(columns[k], Load256(t.bias + 16 * k)) : columns[k], 8);
    __m256i scaled = kForm == Form::kArea ? _mm256_slli_epi16(p, 2) : p;
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(p, _mm256_sub_epi16(scaled, Load256(t.twice + 16 * k))));
  }
  return sum;
}

// The errors of two blocks from their sums, the first's in lane 0 and the second's in lane 1:
// in each 128-bit lane, dwords 0 and 2 from the first and 1 and 3 from the second, then each
// block's total of the lane in dwords 0 and 1, and the two lanes added.
inline __m128i ErrorsOfTwo(__m256i first, __m256i second, const MakeRebuildTarget& t) {
  __m256i sum = _mm256_add_epi32(_mm256_unpacklo_epi32(first, second), _mm256_unpackhi_epi32(first, second));
  sum = _mm256_add_epi32(sum, _mm256_shuffle_epi32(sum, 0x4E));
  __m128i both = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return _mm_add_epi32(both, _mm_set1_epi32(int32_t(t.squares)));
}

// The transforms of N blocks and their errors. Every block takes the whole transform,
// whatever its coefficients: choosing a shorter one by the rows and columns that hold nonzero
// values costs more in mispredicted branches than the passes it leaves out save. Each step is
// taken for every block before the next, so that the processor has the independent work of
// the other block beside each block's long chain of dependent steps.
template <Form kForm, int N>
inline void MeasureBlocks(const int16_t* const quantised[N], const uint32_t* const factors[N],
                          const MakeRebuildTarget& t, uint32_t errors[N]) {
  // Columns: lanes are columns, registers rows.
  Oct x[N][8], y[N][8];
#pragma GCC unroll 8
  for (int v = 0; v < 8; ++v)
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) {
      __m256i c = _mm256_cvtepi16_epi32(Load128(quantised[n] + 8 * v));
      __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(factors[n] + 8 * v));
      x[n][v].v = _mm256_srai_epi32(_mm256_mullo_epi32(c, f), 11);
    }
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) x[n][0].v = _mm256_add_epi32(x[n][0].v, _mm256_setr_epi32(127, 0, 0, 0, 0, 0, 0, 0));
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) VornIdctButterfly(x[n], y[n]);
    // Rows: lanes are rows, registers columns.
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) Transpose8(y[n]);
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) VornIdctButterflyHalves(y[n], x[n], x[n] + 4);
  __m256i sums[N];
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) sums[n] = ErrorSums<kForm>(x[n], x[n] + 4, t);
  if constexpr (N == 2) {
    const __m128i e = ErrorsOfTwo(sums[0], sums[1], t);
    errors[0] = uint32_t(_mm_cvtsi128_si32(e));
    errors[1] = uint32_t(_mm_extract_epi32(e, 1));
  } else {
    errors[0] = SumOfLanes(sums[0]) + t.squares;
  }
}

template <Form kForm>
uint32_t MeasureOne(const int16_t* quantised, const uint32_t* factors, const MakeRebuildTarget& t) {
  uint32_t error;
  MeasureBlocks<kForm, 1>(&quantised, &factors, t, &error);
  return error;
}

// The rungs two at a time, the last alone when their count is odd.
template <Form kForm>
void MeasureRungs(const int16_t (*quantised)[64], const uint32_t* factors, uint32_t rungs, const MakeRebuildTarget& t,
                  uint32_t* errors) {
  while (rungs) {
    const unsigned a = unsigned(__builtin_ctz(rungs));
    rungs &= rungs - 1;
    if (!rungs) {
      errors[a] = MeasureOne<kForm>(quantised[a], factors + 64 * a, t);
      return;
    }
    const unsigned b = unsigned(__builtin_ctz(rungs));
    rungs &= rungs - 1;
    const int16_t* q[2] = {quantised[a], quantised[b]};
    const uint32_t* f[2] = {factors + 64 * a, factors + 64 * b};
    uint32_t e[2];
    MeasureBlocks<kForm, 2>(q, f, t, e);
    errors[a] = e[0];
    errors[b] = e[1];
  }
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
    if (moved) Store256(target->bias + 16 * k, _mm256_slli_epi16(m[k], 8));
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
    rows[r] = ColumnOrderOfWords(_mm_packs_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
  }
  __m128i top[4], bottom[4];
  Transpose4(rows, top);
  Transpose4(rows + 4, bottom);
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    __m256i s = _mm256_set_m128i(bottom[k], top[k]);
    Store256(target->twice + 16 * k, _mm256_add_epi16(s, s));
  }
  target->squares = SumOfLanes(squares);
}

uint32_t RebuildErrorAvx2(const int16_t* quantised, const uint32_t* factors, const MakeRebuildTarget& target) {
  return target.pitch   ? MeasureOne<Form::kArea>(quantised, factors, target)
         : target.moved ? MeasureOne<Form::kAdded>(quantised, factors, target)
                        : MeasureOne<Form::kBlock>(quantised, factors, target);
}

void RebuildRungErrorsAvx2(const int16_t (*quantised)[64], const uint32_t* factors, uint32_t rungs,
                           const MakeRebuildTarget& target, uint32_t* errors) {
  if (target.pitch)
    MeasureRungs<Form::kArea>(quantised, factors, rungs, target, errors);
  else if (target.moved)
    MeasureRungs<Form::kAdded>(quantised, factors, rungs, target, errors);
  else
    MeasureRungs<Form::kBlock>(quantised, factors, rungs, target, errors);
}
