// Frames per second of showing a 1280 x 720 movie frame through the display buffer: lock,
// convert the decoded planes into the surface, unlock, present. Every style that the back end
// offers, on the headless host and (when a display opens, e.g. under xvfb-run) on SDL2 with
// its software renderer (SDL_RENDER_DRIVER=software).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/headless/headless_display.h"
#include "platform/sdl/sdl_display.h"
#include "vorn/output/display_buffer.h"
#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;

// A 4:2:0 frame: each chroma plane is a quarter of the luma plane, with half its width as pitch.
// Slot 3 holds no plane.
struct Planes {
  std::vector<uint8_t> luma, cr, cb;
  VornPlaneSlot slots[4];
  Planes() : luma(kWidth * kHeight), cr(kWidth * kHeight / 4), cb(kWidth * kHeight / 4) {
    // Luma values fall in 16..234. Cr runs over 64..191 and Cb over 65..192, since i % 128 spans
    // 0..127.
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = uint8_t(16 + i * 7 % 219);
    for (size_t i = 0; i < cr.size(); ++i) cr[i] = uint8_t(64 + i % 128), cb[i] = uint8_t(192 - i % 128);
    slots[0] = {1, luma.data(), kWidth};
    slots[1] = {1, cr.data(), kWidth / 2};
    slots[2] = {1, cb.data(), kWidth / 2};
    slots[3] = {0, nullptr, 0};
  }
};

// SDL runs are skipped when no display host opens. The headless host gets a 1920 x 1080 screen,
// larger than the window.
void PresentFrames(benchmark::State& state, bool sdl, uint32_t style) {
  std::unique_ptr<plat::DisplayHost> host;
  if (sdl) {
    host = plat::OpenSdlDisplayHost();
    if (!host) {
      state.SkipWithError("no display");
      return;
    }
  } else {
    plat::HeadlessDisplayConfig config;
    config.width = 1920;
    config.height = 1080;
    host = std::make_unique<plat::HeadlessDisplayHost>(config);
  }
  // The display state is reset before opening and again after teardown, so each registered style
  // starts from the same reset state.
  VornResetDisplayState();
  plat::UseDisplayHost(host.get());
  plat::WindowId window = host->CreateWindow(plat::WindowSpec{"bench", 0, 0, kWidth, kHeight, false, true, false, 0});
  VornDisplay* d = VornDisplayOpen(window, kWidth, kHeight, style);
  // On a null display the run is skipped, with VornDisplayErrorText as its message.
  if (d == nullptr) {
    state.SkipWithError(VornDisplayErrorText);
  } else {
    Planes planes;
    uint32_t type = VornSurfaceTypeOfFlags(d->surface_flags);
    // The converter is chosen once for the surface type, outside the timed loop, so the per-frame
    // figure leaves the choice out.
    VornChooseConverter(type, 0);
    for (auto _ : state) {
      // A failed lock ends the loop and marks the run as an error.
      if (!VornDisplayLock(d)) {
        state.SkipWithError("lock failed");
        break;
      }
      // Converts every row of the whole frame into the locked surface, stepping by its pitch.
      VornBlitAllRows(d->pixels, d->pitch, kHeight, planes.slots, 0, 0, kWidth, kHeight, type);
      VornDisplayUnlock(d);
      VornDisplayPresent(d, nullptr, 1);
    }
    // One item per presented frame, so items per second read as frames per second.
    state.SetItemsProcessed(int64_t(state.iterations()));
    // The style name is read before the display is closed.
    state.SetLabel(VornDisplayStyleName(d));
    VornDisplayClose(d);
  }
  host->DestroyWindow(window);
  plat::UseDisplayHost(nullptr);
  VornResetDisplayState();
}

const uint32_t kStyles[] = {VornStyleDibSection,    VornStyleOffscreenRgbVideo, VornStyleOverlayYv12,
                            VornStyleOverlayYuy2,   VornStyleOverlayUyvy,       VornStyleOffscreenYv12,
                            VornStyleOffscreenYuy2, VornStyleOffscreenUyvy};

// Called from the initialiser of `registered`, so the benchmarks exist before the main that
// BENCHMARK_MAIN supplies runs. Two hosts times eight styles give 16 runs, named like
// "headless/style:N" with the style's numeric value.
int Register() {
  for (bool sdl : {false, true})
    for (uint32_t style : kStyles) {
      std::string name = std::string(sdl ? "sdl" : "headless") + "/style:" + std::to_string(style);
      benchmark::RegisterBenchmark(name.c_str(), [sdl, style](benchmark::State& s) {
        PresentFrames(s, sdl, style);
      })->Unit(benchmark::kMillisecond);
    }
  return 0;
}
const int registered = Register();

}  // namespace

BENCHMARK_MAIN();
