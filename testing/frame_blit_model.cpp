// The frame copy's model, written from the rules of the pixel formats and the scaling modes,
// independent of how the blit loops are organised.
#include "testing/frame_blit_model.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "util/cpu_features.h"
#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"
#include "vorn/present/surface_types.h"
#include "vorn/present/yuv_to_rgb.h"
#include "vorn/present32/plain_converters.h"

namespace blit_test {
namespace {

// Modes 3 to 5 double the width, modes 1 and 4 write each source row to two rows, and modes 2, 5
// and 6 are interlaced.
bool DoublesWidth(uint32_t mode) { return mode >= 3 && mode <= 5; }
bool TwoRows(uint32_t mode) { return mode == 1 || mode == 4; }
bool Interlaced(uint32_t mode) { return mode == 2 || mode == 5 || mode == 6; }

// Modes 1, 2, 4 and 5 show twice the frame height, e.g. h 5 gives 10 rows.
uint32_t ShownHeight(uint32_t mode, uint32_t h) {
  return (mode == 1 || mode == 2 || mode == 4 || mode == 5) ? 2 * h : h;
}

// The picture row the converted row with source row `s` lands on first.
uint32_t DestRow(const Case& c, uint32_t index) {
  // Mode 6 steps two rows per copied row from c.y; the height-doubling modes place source row s at
  // 2s, e.g. y 3, index 1 gives row 8.
  if (c.mode == 6) return c.y + 2 * index;
  uint32_t s = c.y + index;
  return (c.mode == 1 || c.mode == 2 || c.mode == 4 || c.mode == 5) ? 2 * s : s;
}

// Luma below 16 is 0 and 235 or above is 255; between, (y - 16) is scaled by 76392 / 65536, e.g.
// 126 gives 128.
int32_t PlainLuma(uint8_t y) { return y < 16 ? 0 : y >= 235 ? 255 : ((int32_t(y) - 16) * 76392) >> 16; }
// E.g. 228 gives (100 x 26572) >> 16 = 40; the right shift floors negative values.
int32_t PlainChroma(uint8_t c) { return ((int32_t(c) - 128) * 26572) >> 16; }
uint32_t Clamp255(int32_t s) { return uint32_t(std::clamp(s, 0, 255)); }

// Dither bias of a channel keeping `drop` fewer bits: phase A (0) or B (1), x parity.
uint32_t Bias(uint32_t drop, uint32_t phase, uint32_t odd) {
  // E.g. drop 3 gives q 8: phase A biases odd x by 4 and even x by 0, phase B odd by 6 and even by
  // 2.
  uint32_t q = 1u << drop;
  return phase == 0 ? (odd ? q / 2 : 0) : (odd ? 3 * q / 4 : q / 4);
}

bool AlphaConverter(const Case& c, const Frame& f) { return f.has_alpha && c.type >= 5 && c.type <= 8; }

// An RGB pixel of the case's type, as a little-endian integer.
uint32_t RgbPixel(const Case& c, const Frame& f, uint8_t y, uint8_t cb, uint8_t cr, uint8_t a, uint32_t x,
                  uint32_t phase) {
  uint32_t odd = x & 1;
  bool alpha = AlphaConverter(c, f);
  // The SIMD path converts to 12-bit channels with dither biases added to the offsets only for
  // type 0 and types 7 and up. Those types shift each channel down by its layout's drop; the rest
  // keep the top 8 bits and put green at bit 8.
  if (!c.plain) {
    const VornChannelLayout& l = kVornSimdLayouts[c.type];
    bool high = c.type == 0 || c.type >= 7;
    uint16_t ro = uint16_t(kVornRedOffset + (high ? Bias(l.red_drop, phase, odd) : 0));
    uint16_t go = uint16_t(kVornGreenOffset + (high ? Bias(l.green_drop, phase, odd) : 0));
    uint16_t bo = uint16_t(kVornBlueOffset + (high ? Bias(l.blue_drop, phase, odd) : 0));
    VornRgb12 p = VornYuvToRgb12(y, cb, cr, ro, go, bo);
    if (!high)
      return uint32_t(p.r >> 4) << l.red_position | uint32_t(p.g >> 4) << 8 | uint32_t(p.b >> 4) << l.blue_position |
             (alpha ? uint32_t(a) << 24 : 0);
    uint32_t v = uint32_t(p.r >> l.red_drop) << l.red_position | uint32_t(p.g >> l.green_drop) << l.green_position |
                 uint32_t(p.b >> l.blue_drop) << l.blue_position;
    if (alpha) v |= uint32_t(a >> l.alpha_drop) << l.alpha_position;
    return v;
  }
  // The plain path converts with the integer scales above; types 1 to 6 clamp each channel to a
  // byte with fixed corrections and put green at bit 8.
  const VornChannelLayout& l = kVornPlainLayouts[c.type];
  int32_t yy = PlainLuma(y), kr = PlainChroma(cr), kb = PlainChroma(cb);
  int32_t r = yy + 4 * kr, g = yy - kb - 2 * kr, b = yy + 5 * kb;
  if (c.type >= 1 && c.type <= 6)
    return Clamp255(r - 1) << l.red_position | Clamp255(g + 1) << 8 | Clamp255(b - 1) << l.blue_position |
           (alpha ? uint32_t(a) << 24 : 0);
  // Type 0 dithers each channel by its own drop before truncating it.
  if (c.type == 0)
    return (Clamp255(r + int32_t(Bias(l.red_drop, phase, odd)) - 2) >> l.red_drop) << l.red_position |
           (Clamp255(g + int32_t(Bias(l.green_drop, phase, odd)) + 1) >> l.green_drop) << l.green_position |
           (Clamp255(b + int32_t(Bias(l.blue_drop, phase, odd)) - 1) >> l.blue_drop) << l.blue_position;
  // The remaining types dither every channel with the largest drop and shift each into the top of
  // its field, so a channel that drops fewer bits gets zeros in its low bits.
  uint32_t m = std::max({l.red_drop, l.green_drop, l.blue_drop});
  int32_t bias = int32_t(Bias(m, phase, odd));
  uint32_t v = (Clamp255(r + bias - 2) >> m) << (l.red_position - l.red_drop + m) |
               (Clamp255(g + bias + 1) >> m) << (l.green_position - l.green_drop + m) |
               (Clamp255(b + bias - 1) >> m) << (l.blue_position - l.blue_drop + m);
  // Alpha's top (8 - alpha_drop) bits land in its field; the mask clears the bits the shift leaves
  // below it.
  if (alpha) v |= (uint32_t(a) << (l.alpha_position - l.alpha_drop)) & ((0xFFu >> l.alpha_drop) << l.alpha_position);
  return v;
}

// Stores the low `bytes` bytes of `value` little-endian.
void Put(std::vector<uint8_t>& mem, size_t at, uint32_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) mem[at + i] = uint8_t(value >> (8 * i));
}

}  // namespace

