#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "vorn/make/motion_search.h"

namespace {

inline __m128i TwoRows(const uint8_t* p, ptrdiff_t pitch) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + pitch)));
}

// Four rows of 8 bytes in one register.
inline __m256i FourRows(const uint8_t* p, ptrdiff_t pitch) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(TwoRows(p, pitch)), TwoRows(p + 2 * pitch, pitch), 1);
}

// The sum of absolute differences of the block (its rows 0-3 in `top`, 4-7 in `bottom`) at
// `reference`.
inline unsigned BlockSum(__m256i top, __m256i bottom, const uint8_t* reference, ptrdiff_t pitch) {
  __m256i sum = _mm256_add_epi64(_mm256_sad_epu8(top, FourRows(reference, pitch)),
                                 _mm256_sad_epu8(bottom, FourRows(reference + 4 * pitch, pitch)));
  __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return unsigned(_mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
}

}  // namespace

MakeMotionOffset MakeMotionSearchAvx2(const MakeMotionWindow& w) {
  int dys[31], dxs[31];
  unsigned ny = MakeVisitingOrder(w.dy_low, w.dy_high, dys), nx = MakeVisitingOrder(w.dx_low, w.dx_high, dxs);
  __m256i top = FourRows(w.source, w.pitch), bottom = FourRows(w.source + 4 * w.pitch, w.pitch);
  uint32_t best = 0x7ffffff;
  MakeMotionOffset found{0, 0};
  for (unsigned iy = 0; iy < ny; ++iy)
    for (unsigned ix = 0; ix < nx; ++ix) {
      const uint32_t cost = BlockSum(top, bottom, w.reference + dys[iy] * w.pitch + dxs[ix], w.pitch);
      if (cost < best) {
        best = cost;
        found = {int8_t(dxs[ix]), int8_t(dys[iy])};
        if (best == 0) return found;
      }
    }
  return found;
}

// Every sum at once with the multiple-sum instruction: for one row of the block and 16
// horizontal offsets side by side, two instructions give the sums of its two halves of four
// bytes. The window of the reference the search may reach is copied first into a padded
// buffer, so that the 16-offset groups may read past its right edge. The rows of offsets are
// summed in the visiting order and each is scanned as soon as it is summed, so that the
// first smallest sum in the visiting order wins, as in the plain search, and a sum of 0 ends
// the search (nothing replaces it). A block that matches its place in the reference is
// found before anything is copied.
MakeMotionOffset MakeMotionSearchMultiSumAvx2(const MakeMotionWindow& w) {
  if (BlockSum(FourRows(w.source, w.pitch), FourRows(w.source + 4 * w.pitch, w.pitch), w.reference, w.pitch) == 0)
    return {0, 0};
  int dys[31], dxs[31];
  unsigned ny = MakeVisitingOrder(w.dy_low, w.dy_high, dys), nx = MakeVisitingOrder(w.dx_low, w.dx_high, dxs);
  constexpr int kStride = 64;  // 32 offsets + 7 bytes of the block + the read past them
  alignas(32) uint8_t window[38 * kStride];
  unsigned rows = ny + 7, bytes = nx + 7;
  const uint8_t* corner = w.reference + w.dy_low * w.pitch + w.dx_low;
  for (unsigned r = 0; r < rows; ++r) {
    std::memcpy(window + r * kStride, corner + ptrdiff_t(r) * w.pitch, bytes);
    std::memset(window + r * kStride + bytes, 0, kStride - bytes);
  }
  __m256i source[8];
  for (int r = 0; r < 8; ++r)
    source[r] = _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w.source + r * w.pitch)));
  uint32_t best = 0x7ffffff;
  MakeMotionOffset found{0, 0};
  alignas(32) uint16_t cost[32];  // by dx - dx_low
  for (unsigned iy = 0; iy < ny; ++iy) {
    unsigned y = unsigned(dys[iy] - w.dy_low);
    __m256i sum[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    for (int r = 0; r < 8; ++r) {
      const uint8_t* row = window + (y + unsigned(r)) * kStride;
      for (int half = 0; half < 2; ++half) {
        const uint8_t* p = row + 16 * half;
        __m256i ref =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
        // Bytes 0-3 of the block against offsets 0-7 (and 8-15 in the upper lane), then bytes
        // 4-7 against the reference four bytes further on.
        __m256i left = _mm256_mpsadbw_epu8(ref, source[r], 0x00);
        __m256i right = _mm256_mpsadbw_epu8(ref, source[r], 0x2D);
        sum[half] = _mm256_add_epi16(sum[half], _mm256_add_epi16(left, right));
      }
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(cost), sum[0]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cost + 16), sum[1]);
    for (unsigned ix = 0; ix < nx; ++ix) {
      uint32_t c = cost[dxs[ix] - w.dx_low];
      if (c < best) {
        best = c;
        found = {int8_t(dxs[ix]), int8_t(dys[iy])};
        if (best == 0) return found;
      }
    }
  }
  return found;
}

