// The display buffer fed by the playback engine's frame copy from a decoded synthetic movie, on
// the headless host: what the screen shows, compared with the frame's own 32-bit conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "vorn/output/display_buffer.h"
#include "vorn/output/display_test_host.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"

namespace {

using testing_support::PlaybackMovie;

constexpr uint32_t kEveryScaling =
    plat::kFxBltStretchX | plat::kFxBltStretchXN | plat::kFxBltShrinkX | plat::kFxBltShrinkXN | plat::kFxBltStretchY |
    plat::kFxBltStretchYN | plat::kFxBltShrinkY | plat::kFxBltShrinkYN | plat::kFxOverlayStretchX |
    plat::kFxOverlayStretchXN | plat::kFxOverlayShrinkX | plat::kFxOverlayShrinkXN | plat::kFxOverlayStretchY |
    plat::kFxOverlayStretchYN | plat::kFxOverlayShrinkY | plat::kFxOverlayShrinkYN;

// A 48 x 32 movie whose second frame changes only part of the picture, decoded frame by frame.
struct DecodedMovie {
  PlaybackMovie pm;
  explicit DecodedMovie(uint32_t mode = VornScaleNone) : pm(Bytes(), VornScaleModeBits(mode)) {
    VornLoadFrame(pm.get(), 1);
    EXPECT_EQ(VornDecodeFrameHere(pm.get()), 1u);
  }
  ~DecodedMovie() { VornFreeChangeMasks(pm.get()); }
  static std::vector<uint8_t> Bytes() {
    testing_support::SyntheticMovieOptions o;
    o.width = 48;
    o.height = 32;
    o.frames = 2;
    o.still_percent = 80;
    return testing_support::SyntheticMovie(o).build();
  }
  VornMovie* get() { return pm.get(); }
  void next() {
    VornLoadFrame(pm.get(), 2);
    EXPECT_EQ(VornDecodeFrameHere(pm.get()), 1u);
  }
  // The current frame as 0x00RRGGBB pixels of the shown size, converted whole.
  std::vector<uint32_t> picture() {
    VornMovie* m = pm.get();
    std::vector<uint32_t> p(size_t(m->shown_width) * m->shown_height);
    VornCopyFrameRect(m, reinterpret_cast<uint8_t*>(p.data()), ptrdiff_t(m->shown_width) * 4, m->shown_height, 0, 0, 0,
                      0, m->shown_width, m->shown_height, FmtRgb32 | VornCopyEveryBlock);
    for (uint32_t& v : p) v &= 0xFFFFFF;
    return p;
  }
};

// Lock, the engine's copy, unlock and present, as the player's frame step does.
void ShowFrame(VornDisplay* d, VornMovie* m) {
  ASSERT_EQ(VornDisplayLock(d), 1);
  VornCopyFrameRect(m, d->pixels, d->pitch, d->height, 0, 0, 0, 0, m->shown_width, m->shown_height, d->surface_flags);
  ASSERT_EQ(VornDisplayUnlock(d), 1);
  VornDisplayPresent(d, nullptr, 1);
}

int Channel(uint32_t v, int shift) { return int((v >> shift) & 255); }

// The largest channel difference between what the screen shows at the video's place and the
// picture stretched nearest-pixel to the target size.
int WorstDifference(DisplayTestHost& t, const VornDisplay* d, const std::vector<uint32_t>& picture) {
  int worst = 0;
  for (uint32_t y = 0; y < d->target_height; ++y)
    for (uint32_t x = 0; x < d->target_width; ++x) {
      uint32_t got = t.host.ShownPixel(d->video_screen_x + int32_t(x), d->video_screen_y + int32_t(y));
      uint32_t want = picture[size_t(y * d->height / d->target_height) * d->width + x * d->width / d->target_width];
      for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(Channel(got, shift) - Channel(want, shift)));
    }
  return worst;
}

struct Style {
  uint32_t style;
  int tolerance;  // YUV surfaces are shown converted by the display, within its rounding
};
constexpr Style kStyles[] = {
    {VornStyleDibSection, 0},     {VornStyleOffscreenRgbVideo, 0}, {VornStyleOffscreenRgbSystem, 0},
    {VornStylePrimarySurface, 0}, {VornStyleOverlayYv12, 8},       {VornStyleOverlayYuy2, 8},
    {VornStyleOverlayUyvy, 8},    {VornStyleOffscreenYv12, 8},     {VornStyleOffscreenYuy2, 8},
    {VornStyleOffscreenUyvy, 8},
};

