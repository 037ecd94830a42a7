/*
 * Checks the player's command-line handling from end to end. Each parse case copies a line into a
 * buffer of kCommandLineBytes, drops cancelled switches with RemoveMinusSwitches, and lets
 * ParseCommandLine take the switches out against a 1600 x 1200 screen. It then compares both the
 * settings and the trimmed text left behind. Further tests cover the screen-saver overrides, the
 * quick-play text read from the settings store, how process arguments become switches or quoted
 * names, the saver's arguments and program name, and the layout of the help text.
 */
#include "player/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "qelutil.h"
#include "util/text_routines.h"
#include "vorn/decode/movie_flags.h"
#include "vorn/present/copy_flags.h"

namespace {

using player::PlayerSettings;

// The settings a line gives, together with what stays of the line once every taken switch is cut
// and both ends are trimmed.
struct Parsed {
  PlayerSettings s;
  std::string rest;
};

// Follows the player's own order: RemoveMinusSwitches runs before ParseCommandLine, so a '/-X'
// cancels the earlier /X switches before parsing ("/L5 /q /-l" ends with loop_count 1).
// CopyBounded cuts a longer line to fit the buffer with its terminator.
Parsed Parse(const std::string& line, bool saver = false, const std::string& quick = "") {
  char text[player::kCommandLineBytes] = {};
  text::CopyBounded(text, sizeof text, line.c_str());
  RemoveMinusSwitches(text);
  Parsed p;
  p.s = player::ParseCommandLine(text, 1600, 1200, saver, quick);
  Trim(text);
  p.rest = text;
  return p;
}

TEST(PlayerCommandLine, EverySwitchInItsForms) {
  struct Case {
    const char* line;
    std::function<bool(const PlayerSettings&)> holds;
    const char* rest;
  };
  // Each case gives a line, a check on its settings and the rest expected. A switch still in the
  // rest was not taken. A second /L stays ("/L2 /L3" keeps 2), while "/F25 /F" takes both and the
  // last wins. A value not of the switch's form ("/Lx", "/12x") is left whole, and its '/' then
  // calls for the help box.
  const std::vector<Case> cases = {
      {"a", [](auto& s) { return s.loop_count == 1 && s.rate_numerator == -1 && s.x == -3000 && s.open_flags == 0; },
       "a"},
      {"/l5 /L", [](auto& s) { return s.loop_count == 5; }, "/L"},
      {"/L", [](auto& s) { return s.loop_count == 0; }, ""},
      {"/L-1", [](auto& s) { return s.loop_count == 1; }, ""},
      {"/L2 /L3", [](auto& s) { return s.loop_count == 2; }, "/L3"},
      {"/Lx", [](auto& s) { return s.loop_count == 1; }, "/Lx"},
      {"/F",
       [](auto& s) {
         // A bare /F asks for 0/0, as fast as possible, and sets VornOpenUseFrameRate. "/F29.97"
         // becomes 2997/100, the decimals kept through a power-of-ten denominator.
         return s.rate_numerator == 0 && s.rate_denominator == 0 && (s.open_flags & VornOpenUseFrameRate);
       },
       ""},
      {"/F29.97", [](auto& s) { return s.rate_numerator == 2997 && s.rate_denominator == 100; }, ""},
      {"/F25 /F", [](auto& s) { return s.rate_numerator == 0 && s.rate_denominator == 0; }, ""},
      {"/T0", [](auto& s) { return s.open_flags == 0; }, ""},
      {"/T3", [](auto& s) { return s.track_id == 3 && s.open_flags == VornOpenUseTrackList; }, ""},
      {"/M5000", [](auto& s) { return s.read_speed == 5000 && s.open_flags == VornOpenThrottleReads; }, ""},
      {"/E-1", [](auto& s) { return s.read_buffer_size == -1 && s.open_flags == 0; }, ""},
      {"/E65536", [](auto& s) { return s.open_flags == VornOpenUseReadBufferSize; }, ""},
      {"/U7", [](auto& s) { return s.control_mask == 7; }, ""},
      {"/I101", [](auto& s) { return s.topmost == 1 && s.window_style == 1; }, ""},
      {"/I2", [](auto& s) { return s.topmost == 0 && s.window_style == 2; }, ""},
      {"/Z/S/Q", [](auto& s) { return s.wave_out && s.summary && s.statistics; }, ""},
      {"/J /R /C",
       [](auto& s) { return s.keep_playing_unfocused && s.black_background && s.hide_cursor && s.window_style == 2; },
       ""},
      {"/C", [](auto& s) { return s.hide_cursor && s.window_style == 0; }, ""},
      {"/N /G /P /K",
       [](auto& s) {
         // /N, /G, /P and /K each add one open flag; the check wants exactly their union and
         // nothing else.
         return s.open_flags ==
                (VornOpenKeepEveryFrame | VornOpenSkipInitialRead | VornOpenWholeFileInMemory | VornOpenInlineReading);
       },
       ""},
      {"/A1001",
       [](auto& s) {
         // In /A1001 the thousands digit asks for alpha, in both the open and the copy flags, and
         // the low digits give scale mode 1. /A104's hundreds digit gives VornOpenGrayOnly. /A9
         // and /A2000 both end at scale mode 7 with no alpha copy.
         return s.open_flags == (VornOpenDecodeAlpha | VornScaleModeBits(1)) &&
                s.copy_flags == (VornCopyWithAlpha | VornOpenDecodeAlpha);
       },
       ""},
      {"/A104", [](auto& s) { return s.open_flags == (VornOpenGrayOnly | VornScaleModeBits(4)); }, ""},
      {"/A9", [](auto& s) { return s.open_flags == VornScaleModeBits(7); }, ""},
      {"/A2000", [](auto& s) { return s.open_flags == VornScaleModeBits(7) && s.copy_flags == 0; }, ""},
      {"/X-20 /Y30", [](auto& s) { return s.x == -20 && s.y == 30; }, ""},
      {"/W-1 /H1.5",
       [](auto& s) {
         // /W-1 keeps the negative scaling form as -1/1, and /H1.5 is stored in lowest terms as
         // 3/2 rather than 15/10.
         return s.width_numerator == -1 && s.width_denominator == 1 && s.height_numerator == 3 &&
                s.height_denominator == 2;
       },
       ""},
      {"/D208",
       [](auto& s) {
         // /D208 names a mode of the table: it sets VornDisplayChangeMode and replaces the 1600 x
         // 1200 screen size with 640 x 480 at depth code 32. /D14 and /D700 lie outside the tables
         // and only set bad_value.
         return (s.display_flags & VornDisplayChangeMode) && s.screen_width == 640 && s.screen_height == 480 &&
                s.mode_request.depth_code == 32;
       },
       ""},
      {"/D14", [](auto& s) { return s.bad_value; }, ""},
      {"/D700", [](auto& s) { return s.bad_value; }, ""},
      {"/B2", [](auto& s) { return (s.display_flags & kVornDisplayStyleMask) == 2 && !s.bad_value; }, ""},
      {"/B11", [](auto& s) { return s.bad_value; }, ""},
      {"/#4660", [](auto& s) { return s.parent_window == 4660; }, ""},
      {"/L5 /q /-l", [](auto& s) { return s.loop_count == 1 && s.statistics; }, ""},
      {"/S /-S /S", [](auto& s) { return s.summary; }, ""},
      {"/12x", [](auto& s) { return s.loop_count == 1; }, "/12x"},
      {"\"/home/me/a/s.vrn\" /s", [](auto& s) { return s.summary; }, "\"/home/me/a/s.vrn\""},
  };
  // SCOPED_TRACE puts the failing line into every expectation's message, since all cases share one
  // test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Parsed p = Parse(c.line);
    EXPECT_TRUE(c.holds(p.s));
    EXPECT_EQ(p.rest, c.rest);
  }
}

