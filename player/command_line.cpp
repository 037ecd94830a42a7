/*
 * Turns the player's slash-switch command line into `PlayerSettings` and supplies the text
 * handling around it. That covers which arguments count as switches, building a command line from
 * argument vectors, the help screen, the screen-saver argument forms and the quick-play setting.
 * `ParseCommandLine` first appends the quick-play switches when `/!` is present, then reads each
 * switch letter with its own default. It sets the open, copy and display flag words from them, and
 * lets screen-saver mode override several choices at the end. Bad `/D` or `/B` values do not stop
 * parsing; they set `bad_value`.
 */
#include "player/command_line.h"

#include <cctype>
#include <cstring>

#include "platform/settings.h"
#include "util/text_routines.h"
#include "vorn/decode/movie_flags.h"
#include "vorn/present/copy_flags.h"

namespace player {
namespace {

// The same section is used for the per-user profile lookup and the machine-wide lookup of
// `VornQuickPlay`.
constexpr const char kSettingsSection[] = "Framewright";

struct ModeSize {
  uint32_t width, height;
};
// /D: the size by value mod 100 (1 to 13) and the depth preference by value / 100 (0 to 6).
constexpr ModeSize kModeSizes[13] = {{320, 200},  {320, 240},  {320, 400},  {400, 300}, {480, 360},
                                     {512, 384},  {640, 400},  {640, 480},  {800, 600}, {960, 720},
                                     {1024, 768}, {1152, 864}, {1280, 1024}};
// Indexed by value / 100, so /D208 takes entry 2, which is 32. Entries 4 to 6 hold the codes for
// the preference orders that the help text gives for 400, 500 and 600.
constexpr uint32_t kDepthCodes[7] = {16, 24, 32, 8, 1, 2, 3};

struct HelpLine {
  const char* column;
  std::vector<const char*> text;  // the description, then its continuation lines
};

const std::vector<HelpLine>& HelpLines() {
  static const std::vector<HelpLine> lines = {
      {"/P  ", {"- Preload the entire Vorn video into memory."}},
      {"/L##", {"- Loop the animation (just/L for infinite)."}},
      {"/F#.#", {"- Use this frame rate (just /F for fast)."}},
      {"/T##", {"- Play the specified sound track."}},
      {"/Z  ", {"- Use waveOut instead of DirectSound for audio output."}},
      {"/S  ", {"- Show the playback summary when finished."}},
      {"/X##", {"- Specifies the X coordinate of the playback."}},
      {"/Y##", {"- Specifies the Y coordinate of the playback."}},
      {"/W#.#",
       {"- Stretch to this width in pixels (can be slow). Use negative numbers for",
        "scaling (i.e. for 2x, use '/w-2').  For full screen, use -1 ('/w-1')."}},
      {"/H#.#", {"- Stretch to this height in pixels (can be slow)."}},
      {"/R   ", {"- Fill the screen with a black background."}},
      {"/C   ", {"- Hide the cursor when in the Vorn window."}},
      {"/M##", {"- Simulate this read speed (in bytes/second)."}},
      {"/E##", {"- Specified the amount of memory for read buffering."}},
      {"/G  ", {"- Don't load the read buffer when opening the Vorn (faster opening)."}},
      {"/K  ", {"- Do not use multi-threaded device reading."}},
      {"/U##", {"- Disable controls: 1=pause, 2=skip, 4=quit."}},
      {"/N  ", {"- Never skip frames when falling behind."}},
      {"/Q  ", {"- Show run-time playback statistics."}},
      {"/J  ", {"- Don't pause the video when the focus is lost."}},
      {"/I# ", {"- Window style: 0=normal, 1=no caption, 2=nothing.  Add 100 for always-on-top."}},
      {"/A##",
       {"- Display options: 1=2x height doubled, 2=2x height interlaced, 3=2x width doubled,",
        "4=2x width and height doubled, 5=2x width and height interlaced,",
        "6=1x height interlaced, 7=force none. Add 100 for grayscale, 1000 to show alpha."}},
      {"/D##",
       {"- Display resolution: 1=320x200, 2=320x240, 3=320x400, 4=400x300, 5=480x360,",
        "6=512x384, 7=640x400, 8=640x480, 9=800x600, 10=960x720, 11=1024x768,",
        "12=1152x864, 13=1280x1024. To set the color depth, add: 0 for 16-bit,",
        "100 for 24-bit, 200 for 32-bit, 300 for 8-bit, 400 for at least",
        "high-color (16, 32, then 24), 500 to try true-color (32, 24, then 16),",
        "and 600 for true-color only (32, then 24)."}},
      {"/B##",
       {"- Blitting style: 0=Automatic, 1=DirectDraw primary display (best quality,",
        "very fast), 2=DIBSection (best quality, most compatible), 3=YV12 overlay,",
        "4=YUY2 overlay, 5=UYVY overlay, 6=YV12 off-screen, 7=YUY2 off-screen,",
        "8=UYVY off-screen, 9=DirectDraw RGB video memory off-screen,", "10=DirectDraw RGB system memory off-screen."}},
  };
  return lines;
}

// What may follow the switch letter within the same argument.
enum class SwitchForm { flag, number, flag_or_number, fraction, flag_or_fraction, cancel };

bool SwitchFormOf(char letter, SwitchForm* form) {
  // The letter is matched without regard to case. `!` (quick play) and `#` (parent window) are
  // switches too; any other character is not.
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'P':
    case 'Z':
    case 'S':
    case 'Q':
    case 'J':
    case 'R':
    case 'C':
    case 'N':
    case 'G':
    case 'K':
    case '!': *form = SwitchForm::flag; return true;
    case '#':
    case 'T':
    case 'M':
    case 'E':
    case 'U':
    case 'I':
    case 'A':
    case 'X':
    case 'Y':
    case 'D':
    case 'B': *form = SwitchForm::number; return true;
    case 'L': *form = SwitchForm::flag_or_number; return true;
    case 'W':
    case 'H': *form = SwitchForm::fraction; return true;
    case 'F': *form = SwitchForm::flag_or_fraction; return true;
    case '-': *form = SwitchForm::cancel; return true;
    default: return false;
  }
}

// An optional minus, then at least one digit, then the end: "-12" passes, while "-" and "12a" do
// not.
bool IsWholeNumber(const char* p) {
  if (*p == '-') ++p;
  if (!text::IsDigit(*p)) return false;
  while (text::IsDigit(*p)) ++p;
  return *p == 0;
}

bool IsWholeFraction(const char* p) {
  if (!(text::IsDigit(p[0]) || (p[0] == '-' && text::IsDigit(p[1])))) return false;
  int32_t n;
  uint32_t d;
  // Besides the leading digit check, the whole text must be consumed, that is, the pointer `atofr`
  // returns must sit on the terminator.
  return *atofr(p, &n, &d) == 0;
}

// An argument that is one switch of the player, its value running to the argument's end.
bool IsSwitchArgument(const std::string& a) {
  // Either `/` or `-` may introduce a switch. For example, "-L" and "/L3" both pass, as does
  // "/W-2" as a fraction.
  if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) return false;
  SwitchForm form;
  if (!SwitchFormOf(a[1], &form)) return false;
  const char* value = a.c_str() + 2;
  switch (form) {
    case SwitchForm::flag: return *value == 0;
    case SwitchForm::number: return IsWholeNumber(value);
    case SwitchForm::flag_or_number: return *value == 0 || IsWholeNumber(value);
    case SwitchForm::fraction: return IsWholeFraction(value);
    case SwitchForm::flag_or_fraction: return *value == 0 || IsWholeFraction(value);
    // Cancel is "/-" alone, or "/-" followed by exactly one switch letter: "/-P" passes, while
    // "/-PQ" does not.
    case SwitchForm::cancel: return value[0] == 0 || (SwitchFormOf(value[0], &form) && value[1] == 0);
  }
  return false;
}