Frame::Frame(uint32_t w, uint32_t h, bool with_alpha, uint32_t seed) : width(w), height(h), has_alpha(with_alpha) {
  std::mt19937 rng(seed);
  // Pitches are multiples of 8, the chroma one with 16 bytes more; e.g. w 13 gives luma pitch 16
  // and chroma pitch 8 + 16 = 24, with (h + 1) / 2 chroma rows.
  luma_pitch = (w + 7) & ~7u;
  chroma_pitch = (((w + 1) / 2 + 7) & ~7u) + 16;
  uint32_t chroma_rows = (h + 1) / 2;
  auto fill = [&](std::vector<uint8_t>& v, size_t n) {
    v.resize(n);
    for (auto& b : v) b = uint8_t(rng());
  };
  fill(luma, size_t(luma_pitch) * h);
  fill(cr, size_t(chroma_pitch) * chroma_rows);
  fill(cb, size_t(chroma_pitch) * chroma_rows);
  if (with_alpha) fill(alpha, size_t(luma_pitch) * h);
  // Slots go in the order luma, Cr, Cb, alpha; an absent alpha plane gets 0 and a null pointer.
  slots[0] = {1, luma.data(), luma_pitch};
  slots[1] = {1, cr.data(), chroma_pitch};
  slots[2] = {1, cb.data(), chroma_pitch};
  slots[3] = {with_alpha ? 1u : 0u, with_alpha ? alpha.data() : nullptr, luma_pitch};
}

std::string Case::describe() const {
  std::ostringstream s;
  s << "type " << type << " mode " << mode << " rect (" << x << ", " << y << ", " << w << " x " << rows << ") flags 0x"
    << std::hex << flags << std::dec << (changed_only ? " changed-only" : "")
    << (plain     ? " plain"
        : no_avx2 ? " sse2"
                  : " simd")
    << (bottom_up ? " bottom-up" : "");
  return s.str();
}

