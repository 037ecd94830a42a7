// The player window's size and place: the displayed size from the stretch fractions, the
// display's scaling flags, the window position (centred, requested, or the video's place on a
// black full-screen window), and the alignment of the video's left edge on the screen.
#pragma once

#include <cstdint>

#include "player/command_line.h"
#include "vorn/output/display_buffer.h"

namespace player {

// The largest displayed width or height the player asks for.
constexpr uint32_t kMaxTargetSize = 16384;

// One axis: the size that the fraction n/d gives for a movie of `movie` pixels on a screen of
// `screen` pixels (n or d 0: the movie's size; n > 0: n / d; -1/1: the screen; other negative
// n: (-n) x movie / d), at most kMaxTargetSize.
uint32_t AxisTargetSize(int32_t n, int32_t d, uint32_t movie, uint32_t screen);

struct TargetSize {
  uint32_t width = 0, height = 0;
  uint32_t display_flags = 0;  // the scaling bits (24-31) for the display
};
// Both axes, with the fit to the screen when both fractions are -1/1.
TargetSize ComputeTargetSize(const PlayerSettings& settings, uint32_t movie_width, uint32_t movie_height);

// Where the window goes and where the video lies inside its client area.
struct WindowPlacement {
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;
  int32_t video_x = 0, video_y = 0;
};
// `requested_*`: /X and /Y (kCentred for none).
WindowPlacement ComputeWindowPlacement(const VornDisplay& display, int32_t requested_x, int32_t requested_y,
                                       bool black_background, int32_t screen_width, int32_t screen_height);

// A proposed window position moved so that the video (at the video offset inside the client
// area) starts on a column the display can draw to directly.
void AlignWindowMove(const VornDisplay& display, int32_t video_x, int32_t video_y, int32_t* x, int32_t* y);

}  // namespace player