namespace {

// What a row of 32 offsets reads: 16-offset groups at 0 and 16 (bytes 0 to 39).
constexpr int kRowBytes = 40;
constexpr int kMaxOffsets = 31, kMaxRows = kMaxOffsets + 7;
constexpr int16_t kOutside = 0x7FFF;  // a cost no offset has (the largest is 64 * 255)

// Bytes 0-15 of `p` in the low lane, 8-23 in the high one: what the multiple-sum instruction
// takes for 16 offsets side by side.
inline __m256i GroupRow(const uint8_t* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
}

inline __m256i Absolute16(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }

// The smallest of the 32 lanes of a and b (values below 2^15).
inline unsigned Smallest(__m256i a, __m256i b) {
  __m256i m = _mm256_min_epu16(a, b);
  __m128i h = _mm_min_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  return unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(h))) & 0xFFFF;
}

// Bit i: lane i of the 32 lanes of a and b (a first) is set (all ones).
inline uint32_t LanesSet(__m256i a, __m256i b) {
  return uint32_t(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8)));
}

// Bit i: lane i of the 32 lanes of a and b (a first) is `value`.
inline uint32_t LanesEqual(__m256i a, __m256i b, unsigned value) {
  __m256i v = _mm256_set1_epi16(int16_t(value));
  return LanesSet(_mm256_cmpeq_epi16(a, v), _mm256_cmpeq_epi16(b, v));
}

// The reference window's rows at its left column, each good for kRowBytes bytes: the rows
// whose reads stay inside the window's span of the plane are read in place (the bytes past
// their offsets are those of the next row, and only unused lanes see them), the last rows
// from a padded copy.
class ReferenceRows {
 public:
  ReferenceRows(const MakeMotionWindow& w, unsigned rows, unsigned bytes)
      : corner_(w.reference + w.dy_low * w.pitch + w.dx_low), pitch_(w.pitch) {
    const ptrdiff_t span = ptrdiff_t(rows - 1) * w.pitch + bytes;  // bytes of the plane the window covers
    // Row r is read in place when r pitch + kRowBytes <= span.
    in_place_ = span < kRowBytes ? 0 : std::min(rows, unsigned((span - kRowBytes) / w.pitch) + 1);
    for (unsigned r = in_place_; r < rows; ++r) {
      const uint8_t* p = corner_ + ptrdiff_t(r) * w.pitch;
      uint8_t* c = copy_ + 64 * (r - in_place_);
      if (bytes >= 32) {
        // Bytes 32 on made 0, then the row from its first 32 bytes and its last 32.
        const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + bytes - 32));
        _mm256_store_si256(reinterpret_cast<__m256i*>(c + 32), _mm256_setzero_si256());
        _mm256_store_si256(reinterpret_cast<__m256i*>(c), head);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + bytes - 32), tail);
      } else {
        std::memcpy(c, p, bytes);
        std::memset(c + bytes, 0, kRowBytes - bytes);
      }
    }
  }
  const uint8_t* operator[](unsigned r) const {
    return r < in_place_ ? corner_ + ptrdiff_t(r) * pitch_ : copy_ + 64 * (r - in_place_);
  }

 private:
  const uint8_t* corner_;
  ptrdiff_t pitch_;
  unsigned in_place_;
  alignas(32) uint8_t copy_[kMaxRows * 64];
};

inline __m256i Load(const uint16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(uint16_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline __m256i LoadUnaligned(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The sums of the block's four 4x4 squares (its rows 0-3 in `top`, 4-7 in `bottom`), [v][h]
// for rows from 4 v and columns from 4 h, in every lane.
void SourceSquares(__m256i top, __m256i bottom, __m256i out[2][2]) {
  // A row of 8 bytes a 64-bit lane; the sums of each lane's left and right 4 bytes land in
  // its low and high 32 bits.
  const __m256i left = _mm256_set1_epi64x(0xFFFFFFFF), zero = _mm256_setzero_si256();
  for (int v = 0; v < 2; ++v) {
    const __m256i rows = v ? bottom : top;
    __m256i sums = _mm256_or_si256(_mm256_sad_epu8(_mm256_and_si256(rows, left), zero),
                                   _mm256_slli_epi64(_mm256_sad_epu8(_mm256_srli_epi64(rows, 32), zero), 32));
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
    out[v][0] = _mm256_set1_epi16(int16_t(_mm_cvtsi128_si32(s)));
    out[v][1] = _mm256_set1_epi16(int16_t(_mm_extract_epi32(s, 1)));
  }
}

inline __m256i SourceRow(const MakeMotionWindow& w, int r) {
  return _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w.source + r * w.pitch)));
}

}  // namespace

