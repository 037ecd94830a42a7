/*
 * Emulates a window manager in-process: windows, classes, dialogs, a message queue, timers, focus
 * and painting live in maps under one mutex. Only top-level windows get a window from the display
 * host. Children are rectangles drawn into their top-level window's canvas, a 32-bit pixel buffer
 * that Present copies through a DIB section and StretchBlt to the host window. Posts and host
 * events feed queue_. TakeMessage hands out queued messages first, then quit, then paint for
 * invalid windows, then due timers. This file calls window procedures only with the mutex
 * released, and most calls are recorded for tests.
 */
#include "platform/window/window_system.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/kernel.h"
#include "platform/text_draw.h"

namespace plat {

namespace {

// The click code is 0, so a click's command wParam carries only the control id in its low word.
constexpr uint32_t kButtonClicked = 0;  // the notification code of a click, in wParam's high word
// Seven system-menu positions, held as bits of menu_enabled; all start enabled.
constexpr uint32_t kMenuItems = 7;
constexpr uint32_t kDefaultBackground = 0xFFFFFF;

// 0x00BBGGRR to the canvas's 0x00RRGGBB.
uint32_t CanvasColour(uint32_t colour) { return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF); }

// Drops each '&' and keeps the character after it: "&OK" gives "OK", "&&" gives "&", and a
// trailing '&' is kept.
std::string WithoutMnemonics(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace

// One window's state. Only a top-level window has a host window, a canvas and presenting objects.
// A child has a place within its parent and is drawn onto its parent's canvas by Present.
struct WindowSystem::Window {
  WindowId id = 0;
  std::string class_name;
  WindowProcedure procedure;
  int32_t background = kBackgroundNone;
  std::string text;
  uint32_t style = 0, ex_style = 0;
  int32_t control_id = 0;
  WindowId parent = 0;
  std::vector<WindowId> children;
  Rect place;  // children: within the parent's client area
  bool visible = false, iconic = false;
  // The creating thread. Host events, title updates and paint messages for this window are handled
  // only on that thread.
  std::thread::id owner;
  WindowId host = 0;  // top-level windows
  // Set when the text changes on another thread; the owner thread applies the new title in
  // SyncTitles.
  bool title_dirty = false;
  // invalid asks for a paint message; erase asks BeginPaint to send the erase-background message.
  // Both are set only on top-level windows.
  bool invalid = false, erase = false;
  std::vector<uint32_t> canvas;
  int32_t canvas_width = 0, canvas_height = 0;
  // A memory DC holding a 32-bit DIB section of the canvas size. It is kept between paints and
  // rebuilt when the canvas size changes.
  DcId present_dc = 0;
  BitmapId present_bitmap = 0, present_previous = 0;
  uint8_t* present_bits = nullptr;
  int32_t present_width = 0, present_height = 0;
  uint32_t menu_enabled = (1u << kMenuItems) - 1;
};

// Drawing state of one DC handed out by BeginPaint. Colours are 0x00BBGGRR and are converted to
// canvas order when drawing.
struct WindowSystem::Dc {
  WindowId window = 0;
  uint32_t background = kDefaultBackground;
  uint32_t text_colour = kColourBlack;
  uint32_t align = kAlignLeft | kAlignTop;
  FontId font = 0;
};

// Reset registers the built-in Button and Static classes, so they exist from construction on.
WindowSystem::WindowSystem() { Reset(); }

WindowSystem::~WindowSystem() = default;

void WindowSystem::Reset() {
  std::lock_guard lock(mutex_);
  // Host windows are released one by one before the maps are cleared. Children have no host and
  // are simply dropped, and no destroy messages are sent.
  while (!windows_.empty()) {
    Window* w = windows_.begin()->second.get();
    ReleaseHostWindow(w);
    windows_.erase(windows_.begin());
  }
  classes_.clear();
  templates_.clear();
  dcs_.clear();
  fonts_.clear();
  icons_.clear();
  timers_.clear();
  queue_.clear();
  quit_ = false;
  quit_code_ = 0;
  focus_ = foreground_ = active_ = pressed_ = 0;
  box_answers.clear();
  boxes.clear();
  calls.clear();
  for (const char* name : {"Button", "Static"}) {
    WindowClass c;
    c.name = name;
    // Both built-in classes share ButtonProcedure, which sends a command only for class Button, so
    // a Static control never sends one.
    c.procedure = [this](WindowId w, uint32_t m, uint64_t wp, int64_t lp) { return ButtonProcedure(w, m, wp, lp); };
    classes_[name] = c;
  }
}

// Record is also called with the lock already held, so the mutex must allow the holding thread to
// lock it again.
void WindowSystem::Record(const std::string& name, WindowId window, std::vector<int64_t> args, std::string text) {
  std::lock_guard lock(mutex_);
  calls.push_back(WindowCall{name, window, std::move(args), std::move(text)});
}

std::vector<WindowCall> WindowSystem::CallsNamed(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::vector<WindowCall> out;
  for (const auto& c : calls)
    if (c.name == name) out.push_back(c);
  return out;
}

// Find and TopLevel do not lock; callers hold the mutex.
WindowSystem::Window* WindowSystem::Find(WindowId window) {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Walks up the parents to the window that has none. The result is null for a null window or a
// parent id no longer known.
WindowSystem::Window* WindowSystem::TopLevel(Window* w) {
  while (w != nullptr && w->parent != 0) w = Find(w->parent);
  return w;
}

// The procedure is copied out under the lock so SendMessage can call it after releasing the lock.
WindowProcedure WindowSystem::ProcedureOf(WindowId window) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  return w == nullptr ? WindowProcedure() : w->procedure;
}

// --- Classes ---------------------------------------------------------------------------------

bool WindowSystem::RegisterClass(const WindowClass& window_class) {
  std::lock_guard lock(mutex_);
  Record("RegisterClass", 0, {window_class.style, window_class.background, window_class.window_extra_bytes},
         window_class.name);
  // The call is recorded even when refused. An empty name, a missing procedure or a name already
  // taken fails, and the built-in Button and Static count as taken.
  if (window_class.name.empty() || !window_class.procedure || classes_.count(window_class.name) != 0) return false;
  classes_[window_class.name] = window_class;
  return true;
}

bool WindowSystem::UnregisterClass(const std::string& name) {
  std::lock_guard lock(mutex_);
  Record("UnregisterClass", 0, {}, name);
  if (classes_.count(name) == 0) return false;
  // A class still used by a live window cannot be unregistered.
  for (const auto& [id, w] : windows_)
    if (w->class_name == name) return false;
  classes_.erase(name);
  return true;
}

IconId WindowSystem::LoadIcon(uintptr_t instance, const std::string& name) {
  std::lock_guard lock(mutex_);
  // Icons are only tracked ids; live_icons counts those not yet destroyed.
  IconId id = next_id_++;
  icons_[id] = instance;
  Record("LoadIcon", 0, {int64_t(instance)}, name);
  return id;
}

bool WindowSystem::DestroyIcon(IconId icon) {
  std::lock_guard lock(mutex_);
  return icons_.erase(icon) != 0;
}

int WindowSystem::live_icons() const { return int(icons_.size()); }

// --- Windows ---------------------------------------------------------------------------------

WindowId WindowSystem::CreateWindow(const CreateWindowParams& p) {
  WindowId id = 0;
  {
    std::lock_guard lock(mutex_);
    Record("CreateWindow", 0, {p.ex_style, p.style, p.x, p.y, p.width, p.height, p.parent, p.control_id},
           p.class_name + "|" + p.title);
    auto c = classes_.find(p.class_name);
    if (c == classes_.end()) return 0;
    bool child = (p.style & kStyleChild) != 0;
    // A child needs an existing parent. A top-level window keeps no link to any parent id it was
    // given.
    if (child && Find(p.parent) == nullptr) return 0;
    auto w = std::make_unique<Window>();
    w->id = next_id_++;
    w->class_name = p.class_name;
    w->procedure = c->second.procedure;
    w->background = c->second.background;
    w->text = p.title;
    w->style = p.style;
    w->ex_style = p.ex_style;
    w->control_id = p.control_id;
    w->owner = std::this_thread::get_id();
    w->visible = (p.style & kStyleVisible) != 0;
    if (child) {
      w->parent = p.parent;
      w->place = Rect{p.x, p.y, p.x + p.width, p.y + p.height};
      Find(p.parent)->children.push_back(w->id);
      // Children are drawn into the top-level canvas, so a new child makes that window repaint.
      if (Window* top = TopLevel(Find(p.parent))) top->invalid = true;
    } else {
      DisplayHost& host = Display();
      WindowSpec spec;
      spec.title = p.title;
      spec.x = p.x;
      spec.y = p.y;
      // The host always gets at least 1x1, so a zero-sized request still makes a window.
      spec.client_width = std::max(1, p.width);
      spec.client_height = std::max(1, p.height);
      spec.framed = (p.style & kStyleCaption) != 0;
      spec.visible = w->visible;
      spec.topmost = (p.ex_style & kExStyleTopmost) != 0;
      spec.cursor = c->second.cursor;
      w->host = host.CreateWindow(spec);
      if (w->host == 0) return 0;
      // The size asked for is the outer size; the client area is what the frame leaves.
      host.MoveWindow(w->host, p.x, p.y, p.width, p.height);
      // The canvas matches the client area the host reports after the move, one 32-bit pixel per
      // client pixel, cleared to 0. A negative size counts as 0.
      Rect client;
      host.GetClientRect(w->host, &client);
      w->canvas_width = std::max(0, client.width());
      w->canvas_height = std::max(0, client.height());
      w->canvas.assign(size_t(w->canvas_width) * size_t(w->canvas_height), 0);
      // A new top-level window starts invalid and due for erasing, so its first paint clears the
      // background.
      w->invalid = w->erase = true;
    }
    id = w->id;
    windows_[id] = std::move(w);
  }
  // The create message is sent after the lock is released. A procedure answering -1 has the window
  // destroyed again and 0 returned.
  if (SendMessage(id, kMessageCreate, 0, 0) == -1) {
    DestroyWindow(id);
    return 0;
  }
  return id;
}

// Puts the DC's previous object back before deleting the bitmap, then deletes the DC. present_dc 0
// marks that nothing is held.
void WindowSystem::ReleasePresentBitmap(Window* w) {
  if (w->present_dc == 0) return;
  DisplayHost& host = Display();
  host.SelectObject(w->present_dc, w->present_previous);
  host.DeleteObject(w->present_bitmap);
  host.DeleteDC(w->present_dc);
  w->present_dc = 0;
}

void WindowSystem::ReleaseHostWindow(Window* w) {
  if (w->host == 0) return;
  ReleasePresentBitmap(w);
  Display().DestroyWindow(w->host);
  w->host = 0;
}

// Sends the destroy message to a window before its children, destroys the children depth-first,
// then removes the window. The children list is copied because removing each child edits it.
void WindowSystem::DestroyTree(WindowId window) {
  std::vector<WindowId> children;
  {
    std::lock_guard lock(mutex_);
    Window* w = Find(window);
    if (w == nullptr) return;
    children = w->children;
  }
  SendMessage(window, kMessageDestroy, 0, 0);
  for (WindowId c : children) DestroyTree(c);
  std::lock_guard lock(mutex_);
  // Looks the window up again, since it may have gone during the unlocked calls.
  Window* w = Find(window);
  if (w == nullptr) return;
  ReleaseHostWindow(w);
  if (Window* parent = Find(w->parent)) {
    auto& v = parent->children;
    v.erase(std::remove(v.begin(), v.end(), window), v.end());
    if (Window* top = TopLevel(parent)) top->invalid = true;
  }
  // Drops the window's timers and clears any focus, foreground, active or pressed reference to it,
  // so none of them keeps naming a dead id.
  for (auto it = timers_.begin(); it != timers_.end();)
    it = it->first.first == window ? timers_.erase(it) : std::next(it);
  for (WindowId* held : {&focus_, &foreground_, &active_, &pressed_})
    if (*held == window) *held = 0;
  windows_.erase(window);
}

bool WindowSystem::DestroyWindow(WindowId window) {
  // Unknown ids are refused before anything is recorded.
  if (!IsWindow(window)) return false;
  Record("DestroyWindow", window);
  DestroyTree(window);
  return true;
}

bool WindowSystem::IsWindow(WindowId window) {
  std::lock_guard lock(mutex_);
  return Find(window) != nullptr;
}

std::string WindowSystem::ClassName(WindowId window) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  return w == nullptr ? std::string() : w->class_name;
}

uint32_t WindowSystem::Style(WindowId window) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  // The reported style carries the visible bit from the current visibility, not from the creation
  // style.
  return w == nullptr ? 0 : w->style | (w->visible ? kStyleVisible : 0);
}

