// SSE2 group kernels and finishers. SSE2 is always there on x86-64.
#include <emmintrin.h>

#include <cstring>

#include "vorn/present/row_converters.h"
#include "vorn/present/row_simd.h"

using namespace vorn_simd;

namespace {

// Zero-extends the low eight bytes into eight 16-bit lanes; Hi8 does the same for the high eight.
inline __m128i Lo8(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i Hi8(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// Eight pixels: luma lanes, chroma lanes (already repeated per pair), alpha lanes.
inline void Store32(uint8_t* d, __m128i r, __m128i g, __m128i b, __m128i a, bool red_low) {
  // Colour lanes carry four fraction bits, so a right shift by 4 yields the byte; alpha arrives as
  // a byte lane and stays unshifted.
  __m128i r8 = _mm_srli_epi16(r, 4), g8 = _mm_srli_epi16(g, 4), b8 = _mm_srli_epi16(b, 4);
  __m128i low = red_low ? r8 : b8, high = red_low ? b8 : r8;
  __m128i first = _mm_or_si128(low, _mm_slli_epi16(g8, 8));
  __m128i second = _mm_or_si128(high, _mm_slli_epi16(a, 8));
  // Interleaving the two halves by lane gives each pixel the bytes low colour, green, high colour,
  // alpha, so eight pixels fill 32 bytes.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(first, second));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(first, second));
}

// Drop and position counts kept in the register form that _mm_srl_epi16 and _mm_sll_epi16 take as
// shift counts, built once per kernel call.
struct HighShifts {
  __m128i rd, rp, gd, gp, bd, bp, ad, ap;
};
inline HighShifts Shifts(const VornChannelLayout& l) {
  return {_mm_cvtsi32_si128(l.red_drop),       _mm_cvtsi32_si128(l.red_position),  _mm_cvtsi32_si128(l.green_drop),
          _mm_cvtsi32_si128(l.green_position), _mm_cvtsi32_si128(l.blue_drop),     _mm_cvtsi32_si128(l.blue_position),
          _mm_cvtsi32_si128(l.alpha_drop),     _mm_cvtsi32_si128(l.alpha_position)};
}
// Each channel is cut down by its drop, moved up by its position and ORed into one 16-bit pixel
// per lane; a drop of 4 and a position of 8 take a lane of 0x0ABC to 0xAB00.
inline __m128i PackHigh(__m128i r, __m128i g, __m128i b, __m128i a, const HighShifts& s) {
  __m128i p = _mm_sll_epi16(_mm_srl_epi16(r, s.rd), s.rp);
  p = _mm_or_si128(p, _mm_sll_epi16(_mm_srl_epi16(g, s.gd), s.gp));
  p = _mm_or_si128(p, _mm_sll_epi16(_mm_srl_epi16(b, s.bd), s.bp));
  return _mm_or_si128(p, _mm_sll_epi16(_mm_srl_epi16(a, s.ad), s.ap));
}

// Calls `put(index, r, g, b, a)` for each block of eight pixels, two groups per round.
template <class Put>
inline void ForEachEight(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a, uint32_t groups,
                         const VornBlitState& s, Put put) {
  // The current phase's offsets are loaded once and serve every group of the call.
  Offsets128 o = LoadOffsets(s);
  const __m128i zero = _mm_setzero_si128();
  uint32_t i = 0;
  // A group is 8 luma bytes, 4 of each chroma and 8 alpha bytes, hence the 8*i and 4*i steps; each
  // round does two groups.
  for (; i + 2 <= groups; i += 2) {
    __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 8 * i));
    __m128i cb16 = Lo8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + 4 * i)));
    __m128i cr16 = Lo8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + 4 * i)));
    // A null alpha plane gives zero alpha lanes instead of a load.
    __m128i aa = a ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i)) : zero;
    __m128i r, g, b;
    // Unpacking chroma with itself repeats each sample for its pixel pair: lanes c0 c1 c2 c3
    // become c0 c0 c1 c1 c2 c2 c3 c3, and the high unpack does the same with c4 to c7 for the
    // second group.
    Arith(Lo8(yy), _mm_unpacklo_epi16(cb16, cb16), _mm_unpacklo_epi16(cr16, cr16), o, &r, &g, &b);
    put(i, r, g, b, Lo8(aa));
    Arith(Hi8(yy), _mm_unpackhi_epi16(cb16, cb16), _mm_unpackhi_epi16(cr16, cr16), o, &r, &g, &b);
    put(i + 1, r, g, b, Hi8(aa));
  }
  // An odd last group loads only its own bytes and nothing past them; with 5 groups the loop does
  // groups 0 to 3 and this does group 4.
  if (i < groups) {
    __m128i y16 = Lo8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + 8 * i)));
    __m128i cb16 = Lo8(Load32(cb + 4 * i));
    __m128i cr16 = Lo8(Load32(cr + 4 * i));
    __m128i a16 = a ? Lo8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 8 * i))) : zero;
    __m128i r, g, b;
    Arith(y16, _mm_unpacklo_epi16(cb16, cb16), _mm_unpacklo_epi16(cr16, cr16), o, &r, &g, &b);
    put(i, r, g, b, a16);
  }
}

}  // namespace

