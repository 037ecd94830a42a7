// Chooses the display and sound back ends of the process: SDL2 where a display or an audio
// driver opens, the headless hosts otherwise or when VORN_HEADLESS=1 asks for them.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/display.h"
#include "platform/headless/headless_display.h"
#include "platform/headless/headless_sound.h"
#include "platform/sdl/sdl_display.h"
#include "platform/sdl/sdl_sound.h"
#include "platform/sound.h"

namespace plat {

namespace {

bool HeadlessAsked() {
  const char* v = std::getenv("VORN_HEADLESS");
  return v != nullptr && std::strcmp(v, "0") != 0 && v[0] != '\0';
}

DisplayHost* installed_display = nullptr;
SoundHost* installed_sound = nullptr;

DisplayHost& OwnDisplay() {
  static std::unique_ptr<DisplayHost> host = []() -> std::unique_ptr<DisplayHost> {
    if (!HeadlessAsked())
      if (auto sdl = OpenSdlDisplayHost()) return sdl;
    return std::make_unique<HeadlessDisplayHost>();
  }();
  return *host;
}

SoundHost& OwnSound() {
  static std::unique_ptr<SoundHost> host = []() -> std::unique_ptr<SoundHost> {
    if (!HeadlessAsked())
      if (auto sdl = OpenSdlSoundHost()) return sdl;
    return std::make_unique<HeadlessSoundHost>();
  }();
  return *host;
}

}  // namespace

DisplayHost& Display() { return installed_display != nullptr ? *installed_display : OwnDisplay(); }
void UseDisplayHost(DisplayHost* host) { installed_display = host; }

SoundHost& Sound() { return installed_sound != nullptr ? *installed_sound : OwnSound(); }
void UseSoundHost(SoundHost* host) { installed_sound = host; }

}  // namespace plat
