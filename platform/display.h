// Display services: windows and their message queue, message boxes, screen metrics and
// modes, cursor services, GDI-like device contexts with DIB sections and stretching, and a
// DirectDraw-like drawing object with primary, overlay and off-screen surfaces and clippers.
//
// One interface, two back ends: platform/headless/ (a memory screen that records every call,
// counts live objects and fails on request) and platform/sdl/ (a real window through SDL2).
// `Display()` hands out the back end chosen for this process (see UseDisplayHost).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace plat {

using WindowId = uint32_t;  // 0: no window
using DcId = uint32_t;      // device contexts: window DCs and memory DCs; 0: none
using BitmapId = uint32_t;  // DIB sections and the bitmap a memory DC starts with; 0: none
using CursorId = uint32_t;  // 0: no cursor

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};
struct Point {
  int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// --- Messages --------------------------------------------------------------------------------

// Message numbers that cross the suite's outside interface keep their values.
constexpr uint32_t kMessageDestroy = 0x0002;
constexpr uint32_t kMessagePaint = 0x000F;
constexpr uint32_t kMessageClose = 0x0010;
constexpr uint32_t kMessageCopyData = 0x004A;
constexpr uint32_t kMessageCommand = 0x0111;
constexpr uint32_t kMessageLeftButtonDown = 0x0201;  // lParam: client x in the low 16 bits, y above
constexpr uint32_t kMessageLeftButtonUp = 0x0202;
constexpr uint32_t kMessageRestoreOwner = 0x0900;  // from the progress window to its owner
constexpr uint32_t kMessageDialogDone = 0x8C88;    // the dialog shell's work routine returned
constexpr uint32_t kCopyDataStatusTag = 0x1234;    // dwData of the progress window's report
// Input and window-state messages that a back end posts for its windows: focus, keys (a key
// press posts kMessageKeyDown and, for Enter, Esc, Space and '.', kMessageChar with the
// character), mouse (lparam: x in the low 16 bits, y in the next 16, both signed), another
// program becoming active (wparam 0), a completed move, and suspend (wparam 4).
constexpr uint32_t kMessageSetFocus = 0x0007;
constexpr uint32_t kMessageKillFocus = 0x0008;
constexpr uint32_t kMessageActivateApp = 0x001C;
constexpr uint32_t kMessageWindowPosChanged = 0x0047;
constexpr uint32_t kMessageKeyDown = 0x0100;
constexpr uint32_t kMessageChar = 0x0102;
constexpr uint32_t kMessageSysCommand = 0x0112;
constexpr uint32_t kMessageMouseMove = 0x0200;
constexpr uint32_t kMessageRButtonDown = 0x0204;
constexpr uint32_t kMessageMButtonDown = 0x0207;
constexpr uint32_t kMessagePowerBroadcast = 0x0218;
constexpr int64_t MouseParam(int32_t x, int32_t y) { return int64_t(uint16_t(x)) | int64_t(uint16_t(y)) << 16; }

struct Message {
  WindowId window = 0;
  uint32_t id = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
  // Copy-data messages carry their tag and bytes with them.
  uint32_t data_tag = 0;
  std::vector<uint8_t> data;
};

// --- Message boxes ---------------------------------------------------------------------------

enum class MessageBoxKind : uint32_t { ok = 0, ok_cancel = 1, yes_no_cancel = 3, yes_no = 4 };
enum MessageBoxAnswer : int { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

// --- Screen ----------------------------------------------------------------------------------

struct ScreenMetrics {
  int32_t width = 0, height = 0;  // the screen in pixels
  uint32_t bits = 0;              // desktop bits per pixel (planes x bits of the screen DC)
  bool mouse_present = false;
  int32_t cursor_width = 32, cursor_height = 32;
  int32_t caption_button_width = 18;  // a button of a window's caption
  int32_t caption_height = 19;        // a window's caption
};

struct DisplayMode {
  int32_t width = 0, height = 0;
  uint32_t bits = 0;  // 0: keep the depth
  bool operator==(const DisplayMode&) const = default;
};

// An RGB or FourCC pixel format as surfaces and the desktop report it.
struct SurfacePixelFormat {
  uint32_t fourcc = 0;  // 0 for RGB
  uint32_t rgb_bit_count = 0;
  uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;
  bool operator==(const SurfacePixelFormat&) const = default;
};

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kFourCCYv12 = FourCC('Y', 'V', '1', '2');
constexpr uint32_t kFourCCYuy2 = FourCC('Y', 'U', 'Y', '2');
constexpr uint32_t kFourCCUyvy = FourCC('U', 'Y', 'V', 'Y');

// --- Windows ---------------------------------------------------------------------------------

struct WindowSpec {
  std::string title;
  int32_t x = 0, y = 0;  // outer top-left on the screen
  int32_t client_width = 0, client_height = 0;
  bool framed = true;  // caption and border (a popup has none)
  bool visible = true;
  bool topmost = false;
  CursorId cursor = 0;  // the class cursor
};

enum class WindowShow : uint32_t { hide = 0, show = 1, minimize = 2, restore = 3 };

// --- GDI-like objects ------------------------------------------------------------------------

struct DibSpec {
  int32_t width = 0;   // pixels per row (the row pitch is width x bytes rounded up to 4)
  int32_t height = 0;  // negative: rows top-down
  uint32_t bits = 0;   // 16, 24 or 32
  bool bit_fields = false;
  uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;  // with bit_fields
};

// What a 1x1 bitmap compatible with a DC reports of its format.
struct CompatibleBitmapInfo {
  bool created = false;
  bool bit_fields = false;
  uint32_t red_mask = 0;
};

// --- The drawing object (DirectDraw's place) -------------------------------------------------

enum class DrawResult : uint32_t {
  ok = 0,
  surface_lost,  // the surface memory went away; Restore brings it back
  cant_lock,     // this surface cannot be locked at all
  busy,          // still drawing; a later try may succeed
  failed,
};

enum class SurfaceKind : uint32_t { primary = 0, overlay = 1, offscreen = 2 };
constexpr uint32_t kSurfaceKindCount = 3;

struct SurfaceRequest {
  SurfaceKind kind = SurfaceKind::primary;
  bool video_memory = true;  // off-screen only: false asks for system memory
  uint32_t width = 0, height = 0;
  uint32_t fourcc = 0;  // overlays and YUV off-screen surfaces; 0: the display's own RGB format
};

struct LockedSurface {
  uint8_t* pixels = nullptr;
  int32_t pitch = 0;
  uint32_t width = 0, height = 0;
};

// Driver FX capability bits for stretching overlays and blits.
constexpr uint32_t kFxOverlayStretchX = 0x800000, kFxOverlayStretchXN = 0x1000000;
constexpr uint32_t kFxOverlayShrinkX = 0x80000, kFxOverlayShrinkXN = 0x100000;
constexpr uint32_t kFxOverlayStretchY = 0x2000000, kFxOverlayStretchYN = 0x4000000;
constexpr uint32_t kFxOverlayShrinkY = 0x200000, kFxOverlayShrinkYN = 0x400000;
constexpr uint32_t kFxBltStretchX = 0x4000, kFxBltStretchXN = 0x8000;
constexpr uint32_t kFxBltShrinkX = 0x400, kFxBltShrinkXN = 0x800;
constexpr uint32_t kFxBltStretchY = 0x10000, kFxBltStretchYN = 0x20000;
constexpr uint32_t kFxBltShrinkY = 0x1000, kFxBltShrinkYN = 0x2000;

class DrawClipper {
 public:
  virtual ~DrawClipper() = default;
  virtual bool SetWindow(WindowId window) = 0;
  virtual void Release() = 0;
};

class DrawSurface {
 public:
  virtual ~DrawSurface() = default;
  virtual SurfaceKind kind() const = 0;
  virtual SurfacePixelFormat PixelFormat() = 0;
  // Locks the whole surface, waiting while it is busy drawing.
  virtual DrawResult Lock(LockedSurface* out) = 0;
  virtual void Unlock() = 0;
  virtual DrawResult Restore() = 0;
  // Fills a rectangle of this surface (null: all of it) with a colour in its own format.
  virtual DrawResult FillRect(const Rect* dst, uint32_t colour) = 0;
  // Stretches `src_rect` of `src` (null: all) onto `dst` of this surface (null: all), nearest pixel.
  virtual DrawResult StretchFrom(const Rect* dst, DrawSurface* src, const Rect* src_rect) = 0;
  // Overlays only: shows (with the destination colour key) or hides this overlay over `dest`.
  virtual DrawResult UpdateOverlay(const Rect* src, DrawSurface* dest, const Rect* dst, bool show,
                                   uint32_t colour_key) = 0;
  virtual DrawResult SetClipper(DrawClipper* clipper) = 0;
  virtual void Release() = 0;
};

class DrawObject {
 public:
  virtual ~DrawObject() = default;
  virtual bool SetCooperativeLevel(WindowId window, bool exclusive_fullscreen) = 0;
  // Exclusive mode only; the mode is restored when the object is released.
  virtual bool SetDisplayMode(int32_t width, int32_t height, uint32_t bits) = 0;
  // The driver's FX capability word (the kFx bits above).
  virtual uint32_t FxCaps() = 0;
  virtual DrawSurface* CreateSurface(const SurfaceRequest& request) = 0;
  virtual DrawClipper* CreateClipper() = 0;
  virtual void Release() = 0;
};

// --- The host --------------------------------------------------------------------------------

class DisplayHost {
 public:
  virtual ~DisplayHost() = default;
  virtual const char* name() const = 0;