// Appends at most what the text's buffer still holds.
void AppendBounded(char* text, const std::string& tail) {
  size_t used = std::strlen(text);
  // When only the terminator's byte is left, nothing is appended. Otherwise the copy is bounded by
  // the space that remains.
  if (used + 1 >= kCommandLineBytes) return;
  text::CopyBounded(text + used, kCommandLineBytes - used, tail.c_str());
}

}  // namespace

std::string QuickPlaySwitches() {
  std::string value = plat::ProfileGetString(kSettingsSection, "VornQuickPlay", "", kQuickPlayChars);
  std::string machine;
  // A machine-wide value replaces the user's value, but only when it exists and fits within
  // `kQuickPlayChars`.
  if (plat::MachineGetString(kSettingsSection, "VornQuickPlay", &machine) && machine.size() <= kQuickPlayChars)
    value = machine;
  return value;
}

bool DisplayModeOf(int32_t value, VornDisplayModeRequest* mode) {
  if (value <= 0) return false;
  // Example: 1108 gives size 8 and depth 11, and fails because depth is over 6. Zero and negative
  // values fail before this point.
  uint32_t size = uint32_t(value) % 100, depth = uint32_t(value) / 100;
  if (size < 1 || size > 13 || depth > 6) return false;
  mode->width = kModeSizes[size - 1].width;
  mode->height = kModeSizes[size - 1].height;
  mode->depth_code = kDepthCodes[depth];
  return true;
}

