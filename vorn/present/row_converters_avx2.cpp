// AVX2 group kernels, sixteen or thirty-two pixels per round. This file is compiled for AVX2;
// its kernels run only where the processor-feature word has the AVX2 bit.
#include <immintrin.h>

#include <cstring>

#include "vorn/present/row_converters.h"
#include "vorn/present/row_simd.h"
#include "vorn/present/yuv_to_rgb.h"

namespace {

struct Offsets256 {
  __m256i r, g, b;
};

inline __m256i Broadcast(const VornOffsetWord& w) {
  long long v;
  std::memcpy(&v, w.lane, 8);
  return _mm256_set1_epi64x(v);
}

// Sixteen 16-bit lanes of the colour arithmetic.
struct Lanes16 {
  __m256i v;
};
inline Lanes16 operator+(Lanes16 a, Lanes16 b) { return {_mm256_add_epi16(a.v, b.v)}; }
inline Lanes16 operator-(Lanes16 a, Lanes16 b) { return {_mm256_sub_epi16(a.v, b.v)}; }
template <int n>
inline Lanes16 ShiftLeft(Lanes16 a) {
  return {_mm256_slli_epi16(a.v, n)};
}
inline Lanes16 MulHigh(Lanes16 a, Lanes16 b) { return {_mm256_mulhi_epi16(a.v, b.v)}; }
inline Lanes16 AddSaturate(Lanes16 a, Lanes16 b) { return {_mm256_adds_epi16(a.v, b.v)}; }
inline Lanes16 SubtractSaturate(Lanes16 a, Lanes16 b) { return {_mm256_subs_epu16(a.v, b.v)}; }
inline Lanes16 Splat(Lanes16, uint16_t value) { return {_mm256_set1_epi16(short(value))}; }

// Sixteen luma bytes and eight bytes of each chroma plane as 16-bit lanes in pixel order.
inline void Arith16(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const Offsets256& o, __m256i* r, __m256i* g,
                    __m256i* b) {
  __m128i c8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
  __m128i r8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
  __m256i cb16 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(c8, c8));
  __m256i cr16 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(r8, r8));
  __m256i y16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
  VornRgbLanes<Lanes16> c = VornYuvToRgbLanes<Lanes16>({y16}, {cb16}, {cr16}, {o.r}, {o.g}, {o.b});
  *r = c.r.v;
  *g = c.g.v;
  *b = c.b.v;
}

inline __m256i LoadAlpha(const uint8_t* a) {
  return a ? _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))) : _mm256_setzero_si256();
}

// Thirty-two pixels per round, the even and the odd pixel of each chroma pair in separate
// registers, so that every chroma lane serves two luma lanes as it stands.
//
// The channel sums plus their offsets never leave the 16-bit range for byte inputs, so
// "saturating add, then 0x7000 off with a floor at 0, then >> 4" equals "add the offset less
// 0x7000, shift right arithmetically by 4, pack with unsigned saturation". The chroma products
// take the sample in the high byte of its lane, which costs no shift: Cb << 4 times 0x6810 is
// Cb << 8 times 0x6810 / 16, and Cr << 5 times 0x6810 is Cr << 8 times 0x6810 / 8.
//
// The luma dwords are dealt out so that lane 0 holds pixels 0-3, 8-11, 16-19, 24-27 and lane 1
// the four pixels after each; chroma is placed to match, and the in-lane interleaves at the end
// then give whole runs of 8 pixels per register.
static_assert(kVornChromaFactor % 16 == 0);

struct Rgb32Consts {
  __m256i luma_factor, cb_factor, cr_factor, even64, odd64, deal, chroma_place, parity_split;
};