  // Screen.
  virtual ScreenMetrics Metrics() = 0;
  virtual SurfacePixelFormat DesktopFormat() = 0;
  // Changes the screen mode (bits 0: width and height only); null restores the original mode.
  virtual bool ChangeDisplayMode(const DisplayMode* mode) = 0;

  // Windows.
  virtual WindowId CreateWindow(const WindowSpec& spec) = 0;
  virtual void DestroyWindow(WindowId window) = 0;
  virtual bool GetWindowRect(WindowId window, Rect* outer) = 0;
  virtual bool GetClientRect(WindowId window, Rect* client) = 0;  // left and top are 0
  virtual bool ClientToScreen(WindowId window, Point* point) = 0;
  virtual bool MoveWindow(WindowId window, int32_t x, int32_t y, int32_t outer_width, int32_t outer_height) = 0;
  virtual bool IsIconic(WindowId window) = 0;
  virtual bool IsWindowVisible(WindowId window) = 0;
  virtual CursorId ClassCursor(WindowId window) = 0;
  virtual bool SetWindowTitle(WindowId window, const std::string& title) = 0;
  // Shows, hides, minimises or restores a window.
  virtual bool ShowWindow(WindowId window, WindowShow how) = 0;
  // Gathers what the window system has to say into the message queue.
  virtual void PumpEvents() {}