// In saver mode /B1, /L3 and /I0 are still taken out of the line, but the saver's settings replace
// them: endless loops, black background, hidden cursor, window style 2 and display style 2.
TEST(PlayerCommandLine, ScreenSaverForcesItsSettings) {
  Parsed p = Parse("/B1 /L3 /I0", true);
  EXPECT_EQ(p.rest, "");
  EXPECT_EQ(p.s.loop_count, 0u);
  EXPECT_TRUE(p.s.black_background && p.s.hide_cursor);
  EXPECT_EQ(p.s.window_style, 2u);
  EXPECT_EQ(p.s.display_flags & kVornDisplayStyleMask, 2u);
}

TEST(PlayerCommandLine, QuickPlaySwitchesAreAppendedWithinTheBuffer) {
  // '/!' is replaced by the quick-play text passed in, whose switches are then parsed like the
  // rest, leaving only the movie name.
  Parsed p = Parse("movie /!", false, "/S /L2");
  EXPECT_TRUE(p.s.summary);
  EXPECT_EQ(p.s.loop_count, 2u);
  EXPECT_EQ(p.rest, "movie");
  // A cancellation inside the saved text is not honoured: it stays and asks for help.
  EXPECT_TRUE(player::CommandLineNeedsHelp(Parse("movie /!", false, "/S /-S").rest.c_str()));
  // A long saved text never runs past the buffer.
  char text[player::kCommandLineBytes];
  // A 1000-character line plus " /!" and 256 characters of quick-play text cannot fit the 1024
  // bytes; the result must stop at exactly 1023 characters and its terminator.
  std::string line(1000, 'a');
  line += " /!";
  text::CopyBounded(text, sizeof text, line.c_str());
  player::ParseCommandLine(text, 800, 600, false, std::string(256, 'b'));
  EXPECT_EQ(std::strlen(text), player::kCommandLineBytes - 1);

  // The settings store is moved to memory so that profile and machine values can be set without
  // files; once the machine-wide value exists it wins over the profile's.
  plat::SettingsUseMemory();
  plat::ProfileSetString("Framewright", "VornQuickPlay", "/Q");
  EXPECT_EQ(player::QuickPlaySwitches(), "/Q");
  plat::MachineSetString("Framewright", "VornQuickPlay", "/J");
  EXPECT_EQ(player::QuickPlaySwitches(), "/J");
  // The default files are restored so that later tests read the usual store.
  plat::SettingsUseDefaultFiles();
}