namespace vorn_simd {

void Rgb32Sse2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a, uint32_t groups,
               const VornBlitState& s) {
  // Red at bit 0 gives bytes R, G, B, A per pixel; any other red position gives B, G, R, A.
  bool red_low = s.layout.red_position == 0;
  ForEachEight(y, cb, cr, a, groups, s, [&](uint32_t i, __m128i r, __m128i g, __m128i b, __m128i al) {
    Store32(d + 32 * i, r, g, b, al, red_low);
  });
}

void Rgb16Sse2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a, uint32_t groups,
               const VornBlitState& s) {
  HighShifts sh = Shifts(s.layout);
  ForEachEight(y, cb, cr, a, groups, s, [&](uint32_t i, __m128i r, __m128i g, __m128i b, __m128i al) {
    // Eight 2-byte pixels per group, so group i starts at byte 16*i.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), PackHigh(r, g, b, al, sh));
  });
}

void Rgb8Sse2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* a, uint32_t groups,
              const VornBlitState& s) {
  HighShifts sh = Shifts(s.layout);
  ForEachEight(y, cb, cr, a, groups, s, [&](uint32_t i, __m128i r, __m128i g, __m128i b, __m128i al) {
    // Narrowing saturates unsigned, so a lane above 255 stores 255; each group writes eight bytes.
    __m128i p = PackHigh(r, g, b, al, sh);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 8 * i), _mm_packus_epi16(p, p));
  });
}

}  // namespace vorn_simd

namespace {

// Zips planar samples into packed pairs with no colour conversion: chroma is first zipped to U V U
// V, then zipping with luma gives Y U Y V, or U Y V Y when kUyvy is set; a round turns two groups
// into 32 bytes.
template <bool kUyvy>
void PackedSse2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t groups) {
  uint32_t i = 0;
  for (; i + 2 <= groups; i += 2) {
    __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 8 * i));
    __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + 4 * i)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + 4 * i)));
    __m128i lo = kUyvy ? _mm_unpacklo_epi8(uv, yy) : _mm_unpacklo_epi8(yy, uv);
    __m128i hi = kUyvy ? _mm_unpackhi_epi8(uv, yy) : _mm_unpackhi_epi8(yy, uv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i + 16), hi);
  }
  // A lone last group reads 8 luma bytes and 4 of each chroma and writes 16 bytes.
  if (i < groups) {
    __m128i yy = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + 8 * i));
    __m128i uv = _mm_unpacklo_epi8(Load32(cb + 4 * i), Load32(cr + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i),
                     kUyvy ? _mm_unpacklo_epi8(uv, yy) : _mm_unpacklo_epi8(yy, uv));
  }
}

}  // namespace

void vorn_simd::Yuy2Sse2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t groups) {
  PackedSse2<false>(d, y, cb, cr, groups);
}
void vorn_simd::UyvySse2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint32_t groups) {
  PackedSse2<true>(d, y, cb, cr, groups);
}

namespace {

// --- Doublers ------------------------------------------------------------------------------
template <int kBytes>
uint8_t* DoubleSse2(uint8_t* d, const uint8_t* s, const uint8_t* end) {
  // Unpacking a register with itself sets each 1-, 2- or 4-byte element beside its copy, so 16
  // bytes become 32; the tail copies whole elements, taking the length as a multiple of kBytes.
  while (end - s >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i lo, hi;
    if (kBytes == 1) lo = _mm_unpacklo_epi8(v, v), hi = _mm_unpackhi_epi8(v, v);
    if (kBytes == 2) lo = _mm_unpacklo_epi16(v, v), hi = _mm_unpackhi_epi16(v, v);
    if (kBytes == 4) lo = _mm_unpacklo_epi32(v, v), hi = _mm_unpackhi_epi32(v, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), hi);
    s += 16, d += 32;
  }
  for (; s < end; s += kBytes, d += 2 * kBytes) {
    std::memcpy(d, s, kBytes);
    std::memcpy(d + kBytes, s, kBytes);
  }
  return d;
}