// The lower bounds of the bounded search. The sum of absolute differences of an offset is at
// least that of the sums of the block's four 4x4 squares against the same squares of the
// reference (the difference of two sums is at most the sum of the differences), and those
// bounds, from the square sums, cost a fraction of the pixels' sums: every offset is bounded
// so, and the offset with the lowest bound, and (0, 0), give a first threshold. Then the rows
// of offsets some bound of which is under it are visited in the visiting order, each summing
// only the offsets whose bound is under the best sum so far (no other can be below it), a
// 16-offset group with any of them at a time, with the multiple-sum instruction. The first
// smallest sum in the visiting order is taken as it comes, so the result is the plain
// search's.
MakeMotionOffset MakeMotionSearchBoundedAvx2(const MakeMotionWindow& w) {
  const __m256i top = FourRows(w.source, w.pitch), bottom = FourRows(w.source + 4 * w.pitch, w.pitch);
  const unsigned still = BlockSum(top, bottom, w.reference, w.pitch);
  if (still == 0) return {0, 0};
  const unsigned nx = unsigned(w.dx_high - w.dx_low + 1), ny = unsigned(w.dy_high - w.dy_low + 1);
  const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i outside_value = _mm256_set1_epi16(kOutside);
  // kOutside in the lanes of each group past the last offset, 0 in the others.
  __m256i outside[2];
  for (unsigned g = 0; g < 2; ++g)
    outside[g] = _mm256_and_si256(_mm256_cmpgt_epi16(lane, _mm256_set1_epi16(int16_t(nx - 1 - 16 * g))), outside_value);
  __m256i block[2][2];
  SourceSquares(top, bottom, block);

  // The bounds of every offset from the reference's squares at the offset and 4 columns and
  // rows further on (lanes past the last offset read the next row or the padding, and are set
  // to kOutside), with each lane's lowest bound.
  const uint16_t* squares = w.squares + w.dy_low * w.pitch + w.dx_low;
  const ptrdiff_t down = 4 * w.pitch;
  alignas(32) uint16_t bound[kMaxOffsets][32];
  __m256i lowest[2] = {outside_value, outside_value};
  for (unsigned y = 0; y < ny; ++y) {
#pragma GCC unroll 2
    for (unsigned g = 0; g < 2; ++g) {
      const uint16_t* q = squares + ptrdiff_t(y) * w.pitch + 16 * g;
      const __m256i b =
          _mm256_or_si256(_mm256_add_epi16(_mm256_add_epi16(Absolute16(block[0][0], LoadUnaligned(q)),
                                                            Absolute16(block[0][1], LoadUnaligned(q + 4))),
                                           _mm256_add_epi16(Absolute16(block[1][0], LoadUnaligned(q + down)),
                                                            Absolute16(block[1][1], LoadUnaligned(q + down + 4)))),
                          outside[g]);
      Store(bound[y] + 16 * g, b);
      lowest[g] = _mm256_min_epu16(lowest[g], b);
    }
  }
  // (0, 0) comes first in the visiting order, so every other offset must be below its sum to
  // replace it; the sum of an offset of the lowest bound lowers that threshold from the start.
  const unsigned least = Smallest(lowest[0], lowest[1]);
  if (least >= still) return {0, 0};
  // The first lane with the lowest bound, and the first row in which it has it.
  const unsigned least_lane = unsigned(__builtin_ctz(LanesEqual(lowest[0], lowest[1], least)));
  unsigned least_row = 0;
  while (bound[least_row][least_lane] != least) ++least_row;
  const uint8_t* least_at = w.reference + (int(least_row) + w.dy_low) * w.pitch + (int(least_lane) + w.dx_low);
  unsigned best = std::min(still, BlockSum(top, bottom, least_at, w.pitch) + 1);

  // The rows with some bound under that threshold, turned right by zero_row bits, so that
  // they come in the visiting order: from zero_row up, then from 0 (the rows past the window
  // have none).
  uint32_t open_rows = 0;
  {
    const __m256i t = _mm256_set1_epi16(int16_t(best));
    for (unsigned y = 0; y < ny; ++y) {
      const __m256i open =
          _mm256_or_si256(_mm256_cmpgt_epi16(t, Load(bound[y])), _mm256_cmpgt_epi16(t, Load(bound[y] + 16)));
      open_rows |= uint32_t(!_mm256_testz_si256(open, open)) << y;
    }
  }
  const unsigned zero_column = unsigned(-w.dx_low), zero_row = unsigned(-w.dy_low);
  const uint32_t turned = open_rows >> zero_row | open_rows << ((32 - zero_row) & 31);
  const ReferenceRows reference(w, ny + 7, nx + 7);
  __m256i source[8];
  for (int r = 0; r < 8; ++r) source[r] = SourceRow(w, r);
  // `best` is the sum an offset must be below: (0, 0)'s or the smallest found since.
  MakeMotionOffset found{0, 0};
  for (uint32_t rest = turned; rest; rest &= rest - 1) {
    const unsigned y = (unsigned(__builtin_ctz(rest)) + zero_row) & 31;
    const __m256i t = _mm256_set1_epi16(int16_t(best));
    const __m256i open[2] = {_mm256_cmpgt_epi16(t, Load(bound[y])), _mm256_cmpgt_epi16(t, Load(bound[y] + 16))};
    const bool open_groups[2] = {!_mm256_testz_si256(open[0], open[0]), !_mm256_testz_si256(open[1], open[1])};
    if (!open_groups[0] && !open_groups[1]) continue;
    __m256i cost[2] = {outside_value, outside_value};
#pragma GCC unroll 2
    for (unsigned g = 0; g < 2; ++g) {
      if (!open_groups[g]) continue;
      __m256i sum = _mm256_setzero_si256();
      for (unsigned r = 0; r < 8; ++r) {
        __m256i ref = GroupRow(reference[y + r] + 16 * g);
        sum = _mm256_add_epi16(sum, _mm256_add_epi16(_mm256_mpsadbw_epu8(ref, source[r], 0x00),
                                                     _mm256_mpsadbw_epu8(ref, source[r], 0x2D)));
      }
      cost[g] = _mm256_blendv_epi8(outside_value, sum, open[g]);
    }
    // The first smallest sum of the row in the visiting order (0 up to the last offset, then
    // from the first to -1) wins when below the best; a sum of 0 ends the search.
    const unsigned m = Smallest(cost[0], cost[1]);
    if (m >= best) continue;
    const uint32_t equal = LanesEqual(cost[0], cost[1], m);
    const uint32_t upward = equal >> zero_column;  // offsets from 0 up come first
    const unsigned i = upward ? zero_column + unsigned(__builtin_ctz(upward)) : unsigned(__builtin_ctz(equal));
    found = {int8_t(int(i) + w.dx_low), int8_t(int(y) + w.dy_low)};
    best = m;
    if (m == 0) break;
  }
  return found;
}

