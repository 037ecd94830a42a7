#include "vorn/present32/planar_yuv.h"

#include <gtest/gtest.h>

#include <vector>

#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"

namespace {

// A frame whose luma byte is 10 x row + column and whose chroma bytes are 100 + 10 x row +
// column (Cr) and 200 + ... (Cb), and a YV12 surface of the shown size with a guard after it.
struct Yv12 {
  uint32_t w, h, sw, sh, pitch;
  std::vector<uint8_t> luma, cr, cb, surface;
  VornPlaneSlot slots[4];
  static constexpr uint32_t kGuard = 32;
  static constexpr uint8_t kFill = 0xEE;

  Yv12(uint32_t width, uint32_t height, uint32_t mode) : w(width), h(height) {
    sw = VornScaleDoublesWidth(mode) ? 2 * w : w;
    sh = VornScaleDoublesHeight(mode) ? 2 * h : h;
    pitch = (sw + 3) & ~1u;
    luma.resize(16 * h), cr.resize(16 * ((h + 1) / 2)), cb.resize(cr.size());
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < 16; ++x) luma[16 * y + x] = uint8_t(10 * y + x);
    for (uint32_t y = 0; y < (h + 1) / 2; ++y)
      for (uint32_t x = 0; x < 16; ++x)
        cr[16 * y + x] = uint8_t(100 + 10 * y + x), cb[16 * y + x] = uint8_t(200 + 10 * y + x);
    slots[0] = {1, luma.data(), 16}, slots[1] = {1, cr.data(), 16}, slots[2] = {1, cb.data(), 16};
    slots[3] = {0, nullptr, 16};
    surface.assign(pitch * sh + 2 * (sh / 2) * (pitch / 2) + kGuard, kFill);
  }
  uint8_t* v(uint32_t row) { return surface.data() + pitch * sh + row * (pitch / 2); }
  uint8_t* u(uint32_t row) { return v(sh / 2) + row * (pitch / 2); }
  void copy(uint32_t mode, uint32_t x, uint32_t y, uint32_t cw, uint32_t rows, uint32_t extra = 0) {
    uint32_t flags = FmtYv12 | VornScaleModeBits(mode) | extra;
    VornChooseConverter(flags, 0);
    uint32_t dy = (mode == 1 || mode == 2 || mode == 4 || mode == 5) ? 2 * y : y;
    uint32_t dx = VornScaleDoublesWidth(mode) ? 2 * x : x;
    VornBlitAllRows(surface.data() + dy * pitch + dx, pitch, sh, slots, x, y, cw, rows, flags);
  }
  uint32_t written(const uint8_t* p, uint32_t n) const {
    uint32_t c = 0;
    for (uint32_t i = 0; i < n; ++i) c += p[i] != kFill;
    return c;
  }
  bool guard_intact() const {
    for (size_t i = surface.size() - kGuard; i < surface.size(); ++i)
      if (surface[i] != kFill) return false;
    return true;
  }
};

TEST(PlanarYuv, OddWidthCopiesEveryChromaByteItNeeds) {
  Yv12 s(5, 2, 0);
  s.copy(0, 0, 0, 5, 2);
  EXPECT_EQ(s.written(s.surface.data(), s.pitch), 5u);
  EXPECT_EQ(std::vector<uint8_t>(s.v(0), s.v(0) + 3), (std::vector<uint8_t>{100, 101, 102}));
  EXPECT_EQ(std::vector<uint8_t>(s.u(0), s.u(0) + 3), (std::vector<uint8_t>{200, 201, 202}));
}

TEST(PlanarYuv, AnOddFirstRowWritesItsChromaOnTheNextRow) {
  Yv12 s(4, 4, 0);
  s.copy(0, 0, 1, 4, 2);  // rows 1 and 2: chroma row 0 belongs to row 0, outside the copy
  EXPECT_EQ(s.written(s.v(0), 2), 0u);
  EXPECT_EQ(s.v(1)[0], 110);
  EXPECT_EQ(s.u(1)[1], 211);
}

