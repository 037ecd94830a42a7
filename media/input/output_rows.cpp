/*
 * Converts one row of pixels into the output buffer, and picks the right converter for a frame.
 * ChooseOutputRowConverter looks at the output mode, the source depth and the flags, and returns a
 * function pointer, or null when the tables lack what it needs. The caller then calls that pointer
 * once per row, passing the same tables. For 32-bit output, each pixel is stored as a
 * little-endian word. For 8-bit output, indices are copied, unpacked or remapped, or deeper
 * colours are matched through the shared cache.
 */
#include "media/input/output_rows.h"

#include <cstring>

#include "media/input/pixel_fetch.h"
#include "util/byte_order.h"

namespace {

// --- 32-bit output -----------------------------------------------------------------------
void Row555To32(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables&) {
  for (uint32_t i = 0; i < n; ++i) store_le32(d + size_t(i) * 4, FetchPixel16(s, i, nullptr));
}
void Row24To32(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables&) {
  for (uint32_t i = 0; i < n; ++i) store_le32(d + size_t(i) * 4, FetchPixel24(s, i, nullptr));
}
void Row32Copy(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables&) { std::memcpy(d, s, size_t(n) * 4); }
void Row32NoAlpha(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables&) {
  // The little-endian load puts the fourth byte in the top bits, so the mask zeroes it: bytes
  // 1,2,3,4 become 1,2,3,0.
  for (uint32_t i = 0; i < n; ++i) store_le32(d + size_t(i) * 4, load_le32(s + size_t(i) * 4) & 0x00FFFFFFu);
}
void Row8To32(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables& t) {
  for (uint32_t i = 0; i < n; ++i) store_le32(d + size_t(i) * 4, FetchPixel8(s, i, t.source_palette));
}
void Row4To32(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables& t) {
  for (uint32_t i = 0; i < n; ++i) store_le32(d + size_t(i) * 4, FetchPixel4(s, i, t.source_palette));
}

// --- 8-bit output ------------------------------------------------------------------------
void Row8Copy(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables&) { std::memcpy(d, s, n); }
void Row4Unpack(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables&) {
  // The low nibble comes first, so byte 0x21 yields indices 1 then 2.
  for (uint32_t i = 0; i < n; ++i) d[i] = uint8_t(PaletteIndex4(s, i));
}
void Row8Remap(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables& t) {
  // The remap table is indexed by a full byte, so it must hold 256 entries.
  for (uint32_t i = 0; i < n; ++i) d[i] = t.remap[s[i]];
}
void Row4Remap(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables& t) {
  for (uint32_t i = 0; i < n; ++i) d[i] = t.remap[PaletteIndex4(s, i)];
}
void Row555Match(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables& t) {
  // A colour already held in the cache is returned without searching the output palette again.
  for (uint32_t i = 0; i < n; ++i)
    d[i] = ColourCacheLookup(t.cache, ColourKeyOf555(load_le16(s + size_t(i) * 2)), t.output_palette, t.range);
}
void Row24Match(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables& t) {
  for (uint32_t i = 0; i < n; ++i)
    d[i] = ColourCacheLookup(t.cache, ColourKeyOfPixel(FetchPixel24(s, i, nullptr)), t.output_palette, t.range);
}
void Row32Match(uint8_t* d, const uint8_t* s, uint32_t n, const OutputRowTables& t) {
  for (uint32_t i = 0; i < n; ++i)
    d[i] = ColourCacheLookup(t.cache, ColourKeyOfPixel(load_le32(s + size_t(i) * 4)), t.output_palette, t.range);
}

}  // namespace

OutputRowConverter ChooseOutputRowConverter(const OutputRowChoice& c, const OutputRowTables& t) {
  const uint32_t bits = c.source_bits;
  // A depth of 0, 1, 2, 12, 15 or 64 is rejected before any table is checked.
  if (!PixelDepthKnown(bits)) return nullptr;
  if (c.output_32) {
    switch (bits) {
      case 16: return Row555To32;
      case 24: return Row24To32;
      case 32: return c.keep_alpha ? Row32Copy : Row32NoAlpha;
      default: return t.source_palette ? (bits == 8 ? Row8To32 : Row4To32) : nullptr;
    }
  }
  if (bits <= 8) {
    // Unchanged indices need no remap table, so a null remap still yields a converter here.
    if (c.indices_unchanged) return bits == 8 ? Row8Copy : Row4Unpack;
    return t.remap ? (bits == 8 ? Row8Remap : Row4Remap) : nullptr;
  }
  // Both {200, 57} and {0, 0} count as invalid ranges here.
  if (!t.cache || !t.output_palette || !PaletteRangeValid(t.range)) return nullptr;
  return bits == 16 ? Row555Match : bits == 24 ? Row24Match : Row32Match;
}
