/*
 * Converts decoded YUV rows into 8-, 16-, 24- and 32-bit RGB or packed YUY2/UYVY surfaces using
 * integer lookup tables, and widens converted rows by pixel repetition. Each per-pixel writer
 * struct supplies a byte size and a put() that ConvertPlainRow hands to VornWalkPixelPairs.
 * ConvertPlainRow reads the shared plain tables and blit state. Each selector returns 0 without
 * touching state when the surface type does not match. Otherwise it sets the layout first,
 * rebuilds the plain tables from it, and only then installs a VornRowRoutines set of converter,
 * finisher and doubler.
 */
#include "vorn/present32/plain_converters.h"

#include <cstring>

#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"
#include "vorn/present/packed_pixels.h"
#include "vorn/present/pixel_pairs.h"

namespace {

struct Chroma {
  int32_t red, green, blue;  // what Cr and Cb add to each channel
};
inline Chroma ChromaTerms(const VornPlainTables& t, uint8_t cb, uint8_t cr) {
  // Cr's term carries twice Cb's weight here, as in the reference's Cr << 5 against Cb << 4. So 4,
  // -1/-2 and 5 follow its r = y + 2v, g = y - u - v, b = y + 5u.
  int32_t kr = t.chroma[cr], kb = t.chroma[cb];
  return {4 * kr, -kb - 2 * kr, 5 * kb};
}

// Clamps the sum into the table's index range before lookup, so out-of-range channel sums never
// index past the shared table.
inline uint32_t Shared(const VornPlainTables& t, int32_t s) { return t.shared[VornPlainClamp(s)]; }

struct Rgb16 {
  static constexpr uint32_t kBytes = 2;
  template <bool kAlpha>
  static void put(const VornPlainTables& t, const VornBlitState& s, uint8_t* d, uint8_t y, uint8_t cb, uint8_t cr,
                  uint8_t a, uint32_t x) {
    Chroma c = ChromaTerms(t, cb, cr);
    // The red offset is added once to the luma and so reaches all three channels: this family
    // dithers luma only.
    int32_t yy = t.luma[y] + VornCurrentOffset(s, VornChannelRed, x);
    uint32_t p = Shared(t, yy + c.red - 2) << t.key.red_shift | Shared(t, yy + c.green + 1) << t.key.green_shift |
                 Shared(t, yy + c.blue - 1) << t.key.blue_shift;
    // alpha_mask holds the mask in both 16-bit halves (0x80008000 for 5551), so the & 0xFFFF keeps
    // one copy, e.g. 0x8000.
    if (kAlpha) p |= (uint32_t(a) << s.alpha_shift) & s.alpha_mask & 0xFFFF;
    uint16_t v = uint16_t(p);
    std::memcpy(d, &v, 2);
  }
};

struct Rgb8 {
  static constexpr uint32_t kBytes = 1;
  template <bool kAlpha>
  static void put(const VornPlainTables& t, const VornBlitState& s, uint8_t* d, uint8_t y, uint8_t cb, uint8_t cr,
                  uint8_t, uint32_t x) {
    Chroma c = ChromaTerms(t, cb, cr);
    // Unlike Rgb16, each channel adds its own offset and indexes its own table, because
    // SelectPlainRgb8 gives each channel a dither step from its own drop.
    int32_t yy = t.luma[y];
    *d = uint8_t(t.red[VornPlainClamp(yy + c.red + VornCurrentOffset(s, VornChannelRed, x) - 2)] |
                 t.green[VornPlainClamp(yy + c.green + VornCurrentOffset(s, VornChannelGreen, x) + 1)] |
                 t.blue[VornPlainClamp(yy + c.blue + VornCurrentOffset(s, VornChannelBlue, x) - 1)]);
  }
};

struct Rgb32 {
  static constexpr uint32_t kBytes = 4;
  template <bool kAlpha>
  static void put(const VornPlainTables& t, const VornBlitState&, uint8_t* d, uint8_t y, uint8_t cb, uint8_t cr,
                  uint8_t a, uint32_t) {
    Chroma c = ChromaTerms(t, cb, cr);
    int32_t yy = t.luma[y];
    // Red goes in the upper half and blue in the lower half, so one rotate places both. A rotate
    // of 0 leaves red at bit 16 (FmtRgb32) and a rotate of 16 swaps them (FmtRgb32Swapped).
    uint32_t rb = VornPlainClamp(yy + c.red - 1) << 16 | VornPlainClamp(yy + c.blue - 1);
    uint32_t shift = t.key.blue_shift & 31;
    // The & 31 on the right-shift count keeps a rotate of 0 from shifting by 32, which would be
    // undefined.
    uint32_t p = (rb << shift | rb >> ((32 - shift) & 31)) | VornPlainClamp(yy + c.green + 1) << 8;
    // The dither offsets are not used at all for 32-bit pixels; alpha is the raw byte in the top
    // byte.
    if (kAlpha) p |= uint32_t(a) << 24;
    std::memcpy(d, &p, 4);
  }
};

template <bool kUyvy>
struct PackedPixel {
  static constexpr uint32_t kBytes = 2;
  template <bool kAlpha>
  static void put(const VornPlainTables&, const VornBlitState&, uint8_t* d, uint8_t y, uint8_t cb, uint8_t cr, uint8_t,
                  uint32_t x) {
    VornPutPackedPixel<kUyvy>(d, y, cb, cr, x);
  }
};

// Every pixel singly or in pairs; the last one is left for the next call when a pair would
// start at an odd x.
template <class Pixel, bool kAlpha>
uint32_t ConvertPlainRow(VornBlitContext* ctx, uint32_t count, uint32_t x) {
  const VornPlainTables& t = VornPlainTablesRef();
  const VornBlitState& s = VornBlitStateRef();
  // The count is trimmed so that x + converted is even, and the leftover pixel is returned. For
  // example, x = 0 and count = 5 converts 4 and returns 1, while x = 1 and count = 5 converts all
  // 5. A lone pixel is always converted.
  uint32_t converted = count == 1 ? 1 : count - ((count ^ x) & 1);
  VornWalkPixelPairs<Pixel::kBytes, kAlpha>(
      ctx, converted, x, [&t, &s](uint8_t* d, uint8_t y, uint8_t cb, uint8_t cr, uint8_t a, uint32_t px) {
        Pixel::template put<kAlpha>(t, s, d, y, cb, cr, a, px);
      });
  return count - converted;
}

template <int kBytes, int kTimes, int kKeep>
uint8_t* RepeatPixels(uint8_t* d, const uint8_t* s, const uint8_t* end) {
  // Each source pixel of kBytes is written kTimes times, kKeep bytes each; the return value is the
  // end of what was written.
  for (; s < end; s += kBytes)
    for (int t = 0; t < kTimes; ++t, d += kKeep) std::memcpy(d, s, kKeep);
  return d;
}

template <bool kUyvy>
uint8_t* PackedDouble(uint8_t* d, const uint8_t* s, const uint8_t* end) {
  // Each 4-byte pair becomes two pairs with Y0, Y0, Y1, Y1 sharing the pair's Cb and Cr. Position
  // i is passed so the writer puts each sample at its own place in the output pair.
  for (; end - s >= 4; s += 4, d += 8) {
    uint8_t y0 = s[kUyvy ? 1 : 0], y1 = s[kUyvy ? 3 : 2], cb = s[kUyvy ? 0 : 1], cr = s[kUyvy ? 2 : 3];
    for (uint32_t i = 0; i < 4; ++i) VornPutPackedPixel<kUyvy>(d + 2 * i, i < 2 ? y0 : y1, cb, cr, i);
  }
  // A trailing fragment shorter than a pair is copied as 2-byte units, each twice.
  return RepeatPixels<2, 2, 2>(d, s, end);
}

// The plain family's routines for each kind of surface.
constexpr VornRowRoutines kPlainRgb32Alpha{.converter = VornPlainRowRgb32Alpha,
                                           .finisher = VornPlainRowCopy32,
                                           .doubler = VornPlainRowDouble32,
                                           .bytes_per_pixel = 4,
                                           .size_class = 2,
                                           .finisher_needed = 0,
                                           .reads_alpha = 1};
// Pixels are converted as 32-bit words and then narrowed by the Pack24 finisher. That is why this
// set alone marks finisher_needed and uses 4-byte-stride packers.
constexpr VornRowRoutines kPlainRgb24{.converter = VornPlainRowRgb32,
                                      .finisher = VornPlainRowPack24,
                                      .doubler = VornPlainRowPack24Double,
                                      .bytes_per_pixel = 3,
                                      .size_class = 2,
                                      .finisher_needed = 1,
                                      .reads_alpha = 0};
constexpr VornRowRoutines kPlainRgb32{.converter = VornPlainRowRgb32,
                                      .finisher = VornPlainRowCopy32,
                                      .doubler = VornPlainRowDouble32,
                                      .bytes_per_pixel = 4,
                                      .size_class = 2,
                                      .finisher_needed = 0,
                                      .reads_alpha = 0};
constexpr VornRowRoutines kPlainRgb16Alpha{.converter = VornPlainRowRgb16Alpha,
                                           .finisher = VornPlainRowCopy16,
                                           .doubler = VornPlainRowDouble16,
                                           .bytes_per_pixel = 2,
                                           .size_class = 1,
                                           .finisher_needed = 0,
                                           .reads_alpha = 1};
constexpr VornRowRoutines kPlainRgb16{.converter = VornPlainRowRgb16,
                                      .finisher = VornPlainRowCopy16,
                                      .doubler = VornPlainRowDouble16,
                                      .bytes_per_pixel = 2,
                                      .size_class = 1,
                                      .finisher_needed = 0,
                                      .reads_alpha = 0};
constexpr VornRowRoutines kPlainYuy2{.converter = VornPlainRowYuy2,
                                     .finisher = VornPlainRowCopyPacked,
                                     .doubler = VornPlainRowYuy2Double,
                                     .bytes_per_pixel = 2,
                                     .size_class = 1,
                                     .finisher_needed = 0,
                                     .reads_alpha = 0};
constexpr VornRowRoutines kPlainUyvy{.converter = VornPlainRowUyvy,
                                     .finisher = VornPlainRowCopyPacked,
                                     .doubler = VornPlainRowUyvyDouble,
                                     .bytes_per_pixel = 2,
                                     .size_class = 1,
                                     .finisher_needed = 0,
                                     .reads_alpha = 0};
constexpr VornRowRoutines kPlainRgb8{.converter = VornPlainRowRgb8,
                                     .finisher = VornPlainRowCopy8,
                                     .doubler = VornPlainRowDouble8,
                                     .bytes_per_pixel = 1,
                                     .size_class = 0,
                                     .finisher_needed = 0,
                                     .reads_alpha = 0};

const VornChannelLayout& PlainLayout(uint32_t type) { return kVornPlainLayouts[type]; }

// The 16-bit family dithers the luma only: its bias sits in the red pair.
void SetHighColorLayout(uint32_t type) {
  // VornSetLayout reports whether the layout changed. The tables are rebuilt every time, but the
  // dither pair is rewritten only on a change, so an unchanged layout keeps its current dither
  // phases.
  bool changed = VornSetLayout(PlainLayout(type));
  VornBuildPlainTables();
  // The red pair is the one Rgb16 reads for luma, with the key's max_drop as its step.
  if (changed) VornWriteDitheredPair(VornChannelRed, 0, VornPlainTablesRef().key.max_drop);
}

}  // namespace

