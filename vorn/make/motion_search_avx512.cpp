// GCC 12's AVX-512 intrinsics pass an undefined register where the instruction ignores one,
// which its uninitialised-use warnings take for a fault in the intrinsics' own lines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>

#include "vorn/make/motion_search.h"

namespace {

constexpr int kMaxOffsets = 31, kMaxRows = kMaxOffsets + 7;
constexpr int16_t kOutside = 0x7FFF;  // a cost no offset has (the largest is 64 * 255)

// The double-block sum instruction, with 4 source bytes in every 32-bit lane and a row of the
// reference spread so that 128-bit lane i holds its bytes 8 i to 8 i + 15, gives in word 8 i + k
// the sum of absolute differences of those 4 bytes against the reference from byte 8 i + k
// (kLeft) or 8 i + k + 4 (kRight): the two halves of a row of 8 at 32 offsets side by side.
constexpr int kLeft = 0x94, kRight = 0xE9;  // the reference's 32-bit words 0 1 1 2 and 1 2 2 3

// A row of the reference window as the double-block sums take it; `bytes` (at most 40) are
// read, the rest are 0.
inline __m512i SpreadRow(const uint8_t* p, __mmask64 bytes, __m512i spread) {
  return _mm512_permutexvar_epi8(spread, _mm512_maskz_loadu_epi8(bytes, p));
}

inline __m512i Absolute16(__m512i a, __m512i b) { return _mm512_abs_epi16(_mm512_sub_epi16(a, b)); }

// The smallest of the 32 lanes (values below 2^15).
inline unsigned Smallest(__m512i v) {
  __m256i m = _mm256_min_epu16(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  __m128i h = _mm_min_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  return unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(h))) & 0xFFFF;
}

inline __m128i TwoRows(const uint8_t* p, ptrdiff_t pitch) {
  return _mm_unpacklo_epi64(_mm_loadu_si64(p), _mm_loadu_si64(p + pitch));
}

inline __m256i FourRows(const uint8_t* p, ptrdiff_t pitch) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(TwoRows(p, pitch)), TwoRows(p + 2 * pitch, pitch), 1);
}

// The 8 rows of a block, one 64-bit lane each.
inline __m512i BlockRows(const uint8_t* p, ptrdiff_t pitch) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(FourRows(p, pitch)), FourRows(p + 4 * pitch, pitch), 1);
}

inline unsigned BlockSum(__m512i source, const uint8_t* reference, ptrdiff_t pitch) {
  return unsigned(_mm512_reduce_add_epi64(_mm512_sad_epu8(source, BlockRows(reference, pitch))));
}

// The sums of the 32 offsets of a row, from the 8 spread rows of the window at it and the
// block's halves of rows (`left`, `right`: 4 bytes of its row r in every lane), kOutside past
// the last offset.
inline __m512i RowSums(const __m512i left[8], const __m512i right[8], const __m512i rows[8], __mmask32 inside) {
  __m512i part[8];
#pragma GCC unroll 8
  for (unsigned r = 0; r < 8; ++r)
    part[r] =
        _mm512_add_epi16(_mm512_dbsad_epu8(left[r], rows[r], kLeft), _mm512_dbsad_epu8(right[r], rows[r], kRight));
  return _mm512_mask_add_epi16(
      _mm512_set1_epi16(kOutside), inside,
      _mm512_add_epi16(_mm512_add_epi16(part[0], part[1]), _mm512_add_epi16(part[2], part[3])),
      _mm512_add_epi16(_mm512_add_epi16(part[4], part[5]), _mm512_add_epi16(part[6], part[7])));
}

}  // namespace

