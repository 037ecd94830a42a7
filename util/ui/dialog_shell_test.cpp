/*
 * Drives the dialog shell on a headless display, each test inside a Desk that installs the host
 * and the front end's template and removes both again. The routines the shell calls are plain
 * functions, so they reach the observations through the global run, which each test points at its
 * own DialogRun before Init. Work runs on the worker thread and the other routines on the dialog's
 * thread. Filter records done messages, learns the dialog from its first focus message and, when
 * asked, presses Cancel or posts a close, so each test scripts what the user does.
 */
#include "util/ui/dialog_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/headless/headless_display.h"
#include "platform/kernel.h"
#include "platform/window/window_system.h"

namespace {

using plat::WindowId;

// A template is registered only for this instance, so kInstance + 1 finds none.
constexpr uintptr_t kInstance = 0x4000;

// A headless screen with the front end's dialog described: a Go button (the default) and
// Cancel.
struct Desk {
  plat::HeadlessDisplayHost host;
  explicit Desk(int32_t width = 300, int32_t height = 120) {
    plat::UseDisplayHost(&host);
    // The window system and the shell are reset so that no window, call record or routine from an
    // earlier test remains.
    plat::Windows().Reset();
    DialogShellReset();
    // Go carries kButtonDefault, so FocusDefaultButton chooses it.
    QELDialogControl controls[] = {
        {"Static", "Converting clip.avi", 100, 0, 10, 10, 200, 14},
        {"Button", "&Go", 1, plat::kButtonDefault, 40, 60, 80, 24},
        {"Button", "&Cancel", 2, 0, 160, 60, 80, 24},
    };
    QELDialogSetTemplate(kInstance, "Convert", width, height, controls, 3);
  }
  ~Desk() {
    DialogShellReset();
    plat::Windows().Reset();
    plat::UseDisplayHost(nullptr);
  }
};

// What the routines saw, shared with the work routine's thread.
struct DialogRun {
  // Set by Command when Cancel ends the dialog, or by the timer test; Work ends once it sees it.
  std::atomic<bool> cancel{false};
  std::atomic<int> commands{0};
  std::atomic<uint32_t> last_command{0};
  std::atomic<uint32_t> work_result{0};
  // Cleared by the tests that need the work to run until a cancel.
  std::atomic<bool> work_may_end{true};
  std::atomic<bool> work_ended{false};
  uint32_t command_answer = 0;  // read on the dialog's thread only
  std::vector<uint64_t> done_wparams;
  WindowId dialog = 0;
  bool press_cancel_when_done = false;
  bool close_while_working = false;
  int timer_ticks = 0;
};
// Points at the running test's DialogRun; Work also receives it as data, and the other routines
// read it only here.
DialogRun* run = nullptr;

uint32_t Work(void* data, uint32_t dialog) {
  auto* r = static_cast<DialogRun*>(data);
  // The user data given to Init reaches the work unchanged.
  EXPECT_EQ(r, run);
  while (!r->work_may_end && !r->cancel) plat::Sleep(1);
  // A cancel is noticed a little later: the dialog is gone by then.
  if (r->cancel) plat::Sleep(5);
  (void)dialog;
  // Set before returning, so that a test can tell whether Init waited for the work.
  r->work_ended = true;
  return r->work_result;
}

uint32_t Command(uint32_t id, uint32_t dialog) {
  run->commands++;
  run->last_command = id;
  (void)dialog;
  // Ending the dialog tells the work to stop.
  if (id == uint32_t(plat::kIdCancel) && run->command_answer == 0) run->cancel = true;
  return run->command_answer;
}

intptr_t Filter(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  plat::WindowSystem& ws = plat::Windows();
  // The done message's wparam is recorded. Pressing Cancel here, when the button already reads
  // Done, stands for the user ending the dialog after the work.
  if (message == plat::kMessageDialogDone) {
    run->done_wparams.push_back(wparam);
    if (run->press_cancel_when_done) ws.ClickButton(ws.DialogItem(window, plat::kIdCancel));
  }
  // The first focus message comes while Init shows the dialog, so it names the dialog, and a close
  // posted then arrives while the work still runs.
  if (message == plat::kMessageSetFocus && run->dialog == 0) {
    run->dialog = window;
    if (run->close_while_working) ws.PostMessage(window, plat::kMessageClose, 0, 0);
  }
  // Zero lets the shell handle every message as well.
  return 0;
}

TEST(DialogShell, WorkEndingWithZeroShowsDoneAndWaitsForThePress) {
  Desk desk;
  DialogRun r;
  run = &r;
  r.press_cancel_when_done = true;  // the user presses Done once it is there
  QELDialogSetFilter(Filter);
  // The result is 0 and auto_close is 0, so only the press ends the dialog.
  EXPECT_EQ(QELDialogInit(kInstance, 0, &r, 1, 0, Work, Command), 0u);
  plat::WindowSystem& ws = plat::Windows();
  EXPECT_FALSE(ws.IsWindow(r.dialog));
  // Exactly one done message, whose wparam is the dialog itself.
  ASSERT_EQ(r.done_wparams, std::vector<uint64_t>{uint64_t(r.dialog)});
  // The worker relabelled the cancel button and the title before its done message.
  std::vector<std::string> texts;
  for (const auto& c : ws.CallsNamed("SetWindowText")) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"&Done", "Convert - Done!"}));
  // The single command is the press of Done, which still sends Cancel's id.
  EXPECT_EQ(r.commands.load(), 1);
  EXPECT_EQ(r.last_command.load(), uint32_t(plat::kIdCancel));
  auto registered = ws.CallsNamed("RegisterClass");
  ASSERT_FALSE(registered.empty());
  EXPECT_EQ(registered.back().text, kDialogClassName);
  // RegisterClass is recorded with the class style, the background and the window's extra bytes.
  EXPECT_EQ(registered.back().args, (std::vector<int64_t>{plat::kClassOwnDc | plat::kClassHRedraw | plat::kClassVRedraw,
                                                          plat::kBackgroundButtonFace, 30}));
}

