// The quantiser ladder with AVX-512: this file is compiled for AVX-512.
//
// A rung's 64 quantised values are two registers of 32 16-bit lanes, a row of the block to
// each 128-bit lane, and the leading zeros of its 16 squares' ORs are one 128-bit lane of
// bytes, four rungs to a register; the rungs are counted eight at once.
#include <cstdint>

#include "vorn/make/coefficient_squares.h"
#include "vorn/make/coefficient_writer.h"
#include "vorn/make/lanes_avx512.h"

namespace {

// The rounded products of eight coefficients, sign-extended in 64-bit lanes, and their
// entries of a prepared row times 4, by the 52-bit multiply-add: bits 32 to 47 of each 64-bit
// lane are the quantised value of its coefficient, (4 p + 4 r) >> 32 being (p + r) >> 30. The
// multiply-add takes the low 52 bits of the inputs and of the product, which is the whole
// product modulo 2^52; the bits below 52 of the sum are those of the whole sum.
[[gnu::always_inline]] inline __m512i RoundedProducts(__m512i c, const uint64_t* wide_by_four) {
  return _mm512_madd52lo_epu64(_mm512_set1_epi64(4 * 0x1fffffff), c, _mm512_load_si512(wide_by_four));
}

// Thirty-two quantised values in order, from the even coefficients in `c` and the odd ones in
// `odd` at two places.
[[gnu::always_inline]] inline __m512i QuantiseThirtyTwo(const MakeQuantiserRows& rows, unsigned q, unsigned at,
                                                        const __m512i* c, const __m512i* odd, __m512i interleave) {
  const uint64_t* entries = rows.wide_by_four[q] + at;
  const __m512i low =
      _mm512_permutex2var_epi16(RoundedProducts(c[0], entries), interleave, RoundedProducts(odd[0], entries + 8));
  const __m512i high =
      _mm512_permutex2var_epi16(RoundedProducts(c[1], entries + 16), interleave, RoundedProducts(odd[1], entries + 24));
  return _mm512_mask_blend_epi64(0xF0, low, high);
}

// The count of the counted routines, rearranged (see the AVX2 ladder): with P the planes'
// count, L the length of each group's square, b the largest of a block's four inner groups
// and f = max(b, L of the block's first group), a rung's bits are 4 + the non-zero AC
// coefficients + 6 P + the sum of G3 over the inner L and the b + the sum of G4 over the f,
// G3(x) = 3 x + [x != 0] and G4(x) = 4 x + [x != 0]. The lengths come as leading zeros z of
// 32-bit lanes (32 - z the length; 16 <= z <= 32), so that a largest length is a smallest z.
//
// The count takes eight rungs at once from the rung-major bytes of two registers (rungs 0 to
// 3 and 4 to 7 of them, a rung to each 128-bit lane, byte s of a lane square s), turned to
// eight rungs of a square in every 64-bit lane of two registers: the first holds the first
// inner groups of the three blocks in lanes 0 to 2, the DC's square in lane 3, the second
// inner groups in lanes 4 to 6 and the first group of block 0 in lane 7; the second the third
// inner groups, the first group of block 1, the fourth inner groups and the first group of
// block 2. The lengths of the inner groups and the blocks' first ones then line up by lanes,
// and the terms, looked up by byte permutes, are turned back to eight bytes a rung for the
// sums of absolute differences.
struct CountTables {
  alignas(64) uint8_t turn[2][64];              // the two turned registers from the two rung-major ones
  alignas(64) uint8_t g3[64], g4[64], six[64];  // G3, G4 and 6 x of the length of z & 63
  alignas(64) uint8_t back[64];                 // byte 8 q + k from byte 8 k + q
  CountTables() {
    unsigned square[2][8];
    for (unsigned j = 0; j < 3; ++j) {
      const unsigned a = 1 + 5 * j;
      square[0][j] = MakeSquareOfGroup(a + 1);
      square[0][4 + j] = MakeSquareOfGroup(a + 2);
      square[1][j] = MakeSquareOfGroup(a + 3);
      square[1][4 + j] = MakeSquareOfGroup(a + 4);
    }
    square[0][3] = MakeSquareOfGroup(0);
    square[0][7] = MakeSquareOfGroup(1);
    square[1][3] = MakeSquareOfGroup(6);
    square[1][7] = MakeSquareOfGroup(11);
    for (unsigned t = 0; t < 2; ++t)
      for (unsigned k = 0; k < 8; ++k)
        for (unsigned q = 0; q < 8; ++q) turn[t][8 * k + q] = uint8_t(64 * (q / 4) + 16 * (q % 4) + square[t][k]);
    for (unsigned z = 0; z < 64; ++z) {
      const unsigned length = z >= 16 && z <= 32 ? 32 - z : 0, set = length != 0;
      g3[z] = uint8_t(3 * length + set);
      g4[z] = uint8_t(4 * length + set);
      six[z] = uint8_t(6 * length);
    }
    for (unsigned q = 0; q < 8; ++q)
      for (unsigned k = 0; k < 8; ++k) back[8 * q + k] = uint8_t(8 * k + q);
  }
};

// The registers of the tables, loaded once a ladder.
struct CountRegisters {
  __m512i turn[2], g3, g4, six, back;
  explicit CountRegisters(const CountTables& t)
      : turn{_mm512_load_si512(t.turn[0]), _mm512_load_si512(t.turn[1])},
        g3(_mm512_load_si512(t.g3)),
        g4(_mm512_load_si512(t.g4)),
        six(_mm512_load_si512(t.six)),
        back(_mm512_load_si512(t.back)) {}
};

// The counts of eight rungs less 4 and their non-zero AC coefficients, rung q in 64-bit lane
// q, from the rung-major leading zeros of rungs 0 to 3 (`first`) and 4 to 7 (`second`).
[[gnu::always_inline]] inline __m512i CountEightRungs(__m512i first, __m512i second, const CountRegisters& r) {
  const __m512i x = _mm512_permutex2var_epi8(first, r.turn[0], second);
  const __m512i y = _mm512_permutex2var_epi8(first, r.turn[1], second);
  // b in lanes 0 to 2 (the inner groups' pairs of lanes 0 to 2 and 4 to 6 joined), then f.
  const __m512i pairs = _mm512_min_epu8(x, y);
  const __m512i b = _mm512_min_epu8(pairs, _mm512_shuffle_i64x2(pairs, pairs, _MM_SHUFFLE(1, 0, 3, 2)));
  // The first groups of the blocks to lanes 0 to 2 and the DC's square to lane 3: lane 3 of f
  // is the least z of the DC's square and the first groups, lanes 0 to 2 the f.
  const __m512i f = _mm512_min_epu8(b, _mm512_permutex2var_epi64(x, _mm512_setr_epi64(7, 11, 15, 3, 0, 0, 0, 0), y));
  __m512i planes = _mm512_min_epu8(f, _mm512_permutex_epi64(f, _MM_SHUFFLE(1, 0, 3, 2)));
  planes = _mm512_min_epu8(planes, _mm512_permutex_epi64(planes, _MM_SHUFFLE(2, 3, 0, 1)));
  // At most 3 * 49 + 65 in a byte.
  constexpr __mmask64 kInner = 0x00FFFFFF00FFFFFFull, kBlocks = 0x0000000000FFFFFFull, kPlanes = 0xFF000000ull;
  __m512i sum =
      _mm512_add_epi8(_mm512_maskz_permutexvar_epi8(kInner, x, r.g3), _mm512_maskz_permutexvar_epi8(kInner, y, r.g3));
  sum = _mm512_add_epi8(sum, _mm512_maskz_permutexvar_epi8(kBlocks, b, r.g3));
  sum = _mm512_add_epi8(sum, _mm512_maskz_permutexvar_epi8(kBlocks, f, r.g4));
  sum = _mm512_add_epi8(sum, _mm512_maskz_permutexvar_epi8(kPlanes, planes, r.six));
  return _mm512_sad_epu8(_mm512_permutexvar_epi8(r.back, sum), _mm512_setzero_si512());
}

}  // namespace

