/*
 * Tests the headless display host through its public calls: window geometry with the configured
 * frame, nearest-pixel StretchBlt clipped to the client area, mode changes and their restoring,
 * surface locks, blits, fills and lock faults, the message queue, and scripted message boxes.
 * Results are read back from the screen through GetPixel or from the host's recorded state. Most
 * tests end by checking that live.total() is zero, so every object a test creates is released or
 * destroyed before that check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "platform/headless/headless_display.h"

namespace plat {
namespace {

// GetPixel takes screen coordinates, so pixel checks use the client origin plus an offset.
uint32_t Pixel32(HeadlessDisplayHost& host, int32_t x, int32_t y) { return host.GetPixel(x, y); }

TEST(HeadlessDisplay, WindowGeometryFollowsTheFrameAndMoves) {
  HeadlessDisplayHost host;
  // The default frame is 4 on each side, 26 on top and 4 below. So the outer rectangle adds 8 to
  // the 64-wide client and 30 to its 48 rows, and the client origin lands at (10+4, 20+26).
  WindowId w = host.CreateWindow({"t", 10, 20, 64, 48, true, true, false, 7});
  Rect outer, client;
  ASSERT_TRUE(host.GetWindowRect(w, &outer));
  ASSERT_TRUE(host.GetClientRect(w, &client));
  EXPECT_EQ(outer, (Rect{10, 20, 10 + 64 + 8, 20 + 48 + 30}));
  EXPECT_EQ(client, (Rect{0, 0, 64, 48}));
  Point p;
  ASSERT_TRUE(host.ClientToScreen(w, &p));
  EXPECT_EQ(p, (Point{14, 46}));
  // The spec's last field, 7, comes back as the class cursor.
  EXPECT_EQ(host.ClassCursor(w), 7u);
  // Moving the outer corner to (-5, 0) puts the client at (-1, 26): negative screen positions are
  // kept as they are.
  host.MoveWindow(w, -5, 0, 100, 100);
  p = {};
  host.ClientToScreen(w, &p);
  EXPECT_EQ(p, (Point{-1, 26}));
  host.SetIconic(w, true);
  EXPECT_TRUE(host.IsIconic(w));
  // An iconic window reports itself not visible.
  EXPECT_FALSE(host.IsWindowVisible(w));
  host.DestroyWindow(w);
  EXPECT_EQ(host.live.total(), 0);
}

// A 2x2 DIB stretched to 4x4 at the client origin puts each source pixel in a 2x2 block, and
// nothing lands outside the client area even when the stretch asks for more.
TEST(HeadlessDisplay, StretchBltIsNearestPixelAndClippedToTheClientArea) {
  HeadlessDisplayHost host;
  // The window is unframed at the screen origin, so client pixels and screen pixels coincide.
  WindowId w = host.CreateWindow({"t", 0, 0, 4, 4, false, true, false, 0});
  DcId mem = host.CreateCompatibleDC(0);
  uint8_t* bits = nullptr;
  // With height -2, the expected pattern shows that the first 8-byte row is the top one.
  BitmapId dib = host.CreateDibSection(mem, DibSpec{2, -2, 32, false, 0, 0, 0}, &bits);
  ASSERT_NE(dib, 0u);
  const uint32_t src[4] = {0x111111, 0x222222, 0x333333, 0x444444};
  std::memcpy(bits, src, 8);
  std::memcpy(bits + 8, src + 2, 8);
  BitmapId previous = host.SelectObject(mem, dib);
  DcId dc = host.GetDC(w);
  // This call asks for a 4x4 source from the 2x2 bitmap at twice the window's size. The second
  // call overwrites whatever it drew inside, and the checks at (4,0) and (0,4) show that nothing
  // landed outside the 4x4 client.
  ASSERT_TRUE(host.StretchBlt(dc, 0, 0, 8, 8, mem, 0, 0, 4, 4));  // twice the window
  ASSERT_TRUE(host.StretchBlt(dc, 0, 0, 4, 4, mem, 0, 0, 2, 2));
  host.ReleaseDC(w, dc);
  const uint32_t want[4][4] = {{0x111111, 0x111111, 0x222222, 0x222222},
                               {0x111111, 0x111111, 0x222222, 0x222222},
                               {0x333333, 0x333333, 0x444444, 0x444444},
                               {0x333333, 0x333333, 0x444444, 0x444444}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel32(host, x, y), want[y][x]) << x << "," << y;
  EXPECT_EQ(Pixel32(host, 4, 0), 0u);
  EXPECT_EQ(Pixel32(host, 0, 4), 0u);
  EXPECT_FALSE(host.DeleteObject(dib)) << "a selected bitmap cannot be deleted";
  // Putting the previous bitmap back deselects the DIB, so it can now be deleted.
  host.SelectObject(mem, previous);
  EXPECT_TRUE(host.DeleteObject(dib));
  EXPECT_TRUE(host.DeleteDC(mem));
  host.DestroyWindow(w);
  EXPECT_EQ(host.live.total(), 0);
}

// A mode set through the drawing object is put back when the object goes; a depth can be
// reported differently from the one asked for; a GDI change is put back by a null mode.
TEST(HeadlessDisplay, ModeChangesAreRestored) {
  HeadlessDisplayConfig config;
  // Asking for depth 24 will then report 32.
  config.reported_bits[24] = 32;
  HeadlessDisplayHost host(config);
  DrawObject* dd = host.CreateDrawObject();
  ASSERT_NE(dd, nullptr);
  EXPECT_FALSE(dd->SetDisplayMode(640, 480, 16)) << "needs exclusive mode";
  ASSERT_TRUE(dd->SetCooperativeLevel(1, true));
  ASSERT_TRUE(dd->SetDisplayMode(640, 480, 16));
  EXPECT_EQ(host.Metrics().bits, 16u);
  ASSERT_TRUE(dd->SetDisplayMode(640, 480, 24));
  EXPECT_EQ(host.Metrics().bits, 32u);
  // Releasing the drawing object restores the original mode, even though two modes were set
  // through it.
  dd->Release();
  EXPECT_EQ(host.current_mode(), host.original_mode());

  DisplayMode m{1024, 768, 16};
  ASSERT_TRUE(host.ChangeDisplayMode(&m));
  EXPECT_EQ(host.Metrics().width, 1024);
  // The switch stays on, yet the restore by a null mode below still succeeds.
  host.faults.mode_change = true;
  EXPECT_FALSE(host.ChangeDisplayMode(&m));
  ASSERT_TRUE(host.ChangeDisplayMode(nullptr));
  EXPECT_EQ(host.current_mode(), host.original_mode());
  EXPECT_EQ(host.live.total(), 0);
}

TEST(HeadlessDisplay, SurfacesLockFillBlitAndFailOnRequest) {
  HeadlessDisplayHost host;
  // An unframed 16 by 8 client at (100, 50).
  WindowId w = host.CreateWindow({"t", 100, 50, 16, 8, false, true, false, 0});
  DrawObject* dd = host.CreateDrawObject();
  dd->SetCooperativeLevel(w, false);
  DrawSurface* primary = dd->CreateSurface({SurfaceKind::primary, true, 0, 0, 0});
  DrawSurface* off = dd->CreateSurface({SurfaceKind::offscreen, true, 4, 2, 0});
  DrawSurface* yuy2 = dd->CreateSurface({SurfaceKind::overlay, true, 6, 4, kFourCCYuy2});
  ASSERT_TRUE(primary && off && yuy2);
  EXPECT_EQ(yuy2->PixelFormat().fourcc, kFourCCYuy2);
  EXPECT_EQ(off->PixelFormat(), host.DesktopFormat());

  LockedSurface l;
  ASSERT_EQ(off->Lock(&l), DrawResult::ok);
  EXPECT_EQ(off->Lock(&l), DrawResult::busy) << "a locked surface is not locked twice";
  // Row 0 holds pixel values 0 to 3; row 1, found at l.pitch rather than at 16 bytes, is all 0x7F
  // bytes.
  for (uint32_t i = 0; i < 4; ++i) std::memcpy(l.pixels + i * 4, &i, 4);
  std::memset(l.pixels + l.pitch, 0x7F, 16);
  off->Unlock();

  DrawClipper* clip = dd->CreateClipper();
  clip->SetWindow(w);
  primary->SetClipper(clip);
  // Twice as large at the client's left-top; the clipper cuts what falls outside the client.
  Rect dst{100 - 4, 50, 100 + 4, 50 + 4};
  ASSERT_EQ(primary->StretchFrom(&dst, off, nullptr), DrawResult::ok);
  EXPECT_EQ(Pixel32(host, 99, 50), 0u) << "left of the client area";
  EXPECT_EQ(Pixel32(host, 100, 50), 2u);
  EXPECT_EQ(Pixel32(host, 102, 51), 3u);
  EXPECT_EQ(Pixel32(host, 100, 52), 0x7F7F7F7Fu);
  Rect key{100, 54, 102, 56};
  ASSERT_EQ(primary->FillRect(&key, 0x010001), DrawResult::ok);
  EXPECT_EQ(Pixel32(host, 101, 55), 0x010001u);
  primary->SetClipper(nullptr);

  // The counts are used up one per lock: one cant_lock failure, then one loss that lasts until
  // Restore succeeds.
  host.faults.lock[size_t(SurfaceKind::offscreen)].cant_lock = 1;
  EXPECT_EQ(off->Lock(&l), DrawResult::cant_lock);
  host.faults.lock[size_t(SurfaceKind::offscreen)].lost = 1;
  EXPECT_EQ(off->Lock(&l), DrawResult::surface_lost);
  EXPECT_EQ(off->Lock(&l), DrawResult::surface_lost) << "lost until restored";
  host.faults.lock[size_t(SurfaceKind::offscreen)].restore_fails = true;
  EXPECT_EQ(off->Restore(), DrawResult::failed);
  host.faults.lock[size_t(SurfaceKind::offscreen)].restore_fails = false;
  EXPECT_EQ(off->Restore(), DrawResult::ok);
  ASSERT_EQ(off->Lock(&l), DrawResult::ok);
  off->Unlock();

  EXPECT_EQ(host.live.surfaces, 3);
  for (DrawSurface* s : {primary, off, yuy2}) s->Release();
  clip->Release();
  host.faults.create_clipper = true;
  EXPECT_EQ(dd->CreateClipper(), nullptr);
  host.faults.create_surface[size_t(SurfaceKind::overlay)] = true;
  // The overlay creation fault applies whatever the fourcc.
  EXPECT_EQ(dd->CreateSurface({SurfaceKind::overlay, true, 6, 4, kFourCCYv12}), nullptr);
  dd->Release();
  // library_missing also makes CreateDrawObject fail.
  host.faults.library_missing = true;
  EXPECT_FALSE(host.LoadDrawLibrary());
  EXPECT_EQ(host.CreateDrawObject(), nullptr);
  host.DestroyWindow(w);
  EXPECT_EQ(host.live.total(), 0);
}

TEST(HeadlessDisplay, MessagesAndScriptedMessageBoxes) {
  HeadlessDisplayHost host;
  // Posted first, for window 3.
  host.PostMessage(Message{3, kMessageRestoreOwner, 0, 0, 0, {}});
  const char text[] = "done";
  // sizeof text includes the terminating nul, so the copied data reads back as a C string below.
  host.SendCopyData(5, 3, kCopyDataStatusTag, text, sizeof text);
  Message m;
  // Peeking for window 5 skips the earlier message for window 3. The false leaves this message
  // queued, since the two removals with window 0 that follow still find both messages, oldest
  // first.
  ASSERT_TRUE(host.PeekMessage(&m, 5, false));
  EXPECT_EQ(m.id, kMessageCopyData);
  EXPECT_EQ(m.data_tag, 0x1234u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data.data())), "done");
  ASSERT_TRUE(host.PeekMessage(&m, 0, true));
  EXPECT_EQ(m.id, 0x900u);
  ASSERT_TRUE(host.PeekMessage(&m, 0, true));
  EXPECT_FALSE(host.PeekMessage(&m, 0, true));

  // Answers are used first to last, so the second box finds the script empty.
  host.message_box_answers = {kAnswerNo};
  EXPECT_EQ(host.MessageBox(0, "Overwrite?", "Vorn", MessageBoxKind::yes_no), kAnswerNo);
  EXPECT_EQ(host.MessageBox(0, "Again?", "Vorn", MessageBoxKind::yes_no), kAnswerYes) << "unscripted: first button";
  EXPECT_EQ(host.message_box_texts, (std::vector<std::string>{"Overwrite?", "Again?"}));

  // A box no script answers never waits: it is printed on standard error and gets its first
  // button, so that a question (the new-version reminder's) is answered "Yes".
  const std::pair<MessageBoxKind, int> unscripted[] = {{MessageBoxKind::ok, kAnswerOk},
                                                       {MessageBoxKind::ok_cancel, kAnswerOk},
                                                       {MessageBoxKind::yes_no, kAnswerYes},
                                                       {MessageBoxKind::yes_no_cancel, kAnswerYes}};
  // The first button answers each kind: Ok for ok and ok_cancel, Yes for yes_no and yes_no_cancel;
  // standard error gets the caption, a colon, the text and a newline.
  for (auto [kind, answer] : unscripted) {
    SCOPED_TRACE(int(kind));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(host.MessageBox(0, "Check for a newer version?", "New version check...", kind), answer);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "New version check...: Check for a newer version?\n");
  }
}

}  // namespace
}  // namespace plat
