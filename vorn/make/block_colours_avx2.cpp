// The colours of a block's solid and two-colour candidates with byte and 16-bit lanes: this
// file is compiled for AVX2.
#include <immintrin.h>

#include "vorn/decode/lanes_avx2.h"
#include "vorn/make/block_shapes.h"
#include "vorn/make/bytes_avx2.h"

namespace {

inline __m256i Load32(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// --- Sorting 64 values ----------------------------------------------------------------------

// A step of the sorting network within 16-byte halves: each byte meets the byte at its place
// XOR `mask`, and of the two the lower place takes the smaller value.
struct alignas(32) ByteStep {
  uint8_t partner[32];
  uint8_t upper[32];  // 0xFF where the place is the higher of its pair
};
constexpr ByteStep StepOf(unsigned mask) {
  ByteStep s{};
  for (unsigned i = 0; i < 32; ++i) {
    unsigned place = i & 15, partner = place ^ mask;
    s.partner[i] = uint8_t(partner);
    s.upper[i] = place > partner ? 0xFF : 0;
  }
  return s;
}
constexpr ByteStep kStep1 = StepOf(1), kStep2 = StepOf(2), kStep4 = StepOf(4), kStep8 = StepOf(8);
constexpr ByteStep kFlip3 = StepOf(3), kFlip7 = StepOf(7), kFlip15 = StepOf(15);
alignas(32) constexpr uint8_t kReverse16[32] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                                15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

inline __m256i Exchange(__m256i x, const ByteStep& s) {
  __m256i y = _mm256_shuffle_epi8(x, Load32(s.partner));
  return _mm256_blendv_epi8(_mm256_min_epu8(x, y), _mm256_max_epu8(x, y), Load32(s.upper));
}
// The same between the two halves, with the partner `y` given: the upper half takes the larger.
inline __m256i ExchangeHalves(__m256i x, __m256i y) {
  return _mm256_blend_epi32(_mm256_min_epu8(x, y), _mm256_max_epu8(x, y), 0xF0);
}
inline __m256i Reverse32(__m256i x) {
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, Load32(kReverse16)), 0x4E);
}
// The half-cleaners of distances 8, 4, 2 and 1 (within a half).
inline __m256i CleanHalves(__m256i x) {
  return Exchange(Exchange(Exchange(Exchange(x, kStep8), kStep4), kStep2), kStep1);
}
// Sorts the 32 bytes of x.
inline __m256i Sort32(__m256i x) {
  // Each merge of two sorted runs of k / 2 meets every place with its mirror in the run of k
  // (place XOR k - 1), then with the places k / 4, ..., 1 away.
  x = Exchange(x, kStep1);
  x = Exchange(Exchange(x, kFlip3), kStep1);
  x = Exchange(Exchange(Exchange(x, kFlip7), kStep2), kStep1);
  x = Exchange(Exchange(Exchange(Exchange(x, kFlip15), kStep4), kStep2), kStep1);
  x = ExchangeHalves(x, Reverse32(x));
  return CleanHalves(x);
}

// --- The two-colour split -------------------------------------------------------------------

// Inclusive sums of the sixteen 16-bit lanes of x, plus `carry` (each lane the same value).
inline __m256i PrefixSums(__m256i x, __m256i carry) {
  x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));
  x = _mm256_add_epi16(x, _mm256_slli_si256(x, 4));
  x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
  // The low half's total goes into every lane of the high half.
  __m256i low_total = _mm256_permute2x128_si256(_mm256_shufflehi_epi16(x, 0xFF), x, 0x08);
  low_total = _mm256_unpackhi_epi64(low_total, low_total);
  return _mm256_add_epi16(_mm256_add_epi16(x, low_total), carry);
}
// The last lane of x in every lane.
inline __m256i LastLane(__m256i x) { return _mm256_permute4x64_epi64(_mm256_shufflehi_epi16(x, 0xFF), 0xFF); }

// Two bits per 16-bit lane, from lanes t = 0..15 and 16..31 of two registers.
inline uint64_t LaneBits(__m256i low, __m256i high) {
  return uint32_t(_mm256_movemask_epi8(low)) | uint64_t(uint32_t(_mm256_movemask_epi8(high))) << 32;
}