TEST(DialogShell, DoneTitleOfTheLongestCaptionKeepsTheWholeCaption) {
  Desk desk;
  QELDialogControl cancel{"Button", "&Cancel", 2, 0, 10, 10, 80, 24};
  // The 3000 characters are cut to 1023 at registration, and the Done title is built from that
  // whole caption.
  QELDialogSetTemplate(kInstance, std::string(3000, 'c').c_str(), 300, 100, &cancel, 1);
  DialogRun r;
  run = &r;
  r.press_cancel_when_done = true;
  QELDialogSetFilter(Filter);
  EXPECT_EQ(QELDialogInit(kInstance, 0, &r, 1, 0, Work, Command), 0u);
  auto texts = plat::Windows().CallsNamed("SetWindowText");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].text, std::string(1023, 'c') + " - Done!");
}

TEST(DialogShell, WorkEndingWithNonzeroClosesTheDialogWhateverTheAutoCloseFlag) {
  for (uint32_t auto_close : {0u, 1u}) {
    Desk desk;
    DialogRun r;
    run = &r;
    r.work_result = 5;
    QELDialogSetFilter(Filter);
    // A nonzero result sets auto_close, so the done message destroys the dialog with no command
    // and no relabelling.
    EXPECT_EQ(QELDialogInit(kInstance, 0, &r, 1, auto_close, Work, Command), 5u);
    EXPECT_EQ(r.commands.load(), 0);
    EXPECT_EQ(r.done_wparams.size(), 1u);
    EXPECT_TRUE(plat::Windows().CallsNamed("SetWindowText").empty());
    // With no parent and the dialog gone, the owner is 0.
    EXPECT_EQ(DialogShellOwner(), 0u);
  }
}

