// Two 8x8 blocks of 32-bit values side by side for the compressor's *_avx512.cpp files
// (include it only there): block a in lanes 0 to 7 of a register, block b in lanes 8 to 15,
// the lane type with its wrapping sums and the transpose of both blocks. Everything here has
// internal linkage, so that no AVX-512 code leaves its object file as a weak symbol another
// caller could link to.
#pragma once

// GCC 12's 512-bit intrinsics start the registers they leave undefined from themselves, which
// its uninitialised-value warnings take for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstdint>

namespace {

struct Pair {
  __m512i v;
};
inline Pair operator+(Pair a, Pair b) { return {_mm512_add_epi32(a.v, b.v)}; }
inline Pair operator-(Pair a, Pair b) { return {_mm512_sub_epi32(a.v, b.v)}; }

// Rows to columns of both blocks, each in its half. The loops are unrolled so that the blocks
// stay in registers.
inline void Transpose8(Pair r[8]) {
  __m512i t[8], u[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i].v, r[i + 1].v);
    t[i + 1] = _mm512_unpackhi_epi32(r[i].v, r[i + 1].v);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  // The low 128-bit lanes of each half of two registers, and the high ones.
  const __m512i low = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13), high = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    r[i].v = _mm512_permutex2var_epi64(u[i], low, u[i + 4]);
    r[i + 4].v = _mm512_permutex2var_epi64(u[i], high, u[i + 4]);
  }
}

}  // namespace
