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
#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "testing/temp_files.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/output/display_buffer.h"
#include "vorn/output/sound_drivers.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie.h"

namespace {

constexpr uint32_t kWidth = 64, kHeight = 48;

// The first frame of a synthetic movie with one sound track, decoded.
struct DecodedMovie {
  std::vector<uint8_t> bytes = Bytes();
  testing_support::PlaybackMovie pm{bytes};
  DecodedMovie() {
    VornLoadFrame(pm.get(), 1);
    EXPECT_EQ(VornDecodeFrameHere(pm.get()), 1u);
  }
  ~DecodedMovie() { VornFreeChangeMasks(pm.get()); }
  static std::vector<uint8_t> Bytes() {
    testing_support::SyntheticMovieOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.frames = 25;
    o.tracks = {testing_support::SyntheticTrack{22050 | VornTrackDct | VornTrack16Bit, 0}};
    return testing_support::SyntheticMovie(o).build();
  }
  // The frame copied by the engine into a surface of `copy_flags` at `pitch`.
  void Copy(uint8_t* destination, int32_t pitch, uint32_t copy_flags) {
    VornCopyFrameRect(pm.get(), destination, pitch, kHeight, 0, 0, 0, 0, kWidth, kHeight,
                      copy_flags | VornCopyEveryBlock);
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
  DecodedMovie movie;
  std::vector<uint32_t> want(kWidth * kHeight);
  movie.Copy(reinterpret_cast<uint8_t*>(want.data()), kWidth * 4, FmtRgb32);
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
    movie.Copy(d->pixels, d->pitch, d->surface_flags);
    ASSERT_EQ(VornDisplayUnlock(d), 1);
    VornDisplayPresent(d, nullptr, 1);
    std::vector<uint32_t> shown;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(r.host->ReadClient(r.window, &shown, &w, &h));
    ASSERT_EQ(w, int32_t(kWidth));
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      // Where the frame's own conversion clipped a channel the colour lies outside what RGB
      // can show, and the window system's YUV conversion may clip it otherwise (SDL's software
      // one wraps there): such pixels are compared for the RGB styles only.
      bool clipped = false;
      for (int shift : {0, 8, 16}) clipped |= Channel(want[i], shift) == 0 || Channel(want[i], shift) == 255;
      if (s.tolerance && clipped) continue;
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int(Channel(shown[i], shift)) - int(Channel(want[i], shift))));
    }
    EXPECT_LE(worst, s.tolerance);
    VornDisplayClose(d);
  }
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
  // The movie's second of sound at 22050 Hz, 16-bit mono, as its track decodes.
  const std::vector<uint8_t> data = testing_support::DecodedTrackStream(DecodedMovie::Bytes(), 0);
  ASSERT_EQ(data.size(), 44100u);
  for (bool ring : {false, true}) {
    SCOPED_TRACE(ring ? "ring buffer" : "block queue");
    VornResetDirectSound();
    if (ring) {
      ASSERT_EQ(VornDirectSoundDriver(nullptr), VornDirectSoundAttach);
    }
    PlayThrough(ring ? VornDirectSoundAttach : VornWaveOutAttach, data);
    std::vector<uint8_t> file = testing_support::ReadFileBytes(path);
    auto start = std::search(file.begin(), file.end(), data.begin(), data.begin() + 4096);
    ASSERT_NE(start, file.end()) << "the stream's start in the " << file.size() << " bytes written";
    EXPECT_TRUE(std::all_of(file.begin(), start, [](uint8_t b) { return b == 0; })) << "only silence before it";
    ASSERT_GE(size_t(file.end() - start), data.size());
    auto diff = std::mismatch(data.begin(), data.end(), start);
    EXPECT_EQ(diff.first, data.end()) << "the stream, whole and in order; it differs at byte "
                                      << (diff.first - data.begin()) << " of " << data.size();
  }
  plat::UseSoundHost(nullptr);
  VornResetDirectSound();
}

}  // namespace
