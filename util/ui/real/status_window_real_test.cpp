// The progress window in a real SDL2 window on a (virtual) X server: the X server's own picture
// of the screen and its window title are checked against what the window services drew.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sdl/sdl_display.h"
#include "platform/text_draw.h"
#include "platform/window/window_system.h"
#include "testing/temp_files.h"
#include "util/ui/status_window.h"

// The X headers last: their macros would otherwise clash with the test framework's names.
// clang-format off
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace {

// What the X server shows at the window's client area, as 0x00RRGGBB.
std::vector<uint32_t> ScreenShot(::Display* x, ::Window window, int32_t width, int32_t height) {
  XSync(x, False);
  int sx = 0, sy = 0;
  ::Window child;
  ::Window root = DefaultRootWindow(x);
  XTranslateCoordinates(x, window, root, 0, 0, &sx, &sy, &child);
  std::vector<uint32_t> out;
  XImage* image = XGetImage(x, root, sx, sy, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t px = 0; px < width; ++px) out.push_back(uint32_t(XGetPixel(image, px, y)) & 0xFFFFFF);
  XDestroyImage(image);
  return out;
}

TEST(StatusWindowOnScreen, TitleAndLinesReachTheXServer) {
  auto host = plat::OpenSdlDisplayHost();
  ASSERT_NE(host, nullptr) << "no X display: " << SDL_GetError();
  plat::UseDisplayHost(host.get());
  plat::WindowSystem& ws = plat::Windows();
  ws.Reset();
  StatusReset();
  StatusInit(0x1234, 0, 1);
  ASSERT_EQ(StatusOpen("Converting clip", "clip.avi", nullptr), 1u);
  StatusSet("Frame 12 of 40");
  plat::WindowId w = StatusGetHWND();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(ws.ClassName(w), "QELSTATUSBCDE");

  auto* sdl_window = static_cast<SDL_Window*>(host->SdlWindowOf(ws.HostWindow(w)));
  ASSERT_NE(sdl_window, nullptr);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(sdl_window, &info));
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  ::Display* x = info.info.x11.display;
  ::Window xw = info.info.x11.window;

  char* name = nullptr;
  ASSERT_NE(XFetchName(x, xw, &name), 0);
  EXPECT_STREQ(name, "Converting clip");
  XFree(name);

  std::vector<uint32_t> drawn, shot;
  int32_t width = 0, height = 0;
  ASSERT_TRUE(ws.ClientPixels(w, &drawn, &width, &height));
  ASSERT_GT(width, 0);
  // The window maps in its own time; it is painted again until the server shows it.
  for (int attempt = 0; attempt < 200 && shot != drawn; ++attempt) {
    ws.InvalidateRect(w, false);
    ws.UpdateWindow(w);
    StatusCheck();
    SDL_Delay(10);
    shot = ScreenShot(x, xw, width, height);
  }
  if (const char* dir = std::getenv("VORN_SCREENSHOT_DIR"))
    testing_support::WritePpm(std::string(dir) + "/status.ppm", shot, width, height);
  ASSERT_EQ(shot, drawn);

  // Both lines as this suite draws text, at their places.
  for (const auto& [text, baseline] :
       {std::pair<std::string, int32_t>{"Frame 12 of 40", height * 8 / 27}, {"clip.avi", height * 11 / 12}}) {
    SCOPED_TRACE(text);
    int32_t top = baseline - plat::TextAscent(), left = width / 2 - plat::TextWidth(text) / 2;
    std::vector<uint32_t> line(size_t(width) * size_t(plat::TextCellHeight()), 0xC0C0C0);
    plat::DrawText(plat::PixelCanvas{line.data(), width, plat::TextCellHeight()}, left, 0, text, 0);
    int dark = 0;
    for (int32_t y = 0; y < plat::TextCellHeight(); ++y) {
      for (int32_t px = 0; px < width; ++px) {
        uint32_t want = line[size_t(y * width + px)];
        ASSERT_EQ(shot[size_t((top + y) * width + px)], want) << px << "," << top + y;
        dark += want == 0;
      }
    }
    EXPECT_GT(dark, 20);  // the line is really there
  }

  // A press of the left button on Cancel, as SDL delivers it, asks the cancel question.
  plat::Rect button;
  ASSERT_TRUE(ws.GetWindowRect(ws.Children(w)[0], &button));
  plat::Point client;
  host->ClientToScreen(ws.HostWindow(w), &client);
  for (uint32_t type : {uint32_t(SDL_MOUSEBUTTONDOWN), uint32_t(SDL_MOUSEBUTTONUP)}) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = SDL_GetWindowID(sdl_window);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = button.left - client.x + 5;
    e.button.y = button.top - client.y + 5;
    SDL_PushEvent(&e);
  }
  ws.box_answers = {plat::kAnswerNo};
  StatusCheck();
  ASSERT_EQ(ws.boxes.size(), 1u);
  EXPECT_EQ(ws.boxes[0].text, kStatusCancelQuestion);
  EXPECT_EQ(ws.boxes[0].caption, "Converting clip");

  StatusClose(0);
  ws.Reset();
  plat::UseDisplayHost(nullptr);
}

}  // namespace
