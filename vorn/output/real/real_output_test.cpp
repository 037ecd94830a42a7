// The display buffer in a real window and the sound drivers on real audio: SDL2 under a
// virtual X server, with SDL's file audio output.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel.h"
#include "platform/sdl/sdl_display.h"
#include "platform/sdl/sdl_sound.h"
#include "testing/temp_files.h"
#include "util/cpu_features.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/output/display_buffer.h"
#include "vorn/output/sound_drivers.h"
#include "vorn/playback/movie.h"
#include "vorn/present/blit_state.h"
#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"

namespace {

constexpr uint32_t kWidth = 64, kHeight = 48;

// Decoded planes of a picture with detail in every channel: luma, Cr and Cb of 4:2:0 sizes.
struct Planes {
  std::vector<uint8_t> luma, cr, cb;
  VornPlaneSlot slots[4];
  Planes() : luma(kWidth * kHeight), cr(kWidth * kHeight / 4), cb(kWidth * kHeight / 4) {
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) luma[y * kWidth + x] = uint8_t(30 + (x * 3 + y * 2) % 200);
    for (uint32_t y = 0; y < kHeight / 2; ++y)
      for (uint32_t x = 0; x < kWidth / 2; ++x) {
        cr[y * kWidth / 2 + x] = uint8_t(60 + x * 4);
        cb[y * kWidth / 2 + x] = uint8_t(200 - y * 5);
      }
    slots[0] = {1, luma.data(), kWidth};
    slots[1] = {1, cr.data(), kWidth / 2};
    slots[2] = {1, cb.data(), kWidth / 2};
    slots[3] = {0, nullptr, 0};
  }
  // The picture converted into a surface of `type` at `pitch`.
  void Convert(uint8_t* destination, int32_t pitch, uint32_t type) {
    VornChooseConverter(type, 0);
    VornBlitAllRows(destination, pitch, kHeight, slots, 0, 0, kWidth, kHeight, type);
  }
};

struct RealHost {
  std::unique_ptr<plat::SdlDisplayHost> host = plat::OpenSdlDisplayHost();
  plat::WindowId window = 0;
  RealHost() {
    VornResetDisplayState();
    if (host == nullptr) return;
    plat::UseDisplayHost(host.get());
    window = host->CreateWindow(plat::WindowSpec{"movie", 20, 20, kWidth, kHeight, false, true, false, 0});
  }
  ~RealHost() {
    if (host && window) host->DestroyWindow(window);
    plat::UseDisplayHost(nullptr);
    VornResetDisplayState();
  }
};

uint32_t Channel(uint32_t v, int shift) { return (v >> shift) & 255; }

TEST(RealWindow, FrameShowsInEveryStyle) {
  RealHost r;
  ASSERT_NE(r.host, nullptr) << "no display: " << SDL_GetError();
  ASSERT_NE(r.window, 0u);
  Planes planes;
  std::vector<uint32_t> want(kWidth * kHeight);
  planes.Convert(reinterpret_cast<uint8_t*>(want.data()), kWidth * 4, FmtRgb32);
  struct Style {
    uint32_t style;
    int tolerance;  // YUV surfaces are converted to RGB by the window system
  } styles[] = {{VornStyleDibSection, 0},     {VornStyleOffscreenRgbVideo, 0}, {VornStyleOffscreenRgbSystem, 0},
                {VornStyleOverlayYv12, 12},   {VornStyleOverlayYuy2, 12},      {VornStyleOverlayUyvy, 12},
                {VornStyleOffscreenYuy2, 12}, {VornStyleOffscreenYv12, 12}};
  for (const Style& s : styles) {
    VornDisplay* d = VornDisplayOpen(r.window, kWidth, kHeight, s.style);
    ASSERT_NE(d, nullptr) << s.style << ": " << VornDisplayErrorText;
    SCOPED_TRACE(VornDisplayStyleName(d));
    ASSERT_EQ(VornDisplayLock(d), 1);
    planes.Convert(d->pixels, d->pitch, VornSurfaceTypeOfFlags(d->surface_flags));
    ASSERT_EQ(VornDisplayUnlock(d), 1);
    VornDisplayPresent(d, nullptr, 1);
    std::vector<uint32_t> shown;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(r.host->ReadClient(r.window, &shown, &w, &h));
    ASSERT_EQ(w, int32_t(kWidth));
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int(Channel(shown[i], shift)) - int(Channel(want[i], shift))));
    EXPECT_LE(worst, s.tolerance);
    VornDisplayClose(d);
  }
}

