// The whole player on the headless display and sound hosts and the fake clock: a scripted run
// with keys and focus changes, the statistics line and summary, and every way it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless_display.h"
#include "platform/headless/headless_sound.h"
#include "platform/kernel.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "player/end_logo.h"
#include "player/player.h"
#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "testing/temp_files.h"
#include "tools/movie_synthesis.h"
#include "vorn/decode/timer.h"
#include "vorn/output/sound_drivers.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/sound_track.h"

namespace {

using player::CurrentPlayer;
using player::PlayerMain;
using player::PlayerOptions;
using testing_support::SyntheticMovie;
using testing_support::SyntheticMovieOptions;
using testing_support::SyntheticTrack;
using testing_support::TempDir;

#if defined(VORN_BUILD32)
constexpr bool kBuild32 = true;
#else
constexpr bool kBuild32 = false;
#endif

constexpr uint32_t kTrack22 = 22050 | VornTrackDct | VornTrack16Bit;

// A movie of `frames` frames at 25 per second with one sound track, whose table announces
// packets of up to three quarters of a second, as the compressor's movies do (they carry that
// much sound ahead of the picture in their first frame): the track's ring then holds more
// than one driver write.
std::vector<uint8_t> TestMovie(uint32_t frames, bool sound = true, uint32_t width = 64, uint32_t height = 48) {
  SyntheticMovieOptions o;
  o.width = width;
  o.height = height;
  o.frames = frames;
  o.key_interval = 8;
  if (sound) o.tracks = {SyntheticTrack{kTrack22, 0, 22050 * 2 * 3 / 4}};
  return SyntheticMovie(o).build();
}

struct ScriptStep {
  uint32_t at;  // ms after the start of the run
  uint32_t message;
  uint64_t wparam = 0;
  int64_t lparam = 0;
};

class PlayerRun {
 public:
  explicit PlayerRun(const plat::HeadlessDisplayConfig& config = {}) : display(config) {
    VornResetDisplayState();
    VornResetDirectSound();
    VornResetSoundSystem();
    VornResetOpenSettings();
    plat::UseDisplayHost(&display);
    plat::UseSoundHost(&sound);
    plat::UseFakeClock(&clock);
    VornTimerResetForTest();
    clock.advance(1000);
    plat::SettingsUseMemory();
    // The decode workers keep the timer period they raise for the life of the process.
    VornLaunchDecodeWorker(0);
    VornLaunchDecodeWorker(1);
    period_depth = plat::TimePeriodDepth();
    plat::UseWebAddressOpener([this](const std::string& a) {
      opened.push_back(a);
      return true;
    });
  }
  ~PlayerRun() {
    plat::UseWebAddressOpener(nullptr);
    plat::UseFakeClock(nullptr);
    VornTimerResetForTest();
    plat::UseDisplayHost(nullptr);
    plat::UseSoundHost(nullptr);
    VornResetDisplayState();
    VornResetDirectSound();
    VornResetSoundSystem();
    VornResetOpenSettings();
    plat::SettingsUseDefaultFiles();
  }

  std::string Movie(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir.file(name);
    testing_support::WriteFileBytes(path, bytes);
    return path;
  }

  // Runs the player with the arguments; the script's messages go to the player window when the
  // clock reaches their time. A run that does not end within `limit` ms of fake time fails.
  int Run(const std::vector<std::string>& arguments, std::vector<ScriptStep> script = {}, uint32_t limit = 60000) {
    PlayerOptions o;
    o.arguments = arguments;
    o.program_path = program_path;
    o.embedded = embedded;
    o.build32 = kBuild32;
    o.logo = logo.empty() ? nullptr : logo.data();
    o.logo_bytes = logo.size();
    start = QELTimerRead();
    size_t next = 0;
    uint32_t paced = 0;
    o.each_pass = [&, this] {
      uint32_t now = QELTimerRead() - start;
      // The engine's service threads wait in real time: a quarter of the fake time passes for
      // real as well, so that they keep up with the played clock.
      if (now - paced >= 8) {
        std::this_thread::sleep_for(std::chrono::milliseconds((now - paced) / 4));
        paced = now;
      }
      while (next < script.size() && now >= script[next].at) {
        const ScriptStep& s = script[next++];
        display.PostMessage(plat::Message{CurrentPlayer().window, s.message, s.wparam, s.lparam, 0, {}});
      }
      if (now > limit) {
        overran = true;
        display.PostMessage(plat::Message{CurrentPlayer().window, plat::kMessageClose, 0, 0, 0, {}});
      }
    };
    int r = PlayerMain(o);
    EXPECT_FALSE(overran) << "the run did not end by itself";
    return r;
  }