TEST(PlanarYuv, DoubledWidthWritesEachByteTwice) {
  Yv12 s(4, 2, 3);
  s.copy(3, 0, 0, 4, 2);
  EXPECT_EQ(std::vector<uint8_t>(s.surface.begin(), s.surface.begin() + 8),
            (std::vector<uint8_t>{0, 0, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(std::vector<uint8_t>(s.v(0), s.v(0) + 4), (std::vector<uint8_t>{100, 100, 101, 101}));
}

TEST(PlanarYuv, GrayFillsTheChromaWith128) {
  Yv12 s(6, 2, 0);
  s.copy(0, 0, 0, 6, 2, VornOpenGrayOnly);
  EXPECT_EQ(std::vector<uint8_t>(s.u(0), s.u(0) + 3), (std::vector<uint8_t>(3, 128)));
  EXPECT_EQ(std::vector<uint8_t>(s.v(0), s.v(0) + 3), (std::vector<uint8_t>(3, 128)));
}

// An odd surface height holds H / 2 chroma rows: the last luma row's chroma would lie past it.
TEST(PlanarYuv, OddHeightStaysInsideTheSurface) {
  Yv12 s(6, 5, 0);
  s.copy(0, 0, 0, 6, 5);
  EXPECT_TRUE(s.guard_intact());
  EXPECT_EQ(s.u(0)[0], 200);  // not overwritten by a third V row
  EXPECT_EQ(s.u(1)[2], 212);
}

// Interlaced modes write every second luma row, which lie in consecutive chroma rows.
TEST(PlanarYuv, InterlacedModesWriteEveryChromaRow) {
  for (uint32_t mode : {2u, 5u}) {
    Yv12 s(4, 4, mode);  // shown height 8: chroma rows 0-3 for luma rows 0, 2, 4, 6
    s.copy(mode, 0, 0, 4, 4);
    for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(s.v(r)[0], 100 + 10 * (r / 2)) << mode << " row " << r;
  }
  Yv12 s(4, 8, 6);  // halved rows 0-3 from source rows 0, 2, 4, 6 at luma rows 0, 2, 4, 6
  s.copy(6, 0, 0, 4, 8);
  for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(s.written(s.v(r), 2), 2u) << "mode 6 row " << r;
}

// A doubled odd width needs exactly the shown width of chroma bytes, not one more.
TEST(PlanarYuv, DoubledOddWidthEndsAtTheRow) {
  Yv12 s(5, 2, 4);  // shown 10 x 4: chroma rows of 5 bytes in a pitch of 12 (6 bytes)
  s.copy(4, 0, 0, 5, 2);
  EXPECT_EQ(s.written(s.v(0), 6), 5u);
  EXPECT_EQ(std::vector<uint8_t>(s.u(1), s.u(1) + 6), (std::vector<uint8_t>{200, 200, 201, 201, 202, 0xEE}));
  EXPECT_TRUE(s.guard_intact());
}

// An odd pitch P gives chroma rows of P / 2 bytes: with an odd width as wide as the pitch the
// last column's chroma has no place, and writing it would run into the next chroma row and, on
// the last U row, past the surface.
TEST(PlanarYuv, OddPitchKeepsChromaInsideItsRows) {
  const uint32_t w = 5, h = 4, pitch = 5;
  std::vector<uint8_t> luma(8 * h), cr(8 * (h / 2)), cb(8 * (h / 2));
  for (uint32_t i = 0; i < cr.size(); ++i) cr[i] = uint8_t(100 + i), cb[i] = uint8_t(200 + i);
  VornPlaneSlot slots[4] = {{1, luma.data(), 8}, {1, cr.data(), 8}, {1, cb.data(), 8}, {0, nullptr, 8}};
  // Luma 20 bytes, V 2 rows of 2 bytes at 20, U 2 rows of 2 bytes at 24; 28 bytes in all.
  for (uint32_t mode : {0u, 2u}) {
    uint32_t sh = mode == 2 ? 2 * h : h, body = pitch * sh + 2 * (sh / 2) * (pitch / 2);
    std::vector<uint8_t> surface(body + 8, 0xEE);
    uint32_t flags = FmtYv12 | VornScaleModeBits(mode);
    VornChooseConverter(flags, 0);
    VornBlitAllRows(surface.data(), pitch, sh, slots, 0, 0, w, h, flags);
    uint8_t* v = surface.data() + pitch * sh;
    uint8_t* u = v + (sh / 2) * (pitch / 2);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 2), (std::vector<uint8_t>{100, 101})) << mode;
    EXPECT_EQ(std::vector<uint8_t>(u, u + 2), (std::vector<uint8_t>{200, 201})) << mode;
    uint32_t last = sh / 2 - 1;  // the last chroma row: source chroma row 1
    EXPECT_EQ(std::vector<uint8_t>(u + 2 * last, u + 2 * last + 2), (std::vector<uint8_t>{208, 209})) << mode;
    EXPECT_EQ(std::vector<uint8_t>(surface.begin() + body, surface.end()), std::vector<uint8_t>(8, 0xEE)) << mode;
  }
}

// The chroma of a rectangle away from the origin lands at its own place.
TEST(PlanarYuv, NonzeroOrigin) {
  Yv12 s(8, 6, 0);
  s.copy(0, 3, 2, 4, 3);  // pixels 3-6 of rows 2-4
  EXPECT_EQ(s.surface[2 * s.pitch + 3], 23);
  EXPECT_EQ(s.v(1)[1], 111);  // columns 1-3 of chroma row 1 (rows 2, 3)
  EXPECT_EQ(s.v(1)[3], 113);
  EXPECT_EQ(s.written(s.v(0), 4), 0u);
  EXPECT_EQ(s.u(2)[2], 222);
  EXPECT_EQ(s.written(s.u(2), 4), 3u);
  EXPECT_TRUE(s.guard_intact());
}

TEST(PlanarYuv, ByteDouble) {
  std::vector<uint8_t> src(23);
  for (int i = 0; i < 23; ++i) src[i] = uint8_t(i + 1);
  for (uint32_t n = 0; n <= 23; ++n) {
    std::vector<uint8_t> d(48, 0);
    VornByteDouble(d.data(), src.data(), n);
    for (uint32_t i = 0; i < 48; ++i) EXPECT_EQ(d[i], i < 2 * n ? src[i / 2] : 0) << n << " " << i;
  }
}

}  // namespace