uint32_t WindowSystem::ExStyle(WindowId window) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  return w == nullptr ? 0 : w->ex_style;
}

int32_t WindowSystem::ControlId(WindowId window) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  return w == nullptr ? 0 : w->control_id;
}

WindowId WindowSystem::Parent(WindowId window) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  return w == nullptr ? 0 : w->parent;
}

std::vector<WindowId> WindowSystem::Children(WindowId window) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  return w == nullptr ? std::vector<WindowId>() : w->children;
}

WindowId WindowSystem::DialogItem(WindowId dialog, int32_t id) {
  std::lock_guard lock(mutex_);
  Window* d = Find(dialog);
  if (d == nullptr) return 0;
  // Searches direct children only; the first with a matching control id wins.
  for (WindowId c : d->children)
    if (Window* w = Find(c); w != nullptr && w->control_id == id) return c;
  return 0;
}

bool WindowSystem::SetWindowText(WindowId window, const std::string& text) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  Record("SetWindowText", window, {}, text);
  if (w == nullptr) return false;
  w->text = text;
  if (w->host != 0) {
    // The host title changes at once only on the owner thread. From another thread it waits for
    // the owner's next message fetch, which wake_ prompts.
    if (w->owner == std::this_thread::get_id()) {
      Display().SetWindowTitle(w->host, text);
    } else {
      w->title_dirty = true;
    }
  } else if (Window* top = TopLevel(w)) {
    top->invalid = true;
  }
  wake_.notify_all();
  return true;
}