inline Rgb32Consts MakeRgb32Consts() {
  // Chroma sample k of the round goes to the high byte of word (k / 4) * 2 + (k & 1) of lane (k / 2) & 1.
  const __m256i place = _mm256_setr_epi8(-128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13, -128,
                                         2, -128, 3, -128, 6, -128, 7, -128, 10, -128, 11, -128, 14, -128, 15);
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12,
                                         14, 1, 3, 5, 7, 9, 11, 13, 15);
  return {_mm256_set1_epi16(kVornLumaFactor),
          _mm256_set1_epi16(kVornChromaFactor / 16),
          _mm256_set1_epi16(kVornChromaFactor / 8),
          _mm256_set1_epi16(0x0040),
          _mm256_set1_epi16(0x4000),
          _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7),
          place,
          split};
}

// Per channel the offset less 0x7000 for even and for odd pixels.
struct Rgb32Offsets {
  __m256i r, g, b, r_odd, g_odd, b_odd;
};

// A round's luma terms of the even and the odd pixels and its chroma terms with the offsets.
struct Rgb32Terms {
  __m256i ye, yo, r, g, b, r_odd, g_odd, b_odd;
};

// A round's chroma terms of red, green and blue, without the offsets: what two rows sharing
// their chroma rows have in common.
struct Rgb32Chroma {
  __m256i r, g, b;
};

inline Rgb32Chroma Rgb32ChromaTerms(__m256i cb8, __m256i cr8, const Rgb32Consts& k) {
  __m256i u = _mm256_mulhi_epu16(_mm256_shuffle_epi8(cb8, k.chroma_place), k.cb_factor);
  __m256i v = _mm256_mulhi_epu16(_mm256_shuffle_epi8(cr8, k.chroma_place), k.cr_factor);
  return {_mm256_add_epi16(v, v), _mm256_add_epi16(u, v), _mm256_add_epi16(_mm256_slli_epi16(u, 2), u)};
}

// A round's terms from its luma bytes (dealt), its chroma terms and the offsets.
template <bool kFold>
inline Rgb32Terms Rgb32TermsOf(__m256i yy, const Rgb32Chroma& c, const Rgb32Offsets& o, const Rgb32Consts& k) {
  Rgb32Terms t;
  // Luma << 6 of the even and of the odd pixel of each pair: each byte pair times (64, 0) or (0, 64).
  t.ye = _mm256_mulhi_epi16(_mm256_maddubs_epi16(yy, k.even64), k.luma_factor);
  t.yo = _mm256_mulhi_epi16(_mm256_maddubs_epi16(yy, k.odd64), k.luma_factor);
  t.r = _mm256_add_epi16(c.r, o.r);
  t.g = _mm256_sub_epi16(o.g, c.g);
  t.b = _mm256_add_epi16(c.b, o.b);
  if (kFold) {  // even and odd pixels have the same offsets
    t.r_odd = t.r, t.g_odd = t.g, t.b_odd = t.b;
  } else {
    t.r_odd = _mm256_add_epi16(c.r, o.r_odd);
    t.g_odd = _mm256_sub_epi16(o.g_odd, c.g);
    t.b_odd = _mm256_add_epi16(c.b, o.b_odd);
  }
  return t;
}

// From the luma (dealt), Cb and Cr bytes of a round as loaded.
template <bool kFold>
inline Rgb32Terms Rgb32Terms32(__m256i yy, __m256i cb8, __m256i cr8, const Rgb32Offsets& o, const Rgb32Consts& k) {
  return Rgb32TermsOf<kFold>(yy, Rgb32ChromaTerms(cb8, cr8, k), o, k);
}

template <bool kFold>
inline Rgb32Terms Rgb32Front(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const Rgb32Offsets& o,
                             const Rgb32Consts& k) {
  __m256i yy = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)), k.deal);
  __m256i cb8 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb)));
  __m256i cr8 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr)));
  return Rgb32Terms32<kFold>(yy, cb8, cr8, o, k);
}

// Half a round: sixteen pixels, read without touching the bytes after them; every pixel's lanes
// are its own, so pixels 0-15 come out as in a whole round.
template <bool kFold>
inline Rgb32Terms Rgb32Front16(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const Rgb32Offsets& o,
                               const Rgb32Consts& k) {
  __m256i yy =
      _mm256_permutevar8x32_epi32(_mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y))), k.deal);
  __m256i cb8 = _mm256_broadcastsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)));
  __m256i cr8 = _mm256_broadcastsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)));
  return Rgb32Terms32<kFold>(yy, cb8, cr8, o, k);
}

