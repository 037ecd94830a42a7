/*
 * Tests the progress window through its public calls on a headless display. Each test builds a
 * Desk, which installs a headless display host, clears the window system and the status module,
 * and creates a front-end owner window whose procedure records what it receives. A test then
 * drives the usual sequence of StatusInit, StatusOpen, StatusSet, StatusCheck and StatusClose. It
 * inspects the window system's recorded calls, the message boxes, the owner's messages and the
 * drawn pixels. User answers to questions are scripted through the host's message_box_answers,
 * which boxes take in order.
 */
#include "util/ui/status_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/headless/headless_display.h"
#include "platform/kernel.h"
#include "platform/text_draw.h"
#include "platform/window/window_system.h"
#include "util/ui/dialog_shell.h"

namespace {

using plat::WindowId;

// One message the owner received; for copy-data messages, data holds the copied bytes and lparam
// is replaced by the block's tag.
struct Received {
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
  std::string data;
};

// A headless screen with an owner window of the front end that notes what it receives.
struct Desk {
  plat::HeadlessDisplayHost host;
  std::vector<Received> owner_saw;
  WindowId owner = 0;
  Desk() {
    // The host must be in place before the window system and status module are reset, so nothing
    // is left over from an earlier test.
    plat::UseDisplayHost(&host);
    plat::Windows().Reset();
    StatusReset();
    plat::WindowClass c;
    c.name = "FrontEnd";
    c.procedure = [this](WindowId w, uint32_t m, uint64_t wp, int64_t lp) -> int64_t {
      Received r{m, wp, lp, {}};
      if (m == plat::kMessageCopyData) {
        auto* block = reinterpret_cast<const plat::CopyDataBlock*>(lp);
        r.data.assign(static_cast<const char*>(block->data), block->bytes);
        r.lparam = int64_t(block->tag);
      }
      // Only copy-data and messages numbered kMessageRestoreOwner or above are kept, so creation
      // and paint traffic never enters owner_saw; tests that expect exactly one entry after a
      // close depend on this.
      if (m == plat::kMessageCopyData || m >= plat::kMessageRestoreOwner) owner_saw.push_back(r);
      return plat::Windows().DefWindowProc(w, m, wp, lp);
    };
    plat::Windows().RegisterClass(c);
    plat::CreateWindowParams p;
    p.class_name = "FrontEnd";
    p.title = "front end";
    p.style = plat::kStyleCaption | plat::kStyleSysMenu;
    p.width = 300;
    p.height = 200;
    owner = plat::Windows().CreateWindow(p);
  }
  // Tears down in the reverse order of the constructor: status state first, then windows, then the
  // host.
  ~Desk() {
    StatusReset();
    plat::Windows().Reset();
    plat::UseDisplayHost(nullptr);
  }
  // The status window and its button, once shown.
  WindowId window() { return StatusGetHWND(); }
  // The button is the status window's first child; 0 when there is no child.
  WindowId button() {
    auto children = plat::Windows().Children(window());
    return children.empty() ? 0 : children[0];
  }
  // The texts the last paint put on the status and name lines.
  std::vector<std::string> PaintedLines() {
    std::vector<std::string> out;
    for (const auto& c : plat::Windows().CallsNamed("ExtTextOut")) out.push_back(c.text);
    // Each paint draws the status line and then the name line, so the last two ExtTextOut texts
    // are those lines in that order; with fewer than two calls, everything recorded is returned.
    return out.size() < 2 ? out : std::vector<std::string>(out.end() - 2, out.end());
  }
};

// A global counter, because StatusOpen takes a plain function with no context; tests that use it
// set it to 0 first.
int cancels = 0;
void CountCancel() { ++cancels; }

TEST(StatusWindow, ClassNamesComeFromTheInstancesLowSixteenBits) {
  struct {
    uintptr_t instance;
    const char* name;
  } cases[] = {
      {0x1234, "QELSTATUSBCDE"}, {0, "QELSTATUSAAAA"}, {0xFFFF, "QELSTATUSPPPP"}, {0xABCD0F00, "QELSTATUSAPAA"}};
  for (const auto& c : cases) EXPECT_EQ(StatusClassName(c.instance), c.name);
}

TEST(StatusWindow, OwnerSeesTheWindowPlacedFromTheScreenMetricsWithButtonMenuAndLines) {
  Desk desk;
  plat::WindowSystem& ws = plat::Windows();
  // StatusInit returns the instance it was given; its low bits name the class checked below.
  EXPECT_EQ(StatusInit(0x71234, desk.owner, 0), 0x71234u);
  ASSERT_EQ(StatusOpen("Converting", "clip.avi", nullptr), 1u);
  EXPECT_EQ(StatusOpen("again", "x", nullptr), 0u);  // one window per process
  EXPECT_EQ(StatusGetHWND(), desk.owner);            // not shown before the first line
  StatusSet("Frame 1 of 3");
  WindowId w = desk.window();
  ASSERT_NE(w, desk.owner);
  EXPECT_EQ(ws.ClassName(w), "QELSTATUSBCDE");
  EXPECT_EQ(ws.WindowText(w), "Converting");
  // 18 x 32 by 19 x 7, centred on the 800 x 600 screen.
  plat::Rect outer;
  ASSERT_TRUE(ws.GetWindowRect(w, &outer));
  // The 576 x 133 window is centred: x = (800 - 576) / 2 = 112, y = (600 - 133) / 2 = 233.
  EXPECT_EQ(outer, (plat::Rect{112, 233, 688, 366}));
  EXPECT_EQ(ws.ExStyle(w), plat::kExStyleModalFrame);
  EXPECT_EQ(ws.Foreground(), w);

  WindowId button = desk.button();
  EXPECT_EQ(ws.WindowText(button), "&Cancel");
  EXPECT_EQ(ws.Focus(), button);
  auto created = ws.CallsNamed("CreateWindow");
  ASSERT_GE(created.size(), 3u);
  // x = 576 * 7 / 16, y = 133 * 8 / 21, 576 / 8 wide, 133 / 5 high, no control id.
  EXPECT_EQ(created[2].args, (std::vector<int64_t>{0,
                                                   plat::kStyleChild | plat::kStyleVisible | plat::kStyleGroup |
                                                       plat::kStyleTabStop | plat::kButtonDefault,
                                                   252, 50, 72, 26, w, 0}));
  // While the window is shown normally, only move and minimise are enabled; the minimise test
  // checks that they swap.
  const bool menu[5] = {false, true, false, true, false};  // restore, move, size, minimise, maximise
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(ws.MenuItemEnabled(w, i), menu[i]) << i;

  // Status line at (width / 2, height x 8 / 27) over the whole client area; name line at
  // (width / 2, height x 11 / 12) in the name font.
  auto texts = ws.CallsNamed("ExtTextOut");
  ASSERT_GE(texts.size(), 2u);
  const auto& status = texts[texts.size() - 2];
  const auto& name = texts.back();
  EXPECT_EQ(status.text, "Frame 1 of 3");
  // 284 = 568 / 2, and 30 = 103 x 8 / 27 rounded down; the opaque rectangle is the whole 568 x 103
  // client area.
  EXPECT_EQ(status.args, (std::vector<int64_t>{284, 30, plat::kTextOpaque, 0, 0, 568, 103,
                                               plat::kAlignBaseline | plat::kAlignCenter, 0}));
  EXPECT_EQ(name.text, "clip.avi");
  // 94 = 103 x 11 / 12 rounded down; the name line is drawn transparently (0 options).
  EXPECT_EQ(std::vector<int64_t>(name.args.begin(), name.args.begin() + 3), (std::vector<int64_t>{284, 94, 0}));
  auto fonts = ws.CallsNamed("CreateFont");
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_EQ(fonts[0].text, "MS Sans Serif");
  EXPECT_EQ(fonts[0].args[0], ws.SystemFontHeight());
  // The name line is drawn with the one font created, which is the handle selected into the paint
  // context.
  EXPECT_EQ(name.args.back(), int64_t(ws.CallsNamed("SelectFont")[0].args[0]));

  // The rows of both lines show exactly the text as drawn here, on the memory screen too.
  std::vector<uint32_t> expected(568 * 103, 0xC0C0C0);
  plat::PixelCanvas canvas{expected.data(), 568, 103};
  plat::DrawText(canvas, 284 - plat::TextWidth("Frame 1 of 3") / 2, 30 - plat::TextAscent(), "Frame 1 of 3", 0);
  plat::DrawText(canvas, 284 - plat::TextWidth("clip.avi") / 2, 94 - plat::TextAscent(), "clip.avi", 0);
  std::vector<uint32_t> shown;
  int32_t cw = 0, ch = 0;
  ASSERT_TRUE(ws.ClientPixels(w, &shown, &cw, &ch));
  ASSERT_EQ(cw, 568);
  plat::Point origin;
  desk.host.ClientToScreen(ws.HostWindow(w), &origin);
  // Only the two text rows are compared, so the button's pixels do not matter. Both the window's
  // own buffer and the host screen at the client origin must match, the screen masked to 24 bits.
  for (int32_t top : {30 - plat::TextAscent(), 94 - plat::TextAscent()}) {
    for (int32_t y = top; y < top + plat::TextCellHeight(); ++y) {
      for (int32_t x = 0; x < 568; ++x) {
        size_t i = size_t(y * 568 + x);
        ASSERT_EQ(shown[i], expected[i]) << x << "," << y;
        ASSERT_EQ(desk.host.GetPixel(origin.x + x, origin.y + y) & 0xFFFFFF, expected[i]) << x << "," << y;
      }
    }
  }

  // Closing releases every font and icon the window created, and StatusGetHWND falls back to the
  // owner.
  EXPECT_EQ(StatusClose(0), 1u);  // the class is unregistered
  EXPECT_FALSE(ws.IsWindow(w));
  EXPECT_EQ(ws.live_fonts(), 0);
  EXPECT_EQ(ws.live_icons(), 0);
  EXPECT_EQ(StatusGetHWND(), desk.owner);
}

TEST(StatusWindow, CloseReportCarriesTitleNameAndStatusWhole) {
  // 1023 is kStatusLineLimit. The full report is 1023 x 3 + 3 + 4 = 3076 characters plus the
  // terminating zero: 3077 bytes in one copy-data message.
  const std::string long_title(1023, 't'), long_name(1023, 'n'), long_status(1023, 's');
  struct {
    std::string title, name, status;
    std::string report;  // what the owner gets, without the terminating zero
  } cases[] = {
      {"Converting", "clip.avi", "Done.", "Converting - clip.avi\r\n  Done."},
      // Far beyond 1024 bytes: nothing of any line is lost.
      {long_title, long_name, long_status, long_title + " - " + long_name + "\r\n  " + long_status},
      // Each line is kept up to its own limit.
      {std::string(2000, 't'), std::string(1500, 'n'), std::string(3000, 's'),
       long_title + " - " + long_name + "\r\n  " + long_status},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report.substr(0, 40));
    Desk desk;
    StatusInit(1, desk.owner, 1);
    ASSERT_EQ(StatusOpen(c.title.c_str(), c.name.c_str(), nullptr), 1u);
    StatusSet(c.status.c_str());
    WindowId w = desk.window();
    StatusClose(0);
    ASSERT_EQ(desk.owner_saw.size(), 1u);
    const Received& r = desk.owner_saw[0];
    EXPECT_EQ(r.message, plat::kMessageCopyData);
    // The copy-data message comes from the status window, and its tag is 0x1234.
    EXPECT_EQ(r.wparam, w);
    EXPECT_EQ(r.lparam, 0x1234);
    EXPECT_EQ(r.data, c.report + '\0');
  }
  // Without an owner window there is nobody to tell.
  Desk desk;
  // With owner 0 the close still succeeds, and no SendCopyData call is made.
  StatusInit(1, 0, 1);
  StatusOpen("t", "n", nullptr);
  StatusSet("s");
  EXPECT_EQ(StatusClose(0), 1u);
  EXPECT_TRUE(plat::Windows().CallsNamed("SendCopyData").empty());
}