std::string WindowSystem::WindowText(WindowId window) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  return w == nullptr ? std::string() : w->text;
}

bool WindowSystem::ShowWindow(WindowId window, ShowCommand command) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  Record("ShowWindow", window, {int64_t(command)});
  if (w == nullptr) return false;
  // Returns whether the window was visible before the command.
  bool was = w->visible;
  WindowShow how = WindowShow::show;
  switch (command) {
    // Hide and show leave iconic as it was; minimize sets it and restore clears it.
    case ShowCommand::hide: w->visible = false, how = WindowShow::hide; break;
    case ShowCommand::minimize: w->visible = true, w->iconic = true, how = WindowShow::minimize; break;
    case ShowCommand::restore:
    case ShowCommand::show_normal: w->visible = true, w->iconic = false, how = WindowShow::restore; break;
    case ShowCommand::show: w->visible = true; break;
  }
  // Only top-level windows reach the host. A child's change shows up when its top-level window
  // next presents.
  if (w->host != 0) Display().ShowWindow(w->host, how);
  if (Window* top = TopLevel(w)) {
    top->invalid = true;
    // Only showing or hiding a top-level window itself erases its canvas.
    if (top == w) top->erase = true;
  }
  return was;
}

bool WindowSystem::IsVisible(WindowId window) {
  std::lock_guard lock(mutex_);
  for (Window* w = Find(window); w != nullptr; w = Find(w->parent))
    if (!w->visible) return false;
  // A window is visible only when it and every ancestor are; an unknown id is not visible.
  return Find(window) != nullptr;
}

bool WindowSystem::IsIconic(WindowId window) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  return w != nullptr && w->iconic;
}

bool WindowSystem::SetForegroundWindow(WindowId window) {
  std::lock_guard lock(mutex_);
  Record("SetForegroundWindow", window);
  if (Find(window) == nullptr) return false;
  foreground_ = window;
  return true;
}

bool WindowSystem::SetActiveWindow(WindowId window) {
  std::lock_guard lock(mutex_);
  Record("SetActiveWindow", window);
  if (Find(window) == nullptr) return false;
  active_ = window;
  return true;
}

WindowId WindowSystem::Foreground() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

WindowId WindowSystem::SetFocus(WindowId window) {
  WindowId previous;
  {
    std::lock_guard lock(mutex_);
    Record("SetFocus", window);
    previous = focus_;
    // An unknown window fails with 0 and leaves focus unchanged, while 0 clears focus. Asking for
    // the current focus returns at once with no messages.
    if (window != 0 && Find(window) == nullptr) return 0;
    if (window == previous) return previous;
    focus_ = window;
  }
  // After the lock is released, the old window receives kill-focus with the new id, then the new
  // window receives set-focus with the old id.
  if (previous != 0) SendMessage(previous, kMessageKillFocus, window, 0);
  if (window != 0) SendMessage(window, kMessageSetFocus, previous, 0);
  return previous;
}