// A packed pair becomes two pairs, each with one of the luma bytes twice; a trailing 2-byte
// pixel is written twice.
template <bool kUyvy>
uint8_t* PackedDoubleSse2(uint8_t* d, const uint8_t* s, const uint8_t* end) {
  // Each 32-bit word is one pair read little-endian: YUY2 keeps its first luma in byte 0 and its
  // chroma in bytes 1 and 3, UYVY its first luma in byte 1 and its chroma in bytes 0 and 2.
  const __m128i luma_at_0 = _mm_set1_epi32(kUyvy ? 0x0000FF00 : 0x000000FF);
  const __m128i chroma = _mm_set1_epi32(kUyvy ? 0x00FF00FF : int(0xFF00FF00u));
  while (end - s >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i c = _mm_and_si128(v, chroma);
    __m128i y0 = _mm_and_si128(v, luma_at_0);
    // Shifting down by 16 moves the second luma into the first luma's byte, so one mask serves
    // both.
    __m128i y1 = _mm_and_si128(_mm_srli_epi32(v, 16), luma_at_0);
    // A luma byte ORed with itself shifted up by 16 fills both luma slots, giving Y0 U Y0 V and Y1
    // U Y1 V for YUY2.
    __m128i p0 = _mm_or_si128(c, _mm_or_si128(y0, _mm_slli_epi32(y0, 16)));
    __m128i p1 = _mm_or_si128(c, _mm_or_si128(y1, _mm_slli_epi32(y1, 16)));
    // Interleaving by 32-bit word keeps each source pair's two output pairs adjacent; four input
    // pairs make 32 bytes.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi32(p0, p1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi32(p0, p1));
    s += 16, d += 32;
  }
  for (; end - s >= 4; s += 4, d += 8) {
    uint8_t a = s[0], b = s[1], c = s[2], e = s[3];
    uint8_t out[8] = {a, b, a, e, c, b, c, e};  // YUY2: Y0 U Y0 V, Y1 U Y1 V
    if (kUyvy) {
      uint8_t u[8] = {a, b, c, b, a, e, c, e};  // UYVY: U Y0 V Y0, U Y1 V Y1
      std::memcpy(out, u, 8);
    }
    std::memcpy(d, out, 8);
  }
  if (end - s >= 2) {
    std::memcpy(d, s, 2);
    std::memcpy(d + 2, s, 2);
    d += 4;
  }
  return d;
}

// 32-bit scratch pixels stored as their low three bytes, `kTimes` times each.
template <int kTimes>
uint8_t* Pack24Words(uint8_t* d, const uint8_t* s, const uint8_t* end) {
  while (end - s >= 8) {
    uint64_t two;
    std::memcpy(&two, s, 8);
    // Shifting by 8 moves the second pixel's low three bytes from bits 32-55 to bits 24-47 and
    // drops both fourth bytes; scratch 1,2,3,FF,4,5,6,FF writes 1,2,3,4,5,6.
    uint64_t packed = (two & 0xFFFFFF) | ((two >> 8) & 0xFFFFFF000000ull);
    if (kTimes == 1) {
      std::memcpy(d, &packed, 6);
      d += 6;
    } else {
      // For kTimes 2 each pixel's three bytes repeat into a 6-byte run, so two pixels give 12
      // bytes.
      uint64_t p0 = two & 0xFFFFFF, p1 = (two >> 32) & 0xFFFFFF;
      uint64_t first = p0 | p0 << 24, second = p1 | p1 << 24;
      std::memcpy(d, &first, 6);
      std::memcpy(d + 6, &second, 6);
      d += 12;
    }
    s += 8;
  }
  // A lone last pixel is copied kTimes times, so three pixels give 9 bytes when kTimes is 1.
  if (s < end) {
    for (int t = 0; t < kTimes; ++t, d += 3) std::memcpy(d, s, 3);
  }
  return d;
}

}  // namespace

// The context is unused; each finisher returns the byte after the last one written.
uint8_t* VornSimdRowDouble8(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return DoubleSse2<1>(d, s, e);
}
uint8_t* VornSimdRowDouble16(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return DoubleSse2<2>(d, s, e);
}
uint8_t* VornSimdRowDouble32(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return DoubleSse2<4>(d, s, e);
}
uint8_t* VornSimdRowYuy2Double(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return PackedDoubleSse2<false>(d, s, e);
}
uint8_t* VornSimdRowUyvyDouble(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return PackedDoubleSse2<true>(d, s, e);
}
uint8_t* VornSimdRowPack24(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return Pack24Words<1>(d, s, e);
}
uint8_t* VornSimdRowPack24Double(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return Pack24Words<2>(d, s, e);
}