// 0xFFFF in the 16-bit lanes whose split (split 2t + odd for lane t; `high` for t from 16)
// has its bit clear in `bits`.
inline __m256i LanesWithout(__m256i bits, bool high, bool odd) {
  alignas(32) static constexpr uint8_t kByte[2][32] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3},
      {4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7}};
  __m256i pattern = _mm256_set1_epi64x(odd ? int64_t(0x8080202008080202) : int64_t(0x4040101004040101));
  // Lanes 0..15 take the bytes 0..3 (or 4..7) of the word, four lanes each: pshufb picks
  // within each 128-bit half, and both halves hold the whole broadcast word.
  __m256i byte = _mm256_shuffle_epi8(bits, Load32(kByte[high]));
  return _mm256_cmpeq_epi16(_mm256_and_si256(byte, pattern), _mm256_setzero_si256());
}

// The 64 values sorted, the lower 32 in `low`.
inline void Sort64(const uint8_t values[64], __m256i& low, __m256i& high) {
  __m256i a = Sort32(Load32(values)), b = Sort32(Load32(values + 32));
  // The two sorted runs: every place of the first meets its mirror in the second. Both halves
  // are then bitonic (the upper one read backwards too), which the half-cleaners sort.
  __m256i rb = Reverse32(b);
  low = _mm256_min_epu8(a, rb), high = _mm256_max_epu8(a, rb);
  low = CleanHalves(ExchangeHalves(low, _mm256_permute4x64_epi64(low, 0x4E)));
  high = CleanHalves(ExchangeHalves(high, _mm256_permute4x64_epi64(high, 0x4E)));
}

