/*
 * Runs one progress window with a status line, a name line and a Cancel button, with all of its
 * state held in a single static StatusState. StatusInit records the instance, the owner and
 * whether closing may wait; StatusOpen then registers a class named after the instance and creates
 * the window hidden. StatusSet shows the window on its first call and replaces the status line,
 * and StatusCheck pumps the pending messages. StatusAsk and StatusMessage put boxes over the
 * window while it is visible and over the owner otherwise. StatusClose reports the lines to the
 * owner, can wait on a Done button, and frees the icon, font and class.
 */
#include "util/ui/status_window.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/window/window_system.h"

namespace {

constexpr int32_t kWeightNormal = 400;
constexpr uint32_t kAnsiCharset = 0;
constexpr uint32_t kRestoreItem = 0, kMoveItem = 1, kSizeItem = 2, kMinimiseItem = 3, kMaximiseItem = 4;

// Shared by every routine here. window and button are 0 when there is no window, and class_name
// stays empty until an open succeeds. asks counts every cancel request, and StatusClose watches it
// to end its wait.
struct StatusState {
  uintptr_t instance = 0;
  plat::WindowId owner = 0;
  bool no_wait = false;
  plat::WindowId window = 0, button = 0;
  std::string class_name;
  plat::IconId icon = 0;
  std::string name_line, status_line;
  plat::Rect client;
  plat::FontId font = 0;
  StatusCancelRoutine cancel = nullptr;
  bool cancelled = false;
  uint32_t asks = 0;
};

StatusState& State() {
  static StatusState state;
  return state;
}

// Null gives an empty string. Otherwise at most kStatusLineLimit bytes are read, so a text with no
// terminator in that range is still cut there.
std::string Bounded(const char* text) {
  if (text == nullptr) return std::string();
  std::string s(text, strnlen(text, kStatusLineLimit));
  return s;
}

// Decides whether boxes are owned by the window or by the owner.
bool WindowVisible() {
  StatusState& s = State();
  return s.window != 0 && plat::Windows().IsVisible(s.window);
}

std::string Title() {
  StatusState& s = State();
  return s.window == 0 ? std::string() : plat::Windows().WindowText(s.window);
}

// The ids are not cleared here: destroying the window posts a quit message, and the loop that
// reads that message sets window to 0.
void DestroyWindows() {
  StatusState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  ws.DestroyWindow(s.button);
  ws.DestroyWindow(s.window);
}

// Erase-background messages are swallowed, so the opaque status line clears the whole client rect.
// For a client 135 pixels high, the status baseline lies at 135 * 8 / 27 = 40 and the name line's
// at 135 * 11 / 12 = 123. The name line's font is made on the first paint and kept until close or
// reset.
void Paint(plat::WindowId window) {
  StatusState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  plat::PaintInfo info;
  plat::DcId dc = ws.BeginPaint(window, &info);
  ws.SetBkColor(dc, plat::kColourButtonFace);
  ws.SetTextAlign(dc, plat::kAlignBaseline | plat::kAlignCenter);
  int32_t width = s.client.width(), height = s.client.height();
  ws.ExtTextOut(dc, width / 2, height * 8 / 27, plat::kTextOpaque, &s.client, s.status_line);
  if (s.font == 0) s.font = ws.CreateFont("MS Sans Serif", ws.SystemFontHeight(), kWeightNormal, kAnsiCharset);
  plat::FontId previous = ws.SelectFont(dc, s.font);
  ws.ExtTextOut(dc, width / 2, height * 11 / 12, 0, nullptr, s.name_line);
  ws.SelectFont(dc, previous);
  ws.EndPaint(window, info);
}

// System commands may carry low bits, so a block of 16 values counts: for first = 100, commands
// 100 to 115 match.
bool InRange(uint64_t command, uint32_t first) { return command >= first && command < first + 16; }

int64_t StatusWindowProc(plat::WindowId window, uint32_t message, uint64_t wparam, int64_t lparam) {
  StatusState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  switch (message) {
    // The quit message is what ends the loops of StatusCheck and StatusClose.
    case plat::kMessageDestroy: ws.PostQuitMessage(0); return 0;
    case plat::kMessageSetFocus: ws.SetFocus(s.button); return 0;
    case plat::kMessagePaint: Paint(window); return 0;
    // Closing asks the cancel question unless the job is already cancelled, and destroys the
    // window only when the cancel stands.
    case plat::kMessageClose:
      if (StatusDoCancel() != 0) DestroyWindows();
      return 0;
    // Answers 1 only once the job is cancelled, asking first if it is not.
    case plat::kMessageQueryEndSession: return StatusDoCancel() & 0xFF;
    case plat::kMessageEraseBackground: return 1;
    // Any command, such as a press of the Cancel or Done button, goes through the cancel question.
    case plat::kMessageCommand: StatusDoCancel(); return 0;
    case plat::kMessageSysCommand:
      if (InRange(wparam, plat::kCommandMinimize)) {
        ws.EnableMenuItem(window, kRestoreItem, true);
        ws.EnableMenuItem(window, kMinimiseItem, false);
      } else if (InRange(wparam, plat::kCommandRestore)) {
        // Restoring the window also tells the owner, if it still exists, before swapping which of
        // Restore and Minimise is enabled.
        if (ws.IsWindow(s.owner)) ws.SendMessage(s.owner, plat::kMessageRestoreOwner, 0, 0);
        ws.EnableMenuItem(window, kRestoreItem, false);
        ws.EnableMenuItem(window, kMinimiseItem, true);
      }
      return ws.DefWindowProc(window, message, wparam, lparam);
    default: return ws.DefWindowProc(window, message, wparam, lparam);
  }
}

// After a box: the window back in front with the focus on its button, painted.
void BackToWindow(bool foreground) {
  StatusState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  // Only StatusMessageTitle brings the window to the foreground; StatusAsk passes false.
  if (foreground) {
    ws.SetForegroundWindow(s.window);
    ws.SetActiveWindow(s.window);
  }
  ws.SetFocus(s.button);
  ws.InvalidateRect(s.window, false);
  ws.UpdateWindow(s.window);
}

}  // namespace