WindowId WindowSystem::Focus() {
  std::lock_guard lock(mutex_);
  return focus_;
}

bool WindowSystem::GetWindowRect(WindowId window, Rect* outer) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  if (w == nullptr) return false;
  // A child's screen rectangle is the top-level client origin, plus the places of every ancestor
  // below the top-level window, plus its own place. For example, with origin (100, 50), a parent
  // placed at (10, 20), and a child at left 5, top 5 and 30 wide, the result is left 115, top 75,
  // right 145.
  if (w->host != 0) return Display().GetWindowRect(w->host, outer);
  Window* top = TopLevel(w);
  Point origin;
  if (top == nullptr || !Display().ClientToScreen(top->host, &origin)) return false;
  for (Window* p = Find(w->parent); p != nullptr && p != top; p = Find(p->parent))
    origin.x += p->place.left, origin.y += p->place.top;
  *outer =
      Rect{origin.x + w->place.left, origin.y + w->place.top, origin.x + w->place.right, origin.y + w->place.bottom};
  return true;
}

bool WindowSystem::GetClientRect(WindowId window, Rect* client) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  if (w == nullptr) return false;
  if (w->host != 0) return Display().GetClientRect(w->host, client);
  *client = Rect{0, 0, w->place.width(), w->place.height()};
  return true;
}

bool WindowSystem::SetWindowPos(WindowId window, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) {
  std::lock_guard lock(mutex_);
  Record("SetWindowPos", window, {x, y, width, height, flags});
  Window* w = Find(window);
  if (w == nullptr) return false;
  Rect now;
  if (w->host != 0) {
    DisplayHost& host = Display();
    host.GetWindowRect(w->host, &now);
  } else {
    now = w->place;
  }
  // The no-move and no-size flags keep the current values; for a top-level window these come from
  // the host's outer rectangle.
  if (flags & kPosNoMove) x = now.left, y = now.top;
  if (flags & kPosNoSize) width = now.width(), height = now.height();
  // A child only changes its place and marks its top-level window for repaint.
  if (w->host == 0) {
    w->place = Rect{x, y, x + width, y + height};
    if (Window* top = TopLevel(w)) top->invalid = true;
    return true;
  }
  DisplayHost& host = Display();
  if (!host.MoveWindow(w->host, x, y, width, height)) return false;
  Rect client;
  host.GetClientRect(w->host, &client);
  // The canvas is reallocated and cleared only when the client size changes; a plain move keeps
  // its pixels.
  if (client.width() != w->canvas_width || client.height() != w->canvas_height) {
    w->canvas_width = std::max(0, client.width());
    w->canvas_height = std::max(0, client.height());
    w->canvas.assign(size_t(w->canvas_width) * size_t(w->canvas_height), 0);
    w->invalid = w->erase = true;
  }
  return true;
}

WindowId WindowSystem::HostWindow(WindowId window) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  return w == nullptr ? 0 : w->host;
}

bool WindowSystem::EnableMenuItem(WindowId window, uint32_t position, bool enabled) {
  std::lock_guard lock(mutex_);
  Record("EnableMenuItem", window, {position, enabled});
  Window* w = Find(window);
  // Only windows with the system-menu style have items, at positions 0 to 6.
  if (w == nullptr || (w->style & kStyleSysMenu) == 0 || position >= kMenuItems) return false;
  if (enabled) {
    w->menu_enabled |= 1u << position;
  } else {
    w->menu_enabled &= ~(1u << position);
  }
  return true;
}

bool WindowSystem::MenuItemEnabled(WindowId window, uint32_t position) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  return w != nullptr && position < kMenuItems && (w->menu_enabled >> position & 1) != 0;
}

// --- Dialogs ---------------------------------------------------------------------------------

void WindowSystem::RegisterDialogTemplate(uintptr_t instance, const std::string& name, const DialogTemplate& dialog) {
  std::lock_guard lock(mutex_);
  // Registering again under the same instance and name replaces the template.
  templates_[{instance, name}] = dialog;
}

WindowId WindowSystem::CreateDialog(uintptr_t instance, const std::string& name, WindowId parent) {
  DialogTemplate t;
  {
    std::lock_guard lock(mutex_);
    Record("CreateDialog", parent, {int64_t(instance)}, name);
    auto it = templates_.find({instance, name});
    if (it == templates_.end()) return 0;
    t = it->second;
  }
  CreateWindowParams p;
  p.class_name = t.class_name;
  p.title = t.caption;
  // The dialog is always created top-level, whatever its template style says; the parent id is
  // passed but not linked.
  p.style = t.style & ~kStyleChild;
  p.width = t.width;
  p.height = t.height;
  p.parent = parent;
  p.instance = instance;
  WindowId dialog = CreateWindow(p);
  if (dialog == 0) return 0;
  for (const DialogControl& c : t.controls) {
    CreateWindowParams cp;
    cp.class_name = c.class_name;
    cp.title = c.text;
    // Every control is a visible child of the dialog. If any fails, the dialog and the controls
    // made so far are destroyed.
    cp.style = c.style | kStyleChild | kStyleVisible;
    cp.x = c.place.left;
    cp.y = c.place.top;
    cp.width = c.place.width();
    cp.height = c.place.height();
    cp.parent = dialog;
    cp.control_id = c.id;
    cp.instance = instance;
    if (CreateWindow(cp) == 0) {
      DestroyWindow(dialog);
      return 0;
    }
  }
  return dialog;
}

