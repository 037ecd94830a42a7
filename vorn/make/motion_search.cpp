/*
 * Holds the plain and SSE2 motion searches and the plain square-sum filler, with the tables of
 * search and square-sum routines that are handed, with a processor feature word, to
 * VornChooseRoutine. Each search walks the offsets in the order from MakeVisitingOrder and keeps
 * the first offset whose sum is strictly smaller than the best so far. So routines that sum
 * differently still agree on the result.
 */
#include "vorn/make/motion_search.h"

#include <emmintrin.h>

#include "util/cpu_features.h"

namespace {

// The search start: no offset has cost this much.
constexpr uint32_t kNoMatch = 0x7ffffff;

// Two rows of 8 bytes in one register.
inline __m128i TwoRows(const uint8_t* p, ptrdiff_t pitch) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + pitch)));
}

// Keeps the block in four registers of two rows each and sums every offset whole, stopping early
// only when a sum of 0 is found.
MakeMotionOffset SearchSse2(const MakeMotionWindow& w) {
  // Each axis can hold at most 31 offsets, so high - low + 1 must not exceed 31.
  int dys[31], dxs[31];
  unsigned ny = MakeVisitingOrder(w.dy_low, w.dy_high, dys), nx = MakeVisitingOrder(w.dx_low, w.dx_high, dxs);
  __m128i s[4];
  for (int r = 0; r < 4; ++r) s[r] = TwoRows(w.source + 2 * r * w.pitch, w.pitch);
  uint32_t best = kNoMatch;
  MakeMotionOffset found{0, 0};
  for (unsigned iy = 0; iy < ny; ++iy)
    for (unsigned ix = 0; ix < nx; ++ix) {
      // Negative offsets move the pointer up or left of the block; the window's bounds keep every
      // read inside the plane.
      const uint8_t* ref = w.reference + dys[iy] * w.pitch + dxs[ix];
      __m128i sum = _mm_sad_epu8(s[0], TwoRows(ref, w.pitch));
      for (int r = 1; r < 4; ++r) sum = _mm_add_epi64(sum, _mm_sad_epu8(s[r], TwoRows(ref + 2 * r * w.pitch, w.pitch)));
      // _mm_sad_epu8 leaves one sum in each 64-bit half, so adding the two halves gives the
      // block's total, which is at most 64 * 255 = 16320.
      uint32_t cost = uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
      if (cost < best) {
        best = cost;
        found = {int8_t(dxs[ix]), int8_t(dys[iy])};
        if (best == 0) return found;  // nothing replaces a cost of 0
      }
    }
  return found;
}

constexpr MakeMotionSearchEntry kSearches[] = {
    {"plain", MakeMotionSearchPlain, 0, false},
    {"sse2", SearchSse2, kCpuSse2, false},
    {"avx2", MakeMotionSearchAvx2, kCpuSse2 | kCpuAvx2, false},
    {"avx2 multiple sums", MakeMotionSearchMultiSumAvx2, kCpuSse2 | kCpuAvx2, false},
    {"avx2 bounded sums", MakeMotionSearchBoundedAvx2, kCpuSse2 | kCpuAvx2, true},
    {"avx512 bounded sums", MakeMotionSearchBoundedAvx512, kCpuSse2 | kCpuAvx2 | kCpuAvx512, false},
};

constexpr MakeMotionSquaresEntry kSquares[] = {
    {"plain", MakeMotionSquaresPlain, 0},
    {"avx2", MakeMotionSquaresAvx2, kCpuSse2 | kCpuAvx2},
};

}  // namespace

// Zero and the positive offsets come first, then the negatives from the most negative. For
// example, low -2 and high 3 give 0, 1, 2, 3, -2, -1, and the count 6.
unsigned MakeVisitingOrder(int low, int high, int* out) {
  unsigned n = 0;
  for (int d = 0; d <= high; ++d) out[n++] = d;
  for (int d = low; d < 0; ++d) out[n++] = d;
  return n;
}

MakeMotionOffset MakeMotionSearchPlain(const MakeMotionWindow& w) {
  int dys[31], dxs[31];
  unsigned ny = MakeVisitingOrder(w.dy_low, w.dy_high, dys), nx = MakeVisitingOrder(w.dx_low, w.dx_high, dxs);
  uint32_t best = kNoMatch;
  MakeMotionOffset found{0, 0};
  // A candidate must be strictly cheaper to win, so nothing replaces a cost of 0, and rows
  // of an offset stop counting once the sum passes the best.
  for (unsigned iy = 0; iy < ny && best; ++iy)
    for (unsigned ix = 0; ix < nx && best; ++ix) {
      const uint8_t* ref = w.reference + dys[iy] * w.pitch + dxs[ix];
      uint32_t cost = 0;
      // A partial sum only grows, so once it exceeds best the remaining rows cannot make it win.
      for (int r = 0; r < 8 && cost <= best; ++r)
        for (int j = 0; j < 8; ++j) {
          int d = int(w.source[r * w.pitch + j]) - int(ref[r * w.pitch + j]);
          cost += uint32_t(d < 0 ? -d : d);
        }
      if (cost < best) {
        best = cost;
        found = {int8_t(dxs[ix]), int8_t(dys[iy])};
      }
    }
  return found;
}

std::span<const MakeMotionSearchEntry> MakeMotionSearchList() { return kSearches; }

MakeMotionSearchRoutine MakeMotionSearchFor(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeMotionSearchEntry>(kSearches), features).routine;
}

// Tells the caller whether the square-sum plane must be built and window.squares set before
// searching.
bool MakeMotionSearchReadsSquares(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeMotionSearchEntry>(kSearches), features).squares;
}

void MakeMotionSquaresPlain(const uint8_t* plane, uint32_t width, uint32_t height, uint32_t first_row, uint32_t end_row,
                            uint16_t* squares) {
  for (uint32_t y = first_row; y < end_row; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      unsigned sum = 0;
      // A square that would reach past the right or bottom edge is stored as 0. For example, with
      // width 16, x = 13 gives 17 > 16.
      if (x + 4 <= width && y + 4 <= height)
        for (uint32_t i = 0; i < 4; ++i)
          for (uint32_t j = 0; j < 4; ++j) sum += plane[(y + i) * width + x + j];
      // At most 16 * 255 = 4080, which fits in 16 bits.
      squares[size_t(y) * width + x] = uint16_t(sum);
    }
  // Only the band ending at the last row writes the padding, so bands can be filled independently.
  if (end_row == height)
    for (size_t i = 0; i < kMakeMotionSquarePadding; ++i) squares[size_t(width) * height + i] = 0;
}

std::span<const MakeMotionSquaresEntry> MakeMotionSquaresList() { return kSquares; }

MakeMotionSquaresRoutine MakeMotionSquaresFor(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeMotionSquaresEntry>(kSquares), features).routine;
}
