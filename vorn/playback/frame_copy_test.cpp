#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/present/surface_types.h"

namespace {

using testing_support::PlaybackMovie;
using testing_support::SyntheticMovie;
using testing_support::SyntheticMovieOptions;

struct DecodedMovie {
  PlaybackMovie pm;
  explicit DecodedMovie(uint32_t mode) : pm(Build(), VornScaleModeBits(mode)) {
    VornLoadFrame(pm.get(), 1);
    EXPECT_EQ(VornDecodeFrameHere(pm.get()), 1u);
  }
  ~DecodedMovie() { VornFreeChangeMasks(pm.get()); }
  static std::vector<uint8_t> Build() {
    SyntheticMovieOptions o;
    o.width = 40;
    o.height = 24;
    o.frames = 2;
    return SyntheticMovie(o).build();
  }
};

// A 32-bit surface of `width` x `rows` pixels, stored top-down or bottom-up; pixel (x, y) of
// the picture is at at(x, y).
struct Surface {
  uint32_t width, rows;
  bool bottom_up;
  std::vector<uint32_t> pixels;
  Surface(uint32_t w, uint32_t r, bool up) : width(w), rows(r), bottom_up(up), pixels(size_t(w) * r, 0xA5A5A5A5u) {}
  uint32_t at(uint32_t x, uint32_t y) const { return pixels[size_t(bottom_up ? rows - 1 - y : y) * width + x]; }
  uint8_t* base() { return reinterpret_cast<uint8_t*>(pixels.data()); }
  ptrdiff_t pitch() const { return ptrdiff_t(width) * 4 * (bottom_up ? -1 : 1); }
  // What the copy takes as its destination: the surface's memory, whichever way it is stored.
  uint8_t* destination() { return base(); }
};

TEST(FrameCopy, RectanglesLandAtTheirOwnPlaceFromTheDestinationPosition) {
  struct Row {
    uint32_t mode;
    bool honour;
    uint32_t dx, dy, sx, sy, w, h;
  } rows[] = {
      {VornScaleNone, true, 0, 0, 0, 0, 40, 24},
      {VornScaleNone, true, 5, 3, 8, 4, 16, 10},
      {VornScaleDoubleBoth, true, 2, 1, 16, 8, 40, 20},
      {VornScaleDoubleWidth, true, 7, 0, 10, 2, 31, 9},
      {VornScaleDoubleHeight, true, 0, 9, 0, 6, 40, 30},
      // The 64-bit build's rule: every coordinate counts as 0, the size still counts.
      {VornScaleNone, false, 5, 3, 8, 4, 16, 10},
      {VornScaleDoubleBoth, false, 9, 9, 9, 9, 80, 48},
  };
  for (const Row& r : rows)
    for (bool bottom_up : {false, true}) {
      DecodedMovie dm(r.mode);
      VornMovie* m = dm.pm.get();
      // The whole frame at the surface's origin.
      Surface whole(m->shown_width, m->shown_height, false);
      VornCopyFrameRectUnder(VornCopyRules{true}, m, whole.destination(), whole.pitch(), whole.rows, 0, 0, 0, 0,
                             m->shown_width, m->shown_height, FmtRgb32);
      Surface s(m->shown_width + 12, m->shown_height + 12, bottom_up);
      EXPECT_EQ(VornCopyFrameRectUnder(VornCopyRules{r.honour}, m, s.destination(), s.pitch(), s.rows, r.dx, r.dy, r.sx,
                                       r.sy, r.w, r.h, FmtRgb32),
                0u);
      uint32_t dx = r.honour ? r.dx : 0, dy = r.honour ? r.dy : 0;
      uint32_t sx = r.honour ? r.sx : 0, sy = r.honour ? r.sy : 0;
      // The shown pixels of the file pixels the rectangle maps to.
      uint32_t xs = VornScaleDoublesWidth(r.mode) ? 2 : 1, ys = VornScaleDoublesHeight(r.mode) ? 2 : 1;
      uint32_t x0 = sx / xs * xs, y0 = sy / ys * ys, x1 = x0 + r.w / xs * xs, y1 = y0 + r.h / ys * ys;
      uint32_t wrong = 0;
      for (uint32_t y = 0; y < s.rows; ++y)
        for (uint32_t x = 0; x < s.width; ++x) {
          bool inside = x >= dx + x0 && x < dx + x1 && y >= dy + y0 && y < dy + y1;
          uint32_t want = inside ? whole.at(x - dx, y - dy) : 0xA5A5A5A5u;
          wrong += s.at(x, y) != want;
        }
      EXPECT_EQ(wrong, 0u) << "mode " << r.mode << " at " << r.dx << "," << r.dy << (bottom_up ? " bottom-up" : "");
    }
}

// A YV12 surface of `width` x `rows` pixels (both even): its luma plane, then V, then U, then a
// guard.
struct Yv12Surface {
  uint32_t width, rows;
  std::vector<uint8_t> bytes;
  static constexpr uint32_t kGuard = 64;
  Yv12Surface(uint32_t w, uint32_t r) : width(w), rows(r), bytes(size_t(w) * r * 3 / 2 + kGuard, 0xEE) {}
  // The byte of plane p (0 luma, 1 V, 2 U) at (x, y) of that plane.
  uint8_t& at(uint32_t p, uint32_t x, uint32_t y) {
    size_t luma = size_t(width) * rows, chroma = luma / 4;
    size_t start = p == 0 ? 0 : luma + (p - 1) * chroma;
    return bytes[start + size_t(y) * (p ? width / 2 : width) + x];
  }
  // `whole`, a surface of the shown size, placed at (dx, dy) and cut at this surface's edges.
  Yv12Surface placed(Yv12Surface& whole, uint32_t dx, uint32_t dy) const {
    Yv12Surface want(width, rows);
    for (uint32_t p = 0; p < 3; ++p) {
      uint32_t shift = p ? 1 : 0;
      for (uint32_t y = 0; y < whole.rows >> shift; ++y)
        for (uint32_t x = 0; x < whole.width >> shift; ++x) {
          uint32_t tx = x + (dx >> shift), ty = y + (dy >> shift);
          if (tx < width >> shift && ty < rows >> shift) want.at(p, tx, ty) = whole.at(p, x, y);
        }
    }
    return want;
  }
};

// A YV12 frame copied anywhere in its surface lands there with its chroma planes, whole or
// changed blocks only; where it passes the surface's right or bottom edge it is cut, and
// nothing is written past the surface.
TEST(FrameCopy, Yv12FramesLandAnywhereInTheirSurfaceAndStayInside) {
  struct Row {
    uint32_t mode;
    uint32_t extra_width, extra_rows, dx, dy;
  } rows[] = {
      {VornScaleNone, 12, 8, 0, 0},           {VornScaleNone, 12, 8, 6, 4},       {VornScaleNone, 12, 8, 12, 8},
      {VornScaleDoubleBoth, 8, 8, 4, 2},      {VornScaleDoubleWidth, 4, 6, 2, 6}, {VornScaleNone, 8, 4, 20, 14},
      {VornScaleInterlaceHeight, 6, 4, 2, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("mode " + std::to_string(r.mode) + " at " + std::to_string(r.dx) + "," + std::to_string(r.dy));
    DecodedMovie dm(r.mode);
    VornMovie* m = dm.pm.get();
    const uint32_t sw = m->shown_width, sh = m->shown_height;
    Yv12Surface s(sw + r.extra_width, sh + r.extra_rows);
    for (uint32_t frame = 1; frame <= 2; ++frame) {
      if (frame == 2) {
        VornLoadFrame(m, 2);
        ASSERT_EQ(VornDecodeFrameHere(m), 1u);
        ASSERT_LT(m->change_percent, kVornWholeCopyPercent) << "the second copy takes changed blocks only";
      }
      Yv12Surface whole(sw, sh);
      VornCopyFrameRectUnder(VornCopyRules{true}, m, whole.bytes.data(), sw, sh, 0, 0, 0, 0, sw, sh,
                             FmtYv12 | VornCopyEveryBlock);
      VornCopyFrameRectUnder(VornCopyRules{true}, m, s.bytes.data(), s.width, s.rows, r.dx, r.dy, 0, 0, sw, sh,
                             FmtYv12);
      EXPECT_EQ(s.bytes, s.placed(whole, r.dx, r.dy).bytes) << "frame " << frame;
    }
  }
}

TEST(FrameCopy, NothingIsCopiedForSkippedFramesEmptyRectanglesOrPicturesWithoutPixels) {
  DecodedMovie dm(VornScaleNone);
  VornMovie* m = dm.pm.get();
  Surface s(40, 24, false);
  auto copy = [&](uint32_t w, uint32_t h) {
    return VornCopyFrameRect(m, s.destination(), s.pitch(), s.rows, 0, 0, 0, 0, w, h, FmtRgb32);
  };
  EXPECT_EQ(copy(0, 24), 0u);
  EXPECT_EQ(copy(40, 0), 0u);
  m->frame_state = VornFrameCopySkipped;
  EXPECT_EQ(copy(40, 24), 1u);
  m->frame_state = VornFrameUndecided;
  // A header of width 0: no division by the shown size.
  uint32_t shown = m->shown_width;
  m->shown_width = 0;
  EXPECT_EQ(copy(40, 24), 0u);
  m->shown_width = shown;
  for (uint32_t p : s.pixels) ASSERT_EQ(p, 0xA5A5A5A5u);
  EXPECT_EQ(VornCopyFrameRect(m, nullptr, s.pitch(), s.rows, 0, 0, 0, 0, 40, 24, FmtRgb32), 0u);
  EXPECT_EQ(copy(40, 24), 0u);
  EXPECT_NE(s.pixels[0], 0xA5A5A5A5u);
}

}  // namespace