// Per stripe of 16 columns, each row's sums of 4 bytes at every column from the multiple-sum
// instruction against 0, then the sums of 4 such rows down, kept as the stripe moves down a
// row: the new row's sums in, those of the row 4 above out. The stripe at the plane's right
// edge reads its rows from a copy padded with 0.
void MakeMotionSquaresAvx2(const uint8_t* plane, uint32_t width, uint32_t height, uint32_t first_row, uint32_t end_row,
                           uint16_t* squares) {
  const __m256i zero = _mm256_setzero_si256();
  // Rows from first_row up to the last whose squares fit; the rest are 0.
  const uint32_t last = std::min(end_row, height - 3);
  for (uint32_t x0 = 0; x0 < width; x0 += 16) {
    const uint32_t columns = std::min(16u, width - x0);  // 16 or 8
    // The squares that fit in the plane (columns up to width - 4), as lanes of all ones.
    const __m256i inside = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(width - x0 - 3)),
                                              _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    auto fours = [&](uint32_t y) __attribute__((always_inline)) {
      const uint8_t* p = plane + size_t(y) * width + x0;
      alignas(16) uint8_t padded[32];
      if (x0 + 24 > width) {
        std::memcpy(padded, p, width - x0);
        std::memset(padded + (width - x0), 0, 32 - (width - x0));
        p = padded;
      }
      return _mm256_mpsadbw_epu8(GroupRow(p), zero, 0);
    };
    auto store = [&](uint32_t y, __m256i v) __attribute__((always_inline)) {
      uint16_t* out = squares + size_t(y) * width + x0;
      if (columns == 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
      else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
    };
    uint32_t y = first_row;
    if (y < last) {
      __m256i ring[4];  // the sums of row r in ring[r % 4]
      for (uint32_t r = y; r < y + 4; ++r) ring[r & 3] = fours(r);
      __m256i sum = _mm256_add_epi16(_mm256_add_epi16(ring[0], ring[1]), _mm256_add_epi16(ring[2], ring[3]));
      for (;;) {
        store(y, _mm256_and_si256(sum, inside));
        if (++y == last) break;
        const __m256i next = fours(y + 3);
        sum = _mm256_add_epi16(_mm256_sub_epi16(sum, ring[(y - 1) & 3]), next);
        ring[(y - 1) & 3] = next;
      }
    }
    for (; y < end_row; ++y) store(y, zero);
  }
  if (end_row == height) std::memset(squares + size_t(width) * height, 0, kMakeMotionSquarePadding * 2);
}