PlayerSettings ParseCommandLine(char* text, uint32_t screen_width, uint32_t screen_height, bool screen_saver,
                                const std::string& quick_play) {
  PlayerSettings s;
  // The quick-play switches are appended first, so every switch lookup below also sees them.
  if (GetSwitch(text, '!')) AppendBounded(text, quick_play);

  int32_t loops = GetSwitchNum(text, 'L', -1);
  // /L5 gives 5 loops, a bare /L gives 0 (endless, per the help), and no /L gives 1.
  if (loops == -1)
    s.loop_count = GetSwitch(text, 'L') ? 0 : 1;
  else
    s.loop_count = uint32_t(loops);

  s.parent_window = uint32_t(GetSwitchNum(text, '#', 0));

  uint32_t rate_denominator;
  GetSwitchFractional(text, 'F', &s.rate_numerator, &rate_denominator, -1, uint32_t(-1));
  s.rate_denominator = int32_t(rate_denominator);
  // A bare /F sets both parts to 0 (fast). The frame-rate flag then goes on whenever neither part
  // is left at its default of -1.
  if (GetSwitch(text, 'F')) s.rate_numerator = s.rate_denominator = 0;
  if (s.rate_numerator != -1 && s.rate_denominator != -1) s.open_flags |= VornOpenUseFrameRate;

  s.track_id = GetSwitchNum(text, 'T', 0);
  if (s.track_id != 0) s.open_flags |= VornOpenUseTrackList;
  s.read_speed = GetSwitchNum(text, 'M', 0);
  if (s.read_speed != 0) s.open_flags |= VornOpenThrottleReads;
  s.read_buffer_size = GetSwitchNum(text, 'E', -1);
  if (s.read_buffer_size != -1) s.open_flags |= VornOpenUseReadBufferSize;
  s.control_mask = uint32_t(GetSwitchNum(text, 'U', 0));
  uint32_t style = uint32_t(GetSwitchNum(text, 'I', 0));
  // /I101 gives topmost 1 and window style 1.
  s.topmost = style / 100;
  s.window_style = style % 100;

  s.wave_out = GetSwitch(text, 'Z');
  s.summary = GetSwitch(text, 'S');
  s.statistics = GetSwitch(text, 'Q');
  s.keep_playing_unfocused = GetSwitch(text, 'J');
  s.black_background = GetSwitch(text, 'R');
  s.hide_cursor = GetSwitch(text, 'C');
  // Hiding the cursor over a black background forces window style 2, whatever /I said.
  if (s.hide_cursor && s.black_background) s.window_style = 2;
  if (GetSwitch(text, 'N')) s.open_flags |= VornOpenKeepEveryFrame;
  if (GetSwitch(text, 'G')) s.open_flags |= VornOpenSkipInitialRead;
  if (GetSwitch(text, 'P')) s.open_flags |= VornOpenWholeFileInMemory;
  if (GetSwitch(text, 'K')) s.open_flags |= VornOpenInlineReading;

  uint32_t options = uint32_t(GetSwitchNum(text, 'A', 0));
  // The thousands and hundreds digits are peeled off in turn. For example, /A1105 turns on alpha,
  // then grayscale, leaving scale mode 5. Any remainder of 7 or more becomes mode 7.
  if (options / 1000 == 1) {
    options -= 1000;
    s.open_flags |= VornOpenDecodeAlpha;
    s.copy_flags |= VornCopyWithAlpha | VornOpenDecodeAlpha;
  }
  if (options / 100 == 1) {
    options -= 100;
    s.open_flags |= VornOpenGrayOnly;
  }
  s.open_flags |= VornScaleModeBits(options < 7 ? options : 7);

  s.x = GetSwitchNum(text, 'X', kCentred);
  s.y = GetSwitchNum(text, 'Y', kCentred);
  uint32_t d;
  GetSwitchFractional(text, 'W', &s.width_numerator, &d, 0, 0);
  s.width_denominator = int32_t(d);
  GetSwitchFractional(text, 'H', &s.height_numerator, &d, 0, 0);
  s.height_denominator = int32_t(d);
  s.screen_width = screen_width;
  s.screen_height = screen_height;

  int32_t mode = GetSwitchNum(text, 'D', 0);
  if (mode != 0) {
    // A valid mode also replaces the screen size that later placement uses with the mode's size,
    // for example 640x480 for /D8.
    if (DisplayModeOf(mode, &s.mode_request)) {
      s.display_flags |= VornDisplayChangeMode;
      s.screen_width = s.mode_request.width;
      s.screen_height = s.mode_request.height;
    } else {
      s.bad_value = true;
    }
  }
  int32_t blit_style = GetSwitchNum(text, 'B', 0);
  // The blit style is checked and used only outside screen-saver mode.
  if (!screen_saver) {
    if (blit_style < 0 || blit_style > 10)
      s.bad_value = true;
    else
      s.display_flags |= uint32_t(blit_style);
  }

  if (screen_saver) {
    s.loop_count = 0;
    s.black_background = true;
    s.window_style = 2;
    s.hide_cursor = true;
    // The display style bits are replaced by the DIB-section style, keeping the other display
    // flags, such as a mode change.
    s.display_flags = (s.display_flags & ~kVornDisplayStyleMask) | VornStyleDibSection;
  }
  return s;
}