// Every split of the sorted values at once: split i = 2t or 2t + 1 sits in lane t of a pair of
// registers (t = 0..15 and 16..31), the even splits in one pair and the odd ones in another.
// With P[k] the sum of the first k values, the rule's pair and cost are
//   even: lower s[t], upper (s[31 + t] + s[32 + t]) / 2, cost P64 + 2 (P[2t] - P[t] - P[32 + t]);
//   odd: lower (s[t] + s[t + 1]) / 2, upper s[32 + t],
//        cost P64 + 2 (P[2t + 1] - P[t + 1] - P[32 + t]) + lower - upper,
// all below 2^14. The plain search skips a split whose pair is its predecessor's; since both
// colours only grow with i, that leaves the first split of each run of splits with one pair,
// which the carries of a 64-bit addition find. The first split of the least cost wins. The
// sorted values come in two registers, also at `s` for the colours; the values shifted along
// are taken from the registers, not again from memory.
inline bool Split(__m256i low, __m256i high, const uint8_t* s, uint8_t* lower, uint8_t* upper) {
  const __m256i zero = _mm256_setzero_si256();
  // Places 16 to 47, and from those on places 1 (1 to 32) and 31 (31 to 62).
  const __m256i middle = _mm256_permute2x128_si256(low, high, 0x21);
  const __m256i from1 = _mm256_alignr_epi8(middle, low, 1), from31 = _mm256_alignr_epi8(high, middle, 15);
  auto widen = [](__m256i x, int h) {
    return _mm256_cvtepu8_epi16(h ? _mm256_extracti128_si256(x, 1) : _mm256_castsi256_si128(x));
  };
  __m256i st[2], st1[2], s31[2], s32[2];
  for (int h = 0; h < 2; ++h) {
    st[h] = widen(low, h);
    st1[h] = widen(from1, h);
    s31[h] = widen(from31, h);
    s32[h] = widen(high, h);
  }
  // x: P[t + 1] and P[33 + t] - P[32]; j: P[2t + 2]. The sums of the two halves do not wait
  // for each other.
  __m256i x[4];
  x[0] = PrefixSums(st[0], zero);
  x[1] = PrefixSums(st[1], LastLane(x[0]));
  x[2] = PrefixSums(s32[0], zero);
  x[3] = PrefixSums(s32[1], LastLane(x[2]));
  __m256i bytes[2] = {low, high}, pairs[2], j[2];
  for (int h = 0; h < 2; ++h) pairs[h] = _mm256_maddubs_epi16(bytes[h], _mm256_set1_epi8(1));
  j[0] = PrefixSums(pairs[0], zero);
  j[1] = PrefixSums(pairs[1], LastLane(j[0]));

  // Every cost less P64 - 2 P[32], which all splits share and so leaves their order and ties
  // as they are, plus 2^13: at least 32 and below 2^15 (P64 - 2 P[32] is at most 32 * 255),
  // so the unsigned order of the lanes is that of the costs and no sum waits for P64. The
  // terms without prefix sums are added first.
  __m256i even_cost[2], odd_cost[2], same_value[2], upper_is_s31[2], odd_same_pair[2];
  for (int h = 0; h < 2; ++h) {
    __m256i even_upper = _mm256_srli_epi16(_mm256_add_epi16(s31[h], s32[h]), 1);
    __m256i odd_lower = _mm256_srli_epi16(_mm256_add_epi16(st[h], st1[h]), 1);
    __m256i jx = _mm256_sub_epi16(j[h], x[h]);
    __m256i even_rest =
        _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(st[h], s32[h]), pairs[h]), _mm256_set1_epi16(1 << 12));
    __m256i odd_rest = _mm256_sub_epi16(s32[h], _mm256_srli_epi16(bytes[h], 8));
    __m256i odd_ends = _mm256_add_epi16(_mm256_sub_epi16(odd_lower, s32[h]), _mm256_set1_epi16(1 << 13));
    even_cost[h] = _mm256_slli_epi16(_mm256_add_epi16(jx, _mm256_sub_epi16(even_rest, x[2 + h])), 1);
    odd_cost[h] =
        _mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(jx, _mm256_sub_epi16(odd_rest, x[2 + h])), 1), odd_ends);
    // Split 2t has the pair of split 2t - 1 when s[t - 1] == s[t] and the mean upper colour
    // is s[31 + t]; split 2t + 1 that of split 2t when both its colours are.
    same_value[h] = _mm256_cmpeq_epi16(st[h], st1[h]);
    upper_is_s31[h] = _mm256_cmpeq_epi16(even_upper, s31[h]);
    odd_same_pair[h] = _mm256_and_si256(_mm256_cmpeq_epi16(odd_lower, st[h]), _mm256_cmpeq_epi16(s32[h], even_upper));
  }
  constexpr uint64_t kEven = 0x5555555555555555u, kOdd = ~kEven;
  // Bit i: split i has its predecessor's pair; a split where the value changes.
  uint64_t same_pair =
      (LaneBits(same_value[0], same_value[1]) << 2 & LaneBits(upper_is_s31[0], upper_is_s31[1]) & kEven) |
      (LaneBits(odd_same_pair[0], odd_same_pair[1]) & kOdd);
  uint64_t equal = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, from1)))) << 1 |
                   uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(from31, high)))) << 32;
  uint64_t change = ~equal & ~uint64_t(1);
  // A change at or before i within i's run of one pair carries along the run as through an
  // adder whose bits generate at the changes and propagate at the other splits of the run;
  // the carries into each bit are those seen before it.
  uint64_t propagate = same_pair & ~change;
  uint64_t seen_before = ((change | propagate) + change) ^ propagate;
  uint64_t tried = change & ~(seen_before & same_pair);

  __m256i tried_bits = _mm256_set1_epi64x(int64_t(tried));
  for (int h = 0; h < 2; ++h) {
    even_cost[h] = _mm256_or_si256(even_cost[h], LanesWithout(tried_bits, h, false));
    odd_cost[h] = _mm256_or_si256(odd_cost[h], LanesWithout(tried_bits, h, true));
  }
  __m256i least =
      _mm256_min_epu16(_mm256_min_epu16(even_cost[0], even_cost[1]), _mm256_min_epu16(odd_cost[0], odd_cost[1]));
  __m128i least128 = _mm_minpos_epu16(_mm_min_epu16(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1)));
  least = _mm256_broadcastw_epi16(least128);
  uint64_t hits = (LaneBits(_mm256_cmpeq_epi16(even_cost[0], least), _mm256_cmpeq_epi16(even_cost[1], least)) & kEven) |
                  (LaneBits(_mm256_cmpeq_epi16(odd_cost[0], least), _mm256_cmpeq_epi16(odd_cost[1], least)) & kOdd);
  // A value is its own mean with itself, so each colour is the mean of two places chosen by
  // the split's parity, without a branch on it.
  const unsigned i = unsigned(__builtin_ctzll(hits)), m = i + (63 - i) / 2, odd = i & 1;
  *lower = uint8_t((s[i / 2] + s[i / 2 + odd]) >> 1);
  *upper = uint8_t((s[m] + s[m + 1 - odd]) >> 1);
  return true;
}

}  // namespace