uint32_t VornPlainRowRgb16(VornBlitContext* c, uint32_t n, uint32_t x) {
  return ConvertPlainRow<Rgb16, false>(c, n, x);
}
uint32_t VornPlainRowRgb16Alpha(VornBlitContext* c, uint32_t n, uint32_t x) {
  return ConvertPlainRow<Rgb16, true>(c, n, x);
}
uint32_t VornPlainRowRgb8(VornBlitContext* c, uint32_t n, uint32_t x) { return ConvertPlainRow<Rgb8, false>(c, n, x); }
uint32_t VornPlainRowRgb32(VornBlitContext* c, uint32_t n, uint32_t x) {
  return ConvertPlainRow<Rgb32, false>(c, n, x);
}
uint32_t VornPlainRowRgb32Alpha(VornBlitContext* c, uint32_t n, uint32_t x) {
  return ConvertPlainRow<Rgb32, true>(c, n, x);
}
uint32_t VornPlainRowYuy2(VornBlitContext* c, uint32_t n, uint32_t x) {
  return ConvertPlainRow<PackedPixel<false>, false>(c, n, x);
}
uint32_t VornPlainRowUyvy(VornBlitContext* c, uint32_t n, uint32_t x) {
  return ConvertPlainRow<PackedPixel<true>, false>(c, n, x);
}