bool WindowSystem::IsDialogMessage(WindowId dialog, const Message& message) {
  {
    std::lock_guard lock(mutex_);
    Window* w = Find(message.window);
    while (w != nullptr && w->id != dialog) w = Find(w->parent);
    if (w == nullptr || dialog == 0) return false;
  }
  if (message.id == kMessageKeyDown && (message.wparam == kKeyReturn || message.wparam == kKeyEscape)) {
    // Escape commands the Cancel id with the Cancel control, or 0 if there is none. Return
    // commands the first default-button child, or else the OK id with no control.
    int32_t id = kIdCancel;
    WindowId control = DialogItem(dialog, kIdCancel);
    if (message.wparam == kKeyReturn) {
      id = kIdOk;
      control = 0;
      for (WindowId c : Children(dialog)) {
        if ((Style(c) & kButtonTypeMask) == kButtonDefault) {
          id = ControlId(c);
          control = c;
          break;
        }
      }
    }
    // The command goes to the dialog, with the id in the low word of wParam and the control in
    // lparam.
    SendMessage(dialog, kMessageCommand, uint32_t(id) & 0xFFFF, int64_t(control));
    return true;
  }
  // Every other message inside the dialog is dispatched and counts as handled.
  DispatchMessage(message);
  return true;
}

// --- Messages --------------------------------------------------------------------------------

bool WindowSystem::PostMessage(WindowId window, uint32_t message, uint64_t wparam, int64_t lparam) {
  std::lock_guard lock(mutex_);
  Record("PostMessage", window, {message, int64_t(wparam), lparam});
  // Window 0 is accepted and queued; GetMessage hands it out but DispatchMessage ignores it.
  if (window != 0 && Find(window) == nullptr) return false;
  queue_.push_back(Message{window, message, wparam, lparam, 0, {}});
  wake_.notify_all();
  return true;
}

int64_t WindowSystem::SendMessage(WindowId window, uint32_t message, uint64_t wparam, int64_t lparam) {
  WindowProcedure procedure = ProcedureOf(window);
  // An unknown window answers 0 and no procedure runs.
  if (!procedure) return 0;
  return procedure(window, message, wparam, lparam);
}

int64_t WindowSystem::SendCopyData(WindowId window, uint64_t wparam, uint32_t tag, const void* data, uint32_t bytes) {
  Record("SendCopyData", window, {int64_t(wparam), tag, bytes},
         data == nullptr ? std::string() : std::string(static_cast<const char*>(data), bytes));
  // A window of this system receives the data synchronously, as a copy-data message pointing at a
  // block on this stack that lives only for the call. Other ids go to the display host if it knows
  // their rectangle, and then 1 is returned.
  if (IsWindow(window)) {
    CopyDataBlock block{tag, bytes, data};
    return SendMessage(window, kMessageCopyData, wparam, int64_t(reinterpret_cast<intptr_t>(&block)));
  }
  std::lock_guard lock(mutex_);
  DisplayHost& host = Display();
  Rect rect;
  if (window == 0 || !host.GetWindowRect(window, &rect)) return 0;
  host.SendCopyData(window, wparam, tag, data, bytes);
  return 1;
}

void WindowSystem::PostQuitMessage(int32_t code) {
  std::lock_guard lock(mutex_);
  Record("PostQuitMessage", 0, {code});
  quit_ = true;
  quit_code_ = code;
  wake_.notify_all();
}

// Runs with the lock held and applies titles changed on other threads, only for windows this
// thread owns.
void WindowSystem::SyncTitles() {
  auto self = std::this_thread::get_id();
  for (auto& [id, w] : windows_) {
    if (!w->title_dirty || w->owner != self) continue;
    w->title_dirty = false;
    Display().SetWindowTitle(w->host, w->text);
  }
}

// Pumps host events and turns those for this thread's host windows into queued messages. A close
// becomes a system close command and a paint marks the window invalid. A left-button event goes to
// the last visible child whose place holds the point, or else to the window itself.
void WindowSystem::GatherHostEvents() {
  DisplayHost& host = Display();
  host.PumpEvents();
  auto self = std::this_thread::get_id();
  for (auto& [id, w] : windows_) {
    if (w->host == 0 || w->owner != self) continue;
    Message m;
    while (host.PeekMessage(&m, w->host, true)) {
      if (m.id == kMessageClose) {
        queue_.push_back(Message{id, kMessageSysCommand, kCommandClose, 0, 0, {}});
      } else if (m.id == kMessagePaint) {
        w->invalid = true;
      } else if (m.id == kMessageLeftButtonDown || m.id == kMessageLeftButtonUp) {
        // The point is the low and high words of lParam, each sign-extended, so 0xFFFF reads as
        // -1.
        auto x = int32_t(int16_t(m.lparam & 0xFFFF)), y = int32_t(int16_t(m.lparam >> 16 & 0xFFFF));
        WindowId target = id;
        for (WindowId c : w->children) {
          Window* child = Find(c);
          if (child != nullptr && child->visible && x >= child->place.left && x < child->place.right &&
              y >= child->place.top && y < child->place.bottom)
            target = c;
        }
        queue_.push_back(Message{target, m.id, 0, m.lparam, 0, {}});
      }
    }
  }
}