void BlockPairAvx2(const uint8_t values[64], MakeBlockColours* out) {
  __m256i low, high;
  Sort64(values, low, high);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->sorted), low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->sorted + 32), high);
  out->two_colour = out->sorted[0] != out->sorted[63] && Split(low, high, out->sorted, &out->lower, &out->upper);
}

// The two-colour error from the values: each takes the nearer colour, so that its difference
// is the smaller of its distances (bytes) to the two.
void BlockColoursAvx2(const uint8_t values[64], MakeBlockColours* out) {
  BlockPairAvx2(values, out);
  if (!out->two_colour) return;
  const __m256i l = _mm256_set1_epi8(char(out->lower)), u = _mm256_set1_epi8(char(out->upper));
  __m256i sum = _mm256_setzero_si256();
  for (int h = 0; h < 2; ++h) {
    const __m256i v = Load32(values + 32 * h);
    const __m256i d = _mm256_min_epu8(_mm256_sub_epi8(_mm256_max_epu8(v, l), _mm256_min_epu8(v, l)),
                                      _mm256_sub_epi8(_mm256_max_epu8(v, u), _mm256_min_epu8(v, u)));
    sum = _mm256_add_epi32(sum, SquaresOfBytes(d));
  }
  out->two_colour_error = SumOfLanes(sum);
}

namespace {

// How many of the 256 values in v are at most t.
inline unsigned CountAtMost(const __m256i v[8], uint8_t t) {
  const __m256i top = _mm256_set1_epi8(char(t)), zero = _mm256_setzero_si256();
  __m256i minus = zero;  // minus the count in each byte lane, down to -8
  for (int r = 0; r < 8; ++r) minus = _mm256_add_epi8(minus, _mm256_cmpeq_epi8(_mm256_subs_epu8(v[r], top), zero));
  __m256i sums = _mm256_sad_epu8(_mm256_sub_epi8(zero, minus), zero);
  __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return unsigned(_mm_cvtsi128_si32(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s))));
}

}  // namespace

// The lower middle value is the least value v with at least 128 values at most v, found bit
// by bit from the top; the upper one is the same value when more than 128 are at most it,
// else the least value above it.
void MiddleValues256Avx2(const uint8_t values[256], uint8_t* low, uint8_t* high) {
  __m256i v[8];
  for (int r = 0; r < 8; ++r) v[r] = Load32(values + 32 * r);
  unsigned least = 0;
  for (unsigned bit = 128; bit; bit >>= 1)
    if (CountAtMost(v, uint8_t(least + bit - 1)) < 128) least += bit;
  *low = uint8_t(least);
  if (CountAtMost(v, uint8_t(least)) > 128) {
    *high = uint8_t(least);
    return;
  }
  // The values at most the lower one become 255, and the least of all is the upper one.
  const __m256i top = _mm256_set1_epi8(char(least)), zero = _mm256_setzero_si256();
  __m256i m = _mm256_set1_epi8(char(0xFF));
  for (int r = 0; r < 8; ++r)
    m = _mm256_min_epu8(m, _mm256_or_si256(v[r], _mm256_cmpeq_epi8(_mm256_subs_epu8(v[r], top), zero)));
  __m128i m16 = _mm_min_epu8(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  __m128i words = _mm_min_epu16(_mm_cvtepu8_epi16(m16), _mm_cvtepu8_epi16(_mm_unpackhi_epi64(m16, m16)));
  *high = uint8_t(_mm_cvtsi128_si32(_mm_minpos_epu16(words)));
}