// Bytes 0-7 of each lane: the even pixels' channel, 8-15 the odd ones'.
inline __m256i Rgb32Channel(__m256i ye, __m256i yo, __m256i even, __m256i odd) {
  return _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(ye, even), 4),
                             _mm256_srai_epi16(_mm256_add_epi16(yo, odd), 4));
}

// Stores the round's pixels, the first sixteen at d and the others at d2, with the round's
// alpha bytes as loaded; with kHalf only the first sixteen.
template <bool kRedLow, bool kAlpha, bool kHalf = false>
inline void Rgb32Store(uint8_t* d, uint8_t* d2, const Rgb32Terms& t, __m256i loaded_alpha, const Rgb32Consts& k) {
  __m256i r8 = Rgb32Channel(t.ye, t.yo, t.r, t.r_odd);
  __m256i g8 = Rgb32Channel(t.ye, t.yo, t.g, t.g_odd);
  __m256i b8 = Rgb32Channel(t.ye, t.yo, t.b, t.b_odd);
  __m256i a8 = _mm256_setzero_si256();
  if (kAlpha) a8 = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(loaded_alpha, k.deal), k.parity_split);
  __m256i low = kRedLow ? r8 : b8, high = kRedLow ? b8 : r8;
  __m256i lg_even = _mm256_unpacklo_epi8(low, g8), lg_odd = _mm256_unpackhi_epi8(low, g8);
  __m256i ha_even = _mm256_unpacklo_epi8(high, a8), ha_odd = _mm256_unpackhi_epi8(high, a8);
  __m256i even_a = _mm256_unpacklo_epi16(lg_even, ha_even);  // pixels 0, 2, 8, 10 | 4, 6, 12, 14
  __m256i odd_a = _mm256_unpacklo_epi16(lg_odd, ha_odd);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_unpacklo_epi32(even_a, odd_a));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_unpackhi_epi32(even_a, odd_a));
  if (kHalf) return;
  __m256i even_b = _mm256_unpackhi_epi16(lg_even, ha_even);  // 16, 18, 24, 26 | 20, 22, 28, 30
  __m256i odd_b = _mm256_unpackhi_epi16(lg_odd, ha_odd);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d2), _mm256_unpacklo_epi32(even_b, odd_b));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d2 + 32), _mm256_unpackhi_epi32(even_b, odd_b));
}

// Stores the round's pixels; with kHalf only the first sixteen, and only sixteen alpha bytes read.
template <bool kRedLow, bool kAlpha, bool kHalf = false>
inline void Rgb32Back(uint8_t* d, const Rgb32Terms& t, const uint8_t* a, const Rgb32Consts& k) {
  __m256i loaded = _mm256_setzero_si256();
  if (kAlpha)
    loaded = kHalf ? _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)))
                   : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  Rgb32Store<kRedLow, kAlpha, kHalf>(d, d + 64, t, loaded, k);
}

// Sixteen bytes from each of p and q in one register.
inline __m256i Load16Twice(const uint8_t* p, const uint8_t* q) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), 1);
}

// A channel's offset of dither phase `phase` (0 the current one) less 0x7000 for pixels of
// parity `odd`, in every lane.
inline __m256i Unbiased(const VornBlitState& s, uint32_t channel, uint32_t odd, uint32_t phase = 0) {
  // Read here, not through the shared helper, which code compiled for AVX2 must not emit.
  return _mm256_set1_epi16(short(s.offsets[channel][phase].lane[odd & 1] - kVornSaturationBias));
}

// Each round's terms are formed two rounds before it is packed and stored, so that the products'
// latency hides behind the other rounds' work rather than stalling the round that needs them.
inline Rgb32Offsets MakeRgb32Offsets(const VornBlitState& s, uint32_t phase = 0) {
  return {Unbiased(s, VornChannelRed, 0, phase),   Unbiased(s, VornChannelGreen, 0, phase),
          Unbiased(s, VornChannelBlue, 0, phase),  Unbiased(s, VornChannelRed, 1, phase),
          Unbiased(s, VornChannelGreen, 1, phase), Unbiased(s, VornChannelBlue, 1, phase)};
}

