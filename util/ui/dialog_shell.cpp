/*
 * Runs the front end's dialog on the calling thread while its work routine runs on a worker
 * thread, with every setting held in one static DialogState. QELDialogSetTemplate registers the
 * layout, and QELDialogSetFilter sets any message filter, before QELDialogInit registers the
 * window class, creates and shows the dialog, starts the worker and pumps messages until
 * destroying the dialog posts a quit. The worker stores its result, then either marks the dialog
 * for closing or relabels Cancel as Done, sets work_finished and posts the done message for
 * DialogWindowProc. Init joins the worker before returning that result, and the ask and message
 * boxes are owned by the dialog while it lives, else by its parent.
 */
#include "util/ui/dialog_shell.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "platform/kernel.h"
#include "platform/window/window_system.h"

namespace {

// Captions are cut to this many bytes, both when a template is registered and when the caption is
// read back from the created window.
constexpr size_t kCaptionLimit = 1023;
constexpr int32_t kWindowExtraBytes = 30;
constexpr uint32_t kDialogTimerId = 1;
// The low five bits of an ask or message style choose the default button; the bits above ask for
// three buttons (or OK and Cancel) only when they equal kThreeButtons exactly.
constexpr uint32_t kDefaultMask = 0x1F;
constexpr uint32_t kThreeButtons = 32;

// Settings of the one dialog. The worker reads only what was set before it started and
// writes only the atomics.
struct DialogState {
  uintptr_t instance = 0;
  plat::WindowId parent = 0;
  void* user_data = nullptr;
  QELDialogCommand command = nullptr;
  QELDialogFilter filter = nullptr;
  QELDialogTimer timer = nullptr;
  std::atomic<plat::WindowId> dialog{0};  // the worker's boxes read it
  std::string caption;
  std::atomic<uint32_t> auto_close{0};
  std::atomic<uint32_t> result{0};
  std::atomic<bool> work_finished{false};
};

// A function-local static, so the one state exists on first use whatever the order of static
// initialisation.
DialogState& State() {
  static DialogState state;
  return state;
}

// In DialogWindowProc a zero answer ends the dialog and a nonzero one keeps it.
uint32_t Command(uint32_t id, plat::WindowId dialog) {
  QELDialogCommand command = State().command;
  // Without a command routine every button ends the dialog.
  return command == nullptr ? 0 : command(id, dialog);
}

// Centred over the parent when the parent is well wider than the dialog, else beside its
// right edge; moved back where it would pass the screen's right or bottom edge.
void PlaceOverParent(plat::WindowId dialog) {
  plat::WindowSystem& ws = plat::Windows();
  plat::Rect parent, own;
  // With no parent, or no rectangle for either window, the dialog stays where it was created.
  if (State().parent == 0 || !ws.GetWindowRect(State().parent, &parent) || !ws.GetWindowRect(dialog, &own)) return;
  int32_t pw = parent.width(), ph = parent.height(), dw = own.width(), dh = own.height();
  // The 64-bit products test pw > 1.5 * dw without overflow. A 600-wide parent at left 100 over a
  // 300-wide dialog gives x = 100 + 150 = 250; a 250-wide parent with its right edge at 350 gives
  // 330.
  int32_t x = int64_t(pw) * 2 > int64_t(dw) * 3 ? parent.left + (pw - dw) / 2 : parent.right - 20;
  int32_t y = parent.top + (ph - dh) / 2;
  plat::ScreenMetrics screen = ws.Metrics();
  // Only the right and bottom edges are checked: a 400 by 120 dialog placed at 780, 490 on an 800
  // by 600 screen moves to 400, 480.
  if (x + dw > screen.width) x = screen.width - dw;
  if (y + dh > screen.height) y = screen.height - dh;
  ws.SetWindowPos(dialog, x, y, 0, 0, plat::kPosNoSize | plat::kPosNoZOrder);
}

void FocusDefaultButton(plat::WindowId dialog) {
  plat::WindowSystem& ws = plat::Windows();
  std::vector<plat::WindowId> children = ws.Children(dialog);
  if (children.empty()) return;
  plat::WindowId target = children.front();
  for (plat::WindowId c : children) {
    // The first child styled as the default button wins; without one, the first child gets the
    // focus.
    if ((ws.Style(c) & plat::kButtonTypeMask) == plat::kButtonDefault) {
      target = c;
      break;
    }
  }
  ws.SetFocus(target);
}

int64_t DialogWindowProc(plat::WindowId window, uint32_t message, uint64_t wparam, int64_t lparam) {
  DialogState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  // The filter sees every message first, and any nonzero answer is returned as it is, skipping the
  // shell's own handling below.
  if (s.filter != nullptr) {
    intptr_t r = s.filter(window, message, uintptr_t(wparam), intptr_t(lparam));
    if (r != 0) return r;
  }
  switch (message) {
    case plat::kMessageCreate: PlaceOverParent(window); return ws.DefWindowProc(window, message, wparam, lparam);
    case plat::kMessageDestroy:
      // The quit ends Init's message loop. Clearing dialog keeps that loop from routing messages
      // to a destroyed window and sends later boxes to the parent.
      ws.PostQuitMessage(0);
      s.dialog = 0;
      return 0;
    case plat::kMessageSetFocus: FocusDefaultButton(window); return ws.DefWindowProc(window, message, wparam, lparam);
    case plat::kMessageClose:
      // Once the work has finished, a close goes the default way. Before then it only tells the
      // command routine of a cancel and keeps the window, whatever that routine answers.
      if (s.work_finished.load(std::memory_order_acquire)) return ws.DefWindowProc(window, message, wparam, lparam);
      Command(uint32_t(plat::kIdCancel), window);
      return 1;
    case plat::kMessageQueryEndSession:
      if (s.work_finished.load(std::memory_order_acquire)) return 1;
      // The session may end when the work is done, or when the command routine accepts the cancel
      // with 0.
      return Command(uint32_t(plat::kIdCancel), window) == 0 ? 1 : 0;
    case plat::kMessageCommand:
      // Only the low 16 bits of wparam are the control id.
      if (Command(uint32_t(wparam & 0xFFFF), window) == 0) ws.DestroyWindow(window);
      return 0;
    case plat::kMessageTimer:
      if (s.timer != nullptr) s.timer(window);
      return ws.DefWindowProc(window, message, wparam, lparam);
    case plat::kMessageDialogDone:
      // The done message carries the dialog as wparam. With auto_close set, by the caller or by a
      // nonzero work result, the dialog goes; otherwise the focus returns to that window so that
      // Done can be pressed.
      if (s.auto_close.load(std::memory_order_acquire) != 0) {
        ws.DestroyWindow(window);
      } else {
        ws.SetFocus(plat::WindowId(wparam));
      }
      return ws.DefWindowProc(window, message, wparam, lparam);
    default: return ws.DefWindowProc(window, message, wparam, lparam);
  }
}

// Runs on the worker thread. The caption comes in as a copy, so the worker never reads the shared
// std::string that the dialog's thread writes.
void Worker(QELDialogWork work, plat::WindowId dialog, std::string caption) {
  DialogState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  uint32_t result = work(s.user_data, dialog);
  s.result.store(result, std::memory_order_release);
  // A cancel may already have destroyed the dialog; then nothing is relabelled and no done message
  // goes out, and Init still gets the result through result.
  bool open = ws.IsWindow(dialog);
  if (open) {
    // A nonzero result closes the dialog whatever auto_close was. Zero keeps it open with Cancel
    // relabelled Done, so that the user ends it.
    if (result != 0) {
      s.auto_close.store(1, std::memory_order_release);
    } else {
      ws.SetWindowText(ws.DialogItem(dialog, plat::kIdCancel), "&Done");
      ws.SetWindowText(dialog, caption + " - Done!");
    }
  }
  // Finished before the done message goes out, so that the dialog sees it when it arrives.
  s.work_finished.store(true, std::memory_order_release);
  if (open) ws.PostMessage(dialog, plat::kMessageDialogDone, dialog, 0);
}

// A low value of 0 makes the second button the default, 2 makes the third one the default when
// there are three buttons, and any other value leaves the first.
uint32_t BoxDefault(uint32_t style, bool three) {
  switch (style & kDefaultMask) {
    case 0: return plat::kBoxDefaultButton2;
    case 2: return three ? plat::kBoxDefaultButton3 : 0;
    default: return 0;
  }
}

}  // namespace