// Sets the priority order: posted and host messages, then the quit request, then a paint for one
// invalid visible window of this thread, then the first due timer. With remove false nothing is
// consumed, so a peek sees the same message again.
bool WindowSystem::TakeMessage(Message* out, bool remove) {
  std::lock_guard lock(mutex_);
  SyncTitles();
  GatherHostEvents();
  if (!queue_.empty()) {
    *out = queue_.front();
    if (remove) queue_.pop_front();
    return true;
  }
  if (quit_) {
    *out = Message{0, kMessageQuit, uint64_t(uint32_t(quit_code_)), 0, 0, {}};
    if (remove) quit_ = false;
    return true;
  }
  for (auto& [id, w] : windows_) {
    // Handing out a paint message does not clear invalid; BeginPaint does. A procedure that never
    // paints therefore keeps receiving paint messages.
    if (w->host == 0 || !w->invalid || !w->visible || w->owner != std::this_thread::get_id()) continue;
    *out = Message{id, kMessagePaint, 0, 0, 0, {}};
    return true;
  }
  uint32_t now = GetTickCount();
  for (auto& [key, timer] : timers_) {
    // The comparison uses the signed difference so the 32-bit tick count can wrap. For example,
    // due 0xFFFFFFF0 and now 0x10 give 32, which counts as due.
    if (int32_t(now - timer.due) < 0) continue;
    *out = Message{key.first, kMessageTimer, key.second, 0, 0, {}};
    // The next due time counts from now, not from the old due time, so a late timer does not fire
    // in a burst.
    if (remove) timer.due = now + timer.interval;
    return true;
  }
  return false;
}

bool WindowSystem::PeekMessage(Message* out, bool remove) { return TakeMessage(out, remove); }