  // One line of text in a window's client area: its size in pixels, and drawing it centred on
  // `centre_x` from `top`, over `opaque` filled with the background colour (0x00BBGGRR colours).
  virtual Point TextExtent(WindowId window, const std::string& text) {
    (void)window;
    return Point{int32_t(text.size()) * kTextCellWidth, kTextCellHeight};
  }
  virtual void DrawTextLine(WindowId window, const Rect& opaque, int32_t centre_x, int32_t top, const std::string& text,
                            uint32_t text_colour, uint32_t back_colour) {
    (void)window, (void)opaque, (void)centre_x, (void)top, (void)text, (void)text_colour, (void)back_colour;
  }
  static constexpr int32_t kTextCellWidth = 6, kTextCellHeight = 13;

  // Message queue, shared by the back ends.
  void PostMessage(const Message& message) { queue_.push_back(message); }
  // The first message for `window` (0: any); `remove` takes it off the queue.
  bool PeekMessage(Message* out, WindowId window, bool remove) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (window != 0 && it->window != window) continue;
      *out = *it;
      if (remove) queue_.erase(it);
      return true;
    }
    return false;
  }
  // Queues a copy-data message; the bytes are copied now, as the sender's buffer may go away.
  void SendCopyData(WindowId to, uint64_t wparam, uint32_t tag, const void* data, uint32_t bytes) {
    Message m;
    m.window = to;
    m.id = kMessageCopyData;
    m.wparam = wparam;
    m.data_tag = tag;
    const auto* p = static_cast<const uint8_t*>(data);
    if (p != nullptr) m.data.assign(p, p + bytes);
    queue_.push_back(std::move(m));
  }

  virtual int MessageBox(WindowId owner, const std::string& text, const std::string& caption, MessageBoxKind kind) = 0;

  // GDI-like device contexts and DIB sections.
  virtual DcId GetDC(WindowId window) = 0;  // 0: the whole screen
  virtual void ReleaseDC(WindowId window, DcId dc) = 0;
  virtual DcId CreateCompatibleDC(DcId dc) = 0;
  virtual bool DeleteDC(DcId dc) = 0;
  virtual BitmapId CreateDibSection(DcId dc, const DibSpec& spec, uint8_t** bits) = 0;
  virtual BitmapId SelectObject(DcId dc, BitmapId bitmap) = 0;  // the previous bitmap
  virtual bool DeleteObject(BitmapId bitmap) = 0;
  virtual CompatibleBitmapInfo ProbeCompatibleBitmap(DcId dc) = 0;
  // Nearest-pixel stretch from the bitmap selected into `src` to a window DC.
  virtual bool StretchBlt(DcId dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, DcId src, int32_t sx, int32_t sy,
                          int32_t sw, int32_t sh) = 0;

  // Cursor.
  virtual Point GetCursorPos() = 0;
  virtual int ShowCursor(bool show) = 0;            // the display count after the call
  virtual CursorId SetCursor(CursorId cursor) = 0;  // the previous cursor
  virtual uint32_t GetPixel(int32_t x, int32_t y) = 0;
  virtual void SetPixel(int32_t x, int32_t y, uint32_t colour) = 0;

  // The drawing object: whether its library can be loaded, then making one.
  virtual bool LoadDrawLibrary() = 0;
  virtual DrawObject* CreateDrawObject() = 0;

 private:
  std::deque<Message> queue_;
};

// The host of this process. The first call chooses: the headless host when VORN_HEADLESS=1
// is set or no display can be opened, the SDL2 host otherwise.
DisplayHost& Display();
// Installs a host (tests); null goes back to the process's own choice.
void UseDisplayHost(DisplayHost* host);

}  // namespace plat
