/*
 * Exercises the display buffer against a headless display host that records every call and keeps a
 * screen image. Each test builds a fresh DisplayTestHost, opens a VornDisplay on its window, and
 * drives it in the order open, optional target size, lock, write, unlock, present, close. The
 * tests then check the recorded host calls, the screen pixels or the display's fields. Cases cover
 * scaling, rectangle mapping, lock refusals, capability checks, black fills, overlay clipping,
 * cursor hiding and position alignment.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vorn/output/display_buffer.h"
#include "vorn/output/display_test_host.h"

namespace {

using plat::SurfaceKind;

// Grants every stretch and shrink capability, for blits and overlays in both axes, so that any
// target size the tests ask for can be met.
constexpr uint32_t kEveryScaling = plat::kFxBltStretchX | plat::kFxBltStretchXN | plat::kFxBltShrinkX |
                                   plat::kFxBltShrinkXN | plat::kFxBltStretchY | plat::kFxBltStretchYN |
                                   plat::kFxBltShrinkY | plat::kFxBltShrinkYN | plat::kFxOverlayStretchX |
                                   plat::kFxOverlayStretchY;

// Gives each pixel a distinct colour: red comes from x, green from y, and the low byte is fixed.
// For example, (2, 3) gives red 15 and green 16, which is 0x0F1020.
uint32_t PatternPixel(uint32_t x, uint32_t y) { return (x * 7 + 1) << 16 | (y * 5 + 1) << 8 | 0x20; }

// Writes the test picture through a lock, as the frame copy would.
void WritePattern(VornDisplay* d) {
  // The pixels pointer and pitch are only usable between a successful lock and its unlock.
  ASSERT_EQ(VornDisplayLock(d), 1);
  for (uint32_t y = 0; y < d->height; ++y)
    for (uint32_t x = 0; x < d->width; ++x) {
      uint32_t v = PatternPixel(x, y);
      // The row index is widened to 64 bits before it is multiplied by the pitch, so the byte
      // offset cannot overflow 32 bits.
      std::memcpy(d->pixels + int64_t(y) * d->pitch + x * 4, &v, 4);
    }
  ASSERT_EQ(VornDisplayUnlock(d), 1);
}

// The screen shows the movie at the video's place, stretched nearest-pixel to the target size.
void ExpectShown(DisplayTestHost& t, const VornDisplay* d) {
  for (uint32_t y = 0; y < d->target_height; ++y)
    for (uint32_t x = 0; x < d->target_width; ++x) {
      // The pattern has no top byte, so only the low 24 bits of the screen pixel are compared.
      uint32_t got = t.host.GetPixel(d->video_screen_x + int32_t(x), d->video_screen_y + int32_t(y)) & 0xFFFFFF;
      // Each target pixel maps to the source pixel x * width / target_width. With width 16 and
      // target 40, target x = 5 reads source 80 / 40 = 2; with target 11, x = 10 reads 160 / 11 =
      // 14.
      ASSERT_EQ(got, PatternPixel(x * d->width / d->target_width, y * d->height / d->target_height))
          << "at " << x << "," << y;
    }
}

// Each target size is tried with both RGB styles: an exact enlargement, an exact reduction and
// uneven ratios in either axis.
TEST(DisplayPresent, RgbStylesShowTheFrameAtEveryScaling) {
  struct Scale {
    uint32_t tw, th;
  } scales[] = {{16, 12}, {32, 24}, {40, 18}, {8, 6}, {11, 7}};
  for (uint32_t style : {uint32_t(VornStyleDibSection), uint32_t(VornStyleOffscreenRgbVideo)}) {
    for (const Scale& s : scales) {
      SCOPED_TRACE(testing::Message() << "style " << style << " at " << s.tw << "x" << s.th);
      DisplayTestHost t;
      t.host.config.fx_caps = kEveryScaling;
      VornDisplay* d = VornDisplayOpen(t.window, 16, 12, style);
      ASSERT_NE(d, nullptr);
      ASSERT_EQ(VornDisplaySetTargetSize(d, s.tw, s.th), 1);
      WritePattern(d);
      VornDisplayPresent(d, nullptr, 1);
      ExpectShown(t, d);
      VornDisplayClose(d);
    }
  }
}

// The frame is 320 x 240 and the target is 640 x 480, a factor of 2.
TEST(DisplayPresent, RectanglesMapToTargetPixels) {
  DisplayTestHost t;
  t.host.config.fx_caps = kEveryScaling;
  VornDisplay* d = VornDisplayOpen(t.window, 320, 240, VornStyleOffscreenRgbSystem);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(VornDisplaySetTargetSize(d, 640, 480), 1);
  t.host.calls.clear();
  // The rectangle is read as left 10, top 20, width 30, height 40. Doubled and offset by the
  // video's screen place, this gives the destination (x + 20, y + 40) to (x + 80, y + 120), while
  // the source stays 10, 20 to 40, 60.
  const VornPresentRect entry{10, 20, 30, 40};
  VornDisplayPresent(d, &entry, 1);
  // A count of zero must record no further blit; the size check below relies on that.
  VornDisplayPresent(d, &entry, 0);  // nothing
  auto blits = t.host.CallsNamed("StretchFrom");
  ASSERT_EQ(blits.size(), 1u);
  int64_t x = d->video_screen_x, y = d->video_screen_y;
  EXPECT_EQ(blits[0].args, (std::vector<int64_t>{0, x + 20, y + 40, x + 80, y + 120, 10, 20, 40, 60}));
  std::vector<std::string> order;
  for (const auto& c : t.host.calls) order.push_back(c.name);
  // The clipper is set before the stretch and set again after it, with nothing else in between.
  EXPECT_EQ(order, (std::vector<std::string>{"SetClipper", "StretchFrom", "SetClipper"}));
  VornDisplayClose(d);

  // Overlays present by filling the video's place with the colour key; the overlay itself is
  // shown by the first unlock.
  d = VornDisplayOpen(t.window, 320, 240, VornStyleOverlayYuy2);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(VornDisplaySetTargetSize(d, 640, 480), 1);
  auto shows = t.host.CallsNamed("UpdateOverlay");
  ASSERT_FALSE(shows.empty());
  EXPECT_EQ(shows.back().args[10], 0) << "hidden until the first unlock";
  ASSERT_EQ(VornDisplayLock(d), 1);
  ASSERT_EQ(VornDisplayUnlock(d), 1);
  shows = t.host.CallsNamed("UpdateOverlay");
  // The x and y values from the first display still apply, since the overlay opens on the same
  // window with the same client offset. The recorded arguments are the source 320 x 240, the
  // destination scaled to 640 x 480, and the colour key.
  EXPECT_EQ(shows.back().args, (std::vector<int64_t>{1, 0, 0, 320, 240, 1, x, y, x + 640, y + 480, 1, 0x010001, 1}));
  t.host.calls.clear();
  VornDisplayPresent(d, nullptr, 1);
  auto fills = t.host.CallsNamed("FillRect");
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].args, (std::vector<int64_t>{0, x, y, x + 640, y + 480, 0x010001}));
  EXPECT_EQ(t.host.GetPixel(int32_t(x + 319), int32_t(y + 239)), 0x010001u) << "filled inside the client area";
  VornDisplayClose(d);
  EXPECT_EQ(t.host.live.total(), 1);
}

// With the primary-surface style the frame is written straight to the screen, so presenting makes
// no host calls.
TEST(DisplayPresent, PrimarySurfaceIsWrittenInPlaceOnlyWhenWhollyOnScreen) {
  DisplayTestHost t;
  VornDisplay* d = VornDisplayOpen(t.window, 16, 12, VornStylePrimarySurface);
  ASSERT_NE(d, nullptr);
  WritePattern(d);
  t.host.calls.clear();
  VornDisplayPresent(d, nullptr, 1);
  EXPECT_TRUE(t.host.calls.empty()) << "nothing to present: the frame is on the screen";
  ExpectShown(t, d);

  // The window is 328 x 270, so the client area lies 4 pixels right of the window and 26 pixels
  // below it, on an 800 x 600 screen. Window x -4 puts the 16-pixel frame at 0, which is accepted,
  // and -5 puts it at -1, which is refused. Window x 780 ends the frame at 800 and 781 ends it at
  // 801. Window y 562 ends it at 600 and 563 at 601.
  struct Place {
    int32_t x, y;
    int lock;
  } places[] = {{-4, 10, 1}, {-5, 10, 0}, {10, -30, 0}, {780, 10, 1}, {781, 10, 0}, {10, 562, 1}, {10, 563, 0}};
  for (const Place& p : places) {
    t.host.MoveWindow(t.window, p.x, p.y, 328, 270);
    // The display only learns of the move through this call; without it the lock would still judge
    // the old place.
    VornDisplayTrackWindow(d, 0, 0);
    EXPECT_EQ(VornDisplayLock(d), p.lock) << p.x << "," << p.y;
    if (p.lock) {
      VornDisplayUnlock(d);
    } else {
      // A refused lock leaves no pixels and asks for the whole frame at the next copy.
      EXPECT_NE(d->surface_flags & VornCopyEveryBlock, 0u);
      EXPECT_EQ(d->pixels, nullptr);
    }
  }
  VornDisplayClose(d);
}

TEST(DisplayPresent, LockFailuresAskForAWholeFrameNextTime) {
  struct Case {
    const char* what;
    int cant_lock, busy, lost;
    bool restore_fails;
    int result;
  } cases[] = {{"plain", 0, 0, 0, false, 1},
               {"lost and restored", 0, 0, 1, false, 1},
               {"lost for good", 0, 0, 1, true, 0},
               {"cannot lock", 1, 0, 0, false, 0},
               {"busy", 0, 1, 0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DisplayTestHost t;
    VornDisplay* d = VornDisplayOpen(t.window, 16, 12, VornStyleOffscreenYv12);
    ASSERT_NE(d, nullptr);
    // Opening requests a whole frame, and the unlock clears that request, so each case starts from
    // a clear flag.
    VornDisplayUnlock(d);  // clears the whole-frame request of the open
    ASSERT_EQ(d->surface_flags & VornCopyEveryBlock, 0u);
    auto& f = t.host.faults.lock[size_t(SurfaceKind::offscreen)];
    f = plat::HeadlessLockFaults{c.cant_lock, c.busy, c.lost, c.restore_fails};
    EXPECT_EQ(VornDisplayLock(d), c.result);
    bool every = (d->surface_flags & VornCopyEveryBlock) != 0;
    // A failed lock asks for a whole frame, and so does a lost surface that was restored, because
    // its contents are gone.
    EXPECT_EQ(every, c.result == 0 || c.lost > 0);
    if (c.result) {
      EXPECT_NE(d->pixels, nullptr);
    }
    VornDisplayUnlock(d);
    // The unlock clears the request whether or not the lock before it succeeded.
    EXPECT_EQ(d->surface_flags & VornCopyEveryBlock, 0u);
    f = {};
    VornDisplayClose(d);
  }
}

// The minimised state is sampled only when the window is tracked, so restoring the window alone
// does not re-enable locking.
TEST(DisplayPresent, MinimisedWindowLocksNothingUntilTracked) {
  DisplayTestHost t;
  VornDisplay* d = VornDisplayOpen(t.window, 16, 12, VornStyleOffscreenYuy2);
  ASSERT_NE(d, nullptr);
  t.host.SetIconic(t.window, true);
  VornDisplayTrackWindow(d, 0, 0);
  EXPECT_EQ(VornDisplayLock(d), 0);
  t.host.SetIconic(t.window, false);
  EXPECT_EQ(VornDisplayLock(d), 0) << "still minimised as far as the display knows";
  // The offsets (4, 6) place the video at that distance inside the client area, as checked below.
  VornDisplayTrackWindow(d, 4, 6);
  EXPECT_EQ(VornDisplayLock(d), 1);
  VornDisplayUnlock(d);
  plat::Point c = t.client();
  EXPECT_EQ(d->video_screen_x, c.x + 4);
  EXPECT_EQ(d->video_screen_y, c.y + 6);
  VornDisplayClose(d);
  DisplayTestHost dib;
  d = VornDisplayOpen(dib.window, 16, 12, VornStyleDibSection);
  dib.host.SetIconic(dib.window, true);
  VornDisplayTrackWindow(d, 0, 0);
  EXPECT_EQ(VornDisplayLock(d), 1) << "a DIB section can always be written";
  VornDisplayUnlock(d);
  VornDisplayClose(d);
}

// Each axis is judged on its own, and the call returns 1 only when both axes are accepted. An axis
// that is refused keeps the frame's size: 640 x 400 with only exact enlargement takes the width
// but keeps height 240. The same size needs no capability. A zero size with only the high bits set
// becomes the 800 x 600 screen size.
TEST(DisplayPresent, TargetSizeNeedsTheMatchingCapability) {
  struct Case {
    uint32_t tw, th, caps;
    int accepted;
    uint32_t want_w, want_h;
  } cases[] = {
      {640, 480, VornDisplayWidthUpExact | VornDisplayHeightUpExact, 1, 640, 480},
      {640, 400, VornDisplayWidthUpExact | VornDisplayHeightUp, 1, 640, 400},
      {640, 400, VornDisplayWidthUpExact | VornDisplayHeightUpExact, 0, 640, 240},
      {160, 120, VornDisplayWidthDownExact | VornDisplayHeightDownExact, 1, 160, 120},
      {200, 100, VornDisplayWidthDown | VornDisplayHeightDown, 1, 200, 100},
      {200, 100, VornDisplayHeightDown, 0, 320, 100},
      {320, 240, 0, 1, 320, 240},
      {0, 0, 0xFF000000, 1, 800, 600},
  };
  for (const Case& c : cases) {
    DisplayTestHost t;
    VornDisplay* d = VornDisplayOpen(t.window, 320, 240, VornStyleDibSection);
    ASSERT_NE(d, nullptr);
    // The mask is overwritten after the open, so each case sees only the capabilities it names.
    d->capability_mask = c.caps;
    EXPECT_EQ(VornDisplaySetTargetSize(d, c.tw, c.th), c.accepted) << c.tw << "x" << c.th;
    EXPECT_EQ(d->target_width, c.want_w);
    EXPECT_EQ(d->target_height, c.want_h);
    // The window adds 8 pixels to the width (4 on each side) and 30 to the height (26 above and 4
    // below the client area).
    EXPECT_EQ(d->window_width, c.want_w + 8);
    EXPECT_EQ(d->window_height, c.want_h + 30);
    VornDisplayClose(d);
  }
}

TEST(DisplayPresent, FillBlackWritesEachTypeAndNothingBeyond) {
  struct Case {
    uint32_t type, width, height;
    int32_t pitch;
    std::vector<uint8_t> want;  // the surface bytes after the fill (0xEE: untouched)
  };
  const uint8_t E = 0xEE;
  // Only width times the bytes per pixel is written in each row, and the pitch padding keeps 0xEE.
  // Packed YUV gets luma 0 and chroma 0x80. YV12 gets luma 16 and chroma 128, and each chroma
  // plane uses half the pitch and height / 2 rows.
  std::vector<Case> cases = {
      {FmtRgb565, 3, 2, 8, {0, 0, 0, 0, 0, 0, E, E, 0, 0, 0, 0, 0, 0, E, E}},
      {FmtRgb24, 1, 2, 4, {0, 0, 0, E, 0, 0, 0, E}},
      {FmtUyvy, 5, 1, 12, {0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, E, E}},
      {FmtYuy2, 3, 1, 8, {0, 0x80, 0, 0x80, 0, 0x80, E, E}},
      // 4 x 3 YV12, pitch 4: three luma rows, then one row of two bytes in each chroma plane.
      {FmtYv12, 4, 3, 4, {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 128, 128, 128, 128, E, E, E, E}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> surface(c.want.size(), E);
    VornFillSurfaceBlack(surface.data(), c.type, c.pitch, c.width, c.height);
    EXPECT_EQ(surface, c.want) << "type " << c.type;
  }
  DisplayTestHost t;
  VornDisplay* d = VornDisplayOpen(t.window, 4, 2, VornStyleDibSection);
  // The DIB is filled with a nonzero byte first, so that the clear is what zeroes it.
  std::memset(d->dib_bits, 0x55, size_t(d->dib_pitch) * 2);
  ASSERT_EQ(VornDisplayClear(d), 1);
  EXPECT_EQ(std::vector<uint8_t>(d->dib_bits, d->dib_bits + 16), std::vector<uint8_t>(16, 0));
  VornDisplayClose(d);
}

// The default target equals the frame, 320 x 240, and the client area lies 4 pixels right of and
// 26 below the window. At window x -164 the client starts at -160, so the left half of the source
// is cut away. At (600, 400) the client starts at (604, 426), so the destination is cut to 800 x
// 600, leaving a source of 196 x 174. At -404 the whole overlay is off screen and every field is
// zero.
TEST(DisplayPresent, OverlayIsCutAtTheScreenEdges) {
  struct Case {
    int32_t window_x, window_y;
    std::vector<int64_t> update;  // src rect, dst rect
  } cases[] = {
      {-4 - 160, 0, {1, 160, 0, 320, 240, 1, 0, 26, 160, 266}},  // half off the left edge
      {600, 400, {1, 0, 0, 196, 174, 1, 604, 426, 800, 600}},    // off the right and bottom
      {-4 - 400, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},             // wholly off: hidden
  };
  for (const Case& c : cases) {
    DisplayTestHost t;
    VornDisplay* d = VornDisplayOpen(t.window, 320, 240, VornStyleOverlayUyvy);
    ASSERT_NE(d, nullptr);
    t.host.MoveWindow(t.window, c.window_x, c.window_y, 328, 270);
    VornDisplayTrackWindow(d, 0, 0);
    VornDisplayShowOverlay(d, 2);
    auto u = t.host.CallsNamed("UpdateOverlay").back().args;
    // Only the first ten arguments are compared, which hold the source rectangle and the
    // destination rectangle.
    EXPECT_EQ(std::vector<int64_t>(u.begin(), u.begin() + 10), c.update) << c.window_x;
    VornDisplayClose(d);
  }
}

// Around the rectangle (100, 100, 40, 40), x = 69 still hides the cursor but 68 does not, and 139
// hides it but 140 does not. The return value is the number of hide calls made, which the cursor
// count mirrors.
TEST(DisplayPresent, CursorIsHiddenOnlyOverTheVideo) {
  struct Case {
    int32_t x, y;
    uint32_t hidden;
  } cases[] = {{100, 100, 1}, {68, 100, 0}, {69, 100, 1}, {140, 100, 0}, {139, 139, 1}, {100, 140, 0}};
  for (const Case& c : cases) {
    DisplayTestHost t;
    t.host.config.cursor = {c.x, c.y};
    EXPECT_EQ(VornHideCursorOverRect(100, 100, 40, 40), c.hidden) << c.x << "," << c.y;
    EXPECT_EQ(t.host.cursor_count(), -int(c.hidden));
  }
  DisplayTestHost t;
  // Starting from a count of 1, two hide calls are needed to bring the count below zero.
  t.host.ShowCursor(true);  // a count of 1 needs two calls to hide
  EXPECT_EQ(VornHideCursorOverRect(100, 100, 40, 40), 2u);
}

// The probe writes one byte into the primary surface at the cursor: only when the cursor lies
// on that surface, and it leaves the cursor as it found it.
TEST(DisplayPresent, CursorProbeStaysInsideThePrimarySurface) {
  // The positions are inside the screen, far to the right, just left of it, and just below its
  // last row.
  for (plat::Point at : {plat::Point{50, 60}, plat::Point{5000, 60}, plat::Point{-1, 0}, plat::Point{799, 600}}) {
    DisplayTestHost t;
    t.host.config.mouse_present = true;
    t.host.config.cursor = at;
    plat::DrawObject* dd = t.host.CreateDrawObject();
    plat::DrawSurface* primary = dd->CreateSurface({SurfaceKind::primary, true, 0, 0, 0});
    std::vector<uint8_t> before(t.host.screen(), t.host.screen() + t.host.screen_pitch() * 600);
    EXPECT_EQ(VornTestCursorKind(primary, 5), 0u);
    std::vector<uint8_t> after(t.host.screen(), t.host.screen() + t.host.screen_pitch() * 600);
    EXPECT_EQ(before, after) << "the screen is as it was, at " << at.x << "," << at.y;
    EXPECT_EQ(t.host.cursor_count(), 0);
    EXPECT_EQ(t.host.current_cursor(), 1u);
    // One live window remains, the test's own, so the window the probe made was destroyed.
    EXPECT_EQ(t.host.live.windows, 1) << "the probe window is gone";
    primary->Release();
    dd->Release();
  }
}

// In these cases, 24-bit modes place the picture on multiples of 8, 16-bit modes on multiples of 4
// and 32-bit modes on multiples of 2, rounding up. A primary display is first clamped to the
// screen, and it falls back to 0 when rounding up would cross the right edge.
TEST(DisplayAlign, PositionsAlignByClassAndStayOnTheScreen) {
  struct Case {
    uint32_t bits;
    bool primary;
    int32_t width;
    int32_t screen_x;  // proposed, as a screen position of the picture
    int32_t want;
  } cases[] = {
      {24, false, 64, 13, 16},   {32, false, 64, 13, 14},  {16, false, 64, 13, 16},
      {16, false, 64, -13, -12}, {32, true, 64, 790, 736},  // pulled back to end at the edge
      {32, true, 64, -8, 0},     {16, true, 797, 10, 0},    // the clamp gives 3; rounding up to 4 would cross the edge
      {24, true, 790, 5, 8},                                // 8 + 790 = 798 still fits
      {24, true, 796, 3, 0},     {16, true, 900, 50, 0},    // wider than the screen: at 0 (and the lock refuses it)
  };
  for (const Case& c : cases) {
    DisplayTestHost t;
    t.host.SetMode({800, 600, c.bits});
    VornDisplay* d = VornDisplayOpen(t.window, uint32_t(c.width), 32, VornStyleDibSection);
    ASSERT_NE(d, nullptr);
    d->primary = c.primary;
    // The function works on window positions, so the client offset is taken off here and added
    // back when checking. A primary display's y of 700 is pulled to 600 - 32 = 568.
    int32_t x = c.screen_x - d->client_offset_x, y = 700 - d->client_offset_y;
    VornDisplayAlignPosition(d, &x, &y);
    EXPECT_EQ(x + d->client_offset_x, c.want) << c.bits << " bits, x " << c.screen_x << ", width " << c.width;
    EXPECT_EQ(y + d->client_offset_y, c.primary ? 600 - 32 : 700);
    VornDisplayClose(d);
  }
  // A null display and null pointers must be accepted without effect.
  VornDisplayAlignPosition(nullptr, nullptr, nullptr);
}

}  // namespace
