// Window services in the shape the suite's window procedures expect: window classes with their
// procedures, top-level windows and child buttons, dialogs made from registered templates, the
// system menu, a message queue with posting, sending, pumping and the quit message, painting
// with GDI-like text output, timers and message boxes with their full style word.
//
// The windows live here; each top-level window is backed by a window of the display host
// (`Display()`), into which what it painted is copied. So the same window shows on the
// headless host (memory screen, recorded calls) and on the SDL2 host (a real window).
//
// Threads: the thread that creates a window owns it and is the only one to pump, dispatch,
// paint and talk to the display host. Any thread may post messages, find a dialog's items and
// set or read a window's text; a title set from another thread reaches the host window at the
// owner's next pump.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"

namespace plat {

// --- Messages the window procedures see (focus, keys and system commands: platform/display.h) -

constexpr uint32_t kMessageCreate = 0x0001;
constexpr uint32_t kMessageQueryEndSession = 0x0011;
constexpr uint32_t kMessageQuit = 0x0012;
constexpr uint32_t kMessageEraseBackground = 0x0014;
constexpr uint32_t kMessageTimer = 0x0113;

// System commands (wParam of kMessageSysCommand; the low four bits are free).
constexpr uint32_t kCommandMinimize = 0xF020;
constexpr uint32_t kCommandClose = 0xF060;
constexpr uint32_t kCommandRestore = 0xF120;

constexpr uint32_t kKeyReturn = 0x0D;
constexpr uint32_t kKeyEscape = 0x1B;

// Control ids of the standard buttons.
constexpr int32_t kIdOk = 1;
constexpr int32_t kIdCancel = 2;

// lParam of kMessageCopyData points at one of these.
struct CopyDataBlock {
  uint64_t tag = 0;
  uint32_t bytes = 0;
  const void* data = nullptr;
};

// --- Styles ----------------------------------------------------------------------------------

constexpr uint32_t kStylePopup = 0x80000000;
constexpr uint32_t kStyleChild = 0x40000000;
constexpr uint32_t kStyleVisible = 0x10000000;
constexpr uint32_t kStyleClipChildren = 0x02000000;
constexpr uint32_t kStyleCaption = 0x00C00000;
constexpr uint32_t kStyleSysMenu = 0x00080000;
constexpr uint32_t kStyleMinimizeBox = 0x00020000;
constexpr uint32_t kStyleGroup = 0x00020000;
constexpr uint32_t kStyleTabStop = 0x00010000;
constexpr uint32_t kButtonDefault = 0x00000001;  // a default push button
constexpr uint32_t kButtonTypeMask = 0x0000002F;
constexpr uint32_t kExStyleModalFrame = 0x00000001;
constexpr uint32_t kExStyleTopmost = 0x00000008;

// Class styles (kept, without effect here).
constexpr uint32_t kClassOwnDc = 0x0020, kClassHRedraw = 0x0002, kClassVRedraw = 0x0001;

// Window positions: what SetWindowPos leaves alone.
constexpr uint32_t kPosNoSize = 0x0001, kPosNoMove = 0x0002, kPosNoZOrder = 0x0004;

// Show commands.
enum class ShowCommand : int32_t { hide = 0, show_normal = 1, minimize = 6, show = 5, restore = 9 };

// --- Message boxes ---------------------------------------------------------------------------

// The style word: the button set in the low four bits (MessageBoxKind), an icon, a default.
constexpr uint32_t kBoxIconError = 0x10;
constexpr uint32_t kBoxIconQuestion = 0x20;
constexpr uint32_t kBoxIconInformation = 0x40;
constexpr uint32_t kBoxDefaultButton2 = 0x100;
constexpr uint32_t kBoxDefaultButton3 = 0x200;

struct MessageBoxRecord {
  WindowId owner = 0;
  std::string text, caption;
  uint32_t style = 0;
  int answer = 0;
};

// --- Painting --------------------------------------------------------------------------------

using FontId = uint32_t;
using IconId = uint32_t;

// Colours as 0x00BBGGRR.
constexpr uint32_t kColourButtonFace = 0xC0C0C0;
constexpr uint32_t kColourBlack = 0x000000;
// Text alignment and output options.
constexpr uint32_t kAlignLeft = 0, kAlignTop = 0, kAlignCenter = 6, kAlignBaseline = 24;
constexpr uint32_t kTextOpaque = 2;
// Class backgrounds: none, or the button face.
constexpr int32_t kBackgroundNone = 0;
constexpr int32_t kBackgroundButtonFace = 16;  // the colour index plus one

struct PaintInfo {
  DcId dc = 0;
  bool erase = false;
  Rect area;  // the client area
};

// --- Classes, windows, dialogs ---------------------------------------------------------------

using WindowProcedure = std::function<int64_t(WindowId window, uint32_t message, uint64_t wparam, int64_t lparam)>;

struct WindowClass {
  std::string name;
  WindowProcedure procedure;
  uint32_t style = 0;
  uintptr_t instance = 0;
  IconId icon = 0;
  CursorId cursor = 0;
  int32_t background = kBackgroundNone;
  int32_t window_extra_bytes = 0;
};

struct CreateWindowParams {
  uint32_t ex_style = 0;
  std::string class_name;
  std::string title;
  uint32_t style = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;  // outer size; children: within the parent's client area
  WindowId parent = 0;
  int32_t control_id = 0;  // children
  uintptr_t instance = 0;
};

struct DialogControl {
  std::string class_name;  // "Button" or "Static"
  std::string text;
  int32_t id = 0;
  uint32_t style = 0;  // besides child and visible
  Rect place;          // within the client area
};

// What a front end describes in place of a dialog resource.
struct DialogTemplate {
  std::string class_name;
  std::string caption;
  uint32_t style = kStyleCaption | kStyleSysMenu;
  int32_t width = 0, height = 0;  // outer size
  std::vector<DialogControl> controls;
};

// A call into the window services that tests look at.
struct WindowCall {
  std::string name;
  WindowId window = 0;
  std::vector<int64_t> args;
  std::string text;
};

class WindowSystem {
 public:
  WindowSystem();
  ~WindowSystem();
  // Destroys every window and forgets classes, templates, timers, queue and records (tests).
  void Reset();