template <bool kRedLow, bool kFold, bool kAlpha>
void Rgb32Rounds(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a, uint32_t rounds,
                 const VornBlitState& s) {
  const Rgb32Consts k = MakeRgb32Consts();
  const Rgb32Offsets o = MakeRgb32Offsets(s);
  auto alpha = [a](uint32_t i) { return kAlpha ? a + 32 * i : nullptr; };
  if (rounds < 3) {  // too short a run to gain from the overlap
    for (uint32_t i = 0; i < rounds; ++i) {
      Rgb32Terms t = Rgb32Front<kFold>(y + 32 * i, cb + 16 * i, cr + 16 * i, o, k);
      Rgb32Back<kRedLow, kAlpha>(d + 128 * i, t, alpha(i), k);
    }
    return;
  }
  Rgb32Terms first = Rgb32Front<kFold>(y, cb, cr, o, k);
  Rgb32Terms second = Rgb32Front<kFold>(y + 32, cb + 16, cr + 16, o, k);
  uint32_t i = 0;
  for (; i + 3 < rounds; i += 2) {
    Rgb32Back<kRedLow, kAlpha>(d + 128 * i, first, alpha(i), k);
    first = Rgb32Front<kFold>(y + 32 * (i + 2), cb + 16 * (i + 2), cr + 16 * (i + 2), o, k);
    Rgb32Back<kRedLow, kAlpha>(d + 128 * (i + 1), second, alpha(i + 1), k);
    second = Rgb32Front<kFold>(y + 32 * (i + 3), cb + 16 * (i + 3), cr + 16 * (i + 3), o, k);
  }
  // Two or three rounds are left, the first two of them started.
  bool three = rounds - i == 3;
  Rgb32Back<kRedLow, kAlpha>(d + 128 * i, first, alpha(i), k);
  if (three) first = Rgb32Front<kFold>(y + 32 * (i + 2), cb + 16 * (i + 2), cr + 16 * (i + 2), o, k);
  Rgb32Back<kRedLow, kAlpha>(d + 128 * (i + 1), second, alpha(i + 1), k);
  if (three) Rgb32Back<kRedLow, kAlpha>(d + 128 * (i + 2), first, alpha(i + 2), k);
}

// Whether even and odd pixels have the same offsets in every channel.
inline bool FoldedOffsets(const VornBlitState& s) {
  bool fold = true;
  for (const auto& pair : s.offsets) fold = fold && pair[0].lane[0] == pair[0].lane[1];
  return fold;
}

// Whether every pixel of either phase has the same offsets in every channel (no dither).
inline bool UniformOffsets(const VornBlitState& s) {
  bool uniform = true;
  for (const auto& pair : s.offsets)
    uniform = uniform && pair[0].lane[0] == pair[0].lane[1] && pair[1].lane[0] == pair[0].lane[0] &&
              pair[1].lane[1] == pair[0].lane[0];
  return uniform;
}

inline __m256i PackHigh16(__m256i r, __m256i g, __m256i b, __m256i a, const VornChannelLayout& l) {
  __m256i p = _mm256_sll_epi16(_mm256_srl_epi16(r, _mm_cvtsi32_si128(l.red_drop)), _mm_cvtsi32_si128(l.red_position));
  p = _mm256_or_si256(
      p, _mm256_sll_epi16(_mm256_srl_epi16(g, _mm_cvtsi32_si128(l.green_drop)), _mm_cvtsi32_si128(l.green_position)));
  p = _mm256_or_si256(
      p, _mm256_sll_epi16(_mm256_srl_epi16(b, _mm_cvtsi32_si128(l.blue_drop)), _mm_cvtsi32_si128(l.blue_position)));
  return _mm256_or_si256(
      p, _mm256_sll_epi16(_mm256_srl_epi16(a, _mm_cvtsi32_si128(l.alpha_drop)), _mm_cvtsi32_si128(l.alpha_position)));
}

}  // namespace