uint8_t* VornPlainRowDouble8(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return RepeatPixels<1, 2, 1>(d, s, e);
}
uint8_t* VornPlainRowDouble16(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return RepeatPixels<2, 2, 2>(d, s, e);
}
uint8_t* VornPlainRowDouble32(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return RepeatPixels<4, 2, 4>(d, s, e);
}
uint8_t* VornPlainRowPack24(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  // Keeps the first three bytes of each 4-byte converted pixel, dropping the top (alpha or zero)
  // byte.
  return RepeatPixels<4, 1, 3>(d, s, e);
}
uint8_t* VornPlainRowPack24Double(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return RepeatPixels<4, 2, 3>(d, s, e);
}
uint8_t* VornPlainRowYuy2Double(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return PackedDouble<false>(d, s, e);
}
uint8_t* VornPlainRowUyvyDouble(VornBlitContext*, uint8_t* d, const uint8_t* s, const uint8_t* e) {
  return PackedDouble<true>(d, s, e);
}

uint32_t VornSelectPlainTrueColorAlpha(uint32_t copy_flags, uint32_t alpha_present) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  // This selector needs both an alpha plane and one of the two RGBA32 types; otherwise the
  // non-alpha selector below handles them.
  if (!alpha_present || (type != FmtRgba32 && type != FmtRgba32Swapped)) return 0;
  VornSetLayout(PlainLayout(type));
  VornBuildPlainTables();
  VornInstallRoutines(kPlainRgb32Alpha, copy_flags);
  return 1;
}