TEST(DialogShell, CancelWhileTheWorkRunsReturnsTheWorksOwnResultAfterItEnds) {
  Desk desk;
  DialogRun r;
  run = &r;
  r.work_may_end = false;  // only a cancel ends it
  r.work_result = 7;
  r.close_while_working = true;
  QELDialogSetFilter(Filter);
  // The close only asks the command routine (which keeps the dialog); the press of Cancel
  // then ends the dialog while the work still runs.
  struct Presser {
    static intptr_t Filter(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
      ::Filter(window, message, wparam, lparam);
      // Runs before the shell's own handling. During the close the answer is 1, so Command does
      // not set cancel and Work keeps running; the press that follows is answered 0, which sets
      // cancel and destroys the dialog.
      if (message == plat::kMessageClose) {
        run->command_answer = 1;
      } else if (message == plat::kMessageCommand && run->commands == 1) {
        run->command_answer = 0;
      }
      return 0;
    }
  };
  QELDialogSetFilter(Presser::Filter);
  std::atomic<bool> stop{false};
  // Stands for the user: once the close has reached Command, it presses Cancel from another
  // thread. stop releases it if Init returns first.
  auto user = plat::Thread::start([&] {
    while (!stop && r.commands.load() < 1) plat::Sleep(1);
    if (!stop) plat::Windows().ClickButton(plat::Windows().DialogItem(r.dialog, plat::kIdCancel));
  });
  ASSERT_NE(user, nullptr);
  uint32_t result = QELDialogInit(kInstance, 0, &r, 1, 0, Work, Command);
  stop = true;
  user->join();
  EXPECT_TRUE(r.work_ended.load());  // returned only after the work ended
  // Init joined the worker, so the result is the 7 the work returned after its 5 ms sleep past the
  // cancel.
  EXPECT_EQ(result, 7u);
  EXPECT_EQ(r.commands.load(), 2);  // the close, then the press
  // The dialog was gone when the work ended, so no done message was posted.
  EXPECT_TRUE(r.done_wparams.empty());
  EXPECT_FALSE(plat::Windows().IsWindow(r.dialog));
}

TEST(DialogShell, DialogIsPlacedOverItsParentAndKeptOnTheScreen) {
  struct {
    plat::Rect parent;
    int32_t width, height;
    int32_t x, y;
  } cases[] = {
      {{100, 100, 700, 500}, 300, 120, 250, 240},  // well wider: centred
      {{100, 100, 350, 400}, 200, 120, 330, 190},  // not 1.5 times as wide: 20 left of its right edge
      {{300, 500, 800, 600}, 400, 120, 400, 480},  // moved back onto the 800 x 600 screen
  };
  // Expected positions follow PlaceOverParent. A 600-wide parent is more than 1.5 times a 300-wide
  // dialog, so x is centred at 100 + 150. A 250-wide parent puts x at 350 - 20. In the third case
  // the computed 780 and 490 are moved back to 400 and 480.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " over " + std::to_string(c.parent.width()));
    Desk desk(c.width, c.height);
    plat::WindowSystem& ws = plat::Windows();
    plat::WindowClass pc;
    pc.name = "Parent";
    pc.procedure = [](WindowId w, uint32_t m, uint64_t wp, int64_t lp) {
      return plat::Windows().DefWindowProc(w, m, wp, lp);
    };
    ws.RegisterClass(pc);
    plat::CreateWindowParams p;
    p.class_name = "Parent";
    p.style = plat::kStyleCaption;
    p.x = c.parent.left, p.y = c.parent.top, p.width = c.parent.width(), p.height = c.parent.height();
    WindowId parent = ws.CreateWindow(p);
    DialogRun r;
    run = &r;
    // A nonzero result makes the dialog close by itself.
    r.work_result = 1;
    QELDialogSetFilter(Filter);
    EXPECT_EQ(QELDialogInit(kInstance, parent, &r, 1, 0, Work, Command), 1u);
    auto moves = ws.CallsNamed("SetWindowPos");
    // The dialog is moved once, by PlaceOverParent at creation, with its size and stacking left
    // alone.
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].window, r.dialog);
    EXPECT_EQ(moves[0].args[0], c.x);
    EXPECT_EQ(moves[0].args[1], c.y);
    EXPECT_EQ(moves[0].args[4], plat::kPosNoSize | plat::kPosNoZOrder);
  }
}