void vorn_simd::Rgb32Avx2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a,
                          uint32_t groups, const VornBlitState& s) {
  uint32_t rounds = groups / 4;
  if (rounds) {
    bool fold = FoldedOffsets(s);
    bool red_low = s.layout.red_position == 0;
    static constexpr VornColourKernel kRounds[2][2][2] = {
        {{Rgb32Rounds<false, false, false>, Rgb32Rounds<false, false, true>},
         {Rgb32Rounds<false, true, false>, Rgb32Rounds<false, true, true>}},
        {{Rgb32Rounds<true, false, false>, Rgb32Rounds<true, false, true>},
         {Rgb32Rounds<true, true, false>, Rgb32Rounds<true, true, true>}}};
    kRounds[red_low][fold][a != nullptr](d, y, cb, cr, a, rounds, s);
  }
  if (groups & 3) {
    uint32_t p = 32 * rounds;
    vorn_simd::Rgb32Sse2(d + 4 * p, y + p, cb + p / 2, cr + p / 2, a ? a + p : nullptr, groups & 3, s);
  }
}

namespace {

// 5-6-5 pixels without alpha, thirty-two per round on the 32-bit rounds' terms: the 12-bit
// channels >> 7, 6, 7 are the 8-bit channels >> 3, 2, 3, so the bytes of each pixel are made
// from the packed channel bytes: high byte red & 0xF8 with green >> 5, low byte green << 3
// & 0xE0 with blue >> 3.
// The round's 5-6-5 words of pixels 0-15 and 16-31.
inline void Rgb565Words(const Rgb32Terms& t, __m256i* first, __m256i* second) {
  const __m256i f8 = _mm256_set1_epi8(char(0xF8)), e0 = _mm256_set1_epi8(char(0xE0));
  const __m256i low3 = _mm256_set1_epi8(0x07), low5 = _mm256_set1_epi8(0x1F);
  __m256i r8 = Rgb32Channel(t.ye, t.yo, t.r, t.r_odd);
  __m256i g8 = Rgb32Channel(t.ye, t.yo, t.g, t.g_odd);
  __m256i b8 = Rgb32Channel(t.ye, t.yo, t.b, t.b_odd);
  __m256i high = _mm256_or_si256(_mm256_and_si256(r8, f8), _mm256_and_si256(_mm256_srli_epi16(g8, 5), low3));
  __m256i low =
      _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(g8, 3), e0), _mm256_and_si256(_mm256_srli_epi16(b8, 3), low5));
  // Per lane, words of the even pixels 0, 2, 8, 10, 16, 18, 24, 26 (lane 1: four more), then
  // of the odd ones; paired up, then put in pixel order.
  __m256i even = _mm256_unpacklo_epi8(low, high), odd = _mm256_unpackhi_epi8(low, high);
  *first = _mm256_permute4x64_epi64(_mm256_unpacklo_epi16(even, odd), 0xD8);
  *second = _mm256_permute4x64_epi64(_mm256_unpackhi_epi16(even, odd), 0xD8);
}

template <bool kFold>
void Rgb565Rounds(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t rounds,
                  const VornBlitState& s) {
  const Rgb32Consts k = MakeRgb32Consts();
  const Rgb32Offsets o = MakeRgb32Offsets(s);
  for (uint32_t i = 0; i < rounds; ++i) {
    __m256i first, second;
    Rgb565Words(Rgb32Front<kFold>(y + 32 * i, cb + 16 * i, cr + 16 * i, o, k), &first, &second);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64 * i), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64 * i + 32), second);
  }
}

constexpr VornChannelLayout kRgb565{0, 0, 11, 7, 5, 6, 0, 7};

