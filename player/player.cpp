/*
 * Runs the player. PlayerMain builds the command line from the embedded text and the arguments,
 * parses it into settings, settles the screen-saver and help cases, and creates a hidden window
 * and starts the first entry; MessageLoop then drives playback. All state lives in the single
 * PlayerState g, shared by the window procedure, StartEntry, PlayNextFrame, MovieOver and
 * ShowEndLogo. When a movie ends, the next word of the command line is taken, the saved playlist
 * is reloaded for further passes, and at last the end logo plays for a set time before the window
 * is hidden. Every exit passes through Finish, which releases the timer period, movies, displays
 * and window and shows any summary.
 */
#include "player/player.h"

#include <cstdio>
#include <cstring>

#include "platform/kernel.h"
#include "platform/shell.h"
#include "player/embedded_command_line.h"
#include "player/playback_texts.h"
#include "player/version_check.h"
#include "player/window_geometry.h"
#include "qelutil.h"
#include "util/cpu_features.h"
#include "util/text_routines.h"
#include "vorn/output/changed_rects.h"
#include "vorn/output/sound_drivers.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_open.h"
#include "vorn/present/converter_select.h"
#include "vorn/present/copy_flags.h"
#include "vorn_api.h"

namespace player {
namespace {

constexpr char kTitle[] = "Vorn Video Player";
constexpr char kErrorCaption[] = "Vorn Error";
// The end logo's size; a display at least this large is reused for it.
constexpr uint32_t kLogoWidth = 224, kLogoHeight = 252;
// The logo's showing time, measured against QELTimerRead.
constexpr uint32_t kLogoMilliseconds = 2250;
constexpr uint32_t kPreviewDelay = 500;
constexpr plat::CursorId kArrowCursor = 1, kHiddenCursor = 101;
// System commands a full-screen saver swallows: next and previous window, close, screen saver.
constexpr uint64_t kSysNextWindow = 0xF040, kSysPrevWindow = 0xF050, kSysClose = 0xF060, kSysScreenSave = 0xF140;
constexpr uint64_t kPowerSuspend = 4;
// Returned by the entry steps to mean "carry on"; any other value is the program's result and ends
// the run.
constexpr int kKeepGoing = -1;

// The one state that every function here reads and writes; PlayerMain rebuilds it on each start.
PlayerState g;
const PlayerOptions* g_options = nullptr;

plat::DisplayHost& Host() { return plat::Display(); }
// The decode worker to queue to: 1 when a second worker is running, otherwise 0.
uint32_t SecondWorker() { return g.two_workers ? 1 : 0; }
// Modes 1 to 15 get the saver's input handling in PlayerWindowProc.
bool FullScreenSaver() { return g.saver_mode >= 1 && g.saver_mode <= 15; }

// Also closes a file the entry opened itself (an offset into the executable, or a "name|offset"
// entry), after the movie that read from it.
void CloseMovie() {
  VornCloseMovie(g.movie);
  g.movie = nullptr;
  if (g.entry_file != plat::kInvalidFile) {
    plat::FileClose(g.entry_file);
    g.entry_file = plat::kInvalidFile;
  }
}

void SetPaused(uint32_t on) {
  if (g.movie) VornSetPaused(g.movie, on);
}

// The window goes away at once for the user; the host's window is taken down on the way out,
// after the displays that use it are closed.
void DestroyPlayerWindow() {
  // Only the first call hides the window. quit_posted then makes MessageLoop call Finish(0) once
  // no message waits.
  if (g.window && !g.quit_posted) Host().ShowWindow(g.window, plat::WindowShow::hide);
  g.quit_posted = true;
}

int ShowBox(plat::WindowId owner, const std::string& text, const char* caption) {
  return Host().MessageBox(owner, text, caption, plat::MessageBoxKind::ok);
}

// The one way out: the timer period, the saver flag, the summary, every movie and display and
// the window, whatever the ending.
int Finish(int result) {
  if (g.timer_period_raised) {
    plat::TimeEndPeriod(1);
    g.timer_period_raised = false;
  }
  g.saver_running_flag = false;
  // The summary is formatted only for a result of 0 with a filled summary of at least one played
  // frame; otherwise the request is dropped so that nothing prints.
  if (g.settings.summary && result == 0) {
    if (g.summary_filled && g.summary.frames_played != 0) {
      SummaryDisplay d;
      if (g.display) {
        d.style_name = VornDisplayStyleName(g.display);
        d.screen_width = g.display->screen_width;
        d.screen_height = g.display->screen_height;
        d.bits = g.display->desktop_bits;
      }
      g.summary_text = FormatPlaybackSummary(g.summary, d);
    } else {
      g.settings.summary = false;
    }
  }
  // The movie goes first, then the displays, then the window they draw into.
  CloseMovie();
  VornDisplayClose(g.display);
  g.display = nullptr;
  VornDisplayClose(g.kept_display);
  g.kept_display = nullptr;
  if (g.window) {
    Host().DestroyWindow(g.window);
    g.window = 0;
  }
  if (!g.summary_text.empty()) {
    // The summary goes to stdout and then to a box, after every display and the window are gone.
    plat::Sleep(10);
    std::fputs(g.summary_text.c_str(), stdout);
    std::fflush(stdout);
    Host().MessageBox(0, g.summary_text, "Vorn Playback Summary", plat::MessageBoxKind::ok);
  }
  return result;
}

int Fail(const std::string& text, const char* caption) {
  if (g.window) Host().ShowWindow(g.window, plat::WindowShow::hide);
  ShowBox(0, text, caption);
  return Finish(1);
}

// The text is stored as the library's error text, so the box shows what VornErrorText holds.
int FailWithErrorText(const char* text) {
  VornSetErrorText(text);
  return Fail(VornErrorText, kErrorCaption);
}

bool VerifyScreenSaverPassword() {
  // This system keeps no screen-saver password: the saver may always end.
  g.password_verified = true;
  return true;
}

void Stop() {
  // Emptying the command line and leaving one pass makes MovieOver go straight to the end logo. A
  // stop during the logo is request 2, which ends the logo in MessageLoop. A stop during a movie
  // is request 1 and captures that movie's summary now. Unpausing lets the loop reach MovieOver.
  g.command_line[0] = 0;
  g.list_passes_left = 1;
  g.stop_request = g.logo_showing ? 2 : 1;
  if (!g.logo_showing && g.movie) {
    VornFillSummary(g.movie, &g.summary);
    g.summary_filled = true;
  }
  SetPaused(0);
}

void PasswordStop() {
  // The movie is paused while a mode-2 saver checks the password; a refused check restores the
  // user's own pause state and playback goes on.
  SetPaused(1);
  if (g.saver_mode == 2 && !VerifyScreenSaverPassword()) {
    SetPaused(g.user_paused ? 1 : 0);
    return;
  }
  Stop();
}

void PaintPlayerWindow() {
  // The next copy sends every block, so the whole frame is redrawn after an exposure;
  // PlayNextFrame clears the flag after one copy.
  g.settings.copy_flags |= VornCopyEveryBlock;
  if (g.display) VornDisplayPresent(g.display, nullptr, 1);
}

void PlacePlayerWindow(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (g.settings.statistics) {
    // The window is widened to the sample line plus 8 pixels, and the video is centred in the
    // extra width, the offset rounded down to a multiple of 4. For example, width 200 and text 400
    // move the video 100 right. The strip takes the top, and the video moves down by the text
    // height.
    plat::Point extent = Host().TextExtent(g.window, std::string(kStatisticsSample, 100));
    uint32_t text_width = uint32_t(extent.x + 8);
    g.statistics_strip.left = 0;
    g.statistics_strip.top = g.video_y;
    if (uint32_t(width) < text_width) {
      g.video_x += int32_t((text_width - uint32_t(width)) / 2 / 4 * 4);
      width = int32_t(text_width);
    }
    g.statistics_strip.right = width;
    height += extent.y;
    g.video_y += extent.y;
    g.statistics_strip.bottom = g.statistics_strip.top + extent.y;
  }
  if (g.display) AlignWindowMove(*g.display, g.video_x, g.video_y, &x, &y);
  Host().MoveWindow(g.window, x, y, width, height);
}

void KeyPressed(uint64_t key) {
  const uint32_t mask = g.settings.control_mask;
  // Enter unpauses and Space toggles pause unless bit 1 of control_mask blocks them. Escape stops
  // unless bit 4 does. '.' ends the current movie unless bit 2 does or the logo is showing.
  switch (key) {
    case 13:
      if (!(mask & 1)) SetPaused(0);
      break;
    case 27:
      if (!(mask & 4)) Stop();
      break;
    case 32:
      if (!(mask & 1)) {
        g.user_paused = !g.user_paused;
        SetPaused(g.user_paused ? 1 : 0);
      }
      break;
    case 46:
      if (!(mask & 2) && !g.logo_showing) g.movie_ended = true;
      break;
    default: break;
  }
}

// A full-screen saver's reaction to the user; true when the message was taken.
bool SaverEvent(const plat::Message& m) {
  switch (m.id) {
    case plat::kMessageKeyDown:
    case plat::kMessageLeftButtonDown:
    case plat::kMessageRButtonDown:
    case plat::kMessageMButtonDown: PasswordStop(); return true;
    case plat::kMessageMouseMove: {
      // The position is two signed 16-bit halves of lparam. A repeat at the same place is ignored,
      // and only every sixth real move ends the saver, so that slight motion does not.
      int32_t x = int16_t(uint16_t(m.lparam & 0xFFFF)), y = int16_t(uint16_t((m.lparam >> 16) & 0xFFFF));
      if (x == g.mouse_x && y == g.mouse_y) return false;
      g.mouse_x = x;
      g.mouse_y = y;
      if (++g.mouse_moves < 6) return false;
      g.mouse_moves = 0;
      PasswordStop();
      return true;
    }
    case plat::kMessageActivateApp:
      // Losing activation (wparam 0) ends the saver, after the password check in mode 2; gaining
      // it is passed on.
      if (m.wparam != 0) return false;
      if (g.saver_mode == 2 && !VerifyScreenSaverPassword()) return false;
      Stop();
      return true;
    case plat::kMessagePowerBroadcast:
      if (m.wparam != kPowerSuspend) return false;
      Stop();
      return true;
    case plat::kMessageSysCommand: {
      // The low four bits are masked off before comparing. Taking these commands keeps the saver
      // from being switched away from, closed or restarted.
      uint64_t c = m.wparam & 0xFFF0;
      return c == kSysNextWindow || c == kSysPrevWindow || c == kSysClose || c == kSysScreenSave;
    }
    default: return false;
  }
}

// Opens the entry's movie into g.movie; kKeepGoing, or the program's result on failure.
int OpenEntryMovie() {
  const PlayerSettings& s = g.settings;
  // The open settings go to the library before the open; a rate is set only when both of its parts
  // were given.
  if (s.rate_numerator != -1 && s.rate_denominator != -1)
    VornSetOpenFrameRate(uint32_t(s.rate_numerator), uint32_t(s.rate_denominator));
  if (s.track_id != 0) {
    uint32_t id = uint32_t(s.track_id);
    VornSetOpenTracks(1, &id);
  }
  if (s.read_speed != 0) VornSetOpenReadSpeed(uint32_t(s.read_speed));
  if (s.read_buffer_size != -1) VornSetOpenReadBufferSize(uint32_t(s.read_buffer_size));

  const char* entry = g.entry;
  // An entry beginning with ':' is a movie inside this program's own file at the decimal offset
  // that follows. A '-' before the offset, or a failed seek, is refused.
  if (entry[0] == ':') {
    g.entry_file = plat::FileOpen(g_options->program_path.c_str(), plat::FileAccess::kRead);
    if (g.entry_file == plat::kInvalidFile) return FailWithErrorText("Error opening EXE file.");
    const char* p = entry + 1;
    while (text::IsBlank(*p)) ++p;
    uint64_t offset = std::strtoull(p, nullptr, 10);
    if (*p == '-' || !plat::FileSeek(g.entry_file, offset)) return FailWithErrorText("Error opening EXE file.");
    VornOpenSource source;
    source.handle = g.entry_file;
    g.movie = VornOpenMovieFrom(source, s.open_flags | VornOpenHandleGiven);
  } else {
    // Done once per run and only for a file entry. When the main tool lies beside the player,
    // CheckForNewVersion may end the run with 1.
    if (!g.reminder_checked) {
      g.reminder_checked = true;
      std::string beside = g_options->program_path;
      size_t cut = beside.find_last_of("/\\:");
      beside = (cut == std::string::npos ? std::string() : beside.substr(0, cut + 1)) + g_options->main_tool_name;
      if (plat::PathExists(beside.c_str()) == plat::PathState::kPresent && CheckForNewVersion(g.window, BuildDate()))
        return Finish(1);
    }
    // "name|offset" opens a movie stored at that offset inside another file.
    const char* bar = std::strchr(entry, '|');
    if (bar) {
      std::string name(entry, bar);
      g.entry_file = plat::FileOpen(name.c_str(), plat::FileAccess::kRead);
      if (g.entry_file == plat::kInvalidFile) return FailWithErrorText("Error opening file.");
      if (!plat::FileSeek(g.entry_file, std::strtoull(bar + 1, nullptr, 10)))
        return FailWithErrorText("Error opening file.");
      VornOpenSource source;
      source.handle = g.entry_file;
      g.movie = VornOpenMovieFrom(source, s.open_flags | VornOpenHandleGiven);
    } else {
      std::string name = entry;
      // A name without an extension gets ".vrn"; once it opens, the title shows the part after the
      // last ':', '/' or '\'.
      if (!HasExtension(name.c_str())) name += ".vrn";
      g.movie = VornOpenMovie(name.c_str(), s.open_flags);
      if (g.movie) {
        size_t last = name.find_last_of(":/\\");
        Host().SetWindowTitle(g.window, (last == std::string::npos ? name : name.substr(last + 1)) + " - " + kTitle);
      }
    }
  }
  if (!g.movie) return Fail(VornErrorText, kErrorCaption);
  return kKeepGoing;
}

// The steps of one playlist entry up to its message loop.
int StartEntry() {
  int r = OpenEntryMovie();
  if (r != kKeepGoing) return r;
  VornMovie* m = g.movie;
  // The first frame's decode is queued at once, so it runs while the display is set up.
  VornQueueFrameDecode(m, SecondWorker());

  TargetSize t = ComputeTargetSize(g.settings, m->shown_width, m->shown_height);
  uint32_t display_flags = (g.settings.display_flags & ~kVornDisplayScalingMask) | t.display_flags;
  // A movie without a scale mode of its own does the doubling itself when the target is exactly
  // double in height, width or both, and the display's scaling is turned off. For example, 320 x
  // 240 with a 640 x 480 target becomes VornScaleDoubleBoth, shown at 640 x 480.
  if (VornScaleModeOf(m->movie_flags) == 0) {
    const uint32_t mw = m->shown_width, mh = m->shown_height;
    uint32_t mode = 0;
    if (t.width == mw && t.height == 2 * mh) {
      m->shown_height = 2 * mh;
      mode = VornScaleDoubleHeight;
    } else if (t.width == 2 * mw && t.height == mh) {
      m->shown_width = 2 * mw;
      mode = VornScaleDoubleWidth;
    } else if (t.width == 2 * mw && t.height == 2 * mh) {
      m->shown_width = 2 * mw;
      m->shown_height = 2 * mh;
      mode = VornScaleDoubleBoth;
    }
    if (mode) {
      m->movie_flags |= VornScaleModeBits(mode);
      display_flags &= ~kVornDisplayScalingMask;
    }
  }
  if (g.settings.black_background || g.settings.statistics) g.paint_suppressed = false;

  // The /D mode request reaches the display through this global, so it must be set before the
  // open.
  g_vorn_display_mode_request = g.settings.mode_request;
  VornDisplay* d = VornDisplayOpen(g.window, m->shown_width, m->shown_height, display_flags);
  // The previous entry's display is closed only after the new one opens. If the open failed while
  // it was still held, the open is tried again without it.
  if (g.kept_display) {
    VornDisplayClose(g.kept_display);
    g.kept_display = nullptr;
    if (!d) d = VornDisplayOpen(g.window, m->shown_width, m->shown_height, display_flags);
  }
  if (!d) {
    std::string text = VornDisplayErrorText;
    return Fail(text, kErrorCaption);
  }
  g.display = d;
  VornDisplaySetTargetSize(d, t.width, t.height);

  const int32_t sw = int32_t(g.settings.screen_width), sh = int32_t(g.settings.screen_height);
  WindowPlacement p = ComputeWindowPlacement(*d, g.settings.x, g.settings.y, g.settings.black_background, sw, sh);
  g.video_x = p.video_x;
  g.video_y = p.video_y;
  PlacePlayerWindow(p.x, p.y, p.width, p.height);
  Host().ShowWindow(g.window, plat::WindowShow::show);
  plat::Message focus{g.window, plat::kMessageSetFocus, 0, 0, 0, {}};
  // The window procedure gets a focus message at once, so the pause state follows focus before any
  // real message arrives.
  PlayerWindowProc(focus);
  VornDisplayTrackWindow(d, g.video_x, g.video_y);

  const uint32_t scale = VornScaleModeOf(m->movie_flags);
  // Interlaced modes need a full repaint: painting is allowed and a paint message is posted.
  if (scale == VornScaleInterlaceHeight || scale == VornScaleInterlaceBoth || scale == VornScaleInterlaceOnly) {
    g.paint_suppressed = false;
    g.interlace_repaint = true;
    Host().PostMessage(plat::Message{g.window, plat::kMessagePaint, 0, 0, 0, {}});
  } else {
    g.interlace_repaint = false;
  }
  if (g.saver_mode == 2) g.saver_running_flag = true;
  // The timer period is raised once per run; Finish lowers it again.
  if (!g.timer_period_raised) {
    plat::TimeBeginPeriod(1);
    g.timer_period_raised = true;
  }
  g.idle_sleep_credit = 0;
  return kKeepGoing;
}

int NextEntry() {
  // The current display is kept rather than closed, so StartEntry can open the next one before it
  // lets go of it. A windowed player keeps the place the user moved the window to.
  CloseMovie();
  if (g.display) {
    VornDisplayClose(g.kept_display);
    g.kept_display = g.display;
    g.display = nullptr;
  }
  g.passes_of_this_movie = 1;
  if (!g.settings.black_background) {
    plat::Rect r;
    if (Host().GetWindowRect(g.window, &r)) {
      g.settings.x = r.left;
      g.settings.y = r.top;
    }
  }
  // Takes the next playlist word off the front of the command line.
  text::TakeFirstWord(g.entry, sizeof g.entry, g.command_line, true);
  return StartEntry();
}

bool HasText(const char* t) {
  for (; *t; ++t)
    if (!text::IsBlank(*t)) return true;
  return false;
}

// The loop's pass after a movie is over; kKeepGoing or the program's result.
int MovieOver() {
  g.movie_ended = false;
  g.stop_request = 0;
  SetPaused(1);
  if (HasText(g.command_line)) return NextEntry();
  // With no entry left, another pass reloads the saved playlist. After the last pass the end logo
  // starts and its first frame is shown.
  if (--g.list_passes_left != 0) {
    std::memcpy(g.command_line, g.saved_playlist, sizeof g.command_line);
    return NextEntry();
  }
  ShowEndLogo();
  PlayNextFrame();
  return kKeepGoing;
}

int MessageLoop() {
  plat::DisplayHost& host = Host();
  for (;;) {
    if (g_options->each_pass) g_options->each_pass();
    host.PumpEvents();
    plat::Message m;
    // Every waiting message is handled before any frame work.
    if (host.PeekMessage(&m, 0, true)) {
      PlayerWindowProc(m);
      continue;
    }
    if (g.quit_posted) return Finish(0);
    if (g.preview_delay_start) {
      if (QELTimerRead() - g.preview_delay_start > kPreviewDelay) g.preview_delay_start = 0;
      continue;
    }
    if (g.movie) {
      const uint32_t not_due = VornFrameNotDue(g.movie);
      // A frame not yet due, or a closing player, only adds idle time; stop request 1 skips the
      // wait so that the stop is handled at once.
      if ((not_due && g.stop_request != 1) || g.closing) {
        g.idle_sleep_credit += 1;
      } else if (!g.movie_ended && g.stop_request != 1) {
        PlayNextFrame();
        if (g.step_idle) g.idle_sleep_credit += 1;
      } else {
        int r = MovieOver();
        if (r != kKeepGoing) return r;
      }
    } else {
      g.idle_sleep_credit += 1;
    }
    // A paused player, or an unfocused one not told to keep playing, gets 5 more each pass.
    if (g.user_paused || (!g.focused && !g.settings.keep_playing_unfocused)) g.idle_sleep_credit += 5;
    // The credit is milliseconds to sleep: capped at 10 per pass, reduced by the time really
    // slept, and floored at -100, so oversleeping is paid back over later passes but within a
    // limit.
    if (g.idle_sleep_credit > 0) {
      uint32_t t0 = QELTimerRead();
      if (g.idle_sleep_credit > 10) g.idle_sleep_credit = 10;
      plat::Sleep(uint32_t(g.idle_sleep_credit));
      g.idle_sleep_credit -= int32_t(QELTimerRead() - t0);
      if (g.idle_sleep_credit < -100) g.idle_sleep_credit = -100;
    }
    // The logo ends when its time passes, when no logo movie is open, or on a stop during it;
    // closing keeps this from running twice.
    if (g.logo_showing && !g.closing &&
        (int32_t(QELTimerRead() - g.logo_end_time) > 0 || !g.movie || g.stop_request == 2)) {
      g.closing = true;
      DestroyPlayerWindow();
    }
  }
}

}  // namespace

PlayerState& CurrentPlayer() { return g; }

int64_t PlayerWindowProc(const plat::Message& m) {
  // Messages for other windows are ignored; those with window 0 are handled as the player's.
  if (m.window != g.window && m.window != 0) return 0;
  // A full-screen saver's input handling comes first and may take the message.
  if (FullScreenSaver() && SaverEvent(m)) return 0;
  switch (m.id) {
    case plat::kMessageDestroy:
    case plat::kMessageClose: DestroyPlayerWindow(); return 0;
    case plat::kMessageSetFocus:
      if (!g.settings.keep_playing_unfocused) SetPaused(g.user_paused ? 1 : 0);
      g.focused = true;
      return 0;
    case plat::kMessageKillFocus:
      if (!g.settings.keep_playing_unfocused) SetPaused(1);
      g.focused = false;
      return 0;
    case plat::kMessagePaint: PaintPlayerWindow(); return 0;
    case plat::kMessageChar: KeyPressed(m.wparam); return 0;
    case plat::kMessageWindowPosChanged:
      if (g.display) VornDisplayTrackWindow(g.display, g.video_x, g.video_y);
      return 0;
    case plat::kMessageLeftButtonUp:
      if (g.logo_showing) {
        // A click on the logo opens the home page, when this build has one.
        std::string page = HomePageAddress(g_options && g_options->build32);
        if (!page.empty()) plat::OpenWebAddress(page);
      }
      return 0;
    default: return 0;
  }
}

void PlayNextFrame() {
  VornMovie* m = g.movie;
  if (!m) return;
  // No frame is shown until the queued decode is collected.
  if (!VornCollectFrameDecode(m, 0xFFFFFFFF)) return;
  const uint32_t shown = m->current_frame;
  bool advance = true;
  // At the last frame, a counted pass count falls by one; at zero it ends the movie without
  // advancing. A count of 0 means endless and becomes -1, so it is never counted again.
  if (m->current_frame == m->frames) {
    if (g.passes_of_this_movie > 0) {
      if (--g.passes_of_this_movie == 0) {
        g.movie_ended = true;
        advance = false;
      }
    } else if (g.passes_of_this_movie == 0) {
      g.passes_of_this_movie = -1;  // without end
    }
  }
  if (advance) VornAdvanceFrame(m);
  g.paint_suppressed = false;
  // A movie of one frame (the logo) has nothing more to decode: the loop then idles between
  // steps instead of spinning.
  g.step_idle = VornQueueFrameDecode(m, SecondWorker()) == 0;
  VornDisplay* d = g.display;
  if (d && VornDisplayLock(d)) {
    // Copies the whole frame into the locked surface; VornCopyEveryBlock from a paint applies to
    // this one copy only.
    VornCopyFrameRect(m, d->pixels, d->pitch, d->height, 0, 0, 0, 0, m->shown_width, m->shown_height,
                      d->surface_flags | g.settings.copy_flags);
    g.settings.copy_flags &= ~VornCopyEveryBlock;
    VornDisplayUnlock(d);
  }
  if (d) {
    VornPresentRect rect;
    // Only the changed rectangles are presented.
    uint32_t count = VornListChangedRects(m, d->surface_flags, &rect);
    VornDisplayPresent(d, &rect, count);
  }
  // Each shown frame's number is kept with its time.
  g.shown_frames.emplace_back(shown, QELTimerRead());
  if (g.settings.statistics) {
    VornLiveStats stats{};
    VornFillRealtimeStats(m, &stats);
    Host().DrawTextLine(g.window, g.statistics_strip, g.statistics_strip.right / 2, g.statistics_strip.top,
                        FormatStatisticsLine(stats), 0x00FFFF, 0);
  }
  // While the user is paused, each step pauses again after one frame.
  if (g.user_paused) VornSetPaused(m, 1);
}

void ShowEndLogo() {
  if (g.movie) {
    // The movie's summary is taken before it is closed for the logo.
    VornFillSummary(g.movie, &g.summary);
    g.summary_filled = true;
  }
  VornMovie* logo = nullptr;
  if (g_options->logo && g_options->logo_bytes) {
    VornOpenSource source;
    source.image = g_options->logo;
    source.image_bytes = g_options->logo_bytes;
    logo = VornOpenMovieFrom(source, VornOpenMemoryImage);
  }
  CloseMovie();
  g.logo_showing = true;
  // Without a logo there is no movie, so MessageLoop closes at once.
  if (!logo) {
    g.logo_end_time = 0;
    return;
  }
  g.movie = logo;
  VornQueueFrameDecode(logo, SecondWorker());
  // The logo loops without end; only its timer or a stop ends it.
  g.passes_of_this_movie = -1;
  g.logo_end_time = QELTimerRead() + kLogoMilliseconds;
  g.settings.statistics = false;
  g.user_paused = false;

  VornDisplay* d = g.display;
  // A display large enough for the logo is cleared and reused. Otherwise a display mode smaller
  // than the logo is given up, along with the black background, and a 224 x 252 display is opened
  // with the window centred. If that open fails, the logo is dropped and the loop closes.
  if (d && d->width >= kLogoWidth && d->height >= kLogoHeight) {
    VornDisplayClear(d);
  } else {
    if (d && (g.settings.display_flags & VornDisplayChangeMode) &&
        (g.settings.mode_request.width < kLogoWidth || g.settings.mode_request.height < kLogoHeight)) {
      g.settings.display_flags &= ~VornDisplayChangeMode;
      VornDisplayClose(d);
      d = g.display = nullptr;
      g.settings.black_background = false;
    }
    VornDisplay* fresh =
        VornDisplayOpen(g.window, kLogoWidth, kLogoHeight, g.settings.display_flags & ~kVornDisplayScalingMask);
    if (!fresh) {
      CloseMovie();
      return;
    }
    VornDisplayClose(d);
    g.display = d = fresh;
    if (!g.settings.black_background) {
      const int32_t sw = int32_t(g.settings.screen_width), sh = int32_t(g.settings.screen_height);
      g.video_x = g.video_y = 0;
      Host().MoveWindow(g.window, (sw - int32_t(kLogoWidth)) / 2, (sh - int32_t(kLogoHeight)) / 2,
                        int32_t(d->window_width), int32_t(d->window_height));
    }
  }
  VornDisplaySetTargetSize(d, d->width, d->height);
  // Centres the logo; an 800 x 600 display moves it 288 right and 174 down.
  g.video_x += (int32_t(d->width) - int32_t(kLogoWidth)) / 2;
  g.video_y += (int32_t(d->height) - int32_t(kLogoHeight)) / 2;
  VornDisplayTrackWindow(d, g.video_x, g.video_y);
}

int PlayerMain(const PlayerOptions& options) {
  // The state is destroyed and rebuilt in place, so every call starts clean.
  g.~PlayerState();
  new (&g) PlayerState();
  g_options = &options;
  plat::DisplayHost& host = Host();

  g.processor_count = plat::ProcessorCount();
  if (g.processor_count == 0) g.processor_count = 1;
  VornLaunchDecodeWorker(0);
  if (g.processor_count > 1) VornLaunchDecodeWorker(1);
  g.two_workers = VornDecodeWorkerRunning(1);
  // The 64-bit player runs on a fixed feature word (SSE2 at least, AVX2 where there is one);
  // the 32-bit build asks the processor, which chooses the plain-integer converters without MMX.
  VornUseFixedFeatureWord(options.build32 ? 0 : kCpuFeatures64BitPlayer | (DetectCpuFeatures() & kCpuAvx2));

  // The embedded text comes first, cut to kEmbeddedTextLimit, and the arguments are appended after
  // it within the buffer. A saver's arguments are its own and are not appended.
  text::CopyBounded(g.command_line, sizeof g.command_line, options.embedded.substr(0, kEmbeddedTextLimit).c_str());
  const bool saver = IsScreenSaverName(options.program_path);
  if (saver) g.saver_mode = 1;
  if (!saver && !options.arguments.empty()) {
    std::string args = ArgumentsToCommandLine(options.arguments);
    // A blank keeps the two parts apart, so that the last embedded switch stays a switch.
    if (g.command_line[0]) args = " " + args;
    size_t used = std::strlen(g.command_line);
    text::CopyBounded(g.command_line + used, sizeof g.command_line - used, args.c_str());
  }

  // Cancelled switches are removed before parsing.
  RemoveMinusSwitches(g.command_line);
  plat::ScreenMetrics metrics = host.Metrics();
  g.settings =
      ParseCommandLine(g.command_line, uint32_t(metrics.width), uint32_t(metrics.height), saver, QuickPlaySwitches());
  PlayerSettings& s = g.settings;

  if (saver) {
    // Mode 0 ends and mode 3 shows a settings box. Modes 1 and 2 play topmost with every control
    // key blocked. A preview id ends with 1.
    g.saver_mode = ParseScreenSaverArgs(JoinArguments(options.arguments).c_str());
    if (g.saver_mode == 0) return Finish(0);
    if (g.saver_mode == 3) {
      host.MessageBox(0, "There are no settings for this screensaver.", kTitle, plat::MessageBoxKind::ok);
      return Finish(0);
    }
    if (g.saver_mode <= 2) {
      s.topmost = 1;
      s.control_mask = 15;
    } else {
      // The preview's window id names a window of another program, which neither display back
      // end can draw into.
      std::fprintf(stderr,
                   "%s: the screen-saver preview cannot be shown: this display cannot draw into another program's "
                   "window (%u).\n",
                   kTitle, g.saver_mode);
      return Finish(1);
    }
  }

  if (CommandLineNeedsHelp(g.command_line) || s.bad_value) {
    std::string name = options.build32 ? "vornplay" : "vornpl64";
    host.MessageBox(0, HelpText(name.c_str()), "Vorn Video Player Help", plat::MessageBoxKind::ok);
    return Finish(1);
  }

  g.paint_suppressed = true;
  plat::WindowSpec spec;
  spec.title = kTitle;
  spec.x = 0;
  spec.y = 0;
  // The window starts tiny and hidden; StartEntry sizes, places and shows it.
  spec.client_width = 32;
  spec.client_height = 32;
  spec.framed = s.window_style == 0;
  spec.visible = false;
  spec.topmost = s.topmost != 0;
  spec.cursor = s.hide_cursor ? kHiddenCursor : kArrowCursor;
  g.window = host.CreateWindow(spec);
  if (!g.window) {
    ShowBox(0, "Error creating window.", "Windows");
    return Finish(1);
  }

  VornSelectSoundOutput(s.wave_out ? VornWaveOutDriver : VornDirectSoundDriver);
  // The full playlist is saved before its first word is taken, for the later passes.
  std::memcpy(g.saved_playlist, g.command_line, sizeof g.saved_playlist);
  text::TakeFirstWord(g.entry, sizeof g.entry, g.command_line, true);
  // With several entries, /L counts passes over the whole list and each movie plays once. With one
  // entry, /L counts passes of that movie.
  if (g.entry[0] && HasText(g.command_line)) {
    g.list_passes_left = s.loop_count;
    g.passes_of_this_movie = 1;
  } else {
    g.list_passes_left = 1;
    g.passes_of_this_movie = int32_t(s.loop_count);
  }
  int r = StartEntry();
  if (r != kKeepGoing) return r;
  return MessageLoop();
}

}  // namespace player