// Rung by rung until one leaves no AC coefficient. The rungs' leading zeros gather four to a
// register, and they are counted only when the last rung is quantised, eight at once.
unsigned QuantiserLadderAvx512(const MakeQuantiserRows& rows, const int32_t* coefficients, int16_t dc_minimum,
                               MakeQuantiserLadder* out) {
  // Word 2 (bits 32 to 47) of every 64-bit lane of two registers, the first's and the
  // second's in turn: the values of sixteen coefficients, even and odd, in order, in both
  // halves.
  const __m512i interleave = _mm512_set_epi16(62, 30, 58, 26, 54, 22, 50, 18, 46, 14, 42, 10, 38, 6, 34, 2, 62, 30, 58,
                                              26, 54, 22, 50, 18, 46, 14, 42, 10, 38, 6, 34, 2);
  // The low bytes of the 32-bit lanes of two registers, to 128-bit lanes 0 and 1 (and the
  // same of another two to lanes 2 and 3).
  const __m512i low_bytes =
      _mm512_set_epi8(124, 120, 116, 112, 108, 104, 100, 96, 92, 88, 84, 80, 76, 72, 68, 64, 60, 56, 52, 48, 44, 40, 36,
                      32, 28, 24, 20, 16, 12, 8, 4, 0, 124, 120, 116, 112, 108, 104, 100, 96, 92, 88, 84, 80, 76, 72,
                      68, 64, 60, 56, 52, 48, 44, 40, 36, 32, 28, 24, 20, 16, 12, 8, 4, 0);
  const __m512i dc_floor = _mm512_set1_epi16(dc_minimum), low_halves = _mm512_set1_epi32(0xFFFF);
  __m512i c[4], odd[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m512i pairs = _mm512_loadu_si512(coefficients + 16 * i);
    c[i] = _mm512_srai_epi64(_mm512_slli_epi64(pairs, 32), 32);
    odd[i] = _mm512_srai_epi64(pairs, 32);
  }
  // The squares' leading zeros of rungs 4 g to 4 g + 3, a rung to each 128-bit lane of
  // zeros[g] (32 for a rung past the last), and 4 + the non-zero AC coefficients of rung q in
  // nonzero[q].
  __m512i zeros[4];
#pragma GCC unroll 4
  for (unsigned g = 0; g < 4; ++g) zeros[g] = _mm512_set1_epi8(32);
  alignas(64) uint32_t nonzero[16];
  _mm512_store_si512(nonzero, _mm512_set1_epi32(4));
  unsigned stop = 16;
  for (unsigned g = 0; g < 4; ++g) {
    // The leading zeros of each rung's squares' ORs, square s in 32-bit lane s.
    __m512i rung[4];
#pragma GCC unroll 4
    for (unsigned j = 0; j < 4; ++j) rung[j] = _mm512_set1_epi32(32);
#pragma GCC unroll 4
    for (unsigned j = 0; j < 4; ++j) {
      const unsigned q = 4 * g + j;
      __m512i half[2] = {QuantiseThirtyTwo(rows, q, 0, c, odd, interleave),
                         QuantiseThirtyTwo(rows, q, 32, c + 2, odd + 2, interleave)};
      half[0] = _mm512_mask_max_epi16(half[0], 1, half[0], dc_floor);
      _mm512_storeu_si512(out->quantised[q], half[0]);
      _mm512_storeu_si512(out->quantised[q] + 32, half[1]);
      const uint64_t set =
          _cvtmask64_u64(_mm512_kunpackd(__mmask64(_mm512_test_epi16_mask(half[1], half[1])),
                                         __mmask64(_mm512_mask_test_epi16_mask(~__mmask32(1), half[0], half[0]))));
      nonzero[q] = 4 + unsigned(__builtin_popcountll(set));
      // Rows 2 i and 2 i + 1 ORed in 128-bit lane i, then the pairs of columns.
      const __m512i top = _mm512_maskz_abs_epi16(~__mmask32(1), half[0]), bottom = _mm512_abs_epi16(half[1]);
      const __m512i pairs = _mm512_or_si512(_mm512_shuffle_i64x2(top, bottom, _MM_SHUFFLE(2, 0, 2, 0)),
                                            _mm512_shuffle_i64x2(top, bottom, _MM_SHUFFLE(3, 1, 3, 1)));
      rung[j] = _mm512_lzcnt_epi32(_mm512_ternarylogic_epi32(pairs, _mm512_srli_epi32(pairs, 16), low_halves, 0xA8));
      if (!set) {
        stop = q;
        break;
      }
    }
    zeros[g] = _mm512_mask_blend_epi64(0xF0, _mm512_permutex2var_epi8(rung[0], low_bytes, rung[1]),
                                       _mm512_permutex2var_epi8(rung[2], low_bytes, rung[3]));
    if (stop < 16) break;
  }
  // The last rung, without AC, counts 0: its bits are 4.
  static const CountTables tables;
  const CountRegisters registers(tables);
  const __m512i low = CountEightRungs(zeros[0], zeros[1], registers);
  // Rungs 8 to 15 only when the ladder reached them.
  const __m512i high = stop >= 8 ? CountEightRungs(zeros[2], zeros[3], registers) : _mm512_setzero_si512();
  const __m512i counts = _mm512_permutex2var_epi32(
      low, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), high);
  _mm512_storeu_si512(out->bits, _mm512_add_epi32(_mm512_load_si512(nonzero), counts));
  return stop;
}
