/*
 * Drives VornDisplayOpen against a headless display host whose switches fail or reshape single
 * steps. For each case it checks which style opens, the surface type and capability mask it
 * reports, the exact error text when the open fails, and that every path releases what it made.
 * Each test builds a fresh DisplayTestHost, so faults, screen modes and the recorded call log
 * start over. The opener's shared state lives in g_vorn_display_metrics and
 * g_vorn_display_mode_request. The tests check that reference counts there return to zero and that
 * the mode changed for a display is put back by the last close.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/headless/headless_display.h"
#include "vorn/output/display_buffer.h"
#include "vorn/output/display_test_host.h"

namespace {

using plat::HeadlessDisplayHost;
using plat::SurfaceKind;

// Every overlay stretch and shrink capability on both axes, which is enough for the YV12 overlay
// case to be granted its exact widening.
constexpr uint32_t kOverlayFx = plat::kFxOverlayStretchX | plat::kFxOverlayStretchXN | plat::kFxOverlayShrinkX |
                                plat::kFxOverlayShrinkXN | plat::kFxOverlayStretchY | plat::kFxOverlayStretchYN |
                                plat::kFxOverlayShrinkY | plat::kFxOverlayShrinkYN;
// The UYVY off-screen case needs these for its widening and exact heightening request, and it then
// reports a capability mask unlike the DIB one.
constexpr uint32_t kBltFx = plat::kFxBltStretchX | plat::kFxBltStretchY;  // any widening and heightening

// One row of the style table: the flags passed to the open and an optional setup that sets host
// faults or modes first. It then holds either the expected error text or the expected style name,
// surface flags and capability mask.
struct OpenCase {
  // Label given to SCOPED_TRACE so that a failing row can be told apart.
  const char* what;
  uint32_t flags;
  std::function<void(HeadlessDisplayHost&)> setup;
  const char* error;  // null: the open succeeds
  const char* style_name;
  // Compared with VornCopyEveryBlock masked off, so only the surface type and the
  // VornDirectSurface bit are checked.
  uint32_t surface_flags;
  uint32_t capability_mask;
};

// Each style against the host's switches: what opens, with which type and capabilities, and
// the exact reason when it does not. After every path nothing is left alive and the screen
// mode is the one the test began with.
TEST(DisplayOpen, EveryStyleOpensFailsAndReleasesAsTheTableSays) {
  // Successful DIB rows report one capability mask at every depth, while the primary reports 0,
  // which is why asking it for VornDisplayWidthUp fails. Primary and overlay rows carry
  // VornDirectSurface; off-screen rows do not.
  const OpenCase cases[] = {
      {"auto on a 32-bit desktop", VornStyleAuto, nullptr, nullptr, "DIB Section", FmtRgb32, 0xFF000000},
      {"DIB on 24 bits", VornStyleDibSection,
       [](auto& h) {
         h.SetMode({800, 600, 24});
       },
       nullptr, "DIB Section", FmtRgb24, 0xFF000000},
      {"DIB on 5-6-5", VornStyleDibSection,
       [](auto& h) {
         h.SetMode({800, 600, 16});
       },
       nullptr, "DIB Section", FmtRgb565, 0xFF000000},
      {"DIB on 16 bits without reported masks", VornStyleDibSection,
       [](auto& h) {
         h.SetMode({800, 600, 16});
         // With the masks unreported, a 16-bit desktop is taken as 5-5-5 rather than 5-6-5.
         h.config.bit_fields_reported = false;
       },
       nullptr, "DIB Section", FmtRgb555, 0xFF000000},
      {"DIB on 256 colours", VornStyleDibSection,
       [](auto& h) {
         // The DIB, primary and RGB off-screen rows all refuse an 8-bit desktop with this same
         // message.
         h.SetMode({800, 600, 8});
       },
       "256 color mode not supported.", nullptr, 0, 0},
      {"DIB section refused", VornStyleDibSection, [](auto& h) { h.faults.dib_section = true; },
       "Unable to create DIBSection.", nullptr, 0, 0},
      {"memory DC refused", VornStyleDibSection, [](auto& h) { h.faults.memory_dc = true; },
       "Unable to create DIBSection.", nullptr, 0, 0},
      {"primary", VornStylePrimarySurface, nullptr, nullptr, "DirectDraw primary surface", FmtRgb32 | VornDirectSurface,
       0},
      {"primary with scaling", VornStylePrimarySurface | VornDisplayWidthUp, nullptr,
       "No capable blitting style available.", nullptr, 0, 0},
      {"primary that cannot be locked", VornStylePrimarySurface,
       [](auto& h) { h.faults.lock[size_t(SurfaceKind::primary)].cant_lock = 1; },
       "No capable blitting style available.", nullptr, 0, 0},
      {"primary on 256 colours", VornStylePrimarySurface,
       [](auto& h) {
         h.SetMode({800, 600, 8});
       },
       "256 color mode not supported.", nullptr, 0, 0},
      {"YV12 overlay", VornStyleOverlayYv12 | VornDisplayWidthUpExact, [](auto& h) { h.config.fx_caps = kOverlayFx; },
       nullptr, "DirectDraw YV12 overlay", FmtYv12 | VornDirectSurface, 0xFF000000},
      {"YUY2 overlay", VornStyleOverlayYuy2, nullptr, nullptr, "DirectDraw YUY2 overlay", FmtYuy2 | VornDirectSurface,
       0},
      {"UYVY overlay that cannot stretch", VornStyleOverlayUyvy | VornDisplayHeightUp,
       [](auto& h) { h.config.fx_caps = plat::kFxOverlayStretchX; }, "No capable blitting style available.", nullptr, 0,
       0},
      {"overlay refused", VornStyleOverlayUyvy, [](auto& h) { h.faults.create_surface[1] = true; },
       "No capable blitting style available.", nullptr, 0, 0},
      {"overlay that cannot be locked", VornStyleOverlayYv12,
       [](auto& h) { h.faults.lock[size_t(SurfaceKind::overlay)].cant_lock = 1; },
       "No capable blitting style available.", nullptr, 0, 0},
      {"YV12 off-screen", VornStyleOffscreenYv12, nullptr, nullptr, "DirectDraw YV12 off-screen surface", FmtYv12, 0},
      {"UYVY off-screen widening", VornStyleOffscreenUyvy | VornDisplayWidthUp | VornDisplayHeightUpExact,
       [](auto& h) { h.config.fx_caps = kBltFx; }, nullptr, "DirectDraw UYVY off-screen surface", FmtUyvy, 0xCC000000},
      {"YUY2 off-screen that cannot be locked", VornStyleOffscreenYuy2,
       [](auto& h) { h.faults.lock[size_t(SurfaceKind::offscreen)].busy = 1; }, "No capable blitting style available.",
       nullptr, 0, 0},
      {"RGB video off-screen", VornStyleOffscreenRgbVideo, nullptr, nullptr, "DirectDraw RGB off-screen video surface",
       FmtRgb32, 0},
      {"RGB system off-screen on 16 bits", VornStyleOffscreenRgbSystem,
       [](auto& h) {
         // With masks reported, the RGB system surface takes the 5-6-5 type on 16 bits, as the DIB
         // does.
         h.SetMode({800, 600, 16});
       },
       nullptr, "DirectDraw RGB off-screen system surface", FmtRgb565, 0},
      {"RGB off-screen on 256 colours", VornStyleOffscreenRgbVideo,
       [](auto& h) {
         // Failure of the library, the drawing object, the cooperative level or the primary
         // surface gives "DirectDraw is not available". A refused overlay, clipper or lock gives
         // "No capable blitting style available." instead.
         h.SetMode({800, 600, 8});
       },
       "256 color mode not supported.", nullptr, 0, 0},
      {"clipper refused", VornStyleOffscreenRgbVideo, [](auto& h) { h.faults.create_clipper = true; },
       "No capable blitting style available.", nullptr, 0, 0},
      {"clipper refused for an overlay", VornStyleOverlayYuy2, [](auto& h) { h.faults.create_clipper = true; },
       "No capable blitting style available.", nullptr, 0, 0},
      {"no drawing library", VornStyleOverlayYv12, [](auto& h) { h.faults.library_missing = true; },
       "DirectDraw is not available", nullptr, 0, 0},
      {"drawing object refused", VornStylePrimarySurface, [](auto& h) { h.faults.create_object = true; },
       "DirectDraw is not available", nullptr, 0, 0},
      {"cooperative level refused", VornStyleOffscreenYv12, [](auto& h) { h.faults.cooperative_level = true; },
       "DirectDraw is not available", nullptr, 0, 0},
      {"primary surface refused", VornStyleOffscreenYv12, [](auto& h) { h.faults.create_surface[0] = true; },
       "DirectDraw is not available", nullptr, 0, 0},
      {"a style number past the last", 11, nullptr, "No capable blitting style available.", nullptr, 0, 0},
  };
  // Each row gets its own host, so the faults and the mode set by one row cannot leak into the
  // next.
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    DisplayTestHost t;
    if (c.setup) c.setup(t.host);
    // Taken after setup, so a row that changes the desktop depth is compared with that depth, not
    // with the host's original mode.
    plat::DisplayMode before = t.host.current_mode();
    // 64 by 48 is the movie size, and a successful open starts with the target width equal to it.
    VornDisplay* d = VornDisplayOpen(t.window, 64, 48, c.flags);
    if (c.error != nullptr) {
      EXPECT_EQ(d, nullptr);
      EXPECT_STREQ(VornDisplayErrorText, c.error);
    } else {
      ASSERT_NE(d, nullptr) << VornDisplayErrorText;
      EXPECT_STREQ(VornDisplayErrorText, "");
      EXPECT_STREQ(VornDisplayStyleName(d), c.style_name);
      EXPECT_EQ(d->surface_flags & ~VornCopyEveryBlock, c.surface_flags);
      EXPECT_EQ(d->capability_mask, c.capability_mask);
      EXPECT_EQ(d->target_width, 64u);
      VornDisplayClose(d);
    }
    // The window made by DisplayTestHost is the only object the host should still count, after a
    // failure as well as after a close.
    EXPECT_EQ(t.host.live.total(), 1) << "only the window is left";
    EXPECT_EQ(t.host.current_mode(), before);
    // Both reference counts return to 0 whether the open failed or the display was closed.
    EXPECT_EQ(g_vorn_display_metrics.draw_references, 0u);
    EXPECT_EQ(g_vorn_display_metrics.display_mode_references, 0u);
  }
}

TEST(DisplayOpen, MissingDrawingLibraryIsTriedOnceAndLeavesTheDibStyle) {
  DisplayTestHost t;
  t.host.faults.library_missing = true;
  // Styles 1 to 10 are every style number. The DIB style does not use the drawing library and is
  // skipped.
  for (uint32_t style = 1; style <= 10; ++style) {
    if (style == VornStyleDibSection) continue;
    EXPECT_EQ(VornDisplayOpen(t.window, 32, 32, style), nullptr);
    EXPECT_STREQ(VornDisplayErrorText, "DirectDraw is not available");
  }
  // Nine failing opens made only one load attempt, because the failed load is remembered rather
  // than retried.
  EXPECT_EQ(t.host.CountCalls("LoadDrawLibrary"), 1);
  t.host.faults.library_missing = false;
  EXPECT_EQ(VornDisplayOpen(t.window, 32, 32, VornStyleOverlayYv12), nullptr) << "a failed load stays failed";
  // The DIB style still opens, since it does not depend on the drawing library.
  VornDisplay* d = VornDisplayOpen(t.window, 32, 32, VornStyleDibSection);
  ASSERT_NE(d, nullptr);
  VornDisplayClose(d);
  EXPECT_EQ(t.host.live.total(), 1);
}

TEST(DisplayOpen, DibGeometryRoundsRowsToThirtyTwoBytes) {
  // Each row gives the desktop depth, the movie width, and the expected header width and row pitch
  // in bytes. The pitch is the row's bytes rounded up to 32, and the header width is that pitch
  // turned back into pixels. For 24 bits at width 11 that is 33 bytes, rounded to 64, and 64 / 3
  // gives 21. For 32 bits at width 3 it is 12 bytes, rounded to 32, giving 8.
  struct Case {
    uint32_t bits, width;
    int32_t header_width, pitch;
  } cases[] = {{24, 11, 21, 64}, {24, 10, 10, 32}, {16, 320, 320, 640}, {32, 3, 8, 32}};
  for (const Case& c : cases) {
    DisplayTestHost t;
    t.host.SetMode({800, 600, c.bits});
    VornDisplay* d = VornDisplayOpen(t.window, c.width, 5, VornStyleDibSection);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->dib_header.width, c.header_width) << c.bits << " bits, " << c.width;
    // A negative height, the top-down form of a DIB header, for the 5 rows asked for.
    EXPECT_EQ(d->dib_header.height, -5);
    EXPECT_EQ(d->dib_pitch, c.pitch) << c.bits << " bits, " << c.width;
    VornDisplayClose(d);
  }
}

// Depth code 1 asks for 16, then 32, then 24 bits and keeps the first the screen reports.
TEST(DisplayOpen, ModeChangeTriesTheDepthsInOrderAndIsRestoredByTheLastClose) {
  // Runs once through a DIB display and once through a drawing-object display, whose mode calls
  // are logged under different names.
  for (bool gdi : {true, false}) {
    SCOPED_TRACE(gdi ? "through GDI" : "through the drawing object");
    DisplayTestHost t;
    // Only 32 and 24 bits exist at 640 by 480, so the 16-bit try fails.
    t.host.config.modes = {{640, 480, 32}, {640, 480, 24}};
    t.host.config.reported_bits[32] = 24;  // asks for 32, gets 24
    // The request is a global that the next open with VornDisplayChangeMode reads, as the width
    // check below shows.
    g_vorn_display_mode_request = VornDisplayModeRequest{640, 480, 1};
    uint32_t style = gdi ? VornStyleDibSection : VornStyleOffscreenRgbVideo;
    VornDisplay* d = VornDisplayOpen(t.window, 64, 48, style | VornDisplayChangeMode);
    ASSERT_NE(d, nullptr) << VornDisplayErrorText;
    EXPECT_EQ(t.host.current_mode(), (plat::DisplayMode{640, 480, 24}));
    EXPECT_EQ(g_vorn_display_mode_request.width, 0u) << "the request is used once";
    std::vector<std::vector<int64_t>> tries;
    for (const auto& c : t.host.CallsNamed(gdi ? "ChangeDisplayMode" : "SetDisplayMode")) tries.push_back(c.args);
    if (gdi) {
      // The GDI path logs an all-zero call between the rejected 32-bit try and the 24-bit one,
      // while the drawing-object path goes straight on.
      EXPECT_EQ(tries, (std::vector<std::vector<int64_t>>{{640, 480, 16}, {640, 480, 32}, {0, 0, 0}, {640, 480, 24}}));
    } else {
      EXPECT_EQ(tries, (std::vector<std::vector<int64_t>>{{640, 480, 16}, {640, 480, 32}, {640, 480, 24}}));
    }
    // A display opened without VornDisplayChangeMode still keeps the changed mode alive, so the
    // mode lasts until both displays are closed.
    VornDisplay* second = VornDisplayOpen(t.window, 32, 32, style);
    ASSERT_NE(second, nullptr);
    VornDisplayClose(d);
    EXPECT_EQ(t.host.current_mode(), (plat::DisplayMode{640, 480, 24})) << "the second display still holds it";
    VornDisplayClose(second);
    EXPECT_EQ(t.host.current_mode(), t.host.original_mode());
    EXPECT_EQ(t.host.live.total(), 1);
  }
}

// A DIB open that fails after the mode was changed for it puts the mode back.
TEST(DisplayOpen, FailedDibOpenRestoresTheModeItChanged) {
  DisplayTestHost t;
  t.host.faults.dib_section = true;
  g_vorn_display_mode_request = VornDisplayModeRequest{1024, 768, 16};
  EXPECT_EQ(VornDisplayOpen(t.window, 64, 48, VornStyleDibSection | VornDisplayChangeMode), nullptr);
  EXPECT_STREQ(VornDisplayErrorText, "Unable to create DIBSection.");
  // The failure path drops its mode reference, so the count is 0 and the original mode is back.
  EXPECT_EQ(t.host.current_mode(), t.host.original_mode());
  EXPECT_EQ(g_vorn_display_metrics.display_mode_references, 0u);
  t.host.faults.dib_section = false;
  g_vorn_display_mode_request = VornDisplayModeRequest{1024, 768, 16};
  VornDisplay* d = VornDisplayOpen(t.window, 64, 48, VornStyleDibSection | VornDisplayChangeMode);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(t.host.current_mode(), (plat::DisplayMode{1024, 768, 16}));
  VornDisplayClose(d);
  EXPECT_EQ(t.host.current_mode(), t.host.original_mode()) << "a later open's count reaches zero again";
}

TEST(DisplayOpen, SharedDrawingObjectOutlivesTheFirstOfTwoDisplays) {
  DisplayTestHost t;
  // An off-screen display and a primary display share one drawing object, which is counted twice
  // in draw_references.
  VornDisplay* a = VornDisplayOpen(t.window, 64, 48, VornStyleOffscreenYuy2);
  VornDisplay* b = VornDisplayOpen(t.window, 64, 48, VornStylePrimarySurface);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(t.host.live.objects, 1);
  EXPECT_EQ(g_vorn_display_metrics.draw_references, 2u);
  // Closing the first display only drops a reference, so the object survives for the second.
  VornDisplayClose(a);
  EXPECT_EQ(t.host.live.objects, 1);
  EXPECT_EQ(t.host.live.surfaces, 1) << "the primary stays with the object";
  VornDisplayClose(b);
  EXPECT_EQ(t.host.live.total(), 1);
  // A zero width is refused before any work is done, so no error text is set.
  EXPECT_EQ(VornDisplayOpen(t.window, 0, 48, VornStyleDibSection), nullptr);
  EXPECT_STREQ(VornDisplayErrorText, "") << "a zero size fails without a reason";
  EXPECT_EQ(VornDisplayStyleName(nullptr), nullptr);
}

TEST(DisplayOpen, ColourKeyAndCapabilityMasksFollowTheDesktop) {
  // Each row gives a desktop depth and the colour key the overlay open computes for it; 24 and 32
  // bits share one key.
  struct Case {
    uint32_t bits;
    uint32_t key;
  } cases[] = {{32, 0x010001}, {16, 0x0801}, {24, 0x010001}};
  for (const Case& c : cases) {
    DisplayTestHost t;
    t.host.SetMode({800, 600, c.bits});
    // One overlay capability and two blit capabilities. The masks checked below are what the open
    // derives from these, and they do not change with depth.
    t.host.config.fx_caps = plat::kFxOverlayShrinkXN | plat::kFxBltStretchYN | plat::kFxBltShrinkY;
    VornDisplay* d = VornDisplayOpen(t.window, 64, 48, VornStyleOverlayYuy2);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(g_vorn_display_metrics.overlay_colour_key, c.key) << c.bits;
    EXPECT_EQ(g_vorn_display_metrics.overlay_stretch_mask, 0x20000000u);
    EXPECT_EQ(g_vorn_display_metrics.blit_stretch_mask, 0x0B000000u);
    // The pixel class is bytes per pixel, so 4, 2 and 3 for these rows.
    EXPECT_EQ(g_vorn_display_metrics.bytes_per_pixel_class, c.bits / 8);
    VornDisplayClose(d);
  }
}

}  // namespace
