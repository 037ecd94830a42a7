// The SDL2 display host: real windows, each with its own renderer. What GDI or the drawing
// object puts into a window is drawn into the window's canvas texture; shown overlays are
// drawn over the canvas; the result goes to the window. Nearest-pixel scaling throughout.
//
// Mapping: a DIB section is memory of its own uploaded to an RGB streaming texture when it is
// stretched; RGB off-screen surfaces are ARGB8888 streaming textures and overlays and YUV
// off-screen surfaces YV12, YUY2 or UYVY streaming textures, locked in place (no second copy);
// the primary surface is screen-sized memory whose part under each window is shown on unlock.
// The desktop is 32-bit. A mode change sets the window fullscreen in a display mode of that
// size where SDL lists one; the depth of an X screen cannot change, so other depths fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display.h"

namespace plat {

class SdlDisplayHost;

// Opens the SDL2 video subsystem; null when no display can be opened.
std::unique_ptr<SdlDisplayHost> OpenSdlDisplayHost();

class SdlDisplayHost final : public DisplayHost {
 public:
  ~SdlDisplayHost() override;
  const char* name() const override { return "sdl"; }

  // What the window's client area shows now, as 0xAARRGGBB pixels, row by row.
  bool ReadClient(WindowId window, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);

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
  // The SDL window behind a window (an SDL_Window*), for checks against the window system.
  void* SdlWindowOf(WindowId window);
  void PumpEvents() override;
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
  // The built-in face of platform/text_draw.h, drawn into the window's client area.
  Point TextExtent(WindowId window, const std::string& text) override;
  void DrawTextLine(WindowId window, const Rect& opaque, int32_t centre_x, int32_t top, const std::string& text,
                    uint32_t text_colour, uint32_t back_colour) override;
  bool LoadDrawLibrary() override;
  DrawObject* CreateDrawObject() override;

  struct Impl;
  std::unique_ptr<Impl> impl_;

 private:
  friend std::unique_ptr<SdlDisplayHost> OpenSdlDisplayHost();
  SdlDisplayHost();
};

}  // namespace plat