// A stream of 16-bit samples without a zero sample.
std::vector<uint8_t> Reference(uint32_t bytes) {
  std::vector<uint8_t> b(bytes);
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    auto s = int16_t(1 + (i / 2 * 7919) % 30000);
    std::memcpy(&b[i], &s, 2);
  }
  return b;
}

// Plays the stream through a driver in real time: the sound service feeds the ring's bytes as
// the movie's sound thread would.
void PlayThrough(VornSoundAttach attach, const std::vector<uint8_t>& data) {
  VornMovie movie{};
  movie.frames = 25;
  movie.rate_numerator = movie.file_rate_numerator = 25;
  movie.rate_denominator = movie.file_rate_denominator = 1;
  movie.sound_client.owner = &movie;
  VornSoundTrack track{};
  uint32_t index = 0;
  ASSERT_EQ(attach(&track, 22050, 16, 1, 0, &movie), 1u);
  ASSERT_TRUE(VornSetUpSoundTrack(&track, 22050 | VornTrackDct | VornTrack16Bit, 64 * 1024, movie.frames, 25, 1,
                                  &movie.allocated_bytes));
  movie.sound_tracks = &track;
  movie.active_tracks = &index;
  movie.active_track_count = 1;
  movie.sound_on = 1;
  movie.frames_played = 1;
  movie.current_frame = track.stop_frame + 1;
  size_t offset = 0;
  for (int i = 0; i < 400 && (offset < data.size() || VornSoundRingUsed(track.ring) > 0); ++i) {
    uint32_t n = std::min<uint32_t>(VornSoundRingRoom(track.ring), uint32_t(data.size() - offset));
    offset += VornSoundRingPut(&track.ring, data.data() + offset, n);
    VornServiceSound(&movie);
    SDL_Delay(10);
  }
  SDL_Delay(1300);  // what the device holds (up to a second) plays out
  VornShutDownSoundTrack(&track);
}

TEST(RealSound, BothDriversPlayTheStreamThroughSdlAudio) {
  testing_support::TempDir dir;
  std::string path = dir.file("sound.raw");
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  auto sound = plat::OpenSdlSoundHost();
  ASSERT_NE(sound, nullptr) << SDL_GetError();
  plat::UseSoundHost(sound.get());
  std::vector<uint8_t> data = Reference(44100);  // the movie's second at 22050 Hz, 16-bit mono
  for (bool ring : {false, true}) {
    SCOPED_TRACE(ring ? "ring buffer" : "block queue");
    VornResetDirectSound();
    if (ring) {
      ASSERT_EQ(VornDirectSoundDriver(nullptr), VornDirectSoundAttach);
    }
    PlayThrough(ring ? VornDirectSoundAttach : VornWaveOutAttach, data);
    std::vector<uint8_t> file = testing_support::ReadFileBytes(path);
    size_t start = 0;
    while (start < file.size() && file[start] == 0) ++start;
    ASSERT_GE(file.size(), start + data.size());
    auto diff = std::mismatch(data.begin(), data.end(), file.begin() + long(start));
    EXPECT_EQ(diff.first, data.end()) << "the stream, whole and in order; it differs at byte "
                                      << (diff.first - data.begin()) << " of " << data.size() << ", file bytes "
                                      << int(file[start]) << " " << int(file[start + 1]) << " " << int(file[start + 2])
                                      << " " << int(file[start + 3]) << " from " << start;
  }
  plat::UseSoundHost(nullptr);
  VornResetDirectSound();
}

}  // namespace