Surface::Surface(uint32_t type, uint32_t mode, uint32_t fw, uint32_t fh, ptrdiff_t memory_pitch) {
  shown_width = DoublesWidth(mode) ? 2 * fw : fw;
  shown_height = ShownHeight(mode, fh);
  bytes_per_pixel = kSurfaceBytesPerPixel[type];
  // Row tails beyond the picture must stay untouched too; YV12 wants an even pitch.
  pitch = memory_pitch ? memory_pitch : ptrdiff_t((shown_width * bytes_per_pixel + 13) & ~1u);
  body_bytes = size_t(pitch) * shown_height;
  // YV12 adds two half-height planes of half the pitch after the luma rows, V first and then U, as
  // ExpectedSurface addresses them.
  if (type == FmtYv12) body_bytes += 2 * size_t(shown_height / 2) * size_t(pitch / 2);
  // kGuard bytes on each side of the body. The memory starts random, seeded from type and mode, so
  // every untouched byte can be compared exactly.
  memory.resize(body_bytes + 2 * kGuard);
  std::mt19937 rng(type * 131 + mode);
  for (auto& b : memory) b = uint8_t(rng());
}

Mask::Mask(uint32_t fw, uint32_t shown_height, uint32_t seed) {
  geometry = VornChangeMaskGeometryFor(fw, shown_height);
  bytes.assign(geometry.block_bytes(), 0);
  std::mt19937 rng(seed);
  // Only the first geometry.size bytes are set, each randomly 0 or 1 to 255; the rest of the block
  // stays 0.
  for (uint32_t i = 0; i < geometry.size; ++i) bytes[i] = (rng() & 1) ? uint8_t(1 + rng() % 255) : 0;
}

uint8_t* DestinationFor(const Case& c, Surface& s) {
  uint32_t column = DoublesWidth(c.mode) ? 2 * c.x : c.x;
  return s.memory.data() + s.row_offset(DestRow(c, 0), c.bottom_up) + size_t(column) * s.bytes_per_pixel;
}

std::vector<uint8_t> ExpectedSurface(const Case& c, const Frame& f, const Mask& m, const Surface& s) {
  std::vector<uint8_t> mem = s.memory;
  if (c.type == FmtYv12 && c.bottom_up) return mem;
  // In mode 6, c.y and c.rows are halved: e.g. y 4, rows 6 give rows 2 to 4, copied from source
  // rows 4, 6, 8 to destination rows 4, 6, 8.
  uint32_t first = c.mode == 6 ? c.y / 2 : c.y;
  uint32_t count = c.mode == 6 ? c.rows / 2 : c.rows;
  bool gray = c.flags & VornCopyGrayOnly;
  bool swapped = c.flags & VornCopySwappedChroma;
  bool trade = (c.flags & VornCopyWithAlpha) && f.has_alpha;
  bool doubled = DoublesWidth(c.mode);
  uint32_t bpp = s.bytes_per_pixel;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t row = first + i;
    uint32_t src = c.mode == 6 ? 2 * row : row;
    // E.g. row 3 reads chroma row 2 in mode 6 and chroma row 1 otherwise.
    uint32_t chroma_row = c.mode == 6 ? (row / 2) * 2 : row / 2;
    uint32_t phase = row & 1;  // phase A at the first copy; rows alternate by their parity
    uint32_t dest = DestRow(c, i);
    // The runs of this row: the whole width, or the changed blocks' pixels.
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t x = c.x; x < c.x + c.w; ++x) {
      // With changed_only, pixels of unchanged mask blocks are skipped, and adjacent kept pixels
      // merge into half-open runs [a, b).
      if (c.changed_only && !m.changed(x, src)) continue;
      if (!runs.empty() && runs.back().second == x)
        runs.back().second = x + 1;
      else
        runs.push_back({x, x + 1});
    }
    for (auto [a, b] : runs) {
      for (uint32_t x = a; x < b; ++x) {
        // With the alpha trade, the luma and alpha planes swap roles.
        uint8_t luma = trade ? f.alpha_at(x, src) : f.luma_at(x, src);
        uint8_t alpha = trade ? f.luma_at(x, src) : (f.has_alpha ? f.alpha_at(x, src) : 0);
        uint8_t cr = gray ? 128 : (swapped ? f.cb_at(x / 2, chroma_row) : f.cr_at(x / 2, chroma_row));
        uint8_t cb = gray ? 128 : (swapped ? f.cr_at(x / 2, chroma_row) : f.cb_at(x / 2, chroma_row));
        uint32_t px[2];  // the two destination pixels of a width-doubled source pixel
        if (c.type == FmtYuy2 || c.type == FmtUyvy) {
          uint8_t own = (x & 1) ? cr : cb;  // a pixel's own chroma byte: U at even x, V at odd x
          bool uyvy = c.type == FmtUyvy;
          auto pix = [&](uint8_t ch) {
            return uyvy ? uint32_t(ch) | uint32_t(luma) << 8 : uint32_t(luma) | uint32_t(ch) << 8;
          };
          // A lone pixel of a doubled row is written twice as it is.
          bool lone = (x == a && (x & 1)) || (x + 1 == b && !(x & 1));
          // A doubled, paired pixel writes U then V of its chroma. A lone pixel, an odd x opening
          // a run or an even x closing one, writes its own byte twice; e.g. run [3, 7) makes x 3
          // and x 6 lone.
          px[0] = pix(doubled && !lone ? cb : own);
          px[1] = pix(doubled && !lone ? cr : own);
          if (!doubled) px[0] = pix(own);
        } else if (c.type == FmtYv12) {
          // YV12 writes only luma here; its chroma planes are filled per run below.
          px[0] = px[1] = luma;
        } else {
          px[0] = px[1] = RgbPixel(c, f, luma, cb, cr, alpha, x, phase);
        }
        // Modes 1 and 4 write the same pixels into the following row as well.
        for (uint32_t r = 0; r < (TwoRows(c.mode) ? 2u : 1u); ++r) {
          size_t at = s.row_offset(dest + r, c.bottom_up);
          if (doubled) {
            Put(mem, at + size_t(2 * x) * bpp, px[0], bpp);
            Put(mem, at + size_t(2 * x + 1) * bpp, px[1], bpp);
          } else {
            Put(mem, at + size_t(x) * bpp, px[0], bpp);
          }
        }
      }
      // YV12 chroma is written only for even destination rows unless interlaced, and only within
      // the half-height planes; its column is x / 2, or x when doubled.
      if (c.type == FmtYv12 && (Interlaced(c.mode) || !(dest & 1)) && dest / 2 < s.shown_height / 2) {
        size_t half = size_t(s.pitch / 2);
        size_t v = kGuard + size_t(s.pitch) * s.shown_height + (dest / 2) * half;
        size_t u = v + size_t(s.shown_height / 2) * half;
        for (uint32_t x = a; x < b; ++x) {
          uint8_t cr = gray ? 128 : (swapped ? f.cb_at(x / 2, chroma_row) : f.cr_at(x / 2, chroma_row));
          uint8_t cb = gray ? 128 : (swapped ? f.cr_at(x / 2, chroma_row) : f.cb_at(x / 2, chroma_row));
          size_t column = doubled ? x : x / 2;
          if (column >= half) continue;  // an odd pitch leaves the chroma rows a column short
          mem[v + column] = cr;
          mem[u + column] = cb;
        }
      }
    }
  }
  return mem;
}

