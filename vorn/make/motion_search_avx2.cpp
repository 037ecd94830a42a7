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

}  // namespace

MakeMotionOffset MakeMotionSearchAvx2(const MakeMotionWindow& w) {
  int dys[31], dxs[31];
  unsigned ny = MakeVisitingOrder(w.dy_low, w.dy_high, dys), nx = MakeVisitingOrder(w.dx_low, w.dx_high, dxs);
  __m256i top = FourRows(w.source, w.pitch), bottom = FourRows(w.source + 4 * w.pitch, w.pitch);
  uint32_t best = 0x7ffffff;
  MakeMotionOffset found{0, 0};
  for (unsigned iy = 0; iy < ny; ++iy)
    for (unsigned ix = 0; ix < nx; ++ix) {
      const uint8_t* ref = w.reference + dys[iy] * w.pitch + dxs[ix];
      __m256i sum = _mm256_add_epi64(_mm256_sad_epu8(top, FourRows(ref, w.pitch)),
                                     _mm256_sad_epu8(bottom, FourRows(ref + 4 * w.pitch, w.pitch)));
      __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
      uint32_t cost = uint32_t(_mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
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
  __m256i still = _mm256_add_epi64(
      _mm256_sad_epu8(FourRows(w.source, w.pitch), FourRows(w.reference, w.pitch)),
      _mm256_sad_epu8(FourRows(w.source + 4 * w.pitch, w.pitch), FourRows(w.reference + 4 * w.pitch, w.pitch)));
  if (_mm256_testz_si256(still, still)) return {0, 0};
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

// What a row of 32 offsets reads: 16-offset groups at 0 and 16, and the sums of 4 bytes at 32
// to 39 that the squares from 4 columns further on need.
constexpr int kRowBytes = 48;
constexpr int kSquareColumns = 48;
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

// Bit i: lane i of the 32 lanes of a and b (a first) is `value`.
inline uint32_t LanesEqual(__m256i a, __m256i b, unsigned value) {
  __m256i v = _mm256_set1_epi16(int16_t(value));
  __m256i packed = _mm256_packs_epi16(_mm256_cmpeq_epi16(a, v), _mm256_cmpeq_epi16(b, v));
  return uint32_t(_mm256_movemask_epi8(_mm256_permute4x64_epi64(packed, 0xD8)));
}

// True when some lane of v is below t.
inline bool AnyBelow(__m256i v, __m256i t) {
  return !_mm256_testz_si256(_mm256_cmpgt_epi16(t, v), _mm256_cmpgt_epi16(t, v));
}

// The reference window as row pointers at its left column, each row good for kRowBytes bytes:
// a row whose reads stay inside the window's span of the plane is read in place (the bytes
// past its offsets are those of the next row, and only unused lanes see them), the others
// from a padded copy.
class ReferenceRows {
 public:
  ReferenceRows(const MakeMotionWindow& w, unsigned rows, unsigned bytes) {
    const uint8_t* corner = w.reference + w.dy_low * w.pitch + w.dx_low;
    ptrdiff_t span = ptrdiff_t(rows - 1) * w.pitch + bytes;  // bytes of the plane the window covers
    unsigned copied = 0;
    for (unsigned r = 0; r < rows; ++r) {
      const uint8_t* p = corner + ptrdiff_t(r) * w.pitch;
      if (ptrdiff_t(r) * w.pitch + kRowBytes <= span) {
        row_[r] = p;
      } else {
        uint8_t* c = copy_ + 64 * copied++;
        std::memcpy(c, p, bytes);
        std::memset(c + bytes, 0, kRowBytes - bytes);
        row_[r] = c;
      }
    }
  }
  const uint8_t* operator[](unsigned r) const { return row_[r]; }

 private:
  const uint8_t* row_[kMaxRows];
  alignas(32) uint8_t copy_[kMaxRows * 64];
};

// The sum of absolute differences of the block at `reference`.
inline unsigned BlockSum(const uint8_t* source, const uint8_t* reference, ptrdiff_t pitch) {
  __m256i sum =
      _mm256_add_epi64(_mm256_sad_epu8(FourRows(source, pitch), FourRows(reference, pitch)),
                       _mm256_sad_epu8(FourRows(source + 4 * pitch, pitch), FourRows(reference + 4 * pitch, pitch)));
  __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return unsigned(_mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
}

inline __m256i Load(const uint16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(uint16_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline __m256i LoadUnaligned(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The lower bounds of the bounded search. The sum of absolute differences of an offset is
// at least that of the sums of the block's four 4x4 squares against the same squares of the
// reference (the difference of two sums is at most the sum of the differences), and those
// bounds cost a fraction of the pixels' sums: every offset is bounded so; the offset with the
// lowest bound, and (0, 0), give a first threshold. Then the rows of offsets are visited in
// the visiting order, summing only the offsets some bound of which is under the threshold,
// and the first smallest sum is taken as it comes, so the result is the plain search's.
class SquareBounds {
 public:
  // `still`: the sum at (0, 0), not 0.
  SquareBounds(const MakeMotionWindow& w, unsigned still)
      : nx_(unsigned(w.dx_high - w.dx_low + 1)),
        ny_(unsigned(w.dy_high - w.dy_low + 1)),
        reference_(w, ny_ + 7, nx_ + 7) {
    const __m256i zero = _mm256_setzero_si256();
    // kOutside in the lanes of each group past the last offset, 0 in the others.
    for (unsigned g = 0; g < 2; ++g) {
      __m256i lane = _mm256_add_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                      _mm256_set1_epi16(int16_t(16 * g)));
      outside_[g] =
          _mm256_and_si256(_mm256_cmpgt_epi16(lane, _mm256_set1_epi16(int16_t(nx_ - 1))), _mm256_set1_epi16(kOutside));
    }

    // The sums of the 4x4 squares of the reference from every row and column of the window,
    // from sums of 4 bytes along the rows: 48 a row, of which the bounds read 36 (those from
    // the columns of the offsets and 4 further on).
    const unsigned rows = ny_ + 7;
    alignas(32) uint16_t fours[kMaxRows][kSquareColumns], squares[kMaxRows][kSquareColumns];
    __m256i sum[3] = {zero, zero, zero};
    for (unsigned r = 0; r < rows; ++r) {
      const uint8_t* row = reference_[r];
      __m256i four[3] = {_mm256_mpsadbw_epu8(GroupRow(row), zero, 0x00),
                         _mm256_mpsadbw_epu8(GroupRow(row + 16), zero, 0x00),
                         _mm256_zextsi128_si256(_mm_mpsadbw_epu8(
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32)), _mm_setzero_si128(), 0))};
#pragma GCC unroll 3
      for (unsigned k = 0; k < 3; ++k) {
        Store(fours[r] + 16 * k, four[k]);
        sum[k] = _mm256_add_epi16(sum[k], four[k]);
        if (r >= 3) {
          Store(squares[r - 3] + 16 * k, sum[k]);
          sum[k] = _mm256_sub_epi16(sum[k], Load(fours[r - 3] + 16 * k));
        }
      }
    }
    __m256i source_square[2][2];
    SourceSquares(w, source_square);

    __m256i lowest = _mm256_set1_epi16(kOutside);
    for (unsigned y = 0; y < ny_; ++y) {
#pragma GCC unroll 2
      for (unsigned g = 0; g < 2; ++g) {
        __m256i top = _mm256_add_epi16(Absolute16(source_square[0][0], Load(squares[y] + 16 * g)),
                                       Absolute16(source_square[0][1], LoadUnaligned(squares[y] + 16 * g + 4)));
        __m256i bottom = _mm256_add_epi16(Absolute16(source_square[1][0], Load(squares[y + 4] + 16 * g)),
                                          Absolute16(source_square[1][1], LoadUnaligned(squares[y + 4] + 16 * g + 4)));
        __m256i b = _mm256_or_si256(_mm256_add_epi16(top, bottom), outside_[g]);
        Store(bound_[y][g], b);
        lowest = _mm256_min_epu16(lowest, b);
      }
    }
    // (0, 0) comes first in the visiting order, so every other offset must be below its sum
    // to replace it. The offset of the lowest bound, when that bound is below, is taken when
    // it is reached unless some offset before it is at most its sum.
    least_ = Smallest(lowest, lowest);
    threshold_ = still;
    if (least_ < still) {
      unsigned lowest_row = 0;
      uint32_t lanes;
      while (!(lanes = LanesEqual(Load(bound_[lowest_row][0]), Load(bound_[lowest_row][1]), least_))) ++lowest_row;
      unsigned i = unsigned(__builtin_ctz(lanes));
      const uint8_t* at = w.reference + (int(lowest_row) + w.dy_low) * w.pitch + (int(i) + w.dx_low);
      threshold_ = std::min(still, BlockSum(w.source, at, w.pitch) + 1);
    }
  }

  // The lowest bound of all offsets.
  unsigned least() const { return least_; }
  // The window's row r (0 for dy_low), good for kRowBytes bytes.
  const uint8_t* reference(unsigned r) const { return reference_[r]; }
  // The bounds of the offsets of row y (0 for dy_low), group g (dx - dx_low from 16 g), with
  // kOutside past the last offset.
  __m256i bound(unsigned y, unsigned g) const { return Load(bound_[y][g]); }
  // kOutside in the lanes of group g past the last offset, 0 in the others.
  __m256i outside(unsigned g) const { return outside_[g]; }
  // The sums of the offsets found so far that win must be below this.
  unsigned threshold() const { return threshold_; }
  void lower(unsigned threshold) { threshold_ = threshold; }

 private:
  // The sums of the block's four 4x4 squares, [v][h] for rows from 4 v and columns from 4 h,
  // in every lane.
  static void SourceSquares(const MakeMotionWindow& w, __m256i out[2][2]) {
    // A row of 8 bytes a 64-bit lane; the sums of each lane's left and right 4 bytes land in
    // its low and high 32 bits.
    const __m256i left = _mm256_set1_epi64x(0xFFFFFFFF), zero = _mm256_setzero_si256();
    for (int v = 0; v < 2; ++v) {
      __m256i rows = FourRows(w.source + 4 * v * w.pitch, w.pitch);
      __m256i sums = _mm256_or_si256(_mm256_sad_epu8(_mm256_and_si256(rows, left), zero),
                                     _mm256_slli_epi64(_mm256_sad_epu8(_mm256_srli_epi64(rows, 32), zero), 32));
      __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
      s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
      out[v][0] = _mm256_set1_epi16(int16_t(_mm_cvtsi128_si32(s)));
      out[v][1] = _mm256_set1_epi16(int16_t(_mm_extract_epi32(s, 1)));
    }
  }

  unsigned nx_, ny_;
  ReferenceRows reference_;
  __m256i outside_[2];
  alignas(32) uint16_t bound_[kMaxOffsets][2][16];  // by dy - dy_low, group
  unsigned least_, threshold_;
};

// Calls visit(dy) for the rows of offsets in the visiting order until it returns true.
template <class Visit>
inline void VisitRows(const MakeMotionWindow& w, Visit visit) {
  for (int dy = 0; dy <= w.dy_high; ++dy)
    if (visit(dy)) return;
  for (int dy = w.dy_low; dy < 0; ++dy)
    if (visit(dy)) return;
}

// The first smallest of a row's sums in the visiting order (0 up to the last offset, then
// from the first to -1), set in `found` when below the bounds' threshold, which it lowers.
// True when that sum is 0 (nothing replaces it).
inline bool TakeSmallest(const MakeMotionWindow& w, int dy, const __m256i cost[2], SquareBounds& bounds,
                         MakeMotionOffset& found) {
  unsigned m = Smallest(cost[0], cost[1]);
  if (m >= bounds.threshold()) return false;
  const unsigned zero_column = unsigned(-w.dx_low);
  uint32_t equal = LanesEqual(cost[0], cost[1], m);
  uint32_t upward = equal >> zero_column;  // offsets from 0 up come first
  unsigned i = upward ? zero_column + unsigned(__builtin_ctz(upward)) : unsigned(__builtin_ctz(equal));
  found = {int8_t(int(i) + w.dx_low), int8_t(dy)};
  bounds.lower(m);
  return m == 0;
}

inline __m256i SourceRow(const MakeMotionWindow& w, int r) {
  return _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w.source + r * w.pitch)));
}

}  // namespace