bool WindowSystem::GetMessage(Message* out) {
  for (;;) {
    // Returns false only for the quit message.
    if (TakeMessage(out, true)) return out->id != kMessageQuit;
    // Host events are gathered by polling, so the wait is short; posts wake it at once.
    std::unique_lock lock(mutex_);
    // Something arrived between TakeMessage and the lock, so loop again without waiting; otherwise
    // the wait is capped at 10 ms so timers and host events are still polled.
    if (!queue_.empty() || quit_) continue;
    wake_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

int64_t WindowSystem::DispatchMessage(const Message& message) {
  if (message.window == 0) return 0;
  return SendMessage(message.window, message.id, message.wparam, message.lparam);
}

int64_t WindowSystem::DefWindowProc(WindowId window, uint32_t message, uint64_t wparam, int64_t lparam) {
  (void)lparam;
  switch (message) {
    // Close destroys the window. A system close command sends close first, so a procedure that
    // handles close can keep its window.
    case kMessageClose: DestroyWindow(window); return 0;
    case kMessageSysCommand:
      // The low four bits of a system command are ignored.
      switch (wparam & 0xFFF0) {
        case kCommandMinimize: ShowWindow(window, ShowCommand::minimize); break;
        case kCommandRestore: ShowWindow(window, ShowCommand::restore); break;
        case kCommandClose: SendMessage(window, kMessageClose, 0, 0); break;
        default: break;
      }
      return 0;
    case kMessageQueryEndSession: return 1;
    case kMessagePaint: {
      PaintInfo info;
      BeginPaint(window, &info);
      EndPaint(window, info);
      return 0;
    }
    case kMessageEraseBackground: {
      std::lock_guard lock(mutex_);
      Window* w = Find(window);
      // A class with no background leaves the canvas alone and answers 0, so BeginPaint reports
      // the erase as still due. Otherwise the canvas is filled with the button-face colour,
      // whatever the class's background value.
      if (w == nullptr || w->background == kBackgroundNone) return 0;
      std::fill(w->canvas.begin(), w->canvas.end(), CanvasColour(kColourButtonFace));
      return 1;
    }
    default: return 0;
  }
}

bool WindowSystem::ClickButton(WindowId button) {
  // Posts a press and then a release, so the click happens when both are dispatched. Fails if the
  // button is unknown.
  return PostMessage(button, kMessageLeftButtonDown, 0, 0) && PostMessage(button, kMessageLeftButtonUp, 0, 0);
}

int64_t WindowSystem::ButtonProcedure(WindowId window, uint32_t message, uint64_t wparam, int64_t lparam) {
  if (message == kMessageLeftButtonDown) {
    std::lock_guard lock(mutex_);
    pressed_ = window;
    return 0;
  }
  if (message == kMessageLeftButtonUp) {
    WindowId parent;
    int32_t id;
    {
      std::lock_guard lock(mutex_);
      // A release counts as a click only on the window that took the last press; pressed_ is
      // cleared either way.
      bool clicked = pressed_ == window;
      pressed_ = 0;
      Window* w = Find(window);
      if (!clicked || w == nullptr || w->class_name != "Button") return 0;
      parent = w->parent;
      id = w->control_id;
    }
    // The parent receives the click code in the high word and the control id in the low 16 bits;
    // for example, id 1001 gives wParam 0x3E9.
    SendMessage(parent, kMessageCommand, uint64_t(kButtonClicked) << 16 | (uint32_t(id) & 0xFFFF), int64_t(window));
    return 0;
  }
  return DefWindowProc(window, message, wparam, lparam);
}

// --- Painting --------------------------------------------------------------------------------

bool WindowSystem::InvalidateRect(WindowId window, bool erase) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  // Invalidating a child marks its top-level window. erase is kept only when the window is itself
  // top-level.
  Window* top = TopLevel(w);
  if (top == nullptr) return false;
  top->invalid = true;
  if (top == w && erase) top->erase = true;
  wake_.notify_all();
  return true;
}

bool WindowSystem::UpdateWindow(WindowId window) {
  bool paint;
  {
    std::lock_guard lock(mutex_);
    Window* w = Find(window);
    if (w == nullptr) return false;
    // Paints synchronously only a top-level window that is invalid and visible; in every other
    // case it does nothing and still succeeds.
    paint = w->host != 0 && w->invalid && w->visible;
  }
  if (paint) SendMessage(window, kMessagePaint, 0, 0);
  return true;
}

DcId WindowSystem::BeginPaint(WindowId window, PaintInfo* info) {
  bool erase;
  DcId dc;
  {
    std::lock_guard lock(mutex_);
    Record("BeginPaint", window);
    Window* w = Find(window);
    if (w == nullptr || w->host == 0) return 0;
    // The flags are taken and cleared before the procedure draws, so an invalidation made while
    // drawing asks for another paint.
    erase = w->erase;
    w->erase = false;
    w->invalid = false;
    dc = next_id_++;
    auto d = std::make_unique<Dc>();
    d->window = window;
    dcs_[dc] = std::move(d);
    info->dc = dc;
    // The paint area is always the whole canvas.
    info->area = Rect{0, 0, w->canvas_width, w->canvas_height};
  }
  // The erase message is sent only when an erase was due. info.erase is true when that message
  // answered 0, meaning the procedure must still erase.
  info->erase = erase && SendMessage(window, kMessageEraseBackground, dc, 0) == 0;
  return dc;
}

void WindowSystem::EndPaint(WindowId window, const PaintInfo& info) {
  std::lock_guard lock(mutex_);
  Record("EndPaint", window);
  dcs_.erase(info.dc);
  // Ending a paint presents the canvas to the host window, with the children drawn over it.
  if (Window* w = Find(window); w != nullptr && w->host != 0) Present(w);
}

uint32_t WindowSystem::SetBkColor(DcId dc, uint32_t colour) {
  std::lock_guard lock(mutex_);
  auto it = dcs_.find(dc);
  // An unknown DC answers 0xFFFFFFFF.
  if (it == dcs_.end()) return 0xFFFFFFFF;
  Record("SetBkColor", it->second->window, {colour});
  return std::exchange(it->second->background, colour);
}

uint32_t WindowSystem::SetTextColor(DcId dc, uint32_t colour) {
  std::lock_guard lock(mutex_);
  auto it = dcs_.find(dc);
  if (it == dcs_.end()) return 0xFFFFFFFF;
  return std::exchange(it->second->text_colour, colour);
}

uint32_t WindowSystem::SetTextAlign(DcId dc, uint32_t align) {
  std::lock_guard lock(mutex_);
  auto it = dcs_.find(dc);
  if (it == dcs_.end()) return 0xFFFFFFFF;
  Record("SetTextAlign", it->second->window, {align});
  return std::exchange(it->second->align, align);
}

bool WindowSystem::ExtTextOut(DcId dc, int32_t x, int32_t y, uint32_t options, const Rect* rect,
                              const std::string& text) {
  std::lock_guard lock(mutex_);
  auto it = dcs_.find(dc);
  if (it == dcs_.end()) return false;
  const Dc& d = *it->second;
  Rect r = rect != nullptr ? *rect : Rect{};
  Record("ExtTextOut", d.window, {x, y, options, r.left, r.top, r.right, r.bottom, d.align, d.font}, text);
  Window* w = Find(d.window);
  if (w == nullptr) return false;
  PixelCanvas canvas{w->canvas.data(), w->canvas_width, w->canvas_height};
  // The DC's background fills both the opaque rectangle and the text cells.
  uint32_t background = CanvasColour(d.background);
  if ((options & kTextOpaque) != 0 && rect != nullptr) FillPixels(canvas, r.left, r.top, r.right, r.bottom, background);
  int32_t width = TextWidth(text);
  int32_t left = x, top = y;
  // Centring subtracts half the width: with a cell width of 7, five characters are 35 wide, so
  // centring on x = 100 starts at 100 - 17 = 83. Right alignment starts at 65, and any other
  // alignment value starts at x.
  if ((d.align & kAlignCenter) == kAlignCenter) {
    left = x - width / 2;
  } else if ((d.align & kAlignCenter) == 2) {  // right
    left = x - width;
  }
  // Baseline alignment puts the ascent above y and bottom alignment puts the whole cell above y;
  // otherwise y is the top.
  if ((d.align & kAlignBaseline) == kAlignBaseline) {
    top = y - TextAscent();
  } else if ((d.align & kAlignBaseline) == 8) {  // bottom
    top = y - TextCellHeight();
  }
  // Text cells are drawn on the background colour (the opaque background mode).
  FillPixels(canvas, left, top, left + width, top + TextCellHeight(), background);
  DrawText(canvas, left, top, text, CanvasColour(d.text_colour));
  return true;
}

FontId WindowSystem::CreateFont(const std::string& face, int32_t height, int32_t weight, uint32_t charset) {
  std::lock_guard lock(mutex_);
  // Fonts are only recorded names; all text is drawn with the one built-in face.
  Record("CreateFont", 0, {height, weight, charset}, face);
  FontId id = next_id_++;
  fonts_[id] = face;
  return id;
}

FontId WindowSystem::SelectFont(DcId dc, FontId font) {
  std::lock_guard lock(mutex_);
  auto it = dcs_.find(dc);
  if (it == dcs_.end()) return 0;
  Record("SelectFont", it->second->window, {font});
  return std::exchange(it->second->font, font);
}

bool WindowSystem::DeleteFont(FontId font) {
  std::lock_guard lock(mutex_);
  Record("DeleteFont", 0, {font});
  return fonts_.erase(font) != 0;
}

int WindowSystem::live_fonts() const { return int(fonts_.size()); }

// Reports the height of the built-in face's cell.
int32_t WindowSystem::SystemFontHeight() const { return TextCellHeight(); }

// Draws one child onto its parent's canvas. A Static control is black text at its top-left corner.
// Any other class is a button: a black border 2 pixels wide for a default button and 1 otherwise,
// a button-face fill, and its label centred in black.
void WindowSystem::PaintControl(Window* parent, Window* control) {
  PixelCanvas canvas{parent->canvas.data(), parent->canvas_width, parent->canvas_height};
  const Rect& r = control->place;
  std::string label = WithoutMnemonics(control->text);
  if (control->class_name == "Static") {
    DrawText(canvas, r.left, r.top, label, 0);
    return;
  }
  FillPixels(canvas, r.left, r.top, r.right, r.bottom, 0);
  int32_t border = (control->style & kButtonTypeMask) == kButtonDefault ? 2 : 1;
  FillPixels(canvas, r.left + border, r.top + border, r.right - border, r.bottom - border,
             CanvasColour(kColourButtonFace));
  // For example, a 75x23 button with a 35-pixel label and 13-pixel cells puts the text at left +
  // 20, top + 5.
  DrawText(canvas, r.left + (r.width() - TextWidth(label)) / 2, r.top + (r.height() - TextCellHeight()) / 2, label, 0);
}

void WindowSystem::Present(Window* w) {
  // Children are painted into the canvas itself after the procedure has drawn, so they stay on top
  // and appear in ClientPixels.
  for (WindowId c : w->children)
    if (Window* control = Find(c); control != nullptr && control->visible) PaintControl(w, control);
  if (w->canvas_width <= 0 || w->canvas_height <= 0) return;
  DisplayHost& host = Display();
  // The presenting bitmap is rebuilt if the canvas size changed since it was made.
  if (w->present_width != w->canvas_width || w->present_height != w->canvas_height) ReleasePresentBitmap(w);
  if (w->present_dc == 0) {
    w->present_dc = host.CreateCompatibleDC(0);
    if (w->present_dc == 0) return;
    // The negative height asks for a top-down DIB, so canvas row 0 is the top row and the buffer
    // copies in one go. The masks match the canvas's 0x00RRGGBB order.
    DibSpec spec{w->canvas_width, -w->canvas_height, 32, true, 0xFF0000, 0xFF00, 0xFF};
    w->present_bitmap = host.CreateDibSection(w->present_dc, spec, &w->present_bits);
    if (w->present_bitmap == 0) {
      host.DeleteDC(w->present_dc);
      w->present_dc = 0;
      return;
    }
    w->present_previous = host.SelectObject(w->present_dc, w->present_bitmap);
    w->present_width = w->canvas_width;
    w->present_height = w->canvas_height;
  }
  std::memcpy(w->present_bits, w->canvas.data(), w->canvas.size() * sizeof(uint32_t));
  DcId dc = host.GetDC(w->host);
  // Copies the DIB section 1:1 to the host window's DC.
  host.StretchBlt(dc, 0, 0, w->canvas_width, w->canvas_height, w->present_dc, 0, 0, w->canvas_width, w->canvas_height);
  host.ReleaseDC(w->host, dc);
}

bool WindowSystem::ClientPixels(WindowId window, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) {
  std::lock_guard lock(mutex_);
  Window* w = Find(window);
  // Only top-level windows have pixels; children show within their top-level window's canvas.
  if (w == nullptr || w->host == 0) return false;
  *pixels = w->canvas;
  *width = w->canvas_width;
  *height = w->canvas_height;
  return true;
}

// --- Timers, boxes, metrics ------------------------------------------------------------------

uint32_t WindowSystem::SetTimer(WindowId window, uint32_t id, uint32_t ms) {
  std::lock_guard lock(mutex_);
  Record("SetTimer", window, {id, ms});
  // Timer id 0 is refused. Setting an existing id again replaces its interval and restarts it from
  // now.
  if (Find(window) == nullptr || id == 0) return 0;
  timers_[{window, id}] = Timer{ms, GetTickCount() + ms};
  wake_.notify_all();
  return id;
}

bool WindowSystem::KillTimer(WindowId window, uint32_t id) {
  std::lock_guard lock(mutex_);
  return timers_.erase({window, id}) != 0;
}

int WindowSystem::MessageBox(WindowId owner, const std::string& text, const std::string& caption, uint32_t style) {
  std::unique_lock lock(mutex_);
  int answer = 0;
  WindowId host_owner = owner;
  // The box belongs to the host window of the owner's top-level window. An owner unknown here is
  // passed to the host as given.
  if (Window* w = TopLevel(Find(owner))) host_owner = w->host;
  // Scripted answers are used first, in order, and no box is shown.
  if (!box_answers.empty()) {
    answer = box_answers.front();
    box_answers.erase(box_answers.begin());
  } else {
    // A box asked for on a window's own thread waits for its user with nothing locked, so
    // that other threads go on posting meanwhile; from any other thread (a worker) the host
    // is held for the box, as that thread does not own the host.
    bool window_thread = false;
    for (const auto& [id, w] : windows_) window_thread |= w->owner == std::this_thread::get_id();
    if (window_thread) lock.unlock();
    // The low four bits of the style select the kind of box.
    answer = Display().MessageBox(host_owner, text, caption, MessageBoxKind(style & 0xF));
    if (window_thread) lock.lock();
  }
  // Every box, scripted or shown, is recorded with its answer.
  boxes.push_back(MessageBoxRecord{owner, text, caption, style, answer});
  Record("MessageBox", owner, {style, answer}, text);
  return answer;
}

ScreenMetrics WindowSystem::Metrics() {
  std::lock_guard lock(mutex_);
  return Display().Metrics();
}

WindowSystem& Windows() {
  // Never destroyed: windows may still be torn down by other objects' destructors at exit.
  static WindowSystem* system = new WindowSystem;
  return *system;
}

}  // namespace plat