  // Classes.
  bool RegisterClass(const WindowClass& window_class);  // false when the name is taken
  bool UnregisterClass(const std::string& name);        // false when unknown or windows of it exist
  IconId LoadIcon(uintptr_t instance, const std::string& name);
  bool DestroyIcon(IconId icon);
  int live_icons() const;

  // Windows.
  WindowId CreateWindow(const CreateWindowParams& params);
  bool DestroyWindow(WindowId window);
  bool IsWindow(WindowId window);
  std::string ClassName(WindowId window);
  uint32_t Style(WindowId window);
  uint32_t ExStyle(WindowId window);
  int32_t ControlId(WindowId window);
  WindowId Parent(WindowId window);
  std::vector<WindowId> Children(WindowId window);
  WindowId DialogItem(WindowId dialog, int32_t id);
  bool SetWindowText(WindowId window, const std::string& text);
  std::string WindowText(WindowId window);
  bool ShowWindow(WindowId window, ShowCommand command);
  bool IsVisible(WindowId window);  // shown (children: with their parent) and not minimised
  bool IsIconic(WindowId window);
  bool SetForegroundWindow(WindowId window);
  bool SetActiveWindow(WindowId window);
  WindowId Foreground();
  WindowId SetFocus(WindowId window);  // the window that had the focus
  WindowId Focus();
  bool GetWindowRect(WindowId window, Rect* outer);  // children: on the screen too
  bool GetClientRect(WindowId window, Rect* client);
  bool SetWindowPos(WindowId window, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags);
  // The host window behind a top-level window (0 for children and unknown windows).
  WindowId HostWindow(WindowId window);

  // The system menu, by position: 0 restore, 1 move, 2 size, 3 minimise, 4 maximise, 6 close.
  bool EnableMenuItem(WindowId window, uint32_t position, bool enabled);
  bool MenuItemEnabled(WindowId window, uint32_t position);

  // Dialogs.
  void RegisterDialogTemplate(uintptr_t instance, const std::string& name, const DialogTemplate& dialog);
  WindowId CreateDialog(uintptr_t instance, const std::string& name, WindowId parent);
  // What a dialog does with a message of its own or of its controls: keys become commands
  // (Return: the default button, Escape: kIdCancel), the rest is dispatched. False for
  // messages of other windows.
  bool IsDialogMessage(WindowId dialog, const Message& message);