// The multiple-sum search, summing each 16-offset group of a row only when some bound in it
// is under the threshold.
MakeMotionOffset MakeMotionSearchBoundedAvx2(const MakeMotionWindow& w) {
  const unsigned still = BlockSum(w.source, w.reference, w.pitch);
  if (still == 0) return {0, 0};
  SquareBounds bounds(w, still);
  if (bounds.least() >= still) return {0, 0};  // no offset can be below the sum of (0, 0)
  __m256i source[8];
  for (int r = 0; r < 8; ++r) source[r] = SourceRow(w, r);
  MakeMotionOffset found{0, 0};
  VisitRows(
      w, [&](int dy) __attribute__((always_inline)) {
        unsigned y = unsigned(dy - w.dy_low);
        __m256i t = _mm256_set1_epi16(int16_t(bounds.threshold()));
        __m256i cost[2];
        bool any = false;
#pragma GCC unroll 4
        for (unsigned g = 0; g < 2; ++g) {
          cost[g] = _mm256_set1_epi16(kOutside);
          if (!AnyBelow(bounds.bound(y, g), t)) continue;
          __m256i sum = _mm256_setzero_si256();
          for (unsigned r = 0; r < 8; ++r) {
            __m256i ref = GroupRow(bounds.reference(y + r) + 16 * g);
            sum = _mm256_add_epi16(sum, _mm256_add_epi16(_mm256_mpsadbw_epu8(ref, source[r], 0x00),
                                                         _mm256_mpsadbw_epu8(ref, source[r], 0x2D)));
          }
          cost[g] = _mm256_or_si256(sum, bounds.outside(g));
          any = true;
        }
        return any && TakeSmallest(w, dy, cost, bounds, found);
      });
  return found;
}