// The low 16 bits of the instance, highest nibble first, become letters A to P: 0x1234 gives
// QELSTATUSBCDE. Two instances therefore share a class name when their low 16 bits agree.
std::string StatusClassName(uintptr_t instance) {
  std::string name = "QELSTATUS0000";
  for (int i = 0; i < 4; ++i) name[size_t(9 + i)] = char('A' + ((instance >> (12 - 4 * i)) & 0xF));
  return name;
}

// Every field returns to its default, instance and owner included, so StatusInit must run again
// before the next open.
void StatusReset() {
  StatusState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  if (s.window != 0) DestroyWindows();
  if (!s.class_name.empty()) ws.UnregisterClass(s.class_name);
  if (s.font != 0) ws.DeleteFont(s.font);
  if (s.icon != 0) ws.DestroyIcon(s.icon);
  s = StatusState();
}

extern "C" {

// Only records its arguments: no window is touched, and the instance comes back unchanged.
uintptr_t StatusInit(uintptr_t instance, uint32_t owner, uint8_t no_wait) {
  StatusState& s = State();
  s.instance = instance;
  s.owner = owner;
  s.no_wait = no_wait != 0;
  return instance;
}

uint32_t StatusOpen(const char* title, const char* name_line, StatusCancelRoutine cancel) {
  StatusState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  // The class is taken first: an open refused because a window exists leaves that window's
  // lines, routine and icon as they are.
  std::string class_name = StatusClassName(s.instance);
  plat::IconId icon = ws.LoadIcon(s.instance, "101");
  plat::WindowClass c;
  c.name = class_name;
  c.procedure = StatusWindowProc;
  c.instance = s.instance;
  c.icon = icon;
  c.cursor = 1;  // the arrow
  // When registration fails, such as while an earlier window's class is still registered until its
  // StatusClose, the icon just loaded is freed and 0 returned.
  if (!ws.RegisterClass(c)) {
    ws.DestroyIcon(icon);
    return 0;
  }
  s.class_name = class_name;
  s.icon = icon;
  s.cancel = cancel;
  // A new job starts uncancelled, whatever the last one's end was.
  s.cancelled = false;
  s.name_line = Bounded(name_line);

  plat::ScreenMetrics m = ws.Metrics();
  // The window is 32 caption buttons wide and 7 caption heights tall, centred on the screen. With
  // 18-pixel buttons and captions that gives 576 by 126, placed at x = (1024 - 576) / 2 = 224 on a
  // screen 1024 pixels wide.
  auto width = uint16_t(m.caption_button_width * 32), height = uint16_t(m.caption_height * 7);
  plat::CreateWindowParams p;
  p.ex_style = plat::kExStyleModalFrame;
  p.class_name = s.class_name;
  p.title = title == nullptr ? "" : std::string(title, strnlen(title, kStatusLineLimit));
  // There is no visible style, so the window stays hidden until the first StatusSet.
  p.style = plat::kStyleClipChildren | plat::kStyleCaption | plat::kStyleSysMenu | plat::kStyleMinimizeBox;
  p.x = (m.width - width) / 2;
  p.y = (m.height - height) / 2;
  p.width = width;
  p.height = height;
  p.instance = s.instance;
  s.window = ws.CreateWindow(p);
  if (s.window == 0) {
    // Nothing of the window stays behind, so that a later open can try again.
    ws.UnregisterClass(s.class_name);
    ws.DestroyIcon(s.icon);
    s.icon = 0;
    return 0;
  }

  plat::CreateWindowParams b;
  b.class_name = "Button";
  b.title = "&Cancel";
  b.style = plat::kStyleChild | plat::kStyleVisible | plat::kStyleGroup | plat::kStyleTabStop | plat::kButtonDefault;
  // 7/16 of the width plus half of 1/8 puts the button's centre in the middle: for a width of 576,
  // x is 252 and the width 72, centred at 288.
  b.x = int32_t(uint32_t(width) * 7 / 16);
  b.y = int32_t(uint32_t(height) * 8 / 21);
  b.width = int32_t(uint32_t(width) / 8);
  b.height = int32_t(uint32_t(height) / 5);
  b.parent = s.window;
  b.instance = s.instance;
  s.button = ws.CreateWindow(b);
  // Kept for Paint; the size items are disabled below, so the rect is not measured again.
  ws.GetClientRect(s.window, &s.client);

  for (uint32_t item : {kRestoreItem, kSizeItem, kMaximiseItem}) ws.EnableMenuItem(s.window, item, false);
  for (uint32_t item : {kMoveItem, kMinimiseItem}) ws.EnableMenuItem(s.window, item, true);
  s.status_line = kStatusFirstLine;
  // Handles the messages that creation queued, before the focus goes to the button.
  StatusCheck();
  ws.SetFocus(s.button);
  return 1;
}

void StatusSet(const char* text) {
  StatusState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  if (s.window == 0) return;
  // The first call shows the window. The StatusCheck calls around the showing may meet the quit
  // message and clear window, hence the checks after each.
  if (!ws.IsIconic(s.window) && !ws.IsVisible(s.window)) {
    StatusCheck();
    if (s.window == 0) return;
    ws.ShowWindow(s.window, plat::ShowCommand::show_normal);
    ws.SetForegroundWindow(s.window);
    ws.SetActiveWindow(s.window);
    StatusCheck();
    if (s.window == 0) return;
  }
  s.status_line = Bounded(text);
  // StatusCheck below dispatches the paint that draws the new line.
  ws.InvalidateRect(s.window, false);
  StatusCheck();
}

// Never blocks: it drains what is queued and returns 1 on a quit message, after clearing window,
// or 0 otherwise. IsDialogMessage gives the button its keyboard handling.
uint32_t StatusCheck(void) {
  StatusState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  plat::Message m;
  while (ws.PeekMessage(&m, true)) {
    if (m.id == plat::kMessageQuit) {
      s.window = 0;
      return 1;
    }
    if (s.window != 0 && ws.IsDialogMessage(s.window, m)) continue;
    ws.TranslateMessage(m);
    ws.DispatchMessage(m);
  }
  return 0;
}

uint8_t StatusAsk(const char* text, uint32_t default_no) {
  StatusState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  bool visible = WindowVisible();
  uint32_t style = uint32_t(plat::MessageBoxKind::yes_no) | plat::kBoxIconQuestion;
  // A nonzero low byte makes No the default button.
  if ((default_no & 0xFF) != 0) style |= plat::kBoxDefaultButton2;
  std::string question = text == nullptr ? std::string() : text;
  bool yes = ws.MessageBox(visible ? s.window : s.owner, question, Title(), style) == plat::kAnswerYes;
  // The answer is appended within the line's limit.
  const char* answer = yes ? " Yes." : " No.";
  // The question is cut so that question and answer together stay within the limit. Were the limit
  // 100, a 120-character question would keep 96 characters before " No."; std::min keeps the
  // subtraction from going below zero.
  s.status_line = question.substr(0, kStatusLineLimit - std::min(kStatusLineLimit, std::strlen(answer))) + answer;
  if (visible && s.window != 0) BackToWindow(false);
  StatusCheck();
  return yes ? 1 : 0;
}

// Every call is counted, even once cancelled. The question, with No as default, is asked on each
// call until a Yes, and the cancel routine runs only on that Yes.
uint32_t StatusDoCancel(void) {
  StatusState& s = State();
  ++s.asks;
  if (s.cancelled) return 1;
  if (StatusAsk(kStatusCancelQuestion, 1)) {
    s.cancelled = true;
    if (s.cancel != nullptr) s.cancel();
  }
  return s.cancelled ? 1 : 0;
}

uint32_t StatusMessageTitle(const char* text, const char* caption, uint32_t error) {
  StatusState& s = State();
  bool visible = WindowVisible();
  uint32_t style =
      uint32_t(plat::MessageBoxKind::ok) | ((error & 0xFF) != 0 ? plat::kBoxIconError : plat::kBoxIconInformation);
  plat::Windows().MessageBox(visible ? s.window : s.owner, text == nullptr ? "" : text,
                             caption == nullptr ? "" : caption, style);
  // Visibility is read again because the window can change while the box is open.
  if (WindowVisible()) BackToWindow(true);
  // The result is 1 when a quit message was seen.
  return StatusCheck();
}

// The caption is the window's title, which is empty when there is no window.
uint32_t StatusMessage(const char* text, uint32_t error) { return StatusMessageTitle(text, Title().c_str(), error); }

// While the window is hidden, callers get the owner, so their own boxes go where this file's
// would.
uint32_t StatusGetHWND(void) { return WindowVisible() ? State().window : State().owner; }

uint32_t StatusClose(uint32_t wait) {
  StatusState& s = State();
  plat::WindowSystem& ws = plat::Windows();
  if (s.window != 0 && ws.IsWindow(s.owner)) {
    // Sized for every line whole: title, name line and status line are each kept up to
    // their own limits.
    std::string report = Title() + " - " + s.name_line + "\r\n  " + s.status_line;
    // The byte count includes the terminating null.
    ws.SendCopyData(s.owner, s.window, plat::kCopyDataStatusTag, report.c_str(), uint32_t(report.size() + 1));
  }
  bool waiting = false;
  uint32_t asks = s.asks;
  // Waiting needs a visible window, a nonzero wait and no_wait unset. Marking the job cancelled
  // lets Done and the close box skip the question; a press then only raises asks, which the loop
  // below turns into destroying the windows.
  if (!s.no_wait && wait != 0 && WindowVisible()) {
    waiting = true;
    s.cancelled = true;
    ws.SetWindowText(s.button, "&Done");
  } else if (s.window != 0) {
    DestroyWindows();
  }
  // Waits for messages rather than spinning; the window's end (or its Done button) ends it.
  while (s.window != 0) {
    if (!ws.IsWindow(s.window)) {
      // Gone without its quit message reaching us: take it if it is there, and stop.
      plat::Message m;
      while (ws.PeekMessage(&m, true) && m.id != plat::kMessageQuit) ws.DispatchMessage(m);
      s.window = 0;
      break;
    }
    plat::Message m;
    // GetMessage returning false, as on the quit message, ends the wait.
    if (!ws.GetMessage(&m)) {
      s.window = 0;
      break;
    }
    if (!ws.IsDialogMessage(s.window, m)) {
      ws.TranslateMessage(m);
      ws.DispatchMessage(m);
    }
    if (waiting && s.asks != asks && ws.IsWindow(s.window)) DestroyWindows();
  }
  // cancelled stays set here; StatusOpen clears it for the next job.
  s.button = 0;
  if (s.icon != 0) ws.DestroyIcon(s.icon);
  if (s.font != 0) ws.DeleteFont(s.font);
  s.icon = 0;
  s.font = 0;
  // Returns 1 only when the class was unregistered.
  return ws.UnregisterClass(s.class_name) ? 1 : 0;
}

}  // extern "C"