  // Everything the run opened is closed again.
  void ExpectAllClosed() {
    EXPECT_EQ(display.live.total(), 0) << "surfaces " << display.live.surfaces << " windows " << display.live.windows;
    EXPECT_EQ(sound.live.total(), 0);
    EXPECT_EQ(plat::TimePeriodDepth(), period_depth);
    EXPECT_EQ(display.current_mode(), display.original_mode());
    EXPECT_FALSE(CurrentPlayer().saver_running_flag);
    EXPECT_EQ(CurrentPlayer().movie, nullptr);
    EXPECT_EQ(CurrentPlayer().display, nullptr);
  }

  uint64_t SoundPlayed() const {
    uint64_t n = 0;
    for (const auto& p : sound.playbacks)
      if (!p->primary) n += p->played.size();
    return n;
  }

  // Times (ms since the start of the run) at which frame n was shown, in order.
  std::vector<uint32_t> TimesOf(uint32_t frame) const {
    std::vector<uint32_t> t;
    for (auto [n, at] : CurrentPlayer().shown_frames)
      if (n == frame) t.push_back(at - start);
    return t;
  }

  plat::HeadlessDisplayHost display;
  plat::HeadlessSoundHost sound;
  plat::FakeClock clock;
  TempDir dir;
  std::string program_path = "/opt/vorn/vornpl64";
  std::string embedded;
  std::vector<uint8_t> logo;
  std::vector<std::string> opened;
  uint32_t start = 0;
  bool overran = false;
  int period_depth = 0;
};

// The decode workers that the runs start end with the test program, before its static objects go.
class StopWorkers : public ::testing::Environment {
 public:
  void TearDown() override { VornStopDecodeWorkers(); }
};
const ::testing::Environment* const kStopWorkers = ::testing::AddGlobalTestEnvironment(new StopWorkers);

TEST(PlayerRun, PlaysFramesAtTheirTimesWithSoundThenEnds) {
  PlayerRun run;
  std::string movie = run.Movie("clip.vrn", TestMovie(75));
  EXPECT_EQ(run.Run({movie, "/s"}), 0);
  const auto& shown = CurrentPlayer().shown_frames;
  ASSERT_GE(shown.size(), 75u);
  // Every frame shows once, in order, no earlier than its time on the 25 fps clock and not
  // much later.
  uint32_t first = run.TimesOf(1).at(0);
  for (uint32_t n = 1; n <= 75; ++n) {
    auto t = run.TimesOf(n);
    ASSERT_EQ(t.size(), 1u) << "frame " << n;
    EXPECT_GE(t[0] + 2, first + (n - 1) * 40) << "frame " << n;
    EXPECT_LE(t[0], first + (n - 1) * 40 + 60) << "frame " << n;
  }
  // The movie's sound went to the device and was played on the clock: this movie carries no
  // sound ahead of its picture, so the last three quarters of a second are still in the
  // device when the movie closes (TheDeviceGetsTheDecodedTrackWhole checks a movie that does).
  EXPECT_GT(run.SoundPlayed(), 22050u * 2);
  EXPECT_EQ(run.display.WindowTitle(CurrentPlayer().window), "");  // the window is gone
  ASSERT_FALSE(CurrentPlayer().summary_text.empty());
  EXPECT_NE(CurrentPlayer().summary_text.find("Video: 64 x 48 at 25.0 frames/sec\nTotal frames: 75\n\n"
                                              "Total frames played: 75\nFrame rate played: 25.0 frames/sec\n"),
            std::string::npos)
      << CurrentPlayer().summary_text;
  EXPECT_NE(CurrentPlayer().summary_text.find("Blitting style: DIB Section\nVideo mode: 800 x 600 at 32 bits\n"),
            std::string::npos);
  ASSERT_FALSE(run.display.message_box_captions.empty());
  EXPECT_EQ(run.display.message_box_captions.back(), "Vorn Playback Summary");
  run.ExpectAllClosed();
}

// What the sound device played of a movie made the way the demo is (a stereo tune at 44100 Hz
// through the compressor library): silence, then the decoded track, whole and in order, through
// either driver.
TEST(PlayerRun, TheDeviceGetsTheDecodedTrackWhole) {
  testing_support::TempDir dir;
  const std::string path = dir.file("tune.vrn");
  std::string error;
  ASSERT_TRUE(synthesis::MakeMovie(path, synthesis::DemoRecipe(64, 48, 3, 44100), &error)) << error;
  const std::vector<uint8_t> bytes = testing_support::ReadFileBytes(path);
  const std::vector<uint8_t> want = testing_support::DecodedTrackStream(bytes, 0);
  ASSERT_EQ(want.size(), 3u * 44100 * 4);
  struct Case {
    const char* name;
    std::vector<std::string> switches;
  };
  const Case cases[] = {{"ring buffer", {}}, {"block queue", {"/Z"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerRun run;
    std::vector<std::string> arguments = {path};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    EXPECT_EQ(run.Run(arguments), 0);
    std::vector<uint8_t> got;
    for (const auto& p : run.sound.playbacks)
      if (!p->primary) got.insert(got.end(), p->played.begin(), p->played.end());
    auto start = std::search(got.begin(), got.end(), want.begin(), want.begin() + 4096);
    ASSERT_NE(start, got.end()) << "the track's start, in the " << got.size() << " bytes played";
    EXPECT_TRUE(std::all_of(got.begin(), start, [](uint8_t b) { return b == 0; })) << "only silence before it";
    const size_t same = size_t(std::mismatch(want.begin(), want.end(), start, got.end()).first - want.begin());
    // The ring buffer may end the track up to one of its writes (50 ms) early: the device plays
    // on into silence when the movie closes.
    const size_t lost = c.switches.empty() ? 44100 * 4 / 20 : 0;
    EXPECT_GE(same, want.size() - lost) << "of the track's bytes, in order";
    run.ExpectAllClosed();
  }
}

TEST(PlayerRun, PauseStepFocusAndStopFollowTheKeys) {
  PlayerRun run;
  std::string movie = run.Movie("clip.vrn", TestMovie(100, false));
  const uint32_t kChar = plat::kMessageChar;
  std::vector<ScriptStep> script = {
      {200, kChar, 32},                 // pause
      {600, kChar, 13},                 // one step
      {900, kChar, 13},                 // another
      {1200, kChar, 32},                // resume
      {1400, plat::kMessageKillFocus},  // focus lost: pauses
      {1800, plat::kMessageSetFocus},   // back: plays on
      {2000, kChar, 27},                // stop
  };
  EXPECT_EQ(run.Run({movie}, script), 0);
  const auto& shown = CurrentPlayer().shown_frames;
  auto shown_between = [&](uint32_t from, uint32_t to) {
    return std::count_if(shown.begin(), shown.end(), [&](auto f) {
      uint32_t t = f.second - run.start;
      return t > from && t < to;
    });
  };
  EXPECT_EQ(shown_between(250, 590), 0) << "paused";
  EXPECT_EQ(shown_between(590, 890), 1) << "Enter shows one frame";
  EXPECT_EQ(shown_between(890, 1190), 1);
  EXPECT_GE(shown_between(1210, 1390), 3) << "Space resumes";
  EXPECT_EQ(shown_between(1450, 1790), 0) << "focus lost";
  EXPECT_GE(shown_between(1810, 1990), 3) << "focus back";
  // Esc stopped the movie long before its end: no frame after the stop.
  EXPECT_EQ(shown_between(2050, 100000), 0);
  EXPECT_LT(shown.back().first, 100u);
  run.ExpectAllClosed();
}

TEST(PlayerRun, ControlMaskDisablesTheKeysAndKeepPlayingIgnoresFocus) {
  PlayerRun run;
  std::string movie = run.Movie("clip.vrn", TestMovie(30, false));
  std::vector<ScriptStep> script = {{100, plat::kMessageChar, 32},
                                    {150, plat::kMessageChar, 27},
                                    {200, plat::kMessageChar, 46},
                                    {250, plat::kMessageKillFocus}};
  EXPECT_EQ(run.Run({movie, "/U7", "/J"}, script), 0);
  // Every frame was shown once: nothing paused, stopped or skipped the movie.
  for (uint32_t n = 1; n <= 30; ++n) EXPECT_EQ(run.TimesOf(n).size(), 1u) << n;
  run.ExpectAllClosed();
}

TEST(PlayerRun, LoopsAMovieAndAListTheGivenNumberOfTimes) {
  PlayerRun run;
  std::string a = run.Movie("a.vrn", TestMovie(3, false));
  std::string b = run.Movie("b.vrn", TestMovie(5, false, 32, 32));
  EXPECT_EQ(run.Run({a, "/L3"}), 0);
  EXPECT_EQ(run.TimesOf(3).size(), 3u);
  EXPECT_EQ(run.TimesOf(1).size(), 3u);

  EXPECT_EQ(run.Run({a, b, "/L2"}), 0);
  // a, b, a, b: the frame counts tell the movies apart (b's frames 4 and 5).
  std::vector<uint32_t> sequence;
  for (auto [n, at] : CurrentPlayer().shown_frames)
    if (sequence.empty() || n == 1) sequence.push_back(0), (void)at;
  EXPECT_EQ(sequence.size(), 4u);
  EXPECT_EQ(run.TimesOf(5).size(), 2u);
  EXPECT_EQ(run.TimesOf(3).size(), 4u);
  run.ExpectAllClosed();
}

TEST(PlayerRun, DotSkipsToTheNextMovie) {
  PlayerRun run;
  std::string a = run.Movie("a.vrn", TestMovie(50, false));
  std::string b = run.Movie("b.vrn", TestMovie(4, false, 32, 32));
  EXPECT_EQ(run.Run({a, b}, {{300, plat::kMessageChar, 46}}), 0);
  // a stopped after about 300 ms of its two seconds; b played whole after it.
  const auto& shown = CurrentPlayer().shown_frames;
  EXPECT_TRUE(run.TimesOf(50).empty());
  EXPECT_LT(shown.size(), 15u);
  ASSERT_GE(shown.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(shown[shown.size() - 4 + i].first, i + 1);
  run.ExpectAllClosed();
}

TEST(PlayerRun, StatisticsLineAboveTheVideo) {
  PlayerRun run;
  std::string movie = run.Movie("clip.vrn", TestMovie(10, false, 160, 48));
  EXPECT_EQ(run.Run({movie, "/Q"}), 0);
  ASSERT_FALSE(run.display.text_lines.empty());
  const auto& line = run.display.text_lines.back();
  EXPECT_EQ(line.text.rfind("Fr: ", 0), 0u) << line.text;
  EXPECT_NE(line.text.find(", FPS: "), std::string::npos);
  // The strip is as wide as the sample line plus 8 and one text line high, at the top.
  const int32_t width = 100 * plat::DisplayHost::kTextCellWidth + 8;
  EXPECT_EQ(line.opaque, (plat::Rect{0, 0, width, plat::DisplayHost::kTextCellHeight}));
  EXPECT_EQ(line.centre_x, width / 2);
  EXPECT_EQ(line.text_colour, 0x00FFFFu);
  // The video is centred under it on a multiple of 4.
  EXPECT_EQ(CurrentPlayer().video_x % 4, 0);
  EXPECT_EQ(CurrentPlayer().video_x, (width - 160 - 8) / 2 / 4 * 4);
  run.ExpectAllClosed();
}

TEST(PlayerRun, EndLogoShowsForItsTimeAndEscDuringItEndsAtOnce) {
  PlayerRun run;
  run.logo.assign(kVornEndLogo, kVornEndLogo + kVornEndLogoBytes);
  std::string movie = run.Movie("clip.vrn", TestMovie(5, false));
  EXPECT_EQ(run.Run({movie}), 0);
  // The logo's one frame repeats for 2250 ms after the movie's last frame.
  auto last = run.TimesOf(5);
  ASSERT_EQ(last.size(), 1u);
  uint32_t end = CurrentPlayer().shown_frames.back().second - run.start;
  EXPECT_GE(end, last[0] + 2200);
  EXPECT_LE(end, last[0] + 2400);

  // Esc while the logo shows; '.' there is ignored.
  EXPECT_EQ(run.Run({movie}, {{400, plat::kMessageChar, 46}, {500, plat::kMessageChar, 27}}), 0);
  end = CurrentPlayer().shown_frames.back().second - run.start;
  EXPECT_LT(end, 600u);
  run.ExpectAllClosed();
}

TEST(PlayerRun, NoLogoEndsSafelyAndFocusBetweenMoviesIsHarmless) {
  PlayerRun run;
  std::string movie = run.Movie("clip.vrn", TestMovie(3, false));
  // Without a logo the player ends at the movie's end; focus messages and keys that arrive
  // after the movie was closed touch nothing.
  std::vector<ScriptStep> script;
  for (uint32_t t = 0; t < 400; t += 20) {
    script.push_back({t, plat::kMessageKillFocus});
    script.push_back({t, plat::kMessageSetFocus});
    script.push_back({t, plat::kMessageChar, 13});
  }
  EXPECT_EQ(run.Run({movie, "/S"}, script), 0);
  EXPECT_EQ(run.TimesOf(3).size(), 1u);
  run.ExpectAllClosed();
}

TEST(PlayerRun, StartUpFailuresEndThroughOneExit) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(PlayerRun&)> arguments;
    std::function<void(PlayerRun&)> prepare;
    const char* text;
    const char* caption;
  };
  const std::vector<Case> cases = {
      {"no movie", [](PlayerRun&) { return std::vector<std::string>{}; }, nullptr, nullptr, "Vorn Video Player Help"},
      {"unknown switch",
       [](PlayerRun& r) {
         return std::vector<std::string>{r.dir.file("x"), "-V"};
       },
       nullptr, nullptr, "Vorn Video Player Help"},
      {"missing file", [](PlayerRun& r) { return std::vector<std::string>{r.dir.file("absent")}; }, nullptr,
       "Error opening file.", "Vorn Error"},
      {"damaged movie",
       [](PlayerRun& r) {
         std::vector<uint8_t> bytes = TestMovie(4);
         bytes[1] = 'X';
         return std::vector<std::string>{r.Movie("bad.vrn", bytes)};
       },
       nullptr, "Not a Vorn file.", "Vorn Error"},
      {"file with offset missing", [](PlayerRun& r) { return std::vector<std::string>{r.dir.file("none") + "|64"}; },
       nullptr, "Error opening file.", "Vorn Error"},
      {"own executable missing", [](PlayerRun&) { return std::vector<std::string>{":4096"}; }, nullptr,
       "Error opening EXE file.", "Vorn Error"},
      {"display cannot open",
       [](PlayerRun& r) {
         return std::vector<std::string>{r.Movie("ok.vrn", TestMovie(4)), "/B2", "/D208"};
       },
       [](PlayerRun& r) {
         r.display.faults.dib_section = true;
         r.display.faults.mode_change = true;
       },
       nullptr, "Vorn Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerRun run;
    if (c.prepare) c.prepare(run);
    EXPECT_EQ(run.Run(c.arguments(run)), 1);
    ASSERT_FALSE(run.display.message_box_captions.empty());
    EXPECT_EQ(run.display.message_box_captions.back(), c.caption);
    if (c.text) {
      EXPECT_EQ(run.display.message_box_texts.back(), c.text);
    }
    run.ExpectAllClosed();
  }
}

TEST(PlayerRun, NoSoundDevicePlaysSilently) {
  PlayerRun run;
  run.sound.faults.library_missing = true;
  run.sound.faults.open_block_device = true;
  std::string movie = run.Movie("clip.vrn", TestMovie(10));
  EXPECT_EQ(run.Run({movie}), 0);
  EXPECT_EQ(run.TimesOf(10).size(), 1u);
  EXPECT_EQ(run.SoundPlayed(), 0u);
  EXPECT_TRUE(run.display.message_box_texts.empty());
  run.ExpectAllClosed();
}

TEST(PlayerRun, LaterEntryFailureEndsAfterTheEarlierOnesPlayed) {
  PlayerRun run;
  std::string a = run.Movie("a.vrn", TestMovie(3, false));
  EXPECT_EQ(run.Run({a, a, run.dir.file("gone.vrn")}), 1);
  EXPECT_EQ(run.TimesOf(3).size(), 2u);
  EXPECT_EQ(run.display.message_box_texts.back(), "Error opening file.");
  run.ExpectAllClosed();
}

TEST(PlayerRun, PlaysNamesWithBlanksAndUtf8AndTheMovieAtAnOffset) {
  PlayerRun run;
  std::string spaced = run.Movie("my film \xc3\xa9t\xc3\xa9.vrn", TestMovie(3, false));
  EXPECT_EQ(run.Run({spaced}), 0);
  EXPECT_EQ(run.TimesOf(3).size(), 1u);

  // Without its extension the name gets ".vrn".
  EXPECT_EQ(run.Run({spaced.substr(0, spaced.size() - 4)}), 0);
  EXPECT_EQ(run.TimesOf(3).size(), 1u);

  // name|offset: the movie inside another file.
  std::vector<uint8_t> wrapped(4096, 0x55);
  std::vector<uint8_t> movie = TestMovie(4, false);
  wrapped.insert(wrapped.end(), movie.begin(), movie.end());
  std::string data = run.Movie("data.bin", wrapped);
  EXPECT_EQ(run.Run({data + "|4096"}), 0);
  EXPECT_EQ(run.TimesOf(4).size(), 1u);
  run.ExpectAllClosed();
}

TEST(PlayerRun, PlaysTheMovieAppendedToItsOwnExecutable) {
  PlayerRun run;
  std::vector<uint8_t> program(10000, 0x7F);
  std::vector<uint8_t> movie = TestMovie(4, false);
  program.insert(program.end(), movie.begin(), movie.end());
  run.program_path = run.Movie("packaged", program);
  run.embedded = ":10000 /l2";
  EXPECT_EQ(run.Run({}), 0);
  EXPECT_EQ(run.TimesOf(4).size(), 2u);
  run.ExpectAllClosed();
}

TEST(PlayerRun, ScreenSaverCopyStopsOnTheSixthMouseMove) {
  PlayerRun run;
  std::vector<uint8_t> program(2000, 0x7F);
  std::vector<uint8_t> movie = TestMovie(5, false);
  program.insert(program.end(), movie.begin(), movie.end());
  run.program_path = run.Movie("film.scr", program);
  run.embedded = ":2000";
  std::vector<ScriptStep> script;
  for (int i = 0; i < 5; ++i)
    script.push_back({uint32_t(300 + i * 100), plat::kMessageMouseMove, 0, plat::MouseParam(i, 0)});
  script.push_back({900, plat::kMessageMouseMove, 0, plat::MouseParam(4, 0)});  // same place: not counted
  script.push_back({1000, plat::kMessageChar, 27});                             // the character does nothing
  script.push_back({1500, plat::kMessageMouseMove, 0, plat::MouseParam(9, 9)});
  EXPECT_EQ(run.Run({"/s"}, script), 0);
  // It loops without end until the sixth move at 1500 ms.
  EXPECT_GE(run.TimesOf(1).size(), 7u);
  uint32_t last = CurrentPlayer().shown_frames.back().second - run.start;
  EXPECT_GE(last, 1400u);
  EXPECT_LT(last, 1600u);
  EXPECT_FALSE(CurrentPlayer().saver_running_flag);

  // /c shows the settings box; a preview is refused.
  EXPECT_EQ(run.Run({"/c"}), 0);
  EXPECT_EQ(run.display.message_box_texts.back(), "There are no settings for this screensaver.");
  EXPECT_EQ(run.Run({"/p", "1234"}), 1);
  EXPECT_EQ(run.Run({"/p"}), 0);
  run.ExpectAllClosed();
}

}  // namespace