uint32_t VornSelectPlainTrueColor(uint32_t copy_flags, uint32_t) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  // Covers types 1-6, including the RGBA types when there is no alpha input. VornInstallTrueColor
  // chooses between the 24- and 32-bit sets from the flags.
  if (type < FmtRgb24 || type > FmtRgba32Swapped) return 0;
  VornSetLayout(PlainLayout(type));
  VornBuildPlainTables();
  VornInstallTrueColor(copy_flags, kPlainRgb24, kPlainRgb32);
  return 1;
}

uint32_t VornSelectPlainHighColorAlpha(uint32_t copy_flags, uint32_t alpha_present) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  // Only the 4444 and 5551 types have an alpha field to fill; with no alpha input they fall to the
  // range check below.
  if (!alpha_present || (type != FmtRgba4444 && type != FmtRgba5551)) return 0;
  SetHighColorLayout(type);
  VornInstallRoutines(kPlainRgb16Alpha, copy_flags);
  return 1;
}

uint32_t VornSelectPlainHighColor(uint32_t copy_flags, uint32_t) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  // Types 7-12, so the two alpha types also land here when no alpha plane is present.
  if (type < FmtRgba4444 || type > FmtRgb664) return 0;
  SetHighColorLayout(type);
  VornInstallRoutines(kPlainRgb16, copy_flags);
  return 1;
}

uint32_t VornSelectPlainPackedYuv(uint32_t copy_flags, uint32_t) {
  uint32_t type = VornSurfaceTypeOfFlags(copy_flags);
  // Packed YUV needs no layout or tables because the writers copy bytes.
  if (type != FmtYuy2 && type != FmtUyvy) return 0;
  VornInstallRoutines(type == FmtYuy2 ? kPlainYuy2 : kPlainUyvy, copy_flags);
  return 1;
}

uint32_t VornSelectPlainRgb8(uint32_t copy_flags, uint32_t) {
  if (VornSurfaceTypeOfFlags(copy_flags) != FmtRgb8) return 0;
  const VornChannelLayout& l = PlainLayout(FmtRgb8);
  bool changed = VornSetLayout(l);
  VornBuildPlainTables();
  // Rewriting only on a change keeps the dither phases of an unchanged layout, as
  // SetHighColorLayout does.
  if (changed) {
    // Each channel dithers with its own step.
    VornWriteDitheredPair(VornChannelRed, 0, l.red_drop);
    VornWriteDitheredPair(VornChannelGreen, 0, l.green_drop);
    VornWriteDitheredPair(VornChannelBlue, 0, l.blue_drop);
  }
  VornInstallRoutines(kPlainRgb8, copy_flags);
  return 1;
}