TEST(PlayerCommandLine, ArgumentsBecomeSwitchesOrQuotedNames) {
  // An argument of a switch's form passes with '-' turned into '/', "-/" included. "/L5x" does not
  // fit /L's number form, so it becomes a quoted name. "-x" matches no switch but starts with '-',
  // so it goes in as a switch.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"movie", "/s"}, "\"movie\" /s"},
      {{"-s", "-L3", "-F29.97", "-W-1", "-/"}, "/s /L3 /F29.97 /W-1 //"},
      {{"/home/me/a.vrn"}, "\"/home/me/a.vrn\""},
      {{"/s/movie.vrn"}, "\"/s/movie.vrn\""},
      {{"my movie \xc3\xa9.vrn"}, "\"my movie \xc3\xa9.vrn\""},
      {{"-x"}, "/x"},
      {{"/-S", "-L"}, "/-S /L"},
      {{"/L5x"}, "\"/L5x\""},
  };
  for (const auto& [args, line] : cases) EXPECT_EQ(player::ArgumentsToCommandLine(args), line);
  // A quoted name with a '/' is no switch and plays; a '/' left outside quotes asks for help.
  EXPECT_FALSE(player::CommandLineNeedsHelp("\"/home/me/a.vrn\""));
  EXPECT_TRUE(player::CommandLineNeedsHelp("dir/movie"));
  EXPECT_TRUE(player::CommandLineNeedsHelp("  "));
  // Bytes of 128 and more are part of names, never blanks.
  EXPECT_FALSE(player::CommandLineNeedsHelp("\xc3\xa9"));
  // TakeFirstWord takes a quoted first entry without its quotes and leaves the rest in the line;
  // bytes of 128 or more stay inside names on both sides.
  char entry[64], line[64] = "\"a \xc3\xa9.vrn\" b\xc3\xa9.vrn";
  text::TakeFirstWord(entry, sizeof entry, line, true);
  EXPECT_STREQ(entry, "a \xc3\xa9.vrn");
  EXPECT_STREQ(line, "b\xc3\xa9.vrn");
}

TEST(PlayerCommandLine, ScreenSaverArgumentsAndName) {
  // No argument, "/x" or a movie name give full screen (1). "/c" or "-C" give settings (3), "/s"
  // gives the password-checked full screen (2) and a bare "/p" ends (0). "/p" with an id after ':'
  // or a blank gives that id, and an id too large for 32 bits gives 0.
  const std::vector<std::pair<const char*, uint32_t>> cases = {
      {"", 1},           {"/c", 3},         {"-C", 3}, {"/s", 2},    {"/p", 0},
      {"/p:1234", 1234}, {"/p 1234", 1234}, {"/x", 1}, {"movie", 1}, {"/p 99999999999", 0}};
  for (auto [t, mode] : cases) EXPECT_EQ(player::ParseScreenSaverArgs(t), mode) << t;
  EXPECT_TRUE(player::IsScreenSaverName("/opt/film.scr"));
  EXPECT_TRUE(player::IsScreenSaverName("/opt/FILM.SCR\""));
  EXPECT_FALSE(player::IsScreenSaverName("/opt/vornpl64"));
  // A bare ".scr" with nothing before it is not taken as a saver name.
  EXPECT_FALSE(player::IsScreenSaverName(".scr"));
}

// The help text's first line, which carries the program name, is skipped. The body must begin with
// the syntax line and /P, hold the listed lines with their tab layout, and end on the given
// continuation line.
TEST(PlayerCommandLine, HelpTextLayout) {
  std::string t = player::HelpText("vornpl64");
  size_t first = t.find('\n');
  std::string body = t.substr(first + 1);
  EXPECT_EQ(
      body.rfind(
          "  SYNTAX: VornPlay <Vorn1 Vorn2 ...> [/Switches]:\n    /P  \t- Preload the entire Vorn video into memory.\n",
          0),
      0u);
  EXPECT_NE(body.find("    /W#.#\t- Stretch to this width in pixels (can be slow). Use negative numbers for\n         "
                      "\t    scaling (i.e. for 2x, use '/w-2').  For full screen, use -1 ('/w-1').\n"),
            std::string::npos);
  EXPECT_NE(body.find("    /R   \t- Fill the screen with a black background.\n"), std::string::npos);
  EXPECT_NE(body.find("        \t    and 600 for true-color only (32, then 24).\n"), std::string::npos);
  const std::string last = "        \t    10=DirectDraw RGB system memory off-screen.\n";
  EXPECT_EQ(body.substr(body.size() - last.size()), last);
  // 24 switch lines and 12 continuation lines.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 1 + 24 + 12);
}

}  // namespace