TEST(DialogShell, AskAndMessageStylesPickButtonsDefaultsAndResults) {
  Desk desk;
  plat::WindowSystem& ws = plat::Windows();
  const uint32_t yes_no = uint32_t(plat::MessageBoxKind::yes_no),
                 yes_no_cancel = uint32_t(plat::MessageBoxKind::yes_no_cancel);
  struct {
    bool ask;
    uint32_t style;
    int answer;
    uint32_t box;
    uint32_t result;
  } cases[] = {
      {true, 32, plat::kAnswerYes, yes_no_cancel | plat::kBoxIconQuestion | plat::kBoxDefaultButton2, 1},
      {true, 1, plat::kAnswerNo, yes_no | plat::kBoxIconQuestion, 0},
      {true, 34, plat::kAnswerCancel, yes_no_cancel | plat::kBoxIconQuestion | plat::kBoxDefaultButton3, 2},
      {true, 0, plat::kAnswerYes, yes_no | plat::kBoxIconQuestion | plat::kBoxDefaultButton2, 1},
      {true, 2, plat::kAnswerNo, yes_no | plat::kBoxIconQuestion, 0},  // two buttons have no third
      {false, 0, plat::kAnswerOk, uint32_t(plat::MessageBoxKind::ok) | plat::kBoxIconInformation, 0},
      {false, 34, plat::kAnswerCancel,
       uint32_t(plat::MessageBoxKind::ok_cancel) | plat::kBoxIconInformation | plat::kBoxDefaultButton2, 2},
      {false, 33, plat::kAnswerOk, uint32_t(plat::MessageBoxKind::ok_cancel) | plat::kBoxIconInformation, 0},
  };
  // Style 32 alone means three buttons with the second as the default; adding 2 makes the third
  // the default, but with two buttons that choice is dropped; any other low value leaves the
  // first.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.style) + (c.ask ? " ask" : " message"));
    // The headless host answers the next box with this button.
    desk.host.message_box_answers = {c.answer};
    EXPECT_EQ(c.ask ? QELDialogAsk("Sure?", c.style) : QELDialogMessage("Note", c.style), c.result);
    EXPECT_EQ(ws.boxes.back().style, c.box);
  }
}

TEST(DialogShell, WithoutItsTemplateTheDialogIsNotMadeAndTheParentIsTold) {
  Desk desk;
  plat::WindowSystem& ws = plat::Windows();
  DialogRun r;
  run = &r;
  // There is no template for this instance, so the box goes to the given parent with an empty
  // caption and the work never starts.
  EXPECT_EQ(QELDialogInit(kInstance + 1, 0x77, &r, 1, 0, Work, Command), 0u);
  ASSERT_EQ(ws.boxes.size(), 1u);
  EXPECT_EQ(ws.boxes[0].text, kDialogCreateFailed);
  EXPECT_EQ(ws.boxes[0].caption, "");
  EXPECT_EQ(ws.boxes[0].owner, 0x77u);
  EXPECT_EQ(ws.boxes[0].style, plat::kBoxIconInformation);
  EXPECT_FALSE(r.work_ended.load());
}

TEST(DialogShell, TimerRoutineRunsOnTheDialogWhileTheWorkRuns) {
  Desk desk;
  DialogRun r;
  run = &r;
  r.work_may_end = false;
  struct Ticker {
    static void Tick(uint32_t dialog) {
      EXPECT_EQ(dialog, run->dialog);
      // The third tick sets cancel, which lets the waiting Work end.
      if (++run->timer_ticks == 3) run->cancel = true;  // lets the work end
    }
    static intptr_t Filter(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
      if (message == plat::kMessageSetFocus && run->dialog == 0) {
        // Set at the first focus message, when the dialog exists, with 1 ms ticks; the platform's
        // SetTimer answer 1 is passed through.
        EXPECT_EQ(QELDialogSetTimer(Tick, 1), 1u);
      }
      return ::Filter(window, message, wparam, lparam);
    }
  };
  QELDialogSetFilter(Ticker::Filter);
  r.work_result = 1;
  // A work result of 1 closes the dialog once the work ends, and the work ends only after the
  // third tick.
  EXPECT_EQ(QELDialogInit(kInstance, 0, &r, 1, 0, Work, Command), 1u);
  EXPECT_GE(r.timer_ticks, 3);
}

}  // namespace