// Every style shows both frames (the second through a copy of its changed blocks only) at
// every scaling the display may present with.
TEST(DisplayMovie, EveryStyleShowsTheCopiedFramesAtEveryScaling) {
  struct Scale {
    uint32_t width_num, height_num;  // target = movie size x num / 2
  } scales[] = {{2, 2}, {4, 4}, {3, 2}, {1, 1}, {5, 3}};
  for (const Style& s : kStyles)
    for (const Scale& sc : scales) {
      // The primary surface shows the movie where it is written: at its own size only.
      if (s.style == VornStylePrimarySurface && (sc.width_num != 2 || sc.height_num != 2)) continue;
      DecodedMovie movie;
      VornMovie* m = movie.get();
      DisplayTestHost t;
      t.host.config.fx_caps = kEveryScaling;
      VornDisplay* d = VornDisplayOpen(t.window, m->shown_width, m->shown_height, s.style);
      ASSERT_NE(d, nullptr) << s.style << ": " << VornDisplayErrorText;
      SCOPED_TRACE(std::string(VornDisplayStyleName(d)) + " at " + std::to_string(sc.width_num) + "/2 x " +
                   std::to_string(sc.height_num) + "/2");
      ASSERT_EQ(VornDisplaySetTargetSize(d, m->shown_width * sc.width_num / 2, m->shown_height * sc.height_num / 2), 1);
      ShowFrame(d, m);
      EXPECT_LE(WorstDifference(t, d, movie.picture()), s.tolerance) << "first frame";
      movie.next();
      ASSERT_LT(m->change_percent, kVornWholeCopyPercent);
      ShowFrame(d, m);
      EXPECT_LE(WorstDifference(t, d, movie.picture()), s.tolerance) << "second frame, changed blocks";
      VornDisplayClose(d);
      EXPECT_EQ(t.host.live.total(), 1) << "only the window is left";
    }
}

// A movie the engine doubles in both directions fills a display of its shown size.
TEST(DisplayMovie, EngineScalingFillsTheDisplayOfTheShownSize) {
  for (uint32_t style : {uint32_t(VornStyleDibSection), uint32_t(VornStyleOverlayYv12)}) {
    DecodedMovie movie(VornScaleDoubleBoth);
    VornMovie* m = movie.get();
    ASSERT_EQ(m->shown_width, 96u);
    DisplayTestHost t;
    VornDisplay* d = VornDisplayOpen(t.window, m->shown_width, m->shown_height, style);
    ASSERT_NE(d, nullptr);
    ShowFrame(d, m);
    EXPECT_LE(WorstDifference(t, d, movie.picture()), style == VornStyleDibSection ? 0 : 8) << style;
    VornDisplayClose(d);
  }
}

// Clearing shows black; after the window moves and the display tracks it the next frame shows
// at the new place; the cursor is hidden while it lies over the video.
TEST(DisplayMovie, ClearTrackingAndCursorFollowTheWindow) {
  for (const Style& s : kStyles) {
    if (s.style == VornStylePrimarySurface) continue;  // its tracking is shown by the present tests
    DecodedMovie movie;
    VornMovie* m = movie.get();
    DisplayTestHost t;
    VornDisplay* d = VornDisplayOpen(t.window, m->shown_width, m->shown_height, s.style);
    ASSERT_NE(d, nullptr);
    SCOPED_TRACE(VornDisplayStyleName(d));
    ShowFrame(d, m);
    ASSERT_EQ(VornDisplayClear(d), 1);
    VornDisplayPresent(d, nullptr, 1);
    EXPECT_LE(WorstDifference(t, d, std::vector<uint32_t>(size_t(d->width) * d->height, 0)), s.tolerance)
        << "cleared to black";

    t.host.MoveWindow(t.window, 300, 200, int32_t(d->window_width), int32_t(d->window_height));
    VornDisplayTrackWindow(d, 0, 0);
    plat::Point client = t.client();
    EXPECT_EQ(d->video_screen_x, client.x);
    EXPECT_EQ(d->video_screen_y, client.y);
    ShowFrame(d, m);
    EXPECT_LE(WorstDifference(t, d, movie.picture()), s.tolerance) << "at the new place";

    t.host.config.cursor = {client.x + 10, client.y + 10};
    EXPECT_EQ(VornHideCursorOverRect(d->video_screen_x, d->video_screen_y, int32_t(d->target_width),
                                     int32_t(d->target_height)),
              1u);
    EXPECT_EQ(t.host.cursor_count(), -1);
    t.host.ShowCursor(true);
    t.host.config.cursor = {client.x - 40, client.y + 10};  // the cursor ends left of the video
    EXPECT_EQ(VornHideCursorOverRect(d->video_screen_x, d->video_screen_y, int32_t(d->target_width),
                                     int32_t(d->target_height)),
              0u);
    VornDisplayClose(d);
  }
}

}  // namespace
