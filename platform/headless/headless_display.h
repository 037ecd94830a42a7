// The headless display host: a screen in memory, windows as rectangles on it, surfaces in
// memory (YUV surfaces are shown converted to RGB). Every call is recorded with its arguments, every object is counted
// while it lives, and each step the display code can fail at fails on request.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/gdi_objects.h"

namespace plat {

struct HeadlessCall {
  std::string name;
  std::vector<int64_t> args;
};

struct HeadlessLockFaults {
  int cant_lock = 0;  // the next n locks fail with cant_lock
  int busy = 0;       // the next n locks fail with busy
  int lost = 0;       // the next n locks find the surface lost (Restore brings it back)
  bool restore_fails = false;
};

// Failure switches; each stays set until the test clears it.
struct HeadlessDisplayFaults {
  bool library_missing = false;  // the drawing library cannot be loaded
  bool create_object = false;
  bool cooperative_level = false;
  std::array<bool, kSurfaceKindCount> create_surface{};  // by SurfaceKind
  std::array<HeadlessLockFaults, kSurfaceKindCount> lock{};
  bool create_clipper = false;
  bool memory_dc = false;
  bool dib_section = false;
  bool mode_change = false;  // every mode change fails
};

struct HeadlessLiveCounts {
  int objects = 0, surfaces = 0, clippers = 0, memory_dcs = 0, window_dcs = 0, bitmaps = 0, windows = 0;
  int total() const { return objects + surfaces + clippers + memory_dcs + window_dcs + bitmaps + windows; }
};

struct HeadlessDisplayConfig {
  int32_t width = 800, height = 600;
  uint32_t bits = 32;               // 8, 16, 24 or 32
  bool rgb555 = false;              // 16-bit desktop as 5-5-5 (else 5-6-5)
  bool bit_fields_reported = true;  // a 16-bit compatible bitmap reports its masks
  uint32_t fx_caps = 0;             // the drawing driver's stretch capabilities
  bool mouse_present = false;
  Point cursor{100, 100};
  // Modes a change may set (besides the original one); empty: any size, the listed depths.
  std::vector<DisplayMode> modes;
  // After a change to the key depth the screen DC reports the value's depth instead.
  std::map<uint32_t, uint32_t> reported_bits;
  // Frame sizes of a framed window.
  int32_t frame_side = 4, frame_top = 26, frame_bottom = 4;
};

class HeadlessDisplayHost final : public DisplayHost {
 public:
  explicit HeadlessDisplayHost(const HeadlessDisplayConfig& config = {});
  ~HeadlessDisplayHost() override;
  const char* name() const override { return "headless"; }

  // --- Inspection and control ---
  HeadlessDisplayFaults faults;
  std::vector<HeadlessCall> calls;
  HeadlessLiveCounts live;
  HeadlessDisplayConfig config;
  // The calls named `name`, in order.
  std::vector<HeadlessCall> CallsNamed(const std::string& name) const;
  int CountCalls(const std::string& name) const;
  // The screen memory (the primary surface's pixels).
  uint8_t* screen() { return screen_.data(); }
  int32_t screen_pitch() const { return screen_pitch_; }
  DisplayMode current_mode() const { return current_; }
  DisplayMode original_mode() const { return original_; }
  int cursor_count() const { return cursor_count_; }
  CursorId current_cursor() const { return cursor_; }
  void SetIconic(WindowId window, bool iconic);
  void SetVisible(WindowId window, bool visible);
  // What a viewer sees at screen pixel (x, y): the screen, and the shown overlay (converted to
  // RGB, stretched nearest-pixel) wherever the screen holds its colour key.
  uint32_t ShownPixel(int32_t x, int32_t y);
  // Marks every live surface lost, as a mode switch by another program would.
  void LoseSurfaces();
  // Message boxes take their answers from here, first to last; when it is empty the text is
  // printed to standard error and the first button is the answer.
  std::vector<int> message_box_answers;
  std::vector<std::string> message_box_texts;
  std::vector<std::string> message_box_captions;
  // Lines of text drawn into windows, in order.
  struct TextLine {
    WindowId window;
    Rect opaque;
    int32_t centre_x, top;
    std::string text;
    uint32_t text_colour, back_colour;
  };
  std::vector<TextLine> text_lines;

  // --- DisplayHost ---
  ScreenMetrics Metrics() override;
  SurfacePixelFormat DesktopFormat() override;
  bool ChangeDisplayMode(const DisplayMode* mode) override;
  WindowId CreateWindow(const WindowSpec& spec) override;
  void DestroyWindow(WindowId window) override;
  bool GetWindowRect(WindowId window, Rect* outer) override;
  bool GetClientRect(WindowId window, Rect* client) override;
  bool ClientToScreen(WindowId window, Point* point) override;
  bool MoveWindow(WindowId window, int32_t x, int32_t y, int32_t outer_width, int32_t outer_height) override;
  bool IsIconic(WindowId window) override;
  bool IsWindowVisible(WindowId window) override;
  CursorId ClassCursor(WindowId window) override;
  bool SetWindowTitle(WindowId window, const std::string& title) override;
  bool ShowWindow(WindowId window, WindowShow how) override;
  std::string WindowTitle(WindowId window);
  void DrawTextLine(WindowId window, const Rect& opaque, int32_t centre_x, int32_t top, const std::string& text,
                    uint32_t text_colour, uint32_t back_colour) override;
  int MessageBox(WindowId owner, const std::string& text, const std::string& caption, MessageBoxKind kind) override;
  DcId GetDC(WindowId window) override;
  void ReleaseDC(WindowId window, DcId dc) override;
  DcId CreateCompatibleDC(DcId dc) override;
  bool DeleteDC(DcId dc) override;
  BitmapId CreateDibSection(DcId dc, const DibSpec& spec, uint8_t** bits) override;
  BitmapId SelectObject(DcId dc, BitmapId bitmap) override;
  bool DeleteObject(BitmapId bitmap) override;
  CompatibleBitmapInfo ProbeCompatibleBitmap(DcId dc) override;
  bool StretchBlt(DcId dst, int32_t dx, int32_t dy, int32_t dw, int32_t dh, DcId src, int32_t sx, int32_t sy,
                  int32_t sw, int32_t sh) override;
  Point GetCursorPos() override;
  int ShowCursor(bool show) override;
  CursorId SetCursor(CursorId cursor) override;
  uint32_t GetPixel(int32_t x, int32_t y) override;
  void SetPixel(int32_t x, int32_t y, uint32_t colour) override;
  bool LoadDrawLibrary() override;
  DrawObject* CreateDrawObject() override;

  // Used by the drawing objects of this host.
  struct Window;
  struct Surface;
  void Record(const std::string& name, std::vector<int64_t> args = {});
  void SetMode(const DisplayMode& mode);
  Window* FindWindow(WindowId id);
  Rect ClientOnScreen(const Window& w) const;
  std::vector<Surface*> surfaces_;
  // The overlay on show: its source and screen rectangles and its colour key.
  struct ShownOverlay {
    Surface* surface = nullptr;
    Rect src, dst;
    uint32_t colour_key = 0;
  };
  ShownOverlay overlay_;

 private:
  std::map<WindowId, std::unique_ptr<Window>> windows_;
  uint32_t next_id_ = 1;
  GdiObjects gdi_{&next_id_};
  DisplayMode original_, current_;
  std::vector<uint8_t> screen_;
  int32_t screen_pitch_ = 0;
  int cursor_count_ = 0;
  CursorId cursor_ = 1;
};

}  // namespace plat