inline bool Is565(const VornChannelLayout& l) {
  return l.red_position == kRgb565.red_position && l.red_drop == kRgb565.red_drop &&
         l.green_position == kRgb565.green_position && l.green_drop == kRgb565.green_drop &&
         l.blue_position == kRgb565.blue_position && l.blue_drop == kRgb565.blue_drop;
}

}  // namespace

void vorn_simd::Rgb16Avx2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a,
                          uint32_t groups, const VornBlitState& s) {
  if (!a && groups >= 4 && Is565(s.layout)) {
    uint32_t rounds = groups / 4;
    (FoldedOffsets(s) ? Rgb565Rounds<true> : Rgb565Rounds<false>)(d, y, cb, cr, rounds, s);
    uint32_t p = 32 * rounds;
    d += 2 * p, y += p, cb += p / 2, cr += p / 2;
    groups &= 3;
  }
  Offsets256 o{Broadcast(s.offsets[VornChannelRed][0]), Broadcast(s.offsets[VornChannelGreen][0]),
               Broadcast(s.offsets[VornChannelBlue][0])};
  uint32_t pairs = groups / 2;
  for (uint32_t i = 0; i < pairs; ++i) {
    __m256i r, g, b;
    Arith16(y + 16 * i, cb + 8 * i, cr + 8 * i, o, &r, &g, &b);
    __m256i p = PackHigh16(r, g, b, LoadAlpha(a ? a + 16 * i : nullptr), s.layout);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32 * i), p);
  }
  if (groups & 1) {
    uint32_t p = 16 * pairs;
    vorn_simd::Rgb16Sse2(d + 2 * p, y + p, cb + p / 2, cr + p / 2, a ? a + p : nullptr, 1, s);
  }
}

namespace {

// --- Changed blocks, a band of rows at a time ----------------------------------------------
// The marked blocks of a row are converted two at a time as whole rounds, wherever they lie,
// and a last odd one as half a round. Two rows that share their chroma rows share the chroma
// terms as well, so that a block row's chroma arithmetic is done once for both.

// Eight bytes from each of p and q, in both lanes, as two loads and a blend.
inline __m256i Load8Pair(const uint8_t* p, const uint8_t* q) {
  long long a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, q, 8);
  return _mm256_blend_epi32(_mm256_set1_epi64x(a), _mm256_set1_epi64x(b), 0xCC);
}

// Where a row of the band reads and writes, at block 0.
struct BandRow {
  uint8_t* d;
  const uint8_t* y;
  const uint8_t* a;
};

// How the rounds' pixels are written: 32-bit pixels, red low or high, alpha or not.
template <bool kRedLow, bool kAlpha>
struct Rgb32Writer {
  const Rgb32Consts& k;
  // Blocks with chroma columns i and j, as one round.
  void Pair(const BandRow& row, size_t i, size_t j, const Rgb32Terms& t) const {
    __m256i loaded = kAlpha ? Load16Twice(row.a + 2 * i, row.a + 2 * j) : _mm256_setzero_si256();
    Rgb32Store<kRedLow, kAlpha>(row.d + 8 * i, row.d + 8 * j, t, loaded, k);
  }
  void Half(const BandRow& row, size_t i, const Rgb32Terms& t) const {
    Rgb32Back<kRedLow, kAlpha, true>(row.d + 8 * i, t, kAlpha ? row.a + 2 * i : nullptr, k);
  }
};

// 5-6-5 pixels without alpha.
struct Rgb565Writer {
  const Rgb32Consts& k;
  void Pair(const BandRow& row, size_t i, size_t j, const Rgb32Terms& t) const {
    __m256i first, second;
    Rgb565Words(t, &first, &second);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.d + 4 * i), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.d + 4 * j), second);
  }
  void Half(const BandRow& row, size_t i, const Rgb32Terms& t) const {
    __m256i first, second;
    Rgb565Words(t, &first, &second);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.d + 4 * i), first);
  }
};

inline BandRow RowOfBand(const VornBlockBand& band, uint32_t r) {
  return {band.dst + ptrdiff_t(r) * band.dst_step, band.luma + ptrdiff_t(r) * band.luma_pitch,
          band.alpha ? band.alpha + ptrdiff_t(r) * band.luma_pitch : nullptr};
}