TEST(StatusWindow, CancelAsksOnceAndTheAnswerDecides) {
  // A close is posted, a click goes through the button, and end-session is sent synchronously;
  // StatusCheck after each action pumps anything posted.
  enum Action { kClose, kClick, kEndSession };
  struct {
    const char* what;
    std::vector<Action> actions;
    std::vector<int> answers;
    size_t boxes;
    int cancels;
    bool window_stays;
    int64_t end_session;  // the answer to the last end-session query
  } cases[] = {
      {"close, No", {kClose}, {plat::kAnswerNo}, 1, 0, true, -1},
      {"close, Yes", {kClose}, {plat::kAnswerYes}, 1, 1, false, -1},
      // Yes through the button keeps the window; the close after it needs no question.
      {"button, Yes, close", {kClick, kClose}, {plat::kAnswerYes}, 1, 1, false, -1},
      {"button, No, button, No", {kClick, kClick}, {plat::kAnswerNo, plat::kAnswerNo}, 2, 0, true, -1},
      {"session end, No", {kEndSession}, {plat::kAnswerNo}, 1, 0, true, 0},
      {"session end, Yes", {kEndSession}, {plat::kAnswerYes}, 1, 1, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Desk desk;
    plat::WindowSystem& ws = plat::Windows();
    cancels = 0;
    StatusInit(1, desk.owner, 1);
    ASSERT_EQ(StatusOpen("Job", "name", CountCancel), 1u);
    StatusSet("working");
    WindowId w = desk.window(), button = desk.button();
    // Each box takes the next scripted answer, in order.
    desk.host.message_box_answers = c.answers;
    int64_t end_session = -1;
    for (Action a : c.actions) {
      if (a == kClose) ws.PostMessage(w, plat::kMessageClose, 0, 0);
      if (a == kClick) ws.ClickButton(button);
      if (a == kEndSession) end_session = ws.SendMessage(w, plat::kMessageQueryEndSession, 0, 0);
      StatusCheck();
    }
    EXPECT_EQ(ws.boxes.size(), c.boxes);
    for (const auto& box : ws.boxes) {
      EXPECT_EQ(box.text, kStatusCancelQuestion);
      EXPECT_EQ(box.caption, "Job");
      EXPECT_EQ(box.owner, w);
      EXPECT_EQ(box.style, uint32_t(plat::MessageBoxKind::yes_no) | plat::kBoxIconQuestion | plat::kBoxDefaultButton2);
    }
    EXPECT_EQ(cancels, c.cancels);
    EXPECT_EQ(ws.IsWindow(w), c.window_stays);
    EXPECT_EQ(StatusGetHWND(), c.window_stays ? w : desk.owner);
    EXPECT_EQ(end_session, c.end_session);
    desk.host.message_box_answers = {plat::kAnswerNo};
    // With the script answering No, StatusDoCancel can return 1 only from a cancel already
    // recorded, so its result reports the scenario's cancel state.
    EXPECT_EQ(StatusDoCancel(), uint32_t(c.cancels));
  }
}

TEST(StatusWindow, WaitingCloseShowsDoneAndReturnsOnlyAfterItIsPressed) {
  // Covers both values of StatusInit's third argument: 0 waits for Done, 1 does not.
  for (bool no_wait : {false, true}) {
    SCOPED_TRACE(no_wait ? "no-wait" : "wait");
    Desk desk;
    plat::WindowSystem& ws = plat::Windows();
    StatusInit(1, desk.owner, no_wait ? 1 : 0);
    ASSERT_EQ(StatusOpen("Job", "name", nullptr), 1u);
    StatusSet("finished");
    WindowId w = desk.window(), button = desk.button();
    std::atomic<bool> pressed{false};
    // The user: presses the button once it reads "&Done".
    auto user = plat::Thread::start([&] {
      // With no-wait the thread does nothing; StatusClose must then return without any press.
      if (no_wait) return;
      while (ws.WindowText(button) != "&Done") plat::Sleep(1);
      pressed = true;
      ws.ClickButton(button);
    });
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(StatusClose(1), 1u);
    user->join();
    EXPECT_EQ(pressed.load(), !no_wait);
    EXPECT_FALSE(ws.IsWindow(w));
    EXPECT_TRUE(ws.boxes.empty());  // Done asks nothing
    EXPECT_EQ(desk.owner_saw.size(), 1u);
    // The next job starts uncancelled, although the Done wait marked this one cancelled.
    ASSERT_EQ(StatusOpen("Next", "name", nullptr), 1u);
    desk.host.message_box_answers = {plat::kAnswerNo};
    EXPECT_EQ(StatusDoCancel(), 0u);
    EXPECT_EQ(ws.boxes.size(), 1u);
    StatusClose(0);
  }
  // A window never shown does not wait.
  Desk desk;
  // The window is never shown (no StatusSet), so StatusClose(1) returns at once instead of waiting
  // for a press that never comes.
  StatusInit(1, desk.owner, 0);
  StatusOpen("Job", "name", nullptr);
  EXPECT_EQ(StatusClose(1), 1u);
}

TEST(StatusWindow, MinimiseAndRestoreSwapTheMenuItemsAndRestoreTellsTheOwner) {
  Desk desk;
  plat::WindowSystem& ws = plat::Windows();
  StatusInit(1, desk.owner, 1);
  StatusOpen("Job", "name", nullptr);
  StatusSet("working");
  WindowId w = desk.window();
  // The added 2 and 15 check that low bits in the system-command value do not stop it being
  // recognised.
  ws.PostMessage(w, plat::kMessageSysCommand, plat::kCommandMinimize + 2, 0);
  StatusCheck();
  EXPECT_TRUE(ws.IsIconic(w));
  EXPECT_TRUE(desk.host.IsIconic(ws.HostWindow(w)));
  EXPECT_TRUE(ws.MenuItemEnabled(w, 0));
  EXPECT_FALSE(ws.MenuItemEnabled(w, 3));
  // Minimising tells the owner nothing; only restoring sends kMessageRestoreOwner, with 0 and 0.
  EXPECT_TRUE(desk.owner_saw.empty());
  StatusSet("still working");  // a minimised window is not shown again
  EXPECT_TRUE(ws.IsIconic(w));

  ws.PostMessage(w, plat::kMessageSysCommand, plat::kCommandRestore + 15, 0);
  StatusCheck();
  EXPECT_FALSE(ws.IsIconic(w));
  EXPECT_FALSE(ws.MenuItemEnabled(w, 0));
  EXPECT_TRUE(ws.MenuItemEnabled(w, 3));
  ASSERT_EQ(desk.owner_saw.size(), 1u);
  EXPECT_EQ(desk.owner_saw[0].message, plat::kMessageRestoreOwner);
  EXPECT_EQ(desk.owner_saw[0].wparam, 0u);
  EXPECT_EQ(desk.owner_saw[0].lparam, 0);
}

TEST(StatusWindow, AsksAndMessagesTakeTheScriptsAnswerOverTheRightOwner) {
  Desk desk;
  plat::WindowSystem& ws = plat::Windows();
  StatusInit(1, desk.owner, 1);
  // Before the window: the owner holds the boxes, and they have no caption.
  desk.host.message_box_answers = {plat::kAnswerYes};
  // StatusAsk returns 1 for Yes and 0 for No; a second argument of 1 makes No the default button.
  EXPECT_EQ(StatusAsk("Start?", 0), 1);
  ASSERT_EQ(ws.boxes.size(), 1u);
  EXPECT_EQ(ws.boxes[0].owner, desk.owner);
  EXPECT_EQ(ws.boxes[0].caption, "");
  EXPECT_EQ(ws.boxes[0].style, uint32_t(plat::MessageBoxKind::yes_no) | plat::kBoxIconQuestion);

  StatusOpen("Job", "name", nullptr);
  StatusSet("working");
  WindowId w = desk.window();
  desk.host.message_box_answers = {plat::kAnswerNo};
  EXPECT_EQ(StatusAsk("Overwrite?", 1), 0);
  EXPECT_EQ(ws.boxes.back().owner, w);
  EXPECT_EQ(ws.boxes.back().caption, "Job");
  EXPECT_EQ(ws.boxes.back().style & plat::kBoxDefaultButton2, plat::kBoxDefaultButton2);
  // The answer is appended to the question as the status line, and focus returns to the button.
  EXPECT_EQ(desk.PaintedLines()[0], "Overwrite? No.");
  EXPECT_EQ(ws.Focus(), desk.button());

  // A question as long as the line keeps its answer.
  desk.host.message_box_answers = {plat::kAnswerYes};
  // The question is cut so that it and " Yes." together fit the limit: 1023 - 5 = 1018 question
  // characters remain.
  StatusAsk(std::string(2000, 'q').c_str(), 0);
  std::string line = desk.PaintedLines()[0];
  EXPECT_EQ(line.size(), kStatusLineLimit);
  EXPECT_EQ(line.substr(line.size() - 5), " Yes.");

  struct {
    uint32_t error;
    uint32_t icon;
  } kinds[] = {{1, plat::kBoxIconError}, {0x100, plat::kBoxIconInformation}, {0, plat::kBoxIconInformation}};
  for (const auto& k : kinds) {
    // StatusMessage returns 0 and uses the job title as the caption, over the status window.
    EXPECT_EQ(StatusMessage("Disk full", k.error), 0u);
    EXPECT_EQ(ws.boxes.back().style, uint32_t(plat::MessageBoxKind::ok) | k.icon);
    EXPECT_EQ(ws.boxes.back().caption, "Job");
    EXPECT_EQ(ws.boxes.back().owner, w);
  }
  // StatusMessageTitle replaces the caption with its own.
  EXPECT_EQ(StatusMessageTitle("Note", "Own caption", 0), 0u);
  EXPECT_EQ(ws.boxes.back().caption, "Own caption");
  StatusClose(0);
}

TEST(StatusWindow, ItsCallsPumpEveryMessageWhileTheJobRuns) {
  Desk desk;
  plat::WindowSystem& ws = plat::Windows();
  cancels = 0;
  StatusInit(1, desk.owner, 1);
  ASSERT_EQ(StatusOpen("Job", "name", CountCancel), 1u);
  // Yes is scripted first, so the question raised by the button press cancels the job.
  desk.host.message_box_answers = {plat::kAnswerYes};
  int frames = 0;
  for (int i = 0; i < 10 && cancels == 0; ++i) {
    // Posted to the owner, not the status window: seeing it in owner_saw shows StatusSet pumps
    // messages for every window of the thread.
    if (i == 2) ws.PostMessage(desk.owner, 0x8001, 5, 6);  // the front end's own message
    if (i == 4) ws.ClickButton(desk.button());             // the user presses Cancel
    StatusSet(("Frame " + std::to_string(i)).c_str());
    ++frames;
  }
  // The press was seen inside the set of frame 4, which then was the last; its question and
  // answer became the status line.
  EXPECT_EQ(frames, 5);
  EXPECT_EQ(cancels, 1);
  ASSERT_FALSE(desk.owner_saw.empty());
  EXPECT_EQ(desk.owner_saw[0].message, 0x8001u);
  EXPECT_EQ(desk.PaintedLines()[0], std::string(kStatusCancelQuestion) + " Yes.");
  StatusClose(0);
}

}  // namespace