  // Messages.
  bool PostMessage(WindowId window, uint32_t message, uint64_t wparam, int64_t lparam);  // any thread
  int64_t SendMessage(WindowId window, uint32_t message, uint64_t wparam, int64_t lparam);
  // Copy-data to one of these windows (sent) or to a host window (queued there); 0 for neither.
  int64_t SendCopyData(WindowId window, uint64_t wparam, uint32_t tag, const void* data, uint32_t bytes);
  void PostQuitMessage(int32_t code);
  // Posted messages first, then the quit message, then paints, then due timers.
  bool PeekMessage(Message* out, bool remove);
  // Waits for a message; false for the quit message.
  bool GetMessage(Message* out);
  void TranslateMessage(const Message& message) { (void)message; }
  int64_t DispatchMessage(const Message& message);
  int64_t DefWindowProc(WindowId window, uint32_t message, uint64_t wparam, int64_t lparam);
  // A user's click on a button, as the input would deliver it (posted: it arrives with the pump).
  bool ClickButton(WindowId button);

  // Painting.
  bool InvalidateRect(WindowId window, bool erase);
  bool UpdateWindow(WindowId window);  // paints now when something is invalid
  DcId BeginPaint(WindowId window, PaintInfo* info);
  void EndPaint(WindowId window, const PaintInfo& info);
  uint32_t SetBkColor(DcId dc, uint32_t colour);
  uint32_t SetTextColor(DcId dc, uint32_t colour);
  uint32_t SetTextAlign(DcId dc, uint32_t align);
  bool ExtTextOut(DcId dc, int32_t x, int32_t y, uint32_t options, const Rect* rect, const std::string& text);
  FontId CreateFont(const std::string& face, int32_t height, int32_t weight, uint32_t charset);
  FontId SelectFont(DcId dc, FontId font);  // the previous font (0: the system font)
  bool DeleteFont(FontId font);
  int live_fonts() const;
  int32_t SystemFontHeight() const;
  // What a top-level window's client area shows (0x00RRGGBB, row by row).
  bool ClientPixels(WindowId window, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);

  // Timers: kMessageTimer with wParam `id` every `ms` milliseconds of GetTickCount.
  uint32_t SetTimer(WindowId window, uint32_t id, uint32_t ms);
  bool KillTimer(WindowId window, uint32_t id);

  // Message boxes. Answers come from `box_answers` first to last, then from the display host.
  int MessageBox(WindowId owner, const std::string& text, const std::string& caption, uint32_t style);
  std::vector<int> box_answers;
  std::vector<MessageBoxRecord> boxes;

  // Screen metrics of the display host.
  ScreenMetrics Metrics();

  // Records of what reached the window services (creation, text, show, focus, menu, paint).
  std::vector<WindowCall> calls;
  std::vector<WindowCall> CallsNamed(const std::string& name);

  struct Window;
  struct Dc;

 private:
  Window* Find(WindowId window);
  Window* TopLevel(Window* w);
  void Record(const std::string& name, WindowId window, std::vector<int64_t> args = {}, std::string text = {});
  WindowProcedure ProcedureOf(WindowId window);
  void DestroyTree(WindowId window);
  void ReleasePresentBitmap(Window* w);
  void ReleaseHostWindow(Window* w);
  bool TakeMessage(Message* out, bool remove);
  void GatherHostEvents();
  void SyncTitles();
  void Present(Window* w);
  void PaintControl(Window* parent, Window* control);
  int64_t ButtonProcedure(WindowId window, uint32_t message, uint64_t wparam, int64_t lparam);

  std::recursive_mutex mutex_;
  std::condition_variable_any wake_;
  std::map<std::string, WindowClass> classes_;
  std::map<WindowId, std::unique_ptr<Window>> windows_;
  std::map<std::pair<uintptr_t, std::string>, DialogTemplate> templates_;
  std::map<DcId, std::unique_ptr<Dc>> dcs_;
  std::map<FontId, std::string> fonts_;
  std::map<IconId, uintptr_t> icons_;
  struct Timer {
    uint32_t interval = 0;
    uint32_t due = 0;
  };
  std::map<std::pair<WindowId, uint32_t>, Timer> timers_;
  std::deque<Message> queue_;
  bool quit_ = false;
  int32_t quit_code_ = 0;
  WindowId focus_ = 0, foreground_ = 0, active_ = 0;
  WindowId pressed_ = 0;  // the button a left press went down on
  uint32_t next_id_ = 0x40000001;
};

// The window services of this process.
WindowSystem& Windows();

}  // namespace plat
