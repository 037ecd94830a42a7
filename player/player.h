// The player program: start-up, the playlist, the window and its message loop, the frame
// step, the end logo, the summary and the one way out for every ending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/file.h"
#include "player/command_line.h"
#include "vorn/output/display_buffer.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/playback_stats.h"

namespace player {

// What a program's main hands to the player.
struct PlayerOptions {
  std::vector<std::string> arguments;  // the process's arguments, without the program's path
  std::string program_path;            // the executable's own path
  std::string embedded;                // the embedded command line
  bool build32 = false;                // vornplay: the 32-bit build's behaviours
  const uint8_t* logo = nullptr;       // the end logo movie (null or empty: no logo)
  size_t logo_bytes = 0;
  // Called at the start of every pass of the message loop (tests post input from here).
  std::function<void()> each_pass;
  // The name of the suite's main tool program beside the player, whose presence turns the
  // new-version reminder on.
  std::string main_tool_name = "qelvideo";
};

// The player's run state.
struct PlayerState {
  PlayerSettings settings;
  VornMovie* movie = nullptr;
  VornDisplay* display = nullptr;
  VornDisplay* kept_display = nullptr;
  plat::WindowId window = 0;
  plat::FileHandle entry_file = plat::kInvalidFile;
  char command_line[kCommandLineBytes] = {};
  char saved_playlist[kCommandLineBytes] = {};
  char entry[2048] = {};
  uint32_t list_passes_left = 1;
  int32_t passes_of_this_movie = 1;
  uint32_t stop_request = 0;
  bool movie_ended = false;
  bool user_paused = false;
  bool focused = false;
  bool closing = false;
  bool quit_posted = false;
  bool logo_showing = false;
  uint32_t logo_end_time = 0;
  uint32_t preview_delay_start = 0;
  bool two_workers = false;
  uint32_t processor_count = 1;
  bool paint_suppressed = false;
  bool interlace_repaint = false;
  int32_t video_x = 0, video_y = 0;
  VornPlaybackSummary summary{};
  bool summary_filled = false;
  plat::Rect statistics_strip;
  // Screen saver: the mode (0 not a saver), whether the password check passed, the mouse moves.
  uint32_t saver_mode = 0;
  bool password_verified = false;
  uint32_t mouse_moves = 0;
  int32_t mouse_x = -1, mouse_y = -1;
  // Restored on the way out.
  bool saver_running_flag = false;
  bool timer_period_raised = false;
  bool reminder_checked = false;
  int32_t idle_sleep_credit = 0;
  bool step_idle = false;  // the last frame step queued no decode
  // Every frame shown: (frame number, time) in order.
  std::vector<std::pair<uint32_t, uint32_t>> shown_frames;
  std::string summary_text;
};

// The state of the last (or current) run.
PlayerState& CurrentPlayer();

// Runs the player: 0 after a normal end, 1 after a failure, the help box, or the reminder's yes.
int PlayerMain(const PlayerOptions& options);

// The window procedure; returns the message's answer.
int64_t PlayerWindowProc(const plat::Message& message);
// The frame step.
void PlayNextFrame();
// Shows the end logo (or, without one, ends at once).
void ShowEndLogo();

}  // namespace player
