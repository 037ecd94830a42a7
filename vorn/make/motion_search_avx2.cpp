#include <immintrin.h>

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
