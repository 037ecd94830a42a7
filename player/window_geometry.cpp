/*
 * Turns the player settings into a displayed size and the display's scaling flags, then places the
 * window. ComputeTargetSize first resolves the fit-to-screen case into plain pixel sizes, then
 * sends each axis through AxisTargetSize. AxisScaling derives the flags by comparing each result
 * with the movie size. ComputeWindowPlacement and AlignWindowMove both use
 * VornDisplayAlignPosition to set the video's column.
 */
#include "player/window_geometry.h"

#include <algorithm>

namespace player {
namespace {

// Clamped in 64 bits, so a large product or a negative result lands in 0 to kMaxTargetSize instead
// of wrapping.
uint32_t Clamp(int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, kMaxTargetSize)); }

// Exact cases come first: 320 to 640 gives the exact-up bit, 320 to 160 the exact-down bit, and
// 320 to 500 plain up. An equal size sets no bit.
uint32_t AxisScaling(uint32_t movie, uint32_t size, bool width) {
  if (movie != 0 && size != movie && size % movie == 0)
    return width ? VornDisplayWidthUpExact : VornDisplayHeightUpExact;
  if (size != 0 && size != movie && movie % size == 0)
    return width ? VornDisplayWidthDownExact : VornDisplayHeightDownExact;
  if (size > movie) return width ? VornDisplayWidthUp : VornDisplayHeightUp;
  if (size < movie) return width ? VornDisplayWidthDown : VornDisplayHeightDown;
  return 0;
}

}  // namespace

uint32_t AxisTargetSize(int32_t n, int32_t d, uint32_t movie, uint32_t screen) {
  if ((n == 0 || d == 0) && n >= 0) return movie;
  if (n > 0) return Clamp(int64_t(n) / d);
  if (n == -1 && d == 1) return Clamp(screen);
  if (d <= 0) return movie;
  // Example: -3/2 on a 320-pixel movie gives 3 x 320 / 2 = 480.
  return Clamp(-int64_t(n) * movie / d);
}

TargetSize ComputeTargetSize(const PlayerSettings& s, uint32_t mw, uint32_t mh) {
  int32_t wn = s.width_numerator, wd = s.width_denominator, hn = s.height_numerator, hd = s.height_denominator;
  // Fits the movie inside the screen with its aspect kept. For 640x480 on 1920x1080 it first tries
  // 640 x 1080 / 480 = 1440 wide, which fits, giving 1440x1080; a wider movie takes the full width
  // instead. The results become n/1 fractions. Both movie sizes must be nonzero, since each serves
  // as a divisor.
  if (wn == -1 && wd == 1 && hn == -1 && hd == 1 && mw != 0 && mh != 0) {
    uint64_t w = uint64_t(mw) * s.screen_height / mh;
    if (w <= s.screen_width) {
      wn = int32_t(Clamp(int64_t(w)));
      hn = int32_t(Clamp(s.screen_height));
    } else {
      wn = int32_t(Clamp(s.screen_width));
      hn = int32_t(Clamp(int64_t(uint64_t(mh) * s.screen_width / mw)));
    }
    wd = hd = 1;
  }
  TargetSize t;
  t.width = AxisTargetSize(wn, wd, mw, s.screen_width);
  t.height = AxisTargetSize(hn, hd, mh, s.screen_height);
  t.display_flags = AxisScaling(mw, t.width, true) | AxisScaling(mh, t.height, false);
  return t;
}

WindowPlacement ComputeWindowPlacement(const VornDisplay& d, int32_t x, int32_t y, bool black_background,
                                       int32_t screen_width, int32_t screen_height) {
  const int32_t ww = int32_t(d.window_width), wh = int32_t(d.window_height);
  // A centred x is rounded down to a multiple of 4: a 650-wide window on a 1920 screen gives 635,
  // then 632.
  if (x == kCentred) x = ww > screen_width ? -d.client_offset_x : (screen_width - ww) / 2 / 4 * 4;
  if (y == kCentred) y = wh > screen_height ? -d.client_offset_y : (screen_height - wh) / 2;
  WindowPlacement p;
  // With a black background the window spans the whole screen plus its frame. The requested place
  // becomes the video's offset inside the client area, aligned for the display.
  if (black_background) {
    VornDisplayAlignPosition(&d, &x, &y);
    p.x = -d.client_offset_x;
    p.y = -d.client_offset_y;
    p.width = d.frame_extra_width + screen_width;
    p.height = d.frame_extra_height + screen_height;
    p.video_x = x;
    p.video_y = y;
  } else {
    p.x = x;
    p.y = y;
    p.width = ww;
    p.height = wh;
  }
  return p;
}

void AlignWindowMove(const VornDisplay& d, int32_t video_x, int32_t video_y, int32_t* x, int32_t* y) {
  // Aligns the video's screen position rather than the window's, then takes the video offset back
  // off to get the window position.
  int32_t ax = *x + video_x, ay = *y + video_y;
  VornDisplayAlignPosition(&d, &ax, &ay);
  *x = ax - video_x;
  *y = ay - video_y;
}

}  // namespace player
