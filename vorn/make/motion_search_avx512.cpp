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

// Bit y: some bit of lanes[y] is set.
inline uint32_t RowsWithAny(const uint32_t lanes[32]) {
  const __m512i low = _mm512_load_si512(lanes), high = _mm512_load_si512(lanes + 16);
  return uint32_t(_mm512_test_epi32_mask(low, low)) | uint32_t(_mm512_test_epi32_mask(high, high)) << 16;
}

}  // namespace

// The bounded search of motion_search_avx2.cpp, 32 offsets to a register: the bounds from the
// sums of 4x4 squares of every offset of the window first, then the sums of the rows of
// offsets some bound of which is under the threshold, in the visiting order.
MakeMotionOffset MakeMotionSearchBoundedAvx512(const MakeMotionWindow& w) {
  const __m512i source = BlockRows(w.source, w.pitch);
  const unsigned still = BlockSum(source, w.reference, w.pitch);
  if (still == 0) return {0, 0};
  const unsigned nx = unsigned(w.dx_high - w.dx_low + 1), ny = unsigned(w.dy_high - w.dy_low + 1);
  const unsigned rows = ny + 7;
  const __mmask64 bytes = _bzhi_u64(~0ull, nx + 7);
  const __mmask32 inside = _bzhi_u32(~0u, nx);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i spread = _mm512_add_epi8(
      _mm512_set1_epi64(0x0706050403020100ll),
      _mm512_set_epi64(0x2020202020202020ll, 0x1818181818181818ll, 0x1818181818181818ll, 0x1010101010101010ll,
                       0x1010101010101010ll, 0x0808080808080808ll, 0x0808080808080808ll, 0));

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
  // the bound of a row of offsets y takes the squares from rows y and y + 4. Rows are taken
  // four at a time, each keeping its squares and pairs of rows in the slots of its place in
  // the four; the rows past the window read nothing, and their bounds are not kept.
  const uint8_t* corner = w.reference + w.dy_low * w.pitch + w.dx_low;
  const __m512i outside = _mm512_set1_epi16(kOutside);
  __m512i row[kMaxRows + 3], bound[kMaxOffsets];
  __m512i lowest = outside;
  __m512i four[2] = {zero, zero}, pairs[2][2] = {{zero, zero}, {zero, zero}};
  __m512i squares[4][2] = {{zero, zero}, {zero, zero}, {zero, zero}, {zero, zero}};
  // `pair`: the sums of rows r - 2 and r - 1, replaced by those of rows r - 1 and r; `square`:
  // the squares from row r - 7, replaced by those from row r - 3.
  auto step = [&](unsigned r, __m512i pair[2], __m512i square[2]) __attribute__((always_inline)) {
    row[r] = SpreadRow(corner + ptrdiff_t(r) * w.pitch, r < rows ? bytes : 0, spread);
    const __m512i fours[2] = {_mm512_dbsad_epu8(zero, row[r], kLeft), _mm512_dbsad_epu8(zero, row[r], kRight)};
    __m512i next[2];
    for (int h = 0; h < 2; ++h) {
      const __m512i f = fours[h];
      const __m512i p = _mm512_add_epi16(f, four[h]);
      next[h] = _mm512_add_epi16(p, pair[h]);
      four[h] = f;
      pair[h] = p;
    }
    if (r >= 7 && r - 7 < ny) {
      const __m512i b =
          _mm512_add_epi16(_mm512_add_epi16(Absolute16(block[0][0], square[0]), Absolute16(block[0][1], square[1])),
                           _mm512_add_epi16(Absolute16(block[1][0], next[0]), Absolute16(block[1][1], next[1])));
      bound[r - 7] = b;
      lowest = _mm512_mask_min_epu16(lowest, inside, lowest, b);
    }
    square[0] = next[0];
    square[1] = next[1];
  };
  for (unsigned r = 0; r < rows; r += 4) {
    step(r, pairs[0], squares[0]);
    step(r + 1, pairs[1], squares[1]);
    step(r + 2, pairs[0], squares[2]);
    step(r + 3, pairs[1], squares[3]);
  }

  __m512i left[8], right[8];
  for (int r = 0; r < 8; ++r) {
    left[r] = _mm512_broadcastd_epi32(_mm_loadu_si32(w.source + r * w.pitch));
    right[r] = _mm512_broadcastd_epi32(_mm_loadu_si32(w.source + r * w.pitch + 4));
  }
  // The sums of the 32 offsets of row y.
  auto sums = [&](unsigned y) __attribute__((always_inline)) {
    __m512i cost = zero;
    for (unsigned r = 0; r < 8; ++r)
      cost = _mm512_add_epi16(cost, _mm512_add_epi16(_mm512_dbsad_epu8(left[r], row[y + r], kLeft),
                                                     _mm512_dbsad_epu8(right[r], row[y + r], kRight)));
    return cost;
  };

  // (0, 0) comes first in the visiting order, so every other offset must be below its sum to
  // replace it; the smallest sum of the row of the lowest bound lowers that threshold from the
  // start. That row is always visited (its lowest bound is under the threshold), so its sums
  // are kept for the visit.
  const unsigned least = Smallest(lowest);
  if (least >= still) return {0, 0};
  unsigned least_row = 0;
  while (!_mm512_mask_cmpeq_epi16_mask(inside, bound[least_row], _mm512_set1_epi16(int16_t(least)))) ++least_row;
  const __m512i least_row_sums = sums(least_row);
  unsigned threshold = std::min(still, Smallest(_mm512_mask_mov_epi16(outside, inside, least_row_sums)) + 1);

  const unsigned zero_column = unsigned(-w.dx_low), zero_row = unsigned(-w.dy_low);
  MakeMotionOffset found{0, 0};
  // The rows of offsets some bound of which is under the first threshold (each row's lanes
  // under it, then the rows with any, without a branch a row), visited in the visiting order;
  // within a row the first smallest sum in the visiting order (0 up to the last offset, then
  // from the first to -1) wins when below the threshold, which it lowers; a sum of 0 ends the
  // search (nothing replaces it).
  alignas(64) uint32_t open_lanes[32] = {};
  {
    const __m512i t = _mm512_set1_epi16(int16_t(threshold));
    for (unsigned y = 0; y < ny; ++y) open_lanes[y] = _mm512_mask_cmplt_epu16_mask(inside, bound[y], t);
  }
  const uint32_t open_rows = RowsWithAny(open_lanes);
  auto visit = [&](unsigned y) __attribute__((always_inline)) {
    const __m512i t = _mm512_set1_epi16(int16_t(threshold));
    const __mmask32 open = _mm512_mask_cmplt_epu16_mask(inside, bound[y], t);
    const __m512i cost = y == least_row ? least_row_sums : sums(y);
    const __mmask32 below = _mm512_mask_cmplt_epu16_mask(open, cost, t);
    if (!below) return false;
    const unsigned m = Smallest(_mm512_mask_mov_epi16(_mm512_set1_epi16(kOutside), below, cost));
    const uint32_t equal = _mm512_mask_cmpeq_epi16_mask(below, cost, _mm512_set1_epi16(int16_t(m)));
    const uint32_t upward = equal >> zero_column;  // offsets from 0 up come first
    const unsigned i = upward ? zero_column + unsigned(__builtin_ctz(upward)) : unsigned(__builtin_ctz(equal));
    found = {int8_t(int(i) + w.dx_low), int8_t(int(y) + w.dy_low)};
    threshold = m;
    return m == 0;
  };
  for (uint32_t rest = open_rows >> zero_row; rest; rest &= rest - 1)
    if (visit(zero_row + unsigned(__builtin_ctz(rest)))) return found;
  for (uint32_t rest = open_rows & ((1u << zero_row) - 1); rest; rest &= rest - 1)
    if (visit(unsigned(__builtin_ctz(rest)))) return found;
  return found;
}