// The bounded search of motion_search_avx2.cpp, 32 offsets to a register: the sums of the rows
// of offsets dy = 0, 1 and -1 first, which give the threshold, then the bounds from the sums of
// 4x4 squares of every offset of the window, and the sums of the rows of offsets some bound of
// which is under the threshold, in the visiting order.
MakeMotionOffset MakeMotionSearchBoundedAvx512(const MakeMotionWindow& w) {
  const __m512i source = BlockRows(w.source, w.pitch);
  const unsigned still = BlockSum(source, w.reference, w.pitch);
  if (still == 0) return {0, 0};
  const unsigned nx = unsigned(w.dx_high - w.dx_low + 1), ny = unsigned(w.dy_high - w.dy_low + 1);
  const unsigned rows = ny + 7;
  const __mmask64 bytes = _bzhi_u64(~0ull, nx + 7);
  const __mmask32 inside = _bzhi_u32(~0u, nx);
  const __m512i zero = _mm512_setzero_si512(), outside = _mm512_set1_epi16(kOutside);
  const __m512i spread = _mm512_add_epi8(
      _mm512_set1_epi64(0x0706050403020100ll),
      _mm512_set_epi64(0x2020202020202020ll, 0x1818181818181818ll, 0x1818181818181818ll, 0x1010101010101010ll,
                       0x1010101010101010ll, 0x0808080808080808ll, 0x0808080808080808ll, 0));
  const ptrdiff_t pitch = w.pitch;
  const unsigned zero_column = unsigned(-w.dx_low), zero_row = unsigned(-w.dy_low);
  // The offset of row y that comes first in the visiting order (0 up to the last offset, then
  // from the first to -1) among the lanes of `equal`.
  auto first = [&](unsigned y, uint32_t equal) __attribute__((always_inline)) {
    const uint32_t upward = equal >> zero_column;  // offsets from 0 up come first
    const unsigned i = upward ? zero_column + unsigned(__builtin_ctz(upward)) : unsigned(__builtin_ctz(equal));
    return MakeMotionOffset{int8_t(int(i) + w.dx_low), int8_t(int(y) + w.dy_low)};
  };

  __m512i left[8], right[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    left[r] = _mm512_broadcastd_epi32(_mm_loadu_si32(w.source + r * pitch));
    right[r] = _mm512_broadcastd_epi32(_mm_loadu_si32(w.source + r * pitch + 4));
  }
  // The sums of the rows dy = 0, 1 and -1, from their rows of the window spread apart from the
  // bounds' own, so that nothing they wait for holds up the threshold. The row dy = 0 comes
  // first in the visiting order, and (0, 0) first in it; dy = 1 comes next, and dy = -1 last.
  // So an offset of another row must be below the smallest sum of the first two, and no more
  // than the smallest of the last, to replace the first offset that has it: the threshold.
  const bool up = w.dy_low < 0;
  const bool down = w.dy_high > 0;
  // Row r of the window spread: read whole when its 64 bytes from the window's left column lie
  // inside the window's span of the plane (the bytes past the window reach only lanes past the
  // last offset), 0 past the last row.
  const uint8_t* corner = w.reference + w.dy_low * pitch + w.dx_low;
  const ptrdiff_t span = ptrdiff_t(rows - 1) * pitch + nx + 7;
  auto window_row = [&](unsigned r) __attribute__((always_inline)) {
    const uint8_t* at = corner + ptrdiff_t(r) * pitch;
    return ptrdiff_t(r) * pitch + 64 <= span ? _mm512_permutexvar_epi8(spread, _mm512_loadu_si512(at))
                                             : SpreadRow(at, r < rows ? bytes : 0, spread);
  };
  __m512i near[10];  // the window's rows from that of dy = -1 (0 for those outside it)
#pragma GCC unroll 10
  for (unsigned r = 0; r < 10; ++r) near[r] = r > 0 || up ? window_row(zero_row - 1 + r) : zero;
  const __m512i zero_sums = RowSums(left, right, near + 1, inside);
  if (const uint32_t perfect = _mm512_cmpeq_epi16_mask(zero_sums, zero)) return first(zero_row, perfect);
  const __m512i down_sums = down ? RowSums(left, right, near + 2, inside) : outside;
  const __m512i up_sums = up ? RowSums(left, right, near, inside) : outside;
  const unsigned threshold = std::min(Smallest(_mm512_min_epu16(zero_sums, down_sums)), Smallest(up_sums) + 1);

  // The sums of the block's four 4x4 squares ([v][h] from row 4 v and column 4 h), in every
  // lane: per row the sums of its left and right 4 bytes in words 0 and 2 of its 64-bit lane,
  // then the rows of each half added.
  __m512i s = _mm512_dbsad_epu8(source, zero, 0);
  s = _mm512_add_epi16(s, _mm512_shuffle_epi32(s, _MM_PERM_BADC));
  s = _mm512_add_epi16(s, _mm512_shuffle_i64x2(s, s, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m512i block[2][2] = {
      {_mm512_permutexvar_epi16(_mm512_set1_epi16(0), s), _mm512_permutexvar_epi16(_mm512_set1_epi16(2), s)},
      {_mm512_permutexvar_epi16(_mm512_set1_epi16(16), s), _mm512_permutexvar_epi16(_mm512_set1_epi16(18), s)}};

  // The window's rows spread, and from each row's sums of 4 bytes (at every offset and 4
  // columns further on) the sums of the reference's 4x4 squares and so the bounds, streamed:
  // the bound of the row of offsets r - 7 takes the squares ending at rows r - 4 and r. Rows
  // go four at a time, each keeping its squares and pairs of rows in the slots of its place in
  // the four; the rows past the window (at most three) read nothing, and their bounds count
  // for no row.
  __m512i row[kMaxRows + 3];
  __m512i four[2] = {zero, zero}, pairs[2][2] = {{zero, zero}, {zero, zero}};
  __m512i squares[4][2] = {{zero, zero}, {zero, zero}, {zero, zero}, {zero, zero}};
  // `pair`: the sums of rows r - 2 and r - 1, replaced by those of rows r - 1 and r; `square`:
  // the squares ending at row r - 4, replaced by those ending at row r. Gives the bounds of
  // the row of offsets r - 7 (those past the last offset are left out of the compares).
  auto step = [&](unsigned r, __m512i pair[2], __m512i square[2]) __attribute__((always_inline)) {
    row[r] = window_row(r);
    const __m512i fours[2] = {_mm512_dbsad_epu8(zero, row[r], kLeft), _mm512_dbsad_epu8(zero, row[r], kRight)};
    __m512i next[2];
    for (int h = 0; h < 2; ++h) {
      const __m512i p = _mm512_add_epi16(fours[h], four[h]);
      next[h] = _mm512_add_epi16(p, pair[h]);
      four[h] = fours[h];
      pair[h] = p;
    }
    const __m512i b =
        _mm512_add_epi16(_mm512_add_epi16(Absolute16(block[0][0], square[0]), Absolute16(block[0][1], square[1])),
                         _mm512_add_epi16(Absolute16(block[1][0], next[0]), Absolute16(block[1][1], next[1])));
    square[0] = next[0];
    square[1] = next[1];
    return b;
  };
  step(0, pairs[0], squares[0]);
  step(1, pairs[1], squares[1]);
  step(2, pairs[0], squares[2]);
  step(3, pairs[1], squares[3]);
  step(4, pairs[0], squares[0]);
  step(5, pairs[1], squares[1]);
  step(6, pairs[0], squares[2]);
  // The rows with some offset under the threshold, from one compare of each row's bounds.
  const __m512i t = _mm512_set1_epi16(int16_t(threshold));
  uint32_t any = 0;
  for (unsigned r = 7; r < rows; r += 4) {
    const __m512i b0 = step(r, pairs[1], squares[3]), b1 = step(r + 1, pairs[0], squares[0]);
    const __m512i b2 = step(r + 2, pairs[1], squares[1]), b3 = step(r + 3, pairs[0], squares[2]);
    const uint32_t four_rows = uint32_t(_mm512_mask_cmplt_epu16_mask(inside, b0, t) != 0) |
                               uint32_t(_mm512_mask_cmplt_epu16_mask(inside, b1, t) != 0) << 1 |
                               uint32_t(_mm512_mask_cmplt_epu16_mask(inside, b2, t) != 0) << 2 |
                               uint32_t(_mm512_mask_cmplt_epu16_mask(inside, b3, t) != 0) << 3;
    any |= four_rows << (r - 7);
  }

  // Only the offsets whose bound is under the threshold are summed, with the rows they are in:
  // any other costs no less than an offset of those three rows that comes first. So the winner
  // is the first offset in the visiting order with the smallest of the sums taken (those of the
  // other offsets of the rows are sums too) when that is below the sum of (0, 0), and (0, 0)
  // otherwise. The open rows in the visiting order, but the three summed already: from
  // zero_row up, then from 0, as the bits of open_rows turned right by zero_row.
  const uint32_t near_rows = 1u << zero_row | (up ? 1u << (zero_row - 1) : 0) | (down ? 1u << (zero_row + 1) : 0);
  const uint32_t open_rows = any & _bzhi_u32(~0u, ny) & ~near_rows;
  const uint32_t turned = open_rows >> zero_row | open_rows << ((32 - zero_row) & 31);
  // Each lane's smallest sum and the place in the visiting order of the first row that has it,
  // from the rows in that order (dy = -1, the last place, 31, after the others). A sum of 0
  // ends the search, since nothing replaces it.
  __m512i smallest = zero_sums, smallest_rank = zero;
  auto take = [&](const __m512i c, unsigned rank) __attribute__((always_inline)) {
    const __mmask32 lower = _mm512_cmplt_epu16_mask(c, smallest);
    smallest = _mm512_min_epu16(smallest, c);
    smallest_rank = _mm512_mask_mov_epi16(smallest_rank, lower, _mm512_set1_epi16(int16_t(rank)));
    return _mm512_cmpeq_epi16_mask(c, zero);
  };
  if (down)
    if (const uint32_t perfect = take(down_sums, 1)) return first(zero_row + 1, perfect);
  for (uint32_t rest = turned; rest; rest &= rest - 1) {
    const unsigned rank = unsigned(__builtin_ctz(rest)), y = (rank + zero_row) & 31;
    if (const uint32_t perfect = take(RowSums(left, right, row + y, inside), rank)) return first(y, perfect);
  }
  if (up)
    if (const uint32_t perfect = take(up_sums, 31)) return first(zero_row - 1, perfect);
  const unsigned m = Smallest(smallest);
  if (m >= still) return {0, 0};
  // The first row in the visiting order with the smallest sum is the earliest of the first
  // rows of the lanes that reach it, and its lanes with it are those whose first row it is.
  const __mmask32 with_m = _mm512_cmpeq_epi16_mask(smallest, _mm512_set1_epi16(int16_t(m)));
  const unsigned rank = Smallest(_mm512_mask_mov_epi16(outside, with_m, smallest_rank));
  return first((rank + zero_row) & 31,
               _mm512_mask_cmpeq_epi16_mask(with_m, smallest_rank, _mm512_set1_epi16(int16_t(rank))));
}
