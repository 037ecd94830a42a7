/*
 * Tests the window services against a headless display host: the queue's hand-out order, a post
 * from another thread waking a waiting owner, child buttons with dialog keys and copy-data, and
 * painted text compared pixel by pixel. Each test builds a `Screen` first, so every window it
 * creates gets its host window on that test's memory screen, and the services start empty.
 * `RecordingWindow` registers a class whose procedure logs every message into a `Seen` list and
 * then hands it to the default handling. The tests then read that list.
 */
#include "platform/window/window_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/headless/headless_display.h"
#include "platform/kernel.h"
#include "platform/text_draw.h"

namespace plat {
namespace {

// A headless screen and clean window services for one test.
struct Screen {
  HeadlessDisplayHost host;
  // The host is installed before `Reset`, so the windows made afterwards are backed by this host.
  Screen() {
    UseDisplayHost(&host);
    Windows().Reset();
  }
  ~Screen() {
    // `Reset` runs while the host is still installed, then the host is removed.
    Windows().Reset();
    UseDisplayHost(nullptr);
  }
};

// For copy-data, `lparam` holds the block's tag rather than a pointer, and `data` holds the bytes
// copied out of the block.
struct Seen {
  WindowId window;
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
  std::string data;
};

// A class whose procedure notes what it receives and leaves the rest to the default handling.
WindowId RecordingWindow(std::vector<Seen>* seen, uint32_t style = kStyleCaption | kStyleSysMenu) {
  WindowSystem& ws = Windows();
  WindowClass c;
  c.name = "Recorder";
  c.procedure = [seen](WindowId w, uint32_t m, uint64_t wp, int64_t lp) -> int64_t {
    Seen s{w, m, wp, lp, {}};
    if (m == kMessageCopyData) {
      // The bytes are copied while the procedure runs, so the test can compare their contents
      // after the send has returned.
      auto* block = reinterpret_cast<const CopyDataBlock*>(lp);
      s.data.assign(static_cast<const char*>(block->data), block->bytes);
      s.wparam = wp;
      s.lparam = int64_t(block->tag);
    }
    seen->push_back(s);
    return Windows().DefWindowProc(w, m, wp, lp);
  };
  ws.RegisterClass(c);
  CreateWindowParams p;
  p.class_name = "Recorder";
  p.title = "owner";
  p.style = style;
  p.x = 10;
  p.y = 20;
  p.width = 200;
  p.height = 100;
  // The creation message reaches the procedure inside this call, which is why `seen` already holds
  // it when the call returns.
  return ws.CreateWindow(p);
}

std::vector<uint32_t> Ids(const std::vector<Seen>& seen) {
  std::vector<uint32_t> out;
  for (const Seen& s : seen) out.push_back(s.message);
  return out;
}

TEST(WindowServices, QueueHandsOutPostedThenQuitThenPaintThenTimer) {
  Screen screen;
  WindowSystem& ws = Windows();
  std::vector<Seen> seen;
  WindowId w = RecordingWindow(&seen);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(Ids(seen), std::vector<uint32_t>{kMessageCreate});
  // The outer size is the one asked for; the frame of the host takes its share of the client.
  Rect outer, client;
  ASSERT_TRUE(ws.GetWindowRect(w, &outer));
  EXPECT_EQ(outer, (Rect{10, 20, 210, 120}));
  ASSERT_TRUE(ws.GetClientRect(w, &client));
  EXPECT_EQ(client, (Rect{0, 0, 200 - 2 * screen.host.config.frame_side,
                          100 - screen.host.config.frame_top - screen.host.config.frame_bottom}));
  EXPECT_FALSE(ws.UnregisterClass("Recorder"));  // a window of it lives

  // The fake clock drives the timer's ticks, so the 50 ms timer becomes due exactly when the clock
  // is advanced by 50.
  FakeClock clock;
  UseFakeClock(&clock);
  // Showing the window leaves it to be painted, which is where the paint message in the expected
  // order comes from.
  ws.ShowWindow(w, ShowCommand::show_normal);
  ws.SetTimer(w, 7, 50);
  ws.PostQuitMessage(3);
  ws.PostMessage(w, 0x8000, 1, 2);
  Message m;
  std::vector<uint32_t> order;
  clock.advance(50);
  while (ws.PeekMessage(&m, true)) {
    order.push_back(m.id);
    if (m.id == kMessageQuit) {
      EXPECT_EQ(m.wparam, 3u);
    }
    if (m.id == kMessageTimer) {
      EXPECT_EQ(m.wparam, 7u);
      break;  // it comes again 50 ms on
    }
    ws.DispatchMessage(m);  // the default paint validates the window
  }
  UseFakeClock(nullptr);
  EXPECT_EQ(order, (std::vector<uint32_t>{0x8000, kMessageQuit, kMessagePaint, kMessageTimer}));
  // Destroying sends the destroy message and releases the host window. Only after that does
  // unregistering the class succeed.
  ws.DestroyWindow(w);
  EXPECT_EQ(seen.back().message, kMessageDestroy);
  EXPECT_FALSE(ws.IsWindow(w));
  EXPECT_EQ(screen.host.live.windows, 0);
  EXPECT_TRUE(ws.UnregisterClass("Recorder"));
}

TEST(WindowServices, PostsFromAnotherThreadWakeAWaitingGetMessage) {
  Screen screen;
  WindowSystem& ws = Windows();
  std::vector<Seen> seen;
  WindowId w = RecordingWindow(&seen);
  std::atomic<bool> posted{false};
  auto poster = Thread::start([&] {
    ws.SetWindowText(w, "from the worker");
    ws.PostMessage(w, 0x8C88, w, 0);
    posted = true;
  });
  ASSERT_NE(poster, nullptr);
  Message m;
  // Any other messages, such as a paint, are skipped until the worker's post arrives. `GetMessage`
  // blocks until the post wakes it.
  do {
    ASSERT_TRUE(ws.GetMessage(&m));
  } while (m.id != 0x8C88);
  poster->join();
  EXPECT_EQ(m.wparam, w);
  EXPECT_EQ(ws.WindowText(w), "from the worker");
  // The host window's title follows on the owner's thread at its next pump.
  ws.PeekMessage(&m, false);
  EXPECT_EQ(screen.host.WindowTitle(ws.HostWindow(w)), "from the worker");
}

TEST(WindowServices, ButtonsKeysAndCopyDataReachTheirWindows) {
  Screen screen;
  WindowSystem& ws = Windows();
  std::vector<Seen> seen;
  WindowId w = RecordingWindow(&seen);
  CreateWindowParams b;
  b.class_name = "Button";
  b.title = "&Go";
  b.style = kStyleChild | kStyleVisible | kButtonDefault;
  b.x = 5, b.y = 6, b.width = 40, b.height = 20;
  b.parent = w;
  b.control_id = 9;
  WindowId button = ws.CreateWindow(b);
  ASSERT_NE(button, 0u);
  EXPECT_EQ(ws.DialogItem(w, 9), button);
  Rect r, outer;
  ws.GetWindowRect(button, &r);
  ws.GetWindowRect(w, &outer);
  // A child's window rect is in screen coordinates: the parent's left edge, plus the host frame's
  // side, plus the child's x of 5.
  EXPECT_EQ(r.left, outer.left + screen.host.config.frame_side + 5);

  seen.clear();
  ws.ClickButton(button);
  Message m;
  // Return presses the default button, Escape the cancel id.
  ws.PostMessage(w, kMessageKeyDown, kKeyReturn, 0);
  ws.PostMessage(button, kMessageKeyDown, kKeyEscape, 0);
  // The click comes through dispatch as command 9. Return posted to the parent becomes the default
  // button's command 9. Escape posted to the button, one of the parent's own controls, becomes
  // `kIdCancel`.
  while (ws.PeekMessage(&m, true))
    if (!ws.IsDialogMessage(w, m)) ws.DispatchMessage(m);
  std::vector<uint64_t> commands;
  for (const Seen& s : seen)
    if (s.message == kMessageCommand) commands.push_back(s.wparam);
  EXPECT_EQ(commands, (std::vector<uint64_t>{9, 9, uint64_t(kIdCancel)}));

  const char text[] = "twelve bytes";
  // `sizeof` counts the terminating zero, so 13 bytes go across and come back as the recorded
  // data.
  EXPECT_EQ(ws.SendCopyData(w, 77, 0x1234, text, sizeof text), 0);
  ASSERT_EQ(seen.back().message, kMessageCopyData);
  EXPECT_EQ(seen.back().wparam, 77u);
  EXPECT_EQ(seen.back().lparam, 0x1234);
  EXPECT_EQ(seen.back().data, std::string(text, sizeof text));
  // An id that is neither one of these windows nor a host window gets 0.
  EXPECT_EQ(ws.SendCopyData(0x7FFFFFFF, 0, 1, text, 1), 0);  // nobody there
}

TEST(WindowServices, TextLandsWhereItsAlignmentPutsItOnTheHostScreen) {
  Screen screen;
  WindowSystem& ws = Windows();
  WindowClass c;
  c.name = "Painter";
  c.procedure = [](WindowId w, uint32_t m, uint64_t wp, int64_t lp) -> int64_t {
    WindowSystem& s = Windows();
    if (m != kMessagePaint) return s.DefWindowProc(w, m, wp, lp);
    PaintInfo info;
    DcId dc = s.BeginPaint(w, &info);
    s.SetBkColor(dc, 0xC0C0C0);
    s.SetTextAlign(dc, kAlignCenter | kAlignBaseline);
    s.ExtTextOut(dc, 60, 30, kTextOpaque, &info.area, "Hi there");
    s.EndPaint(w, info);
    return 0;
  };
  ASSERT_TRUE(ws.RegisterClass(c));
  CreateWindowParams p;
  p.class_name = "Painter";
  // Because there is no frame, the client pixel (x, y) sits at host pixel (100 + x, 50 + y).
  p.style = kStylePopup | kStyleVisible;  // no frame: client and outer agree
  p.x = 100, p.y = 50, p.width = 120, p.height = 40;
  WindowId w = ws.CreateWindow(p);
  Message m;
  while (ws.PeekMessage(&m, true)) ws.DispatchMessage(m);

  std::vector<uint32_t> expected(120 * 40, 0xC0C0C0);
  PixelCanvas canvas{expected.data(), 120, 40};
  // The expected image is built by hand: the background colour, with the text centred on x 60 and
  // its baseline on y 30. Its top-left corner is therefore at 60 minus half the text width, and 30
  // minus the ascent.
  DrawText(canvas, 60 - TextWidth("Hi there") / 2, 30 - TextAscent(), "Hi there", 0);
  std::vector<uint32_t> shown;
  int32_t width = 0, height = 0;
  ASSERT_TRUE(ws.ClientPixels(w, &shown, &width, &height));
  EXPECT_EQ(shown, expected);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 120; ++x)
      ASSERT_EQ(screen.host.GetPixel(100 + x, 50 + y) & 0xFFFFFF, expected[size_t(y * 120 + x)]) << x << "," << y;
}

}  // namespace
}  // namespace plat
