#include <immintrin.h>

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
