// The player in a real SDL2 window (under a virtual X server) with SDL's file audio output:
// what the window shows in the middle of the movie is the frame the player says it showed, as
// an independent decode of the movie gives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/sdl/sdl_display.h"
#include "player/player.h"
#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "testing/temp_files.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_open.h"
#include "vorn/present/copy_flags.h"
#include "vorn/present/surface_types.h"

namespace {

using testing_support::SyntheticMovieOptions;

// Plays a 50-frame 160 x 120 movie once per case, captures the window's client area once 25 frames
// have been shown, and compares it pixel by pixel with an independent decode of that frame.
TEST(RealPlayer, WindowShowsTheDecodedFrameMidPlay) {
  plat::DisplayHost& host = plat::Display();
  // The cast gives null when the display host is not the SDL one, so the test stops with the hint
  // instead of reading a window it cannot read.
  auto* sdl = dynamic_cast<plat::SdlDisplayHost*>(&host);
  ASSERT_NE(sdl, nullptr) << "no display: run under tools/with-display.sh";
  testing_support::TempDir dir;
  SyntheticMovieOptions o;
  o.width = 160;
  o.height = 120;
  o.frames = 50;
  o.key_interval = 10;
  o.tracks = {testing_support::SyntheticTrack{22050 | VornTrackDct | VornTrack16Bit, 0}};
  std::vector<uint8_t> bytes = testing_support::SyntheticMovie(o).build();
  std::string path = dir.file("clip.vrn");
  testing_support::WriteFileBytes(path, bytes);

  struct Case {
    const char* name;
    std::vector<std::string> switches;
  };
  const Case cases[] = {{"video alone", {"/J"}}, {"with the statistics line", {"/J", "/Q"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player::PlayerOptions options;
    options.arguments = {path};
    options.arguments.insert(options.arguments.end(), c.switches.begin(), c.switches.end());
    options.program_path = dir.file("vornpl64");
    std::vector<uint32_t> shot;
    int32_t shot_w = 0, shot_h = 0;
    uint32_t shot_frame = 0;
    // Runs on each pass of the player's loop; the capture happens on the first pass that sees
    // exactly 25 shown frames and an open window, and shot_frame records the last of them, which
    // is the frame decoded below.
    options.each_pass = [&] {
      player::PlayerState& p = player::CurrentPlayer();
      if (shot_frame == 0 && p.shown_frames.size() == 25 && p.window) {
        shot_frame = p.shown_frames.back().first;
        sdl->ReadClient(p.window, &shot, &shot_w, &shot_h);
      }
    };
    ASSERT_EQ(player::PlayerMain(options), 0);
    // Zero here means no pass saw exactly 25 shown frames while the window was open.
    ASSERT_NE(shot_frame, 0u);
    const player::PlayerState& p = player::CurrentPlayer();
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> decoded = testing_support::DecodedFramePixels(bytes, shot_frame, &w, &h);
    // These bounds keep the comparison below inside the capture: row video_y + h - 1 and column
    // video_x + w - 1 must exist in it.
    ASSERT_GE(shot_w, p.video_x + int32_t(w));
    ASSERT_GE(shot_h, p.video_y + int32_t(h));
    // With VORN_SCREENSHOT set, the capture goes to the prefix plus the switch count (1 or 2) and
    // ".ppm", and the decode to the prefix plus ".decoded.ppm".
    if (const char* out = std::getenv("VORN_SCREENSHOT")) {
      testing_support::WritePpm(out + std::to_string(c.switches.size()) + ".ppm", shot, shot_w, shot_h);
      testing_support::WritePpm(std::string(out) + ".decoded.ppm", decoded, int32_t(w), int32_t(h));
    }
    // The video where the player placed it.
    size_t differing = 0;
    // Only the low 24 bits of each pixel are compared; the capture is indexed row by row with
    // stride shot_w, shifted to where the player placed the video.
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        differing += (shot[size_t(p.video_y + int32_t(y)) * size_t(shot_w) + size_t(p.video_x) + x] & 0xFFFFFF) !=
                     (decoded[size_t(y) * w + x] & 0xFFFFFF);
    EXPECT_EQ(differing, 0u) << "of " << decoded.size() << " pixels, frame " << shot_frame;
    // With /J alone the client area must be exactly the video's size, 160 x 120.
    if (c.switches.size() < 2) {
      EXPECT_EQ(shot_w, int32_t(w));
      EXPECT_EQ(shot_h, int32_t(h));
      continue;
    }
    // Above it the statistics line: yellow text on black across the strip.
    const plat::Rect strip = p.statistics_strip;
    // An empty strip would let the loop count nothing, so it fails here with a plainer message.
    ASSERT_GT(strip.height(), 0);
    size_t yellow = 0, other = 0;
    for (int32_t y = strip.top; y < strip.bottom; ++y)
      for (int32_t x = strip.left; x < strip.right; ++x) {
        const uint32_t px = shot[size_t(y) * size_t(shot_w) + size_t(x)] & 0xFFFFFF;
        yellow += px == 0xFFFF00;
        other += px != 0xFFFF00 && px != 0;
      }
    // Over 200 yellow pixels shows text was drawn; any pixel that is neither yellow nor black
    // fails.
    EXPECT_GT(yellow, 200u);
    EXPECT_EQ(other, 0u);
  }

  // The decode workers that both runs started are stopped once the cases are done.
  VornStopDecodeWorkers();
}

}  // namespace