plat::WindowId DialogShellOwner() {
  plat::WindowId dialog = State().dialog;
  // Before Init and after it returns, dialog is 0, so the parent owns the boxes.
  return dialog != 0 ? dialog : State().parent;
}

std::string DialogShellCaption() { return State().caption; }

// Returns the state to how it was before any dialog, filter and timer included, which Init never
// clears.
void DialogShellReset() {
  DialogState& s = State();
  s.instance = 0;
  s.parent = 0;
  s.user_data = nullptr;
  s.command = nullptr;
  s.filter = nullptr;
  s.timer = nullptr;
  s.dialog = 0;
  s.caption.clear();
  s.auto_close = 0;
  s.result = 0;
  s.work_finished = false;
}

extern "C" {

void QELDialogSetTemplate(uintptr_t instance, const char* caption, int32_t width, int32_t height,
                          const QELDialogControl* controls, uint32_t count) {
  plat::DialogTemplate t;
  t.class_name = kDialogClassName;
  // strnlen bounds the read, so a longer caption keeps its first kCaptionLimit bytes.
  t.caption = caption == nullptr ? "" : std::string(caption, strnlen(caption, kCaptionLimit));
  t.width = width;
  t.height = height;
  // A null control array registers a template with no controls. A control without a class name is
  // a Button, and x, y, width and height become left, top, right and bottom.
  for (uint32_t i = 0; controls != nullptr && i < count; ++i) {
    const QELDialogControl& c = controls[i];
    t.controls.push_back(plat::DialogControl{c.class_name == nullptr ? "Button" : c.class_name,
                                             c.text == nullptr ? "" : c.text, c.id, c.style,
                                             plat::Rect{c.x, c.y, c.x + c.width, c.y + c.height}});
  }
  plat::Windows().RegisterDialogTemplate(instance, kDialogTemplateName, t);
}

uint32_t QELDialogInit(uintptr_t instance, uint32_t parent, void* user_data, int32_t show_command, uint32_t auto_close,
                       QELDialogWork work, QELDialogCommand command) {
  DialogState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  s.instance = instance;
  s.parent = parent;
  s.user_data = user_data;
  // filter and timer are left as they are, so a filter set before Init is in place for the create
  // message.
  s.auto_close = auto_close;
  s.command = command;
  // Cleared before creation, so a failure box has an empty caption.
  s.caption.clear();
  s.result = 0;

  plat::WindowClass c;
  c.name = kDialogClassName;
  c.procedure = DialogWindowProc;
  c.style = plat::kClassOwnDc | plat::kClassHRedraw | plat::kClassVRedraw;
  c.instance = instance;
  c.icon = ws.LoadIcon(instance, "Vorn");
  c.cursor = 1;
  c.background = plat::kBackgroundButtonFace;
  c.window_extra_bytes = kWindowExtraBytes;
  ws.RegisterClass(c);  // already there from an earlier dialog: the same procedure

  plat::WindowId dialog = ws.CreateDialog(instance, kDialogTemplateName, 0);
  if (dialog == 0) {
    // Without a template for this instance the dialog cannot be made: the parent is told, and 0
    // comes back before any work starts.
    ws.MessageBox(parent, kDialogCreateFailed, s.caption, plat::kBoxIconInformation);
    return 0;
  }
  s.dialog = dialog;
  // The caption is read back from the created window; the Done title and the boxes use it.
  s.caption = ws.WindowText(dialog).substr(0, kCaptionLimit);
  ws.ShowWindow(dialog, plat::ShowCommand(show_command));
  ws.UpdateWindow(dialog);
  ws.SetFocus(dialog);

  // Reset before the worker starts, so a finished flag from an earlier dialog cannot let a close
  // through.
  s.work_finished = false;
  std::unique_ptr<plat::Thread> worker;
  if (work != nullptr)
    worker = plat::Thread::start([work, dialog, caption = s.caption] { Worker(work, dialog, caption); });
  if (!worker) {
    // No work can run: the dialog goes, and nothing was done.
    s.work_finished = true;
    // Destroying the dialog posts the quit, so the loop below ends at once and Init returns 0.
    ws.DestroyWindow(dialog);
  }

  plat::Message m;
  while (ws.GetMessage(&m)) {
    // While the dialog exists, its messages go to IsDialogMessage first; the rest are translated
    // and dispatched.
    if (s.dialog != 0 && ws.IsDialogMessage(s.dialog, m)) continue;
    ws.TranslateMessage(m);
    ws.DispatchMessage(m);
  }
  // The dialog may have gone while the work still runs (a cancel): its result is the one
  // the work gives when it ends.
  if (worker) worker->join();
  s.dialog = 0;
  // Read after the join, so this is the work's final result, or 0 if no work ran.
  return s.result.load(std::memory_order_acquire);
}

QELDialogFilter QELDialogSetFilter(QELDialogFilter filter) {
  State().filter = filter;
  // The filter given is returned unchanged.
  return filter;
}

uint32_t QELDialogSetTimer(QELDialogTimer timer, uint32_t milliseconds) {
  State().timer = timer;
  // The timer belongs to the current dialog, so it must be set while a dialog exists, for example
  // from the filter once the dialog has the focus; its routine runs in DialogWindowProc.
  return plat::Windows().SetTimer(State().dialog, kDialogTimerId, milliseconds);
}

uint32_t QELDialogAsk(const char* text, uint32_t style) {
  bool three = (style & ~kDefaultMask) == kThreeButtons;
  uint32_t box = uint32_t(three ? plat::MessageBoxKind::yes_no_cancel : plat::MessageBoxKind::yes_no) |
                 plat::kBoxIconQuestion | BoxDefault(style, three);
  int answer = plat::Windows().MessageBox(DialogShellOwner(), text == nullptr ? "" : text, State().caption, box);
  // Yes is 1, No is 0, and any other answer, Cancel included, is 2.
  return answer == plat::kAnswerYes ? 1 : answer == plat::kAnswerNo ? 0 : 2;
}

uint32_t QELDialogMessage(const char* text, uint32_t style) {
  bool two = (style & ~kDefaultMask) == kThreeButtons;
  uint32_t box = uint32_t(two ? plat::MessageBoxKind::ok_cancel : plat::MessageBoxKind::ok) |
                 plat::kBoxIconInformation | ((style & kDefaultMask) == 2 ? plat::kBoxDefaultButton2 : 0);
  int answer = plat::Windows().MessageBox(DialogShellOwner(), text == nullptr ? "" : text, State().caption, box);
  // OK is 0 and anything else is 2.
  return answer == plat::kAnswerOk ? 0 : 2;
}

}  // extern "C"