void RunCopy(const Case& c, const Frame& f, const Mask& m, Surface& s) {
  // Global blit state, converter tables and CPU features are reset so each case chooses its
  // converter from the same start.
  VornResetBlitStateForTest();
  VornResetPlainTablesForTest();
  CpuFeaturesResetForTest();
  VornControlPlatformFeatures(0, (c.plain ? kCpuMmx : 0) | (c.no_avx2 ? kCpuAvx2 : 0));
  uint32_t flags = c.type | VornScaleModeBits(c.mode) | c.flags;
  VornChooseConverter(flags, f.has_alpha);
  // Bottom-up copies get a negated pitch, matching the start DestinationFor takes from row_offset
  // with the same flag.
  ptrdiff_t pitch = c.bottom_up ? -s.pitch : s.pitch;
  uint8_t* dest = DestinationFor(c, s);
  if (c.changed_only)
    VornBlitChangedBlocks(dest, pitch, s.shown_height, m.bytes.data(), m.geometry.pitch, f.slots, c.x, c.y, c.w, c.rows,
                          flags);
  else
    VornBlitAllRows(dest, pitch, s.shown_height, f.slots, c.x, c.y, c.w, c.rows, flags);
}

std::string FirstDifference(const Case& c, const Frame& f, const Mask& m, Surface& s) {
  // The expectation is built before the copy, since RunCopy writes into the very memory it starts
  // from.
  std::vector<uint8_t> want = ExpectedSurface(c, f, m, s);
  RunCopy(c, f, m, s);
  for (size_t i = 0; i < want.size(); ++i) {
    if (s.memory[i] != want[i]) {
      std::ostringstream o;
      // Offsets count from the body's start, so negative ones fall in the leading guard.
      long body = long(i) - long(kGuard);
      o << c.describe() << ", frame " << f.width << " x " << f.height << (f.has_alpha ? " with alpha" : "") << ": byte "
        << body << " of the surface (pitch " << s.pitch << ") is " << int(s.memory[i]) << ", want " << int(want[i]);
      return o.str();
    }
  }
  // Empty when every byte matches.
  return {};
}

}  // namespace blit_test