// The chroma rows of band row r: rows 2k and 2k + 1 of the source share theirs.
struct BandChroma {
  const uint8_t* cb;
  const uint8_t* cr;
};
inline BandChroma ChromaOfBand(const VornBlockBand& band, uint32_t r) {
  const ptrdiff_t chroma_row = ptrdiff_t((band.first_row + r) / 2 - band.first_row / 2);
  return {band.cb + chroma_row * band.cb_pitch, band.cr + chroma_row * band.cr_pitch};
}

// Band row r, and with kTwo the row after it, which shares its chroma rows; each row with its
// phase's offsets.
template <bool kTwo, bool kUniform, class Writer>
inline void BandRows(const VornBlockBand& band, uint32_t r, const Rgb32Offsets* phase, const Rgb32Consts& k,
                     const Writer& w) {
  const BandChroma chroma_rows = ChromaOfBand(band, r);
  const uint8_t* cb = chroma_rows.cb;
  const uint8_t* cr = chroma_rows.cr;
  const BandRow first = RowOfBand(band, r), second = RowOfBand(band, kTwo ? r + 1 : r);
  // Uniform offsets are the same in both phases: one set serves both rows.
  const Rgb32Offsets& first_offsets = phase[kUniform ? 0 : r & 1];
  const Rgb32Offsets& second_offsets = phase[kUniform ? 0 : (r + 1) & 1];
  auto luma = [&k](const BandRow& row, size_t i, size_t j) {
    return _mm256_permutevar8x32_epi32(Load16Twice(row.y + 2 * i, row.y + 2 * j), k.deal);
  };
  auto chroma = [&](size_t i, size_t j) {
    return Rgb32ChromaTerms(Load8Pair(cb + i, cb + j), Load8Pair(cr + i, cr + j), k);
  };
  // Each pair's terms are formed while the pair before it is stored, as in Rgb32Rounds.
  const uint32_t* col = band.columns;
  uint32_t p = 0;
  if (band.count >= 2) {
    size_t i = col[0], j = col[1];
    Rgb32Chroma c = chroma(i, j);
    Rgb32Terms a = Rgb32TermsOf<kUniform>(luma(first, i, j), c, first_offsets, k), b = a;
    if (kTwo) b = Rgb32TermsOf<kUniform>(luma(second, i, j), c, second_offsets, k);
    for (p = 2; p + 1 < band.count; p += 2) {
      const size_t next_i = col[p], next_j = col[p + 1];
      c = chroma(next_i, next_j);
      w.Pair(first, i, j, a);
      a = Rgb32TermsOf<kUniform>(luma(first, next_i, next_j), c, first_offsets, k);
      if (kTwo) {
        w.Pair(second, i, j, b);
        b = Rgb32TermsOf<kUniform>(luma(second, next_i, next_j), c, second_offsets, k);
      }
      i = next_i, j = next_j;
    }
    w.Pair(first, i, j, a);
    if (kTwo) w.Pair(second, i, j, b);
  }
  if (p < band.count) {
    const size_t i = col[p];
    w.Half(first, i, Rgb32Front16<kUniform>(first.y + 2 * i, cb + i, cr + i, first_offsets, k));
    if (kTwo) w.Half(second, i, Rgb32Front16<kUniform>(second.y + 2 * i, cb + i, cr + i, second_offsets, k));
  }
}

// Every row of the band: a first row alone when it is the second of its chroma pair, then pairs
// of rows, then a last row alone when the band ends inside a pair.
template <bool kUniform, class Writer>
void Band(const VornBlockBand& band, const VornBlitState& s, const Rgb32Consts& k, const Writer& w) {
  const Rgb32Offsets phase[2] = {MakeRgb32Offsets(s, 0), MakeRgb32Offsets(s, 1)};
  uint32_t r = 0;
  if (band.rows && (band.first_row & 1)) BandRows<false, kUniform>(band, r++, phase, k, w);
  for (; r + 1 < band.rows; r += 2) BandRows<true, kUniform>(band, r, phase, k, w);
  if (r < band.rows) BandRows<false, kUniform>(band, r, phase, k, w);
}

