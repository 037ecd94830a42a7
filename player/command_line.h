// The player's command line: the switches it knows, the settings they give, the help text,
// the screen-saver arguments, and how the process's arguments become the command-line text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vorn/output/display_buffer.h"

namespace player {

// The command line, the saved playlist and the quick-play text, terminating zero included.
constexpr size_t kCommandLineBytes = 1024;
constexpr size_t kQuickPlayChars = 256;
constexpr int32_t kCentred = -3000;  // no /X or /Y: centre the window

struct PlayerSettings {
  uint32_t loop_count = 1;  // 0: without end
  uint32_t parent_window = 0;
  int32_t rate_numerator = -1, rate_denominator = -1;  // -1: the file's rate; 0/0 as fast as possible
  int32_t track_id = 0;
  int32_t read_speed = 0;
  int32_t read_buffer_size = -1;
  uint32_t control_mask = 0;  // 1 pause and step, 2 next movie, 4 quit
  uint32_t topmost = 0;
  uint32_t window_style = 0;  // 0 normal, 1 no caption, 2 nothing
  bool wave_out = false;
  bool summary = false;
  bool statistics = false;
  bool keep_playing_unfocused = false;
  bool black_background = false;
  bool hide_cursor = false;
  int32_t x = kCentred, y = kCentred;
  int32_t width_numerator = 0, width_denominator = 0;
  int32_t height_numerator = 0, height_denominator = 0;
  uint32_t screen_width = 0, screen_height = 0;
  uint32_t open_flags = 0;
  uint32_t copy_flags = 0;
  uint32_t display_flags = 0;
  // /D: the mode to ask the display for (nothing when no /D).
  VornDisplayModeRequest mode_request{};
  // A /D or /B value outside its table: the command line is refused like an unknown switch.
  bool bad_value = false;
};

// The quick-play text stored for '/!': the profile's "VornQuickPlay" in "Framewright", which the
// machine-wide value of the same name overrides.
std::string QuickPlaySwitches();

// Finds, takes and cuts every switch of the text (kCommandLineBytes of room, terminated) and
// returns the settings; what is left is the playlist, or a '/' that was not taken. `screen_*`
// are the screen's size (used unless /D names a mode); `screen_saver` forces the saver's settings.
PlayerSettings ParseCommandLine(char* text, uint32_t screen_width, uint32_t screen_height, bool screen_saver,
                                const std::string& quick_play);

// True when the text holds a '/' outside double quotes, or nothing but blanks: the help box.
bool CommandLineNeedsHelp(const char* text);

// The help box's text.
std::string HelpText(const char* program_name);

// The size and depth code of a /D value; false for a value outside the tables.
bool DisplayModeOf(int32_t value, VornDisplayModeRequest* mode);

// The text the process's arguments make: a switch goes in as it stands (a leading '-' becomes
// '/'); every other argument is a name and goes in within double quotes, so that '/' in a path,
// blanks and bytes of 128 or more stay part of it. An argument is a switch when it is '/' or '-',
// a switch letter of the player and a value of that switch's form running to its end; any other
// argument that begins with '-' is passed as a switch too (and so shows the help box).
std::string ArgumentsToCommandLine(const std::vector<std::string>& arguments);

// The screen-saver arguments: 0 end at once, 1 full screen, 2 full screen with the password
// check, 3 settings, above 3 the preview window's id.
uint32_t ParseScreenSaverArgs(const char* text);
// The arguments' text for ParseScreenSaverArgs: the arguments joined by blanks.
std::string JoinArguments(const std::vector<std::string>& arguments);
// True when the program's path ends in "scr" (any case, a closing quote skipped).
bool IsScreenSaverName(const std::string& program_path);

}  // namespace player