// True when a `/` appears outside double quotes, or when the text has nothing but blanks. A quote
// toggles the state before the `/` check, so a `/` inside quotes is ignored.
bool CommandLineNeedsHelp(const char* text) {
  bool any = false;
  bool quoted = false;
  for (const char* p = text; *p; ++p) {
    if (*p == '"') quoted = !quoted;
    if (!quoted && *p == '/') return true;
    if (!text::IsBlank(*p)) any = true;
  }
  return !any;
}

std::string HelpText(const char* program_name) {
  std::string t = std::string(program_name) + " - Vorn Video Player for Linux\n";
  t += "  SYNTAX: VornPlay <Vorn1 Vorn2 ...> [/Switches]:\n";
  for (const HelpLine& line : HelpLines()) {
    t += std::string("    ") + line.column + "\t" + line.text[0] + "\n";
    bool wide = std::strcmp(line.column, "/W#.#") == 0;
    // Continuation lines are indented by 8 spaces plus a tab; the /W#.# entry gets one space more.
    for (size_t i = 1; i < line.text.size(); ++i) t += std::string(wide ? 9 : 8, ' ') + "\t    " + line.text[i] + "\n";
  }
  return t;
}

std::string ArgumentsToCommandLine(const std::vector<std::string>& arguments) {
  std::string out;
  for (const std::string& a : arguments) {
    if (!out.empty()) out += ' ';
    // Switches, and any argument starting with `-`, get `/` in place of their first character.
    // Other arguments are wrapped in quotes unless they already contain one. For example, {"a
    // b.vrn", "-l3"} becomes "a b.vrn" in quotes, followed by /l3.
    if (IsSwitchArgument(a) || (!a.empty() && a[0] == '-')) {
      out += '/';
      out += a.substr(1);
    } else if (a.find('"') == std::string::npos) {
      out += '"' + a + '"';
    } else {
      out += a;
    }
  }
  return out;
}

// The result is 1 for no switch or an unknown letter, 3 for C and 2 for S. For P it is the first
// run of digits after the letter, so "/p 1234" gives 1234, and it is 0 when no digits follow or
// the number exceeds 32 bits.
uint32_t ParseScreenSaverArgs(const char* t) {
  if (!*t) return 1;
  const char* p = t;
  while (*p && *p != '/' && *p != '-') ++p;
  if (!*p) return 1;
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(p[1])));
  if (c == 'C') return 3;
  if (c == 'S') return 2;
  if (c != 'P') return 1;
  p += 2;
  while (*p && !text::IsDigit(*p)) ++p;
  if (!*p) return 0;
  uint64_t id = 0;
  while (text::IsDigit(*p)) {
    id = id * 10 + uint64_t(*p++ - '0');
    if (id > 0xFFFFFFFFu) return 0;  // no window id of this system is that large
  }
  return uint32_t(id);
}

std::string JoinArguments(const std::vector<std::string>& arguments) {
  std::string out;
  // Arguments are joined with single spaces, without any quoting.
  for (const std::string& a : arguments) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

// True when the last three characters, ignoring one closing quote, are "scr" in any case. The path
// must be longer than four characters.
bool IsScreenSaverName(const std::string& path) {
  if (path.size() <= 4) return false;
  size_t end = path.size();
  if (path[end - 1] == '"') --end;
  std::string tail = path.substr(end - 3, 3);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == "scr";
}

}  // namespace player