template <bool kRedLow, bool kUniform, bool kAlpha>
void Rgb32Band(const VornBlockBand& band, const VornBlitState& s) {
  const Rgb32Consts k = MakeRgb32Consts();
  Band<kUniform>(band, s, k, Rgb32Writer<kRedLow, kAlpha>{k});
}

template <bool kUniform>
void Rgb565Band(const VornBlockBand& band, const VornBlitState& s) {
  const Rgb32Consts k = MakeRgb32Consts();
  Band<kUniform>(band, s, k, Rgb565Writer{k});
}

}  // namespace

void vorn_simd::Rgb32BlocksAvx2(const VornBlockBand& band, const VornBlitState& s) {
  using Kernel = void (*)(const VornBlockBand&, const VornBlitState&);
  static constexpr Kernel kBands[2][2][2] = {{{Rgb32Band<false, false, false>, Rgb32Band<false, false, true>},
                                              {Rgb32Band<false, true, false>, Rgb32Band<false, true, true>}},
                                             {{Rgb32Band<true, false, false>, Rgb32Band<true, false, true>},
                                              {Rgb32Band<true, true, false>, Rgb32Band<true, true, true>}}};
  kBands[s.layout.red_position == 0][UniformOffsets(s)][band.alpha != nullptr](band, s);
}

void vorn_simd::Rgb16BlocksAvx2(const VornBlockBand& band, const VornBlitState& s) {
  if (!band.alpha && Is565(s.layout)) {
    (UniformOffsets(s) ? Rgb565Band<true> : Rgb565Band<false>)(band, s);
    return;
  }
  // Other layouts a row at a time, each block as one register of sixteen pixels. Plain loops
  // here: code compiled for AVX2 must not instantiate shared templates.
  for (uint32_t r = 0; r < band.rows; ++r) {
    const uint32_t phase = r & 1;
    Offsets256 o{Broadcast(s.offsets[VornChannelRed][phase]), Broadcast(s.offsets[VornChannelGreen][phase]),
                 Broadcast(s.offsets[VornChannelBlue][phase])};
    const BandChroma c = ChromaOfBand(band, r);
    const BandRow row = RowOfBand(band, r);
    for (uint32_t n = 0; n < band.count; ++n) {
      const size_t i = band.columns[n];
      __m256i red, green, blue;
      Arith16(row.y + 2 * i, c.cb + i, c.cr + i, o, &red, &green, &blue);
      __m256i p = PackHigh16(red, green, blue, LoadAlpha(row.a ? row.a + 2 * i : nullptr), s.layout);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.d + 4 * i), p);
    }
  }
}

namespace {

// Packed YUV on the marked blocks, a row at a time: each block's sixteen luma bytes interleaved
// with its eight chroma pairs, written as 32 bytes.
template <bool kUyvy>
void PackedBand(const VornBlockBand& band) {
  for (uint32_t r = 0; r < band.rows; ++r) {
    const BandChroma c = ChromaOfBand(band, r);
    const BandRow row = RowOfBand(band, r);
    for (uint32_t n = 0; n < band.count; ++n) {
      const size_t i = band.columns[n];
      __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.y + 2 * i));
      __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.cb + i)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.cr + i)));
      __m128i first = kUyvy ? _mm_unpacklo_epi8(uv, luma) : _mm_unpacklo_epi8(luma, uv);
      __m128i second = kUyvy ? _mm_unpackhi_epi8(uv, luma) : _mm_unpackhi_epi8(luma, uv);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.d + 4 * i), _mm256_set_m128i(second, first));
    }
  }
}

}  // namespace

void vorn_simd::Yuy2BlocksAvx2(const VornBlockBand& band, const VornBlitState&) { PackedBand<false>(band); }
void vorn_simd::UyvyBlocksAvx2(const VornBlockBand& band, const VornBlitState&) { PackedBand<true>(band); }
