// A headless display host installed for one test, with a fresh shared display state and a
// framed window of 320 x 240 client pixels at (100, 80).
#pragma once

#include "platform/headless/headless_display.h"
#include "vorn/output/display_buffer.h"

struct DisplayTestHost {
  plat::HeadlessDisplayHost host;
  plat::WindowId window;
  explicit DisplayTestHost(const plat::HeadlessDisplayConfig& config = {}) : host(config) {
    VornResetDisplayState();
    plat::UseDisplayHost(&host);
    window = host.CreateWindow(plat::WindowSpec{"movie", 100, 80, 320, 240, true, true, false, 5});
  }
  ~DisplayTestHost() {
    plat::UseDisplayHost(nullptr);
    VornResetDisplayState();
  }
  // The client area's top-left on the screen.
  plat::Point client() {
    plat::Point p;
    host.ClientToScreen(window, &p);
    return p;
  }
};
