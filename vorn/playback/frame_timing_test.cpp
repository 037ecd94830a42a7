#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "vorn/decode/timer.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/engine_links.h"
#include "vorn/playback/frame_control.h"
#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"
#include "vorn/present/surface_types.h"

namespace {

using testing_support::PlaybackMovie;
using testing_support::SyntheticMovie;
using testing_support::SyntheticMovieOptions;
using testing_support::SyntheticTrack;

// A sound driver as the frame operations see it: output on or off, underruns on request.
struct FakeSound {
  bool can_switch_on = true;
  uint32_t switched_off = 0, switched_on = 0, serviced = 0, paused_calls = 0;
  uint32_t stop_frame = 0xFFFFFFFF;
  std::vector<uint32_t> underrun_at;  // current frames at whose advance an underrun is reported
};
FakeSound* g_sound = nullptr;

const VornEngineLinks kSoundLinks = [] {
  VornEngineLinks l{};
  l.service_sound = [](VornMovie*) { ++g_sound->serviced; };
  l.enable_sound = [](VornMovie* m, uint32_t on) -> uint32_t {
    if (!on) {
      ++g_sound->switched_off;
      m->sound_on = 0;
      return 0;
    }
    ++g_sound->switched_on;
    if (!g_sound->can_switch_on) return 0;
    if (!m->sound_on) m->reference_time = 0;
    m->sound_on = 1;
    return 1;
  };
  l.set_tracks_paused = [](VornMovie*, uint32_t) { ++g_sound->paused_calls; };
  l.take_underrun = [](VornMovie* m, uint32_t) {
    for (uint32_t f : g_sound->underrun_at)
      if (f == m->current_frame) return true;
    return false;
  };
  l.stop_frame = [](const VornMovie*, uint32_t) { return g_sound->stop_frame; };
  return l;
}();

// The player's frame step on the fake clock, decoding on the calling thread: collect the
// frame, advance, queue the next one (its decode runs here, its end waits for the collect),
// then copy the collected frame into a 32-bit surface.
class ScriptedPlayer {
 public:
  ScriptedPlayer(const SyntheticMovieOptions& o, bool sound, uint32_t open_flags = 0)
      : pm_(SyntheticMovie(o).build(), open_flags) {
    plat::UseFakeClock(&clock_);
    VornTimerResetForTest();
    QELTimerRead();
    clock_.advance(1000);
    g_sound = &sound_;
    VornMovie* m = pm_.get();
    if (sound) {
      pm_.play_tracks({0});
      m->links = &kSoundLinks;
      m->sound_on = 1;
    }
    surface_.assign(size_t(m->shown_width) * m->shown_height * 4, 0);
    VornLoadFrame(m, 1);
    Queue();
  }
  ~ScriptedPlayer() {
    VornFreeChangeMasks(pm_.get());
    plat::UseFakeClock(nullptr);
    VornTimerResetForTest();
    g_sound = nullptr;
  }

  VornMovie* movie() { return pm_.get(); }
  // Whether the surface holds what a whole copy of the current planes writes.
  bool ShowsWholeFrame() {
    VornMovie* m = pm_.get();
    std::vector<uint8_t> whole(surface_.size(), 0);
    VornChooseConverter(m->last_copy_flags, 0);
    VornBlitAllRows(whole.data(), ptrdiff_t(m->shown_width) * 4, m->shown_height, m->planes->sets[m->planes->current],
                    0, 0, m->file_width, m->file_height, m->last_copy_flags);
    return whole == surface_;
  }
  plat::FakeClock& clock() { return clock_; }
  FakeSound& sound() { return sound_; }

  // Waits until the next frame is due, then makes one frame step whose copy starts `delay`
  // ms later; returns the copy's answer.
  uint32_t Step(uint32_t delay) {
    VornMovie* m = pm_.get();
    for (uint32_t waited = 0; VornFrameNotDue(m) && waited < 100000; ++waited) clock_.advance(1);
    if (pending_) VornFinishFrameDecode(m);
    pending_ = false;
    VornAdvanceFrame(m);
    Queue();
    clock_.advance(delay);
    return VornCopyFrameRect(m, surface_.data(), ptrdiff_t(m->shown_width) * 4, m->shown_height, 0, 0, 0, 0,
                             m->shown_width, m->shown_height, FmtRgb32);
  }

 private:
  void Queue() {
    VornMovie* m = pm_.get();
    VornEnsureDecodeMask(m);
    if (VornBeginFrame(m, QELTimerRead())) {
      VornDecodeFrame(m, VornFramePartWhole);
      pending_ = true;
    }
  }

  plat::FakeClock clock_;
  FakeSound sound_;
  PlaybackMovie pm_;
  std::vector<uint8_t> surface_;
  bool pending_ = false;
};

SyntheticMovieOptions TimingMovie(uint32_t frames) {
  SyntheticMovieOptions o;
  o.width = 32;
  o.height = 16;
  o.frames = frames;
  o.tracks = {SyntheticTrack{22050 | VornTrackDct | VornTrack16Bit, 0}};
  return o;
}

TEST(FrameTiming, LatenessSchedules) {
  struct Row {
    const char* name;
    bool sound;
    uint32_t open_flags;
    std::map<uint32_t, uint32_t> delays;  // step -> ms the copy starts late
    std::string copies;                   // the copies' answers, one digit a step
    uint32_t skipped, restarts;
  } rows[] = {
      {"on time", true, 0, {}, "000000000000", 0, 0},
      // 25 frames a second: two frame times are 80 ms; exactly that is not late enough.
      {"two frame times late", true, 0, {{4, 80}}, "000000000000", 0, 0},
      // The first late copy asks for a resync; the next advance restarts the sound on a fresh
      // clock, so only that one copy is skipped.
      {"800 ms behind at once", true, 0, {{4, 800}}, "000010000000", 1, 1},
      // Falling 160 ms further behind at every step: three copies are skipped, the fourth is
      // made, the next one is 800 ms late and asks for the resync that the following advance
      // makes.
      {"falling behind", true, 0, {{2, 200}, {3, 200}, {4, 200}, {5, 200}, {6, 200}}, "001110100000", 4, 1},
      // 80 ms further behind at every step, never 725 ms late: three skips, one copy, and so on.
      {"lagging",
       true,
       0,
       {{2, 120}, {3, 120}, {4, 120}, {5, 120}, {6, 120}, {7, 120}, {8, 120}},
       "000111011101",
       6,
       0},
      // Without sound the clock is re-based instead.
      {"800 ms behind without sound", false, 0, {{4, 800}}, "000000000000", 0, 0},
      {"falling behind without sound",
       false,
       0,
       {{2, 120}, {3, 120}, {4, 120}, {5, 120}, {6, 120}},
       "000000000000",
       0,
       0},
      // Every frame copied: the answer still reports lateness, no copy counts as skipped.
      {"keep every frame", true, VornOpenKeepEveryFrame, {{4, 800}}, "000010000000", 0, 1},
      // The copy made while the last frame is current is never skipped (step 10 of a movie of
      // 11 frames advances onto frame 11).
      {"the last frame", true, 0, {{9, 800}}, "000000000100", 0, 1},
  };
  for (const Row& row : rows) {
    ScriptedPlayer p(TimingMovie(11), row.sound, row.open_flags);
    std::string copies;
    for (uint32_t step = 0; step < row.copies.size(); ++step) {
      auto d = row.delays.find(step);
      copies += char('0' + p.Step(d == row.delays.end() ? 0 : d->second));
    }
    EXPECT_EQ(copies, row.copies) << row.name;
    EXPECT_EQ(p.movie()->skipped_copies, row.skipped) << row.name;
    EXPECT_EQ(p.movie()->sound_restarts, row.restarts) << row.name;
    EXPECT_EQ(p.sound().switched_off, row.restarts) << row.name;
    EXPECT_EQ(p.sound().switched_on, row.restarts) << row.name;
  }
}

uint32_t Now() { return QELTimerRead(); }

TEST(FrameTiming, APauseMovesTheClockOnAndIsNotASlowFrame) {
  ScriptedPlayer p(TimingMovie(11), true);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.Step(0), 0u);
  VornMovie* m = p.movie();
  EXPECT_EQ(VornSetPaused(m, 1), 1u);
  p.clock().advance(10000);
  // Paused, a frame is never due.
  EXPECT_EQ(VornFrameNotDue(m), 1u);
  EXPECT_EQ(VornSetPaused(m, 0), 0u);
  EXPECT_EQ(p.sound().paused_calls, 2u);
  uint32_t resumed = Now();
  EXPECT_EQ(VornFrameNotDue(m), 1u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.Step(0), 0u);
  // The next frame came due as it would have without the pause, at most one frame time on.
  EXPECT_LE(Now() - resumed, 4u * 40);
  EXPECT_EQ(m->skipped_copies, 0u);
  EXPECT_LT(m->slowest_time, 1000u);
  EXPECT_LE(m->second_slowest_time, m->slowest_time);
}

TEST(FrameTiming, LoopingFiveMinutesAfterTheFirstFrameRestartsTheSound) {
  ScriptedPlayer p(TimingMovie(3), true);
  VornMovie* m = p.movie();
  EXPECT_EQ(p.Step(0), 0u);
  VornSetPaused(m, 1);
  p.clock().advance(300001);
  VornSetPaused(m, 0);
  // Frames 2 and 3 play; the advance onto frame 1 asks for a restart that the next begin makes.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(p.Step(0), 0u);
  EXPECT_EQ(m->current_frame, 1u);
  EXPECT_EQ(p.sound().switched_off, 1u);
  EXPECT_EQ(p.sound().switched_on, 1u);
  EXPECT_EQ(m->sound_restarts, 0u);
  // Not again on the next pass.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.Step(0), 0u);
  EXPECT_EQ(p.sound().switched_on, 1u);
}

TEST(FrameTiming, UnderrunsRestartTheSoundBetweenTheSecondAndTheStopFrame) {
  struct Row {
    std::vector<uint32_t> underrun_at;
    uint32_t stop_frame, restarts;
  } rows[] = {{{5}, 0xFFFFFFFF, 1}, {{5}, 5, 1}, {{5}, 4, 0}, {{1}, 0xFFFFFFFF, 0}, {{3, 6}, 8, 2}};
  for (const Row& row : rows) {
    ScriptedPlayer p(TimingMovie(11), true);
    p.sound().underrun_at = row.underrun_at;
    p.sound().stop_frame = row.stop_frame;
    // The first step advances from frame 1 to 2: frame n is current at step n - 1's advance.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p.Step(0), 0u);
    EXPECT_EQ(p.movie()->sound_restarts, row.restarts) << row.stop_frame;
  }
}

TEST(FrameTiming, SoundThatCannotBeSwitchedOnAgainLeavesTheMoviePlayingOnItsClock) {
  ScriptedPlayer p(TimingMovie(11), true);
  p.sound().can_switch_on = false;
  for (int i = 0; i < 3; ++i) p.Step(0);
  EXPECT_EQ(p.Step(800), 1u);
  p.Step(0);  // the resync: the sound stays off
  EXPECT_EQ(p.movie()->sound_on, 0u);
  for (int i = 0; i < 4; ++i) {
    uint32_t before = Now();
    EXPECT_EQ(p.Step(0), 0u);
    EXPECT_EQ(Now() - before, 40u);
  }
}

TEST(FrameTiming, WithoutSoundALateMovieIsReBasedOntoItsClock) {
  ScriptedPlayer p(TimingMovie(11), false);
  for (int i = 0; i < 3; ++i) p.Step(0);
  p.Step(800);
  // The next advance finds the frame late and moves the clock's reference to that moment.
  p.Step(0);
  VornMovie* m = p.movie();
  EXPECT_EQ(m->reference_time, Now());
  EXPECT_EQ(m->reference_count, m->frames_played - 1);
  uint32_t before = Now();
  p.Step(0);
  EXPECT_EQ(Now() - before, 40u);
}

TEST(FrameTiming, ScanFindsThePeakWindowAndRefusesIndexesThatDoNotIncrease) {
  struct Row {
    std::vector<uint32_t> index;
    uint32_t window, peak, start;
  } rows[] = {
      {{0, 10, 30, 40, 100, 110}, 2, 70, 2},    // windows start at 0 to 2: 30, 30, 70
      {{0, 10, 20, 30, 40, 140}, 2, 20, 0},     // the window ending with the last frame is not examined
      {{0, 10, 20, 30}, 3, 30, 0},              // no more frames than the window: the average
      {{0, 10, 20, 30}, 5, 50, 0},              // (30 - 0) x 5 / 3
      {{100, 101, 200}, 1, 1, 0},               // whole words: a key bit makes equal offsets increase
      {{100, 100, 200}, 1, 0xFFFFFFFF, 0},      // equal words
      {{0, 10, 8, 30}, 1, 0xFFFFFFFF, 0},       // a decreasing word
      {{0, 10, 20, 30, 25}, 2, 0xFFFFFFFF, 0},  // also among the last frames
  };
  for (const Row& r : rows) {
    uint32_t start = 77;
    uint32_t frames = uint32_t(r.index.size() - 1);
    EXPECT_EQ(VornScanFrameIndex(frames, r.index.data(), r.window, &start), r.peak) << r.index[1];
    if (r.peak != 0xFFFFFFFF) {
      EXPECT_EQ(start, r.start) << r.index[1];
    }
  }
}

TEST(FramePictures, EveryCopyLeavesTheWholeFrameThroughSkipsAndChangedBlockCopies) {
  SyntheticMovieOptions o = TimingMovie(40);
  o.width = 96;
  o.height = 64;
  o.key_interval = 9;    // every ninth frame changes entirely: a whole copy
  o.still_percent = 70;  // the others mostly stand still: copies of the changed blocks
  ScriptedPlayer p(o, true);
  // Stretches of lateness: three skips and a copy, single skips, a resync.
  std::map<uint32_t, uint32_t> delays = {{3, 200},  {4, 200},  {5, 200},  {6, 200},  {12, 150}, {16, 120},
                                         {17, 120}, {18, 120}, {19, 120}, {20, 120}, {27, 900}};
  uint32_t made = 0, changed_only = 0, skipped = 0;
  for (uint32_t step = 0; step < 45; ++step) {
    auto d = delays.find(step);
    uint32_t before = p.movie()->skipped_copies;
    p.Step(d == delays.end() ? 0 : d->second);
    if (p.movie()->skipped_copies != before) {
      ++skipped;
      continue;
    }
    ++made;
    changed_only += p.movie()->change_percent < kVornWholeCopyPercent && p.movie()->copy_mask;
    EXPECT_TRUE(p.ShowsWholeFrame()) << "step " << step;
  }
  EXPECT_GE(skipped, 5u);
  EXPECT_GE(changed_only, 10u);
  EXPECT_GT(made, changed_only + 3);
}

// A reader as the frame operations see it: a buffer that fills by 1000 bytes a step.
struct FakeReader {
  const uint8_t* file = nullptr;  // the movie's bytes
  VornReaderFigures figures{};
  bool lock_free = true;
  uint32_t fills = 0, locks = 0, unlocks = 0;
};
FakeReader* g_reader = nullptr;

const VornEngineLinks kReaderLinks = [] {
  VornEngineLinks l{};
  l.fetch_frame = [](VornMovie*, uint32_t, uint32_t offset, uint32_t, const uint8_t** data) {
    *data = g_reader->file + offset;
    return true;
  };
  l.fill_ahead = [](VornMovie*) -> uint32_t {
    ++g_reader->fills;
    g_reader->figures.filled += 1000;
    return 1;
  };
  l.reader_figures = [](const VornMovie*) { return g_reader->figures; };
  l.try_lock_reader = [](VornMovie*) {
    ++g_reader->locks;
    return g_reader->lock_free;
  };
  l.unlock_reader = [](VornMovie*) { ++g_reader->unlocks; };
  l.lock_both = [](VornMovie*) {};
  l.unlock_both = [](VornMovie*) {};
  l.enable_sound = [](VornMovie*, uint32_t) -> uint32_t { return 1; };
  l.take_underrun = [](VornMovie* m, uint32_t) { return m->current_frame == 3; };
  return l;
}();

TEST(FrameTiming, TheWaitAndTheCopyReadAheadOnlyWhenTheBufferRunsLowAndTheReaderIsFree) {
  struct Row {
    const char* name;
    uint32_t filled;
    bool lock_free, inline_reading, fill_running;
    uint32_t copy_flags;
    uint32_t wait_fills, copy_fills;
  } rows[] = {
      // min(peak 40000, target 30000) = 30000: the wait helps below 15000, the copy below 22500.
      {"full", 30000, true, false, false, 0, 0, 0},
      {"three quarters", 22500, true, false, false, 0, 0, 0},
      {"below three quarters", 22499, true, false, false, 0, 0, 1},
      {"below half", 14999, true, false, false, 0, 1, 1},
      {"reader busy", 0, false, false, false, 0, 0, 0},
      {"a fill runs", 22499, true, false, true, 0, 0, 0},
      {"no reader service", 22499, true, false, false, VornCopyNoReaderService, 0, 0},
      {"inline reading always helps the wait", 30000, true, true, false, 0, 1, 0},
  };
  for (const Row& r : rows) {
    FakeReader reader;
    g_reader = &reader;
    ScriptedPlayer p(TimingMovie(11), false);
    VornMovie* m = p.movie();
    reader.file = m->image - m->first_frame_offset;
    m->links = &kReaderLinks;
    m->image = nullptr;
    m->peak_second_bytes = 40000;
    p.Step(0);
    reader.figures = VornReaderFigures{};
    reader.figures.fill_target = 30000;
    reader.figures.filled = r.filled;
    reader.figures.inline_reading = r.inline_reading;
    reader.figures.fill_running = r.fill_running;
    reader.lock_free = r.lock_free;
    ASSERT_EQ(VornFrameNotDue(m), 1u) << r.name;
    EXPECT_EQ(reader.fills, r.wait_fills) << r.name;
    reader.figures.filled = r.filled;
    reader.fills = 0;
    std::vector<uint8_t> surface(size_t(m->shown_width) * m->shown_height * 4);
    VornCopyFrameRect(m, surface.data(), m->shown_width * 4, m->shown_height, 0, 0, 0, 0, m->shown_width,
                      m->shown_height, FmtRgb32 | r.copy_flags);
    EXPECT_EQ(reader.fills, r.copy_fills) << r.name;
    EXPECT_EQ(reader.locks, reader.unlocks + (r.lock_free ? 0 : reader.locks)) << r.name;
    g_reader = nullptr;
  }
}

TEST(FrameTiming, ASoundRestartRefillsTheReadBufferToTwentyNineThirtySeconds) {
  FakeReader reader;
  g_reader = &reader;
  ScriptedPlayer p(TimingMovie(11), true);
  VornMovie* m = p.movie();
  reader.file = m->image - m->first_frame_offset;
  m->links = &kReaderLinks;
  m->image = nullptr;
  reader.figures.fill_target = 32000;
  reader.figures.filled = 2500;
  // The advance from frame 3 finds an underrun: 27 fills bring 2500 to 29500 >= 29000.
  for (int i = 0; i < 3; ++i) p.Step(0);
  EXPECT_EQ(m->sound_restarts, 1u);
  EXPECT_EQ(reader.figures.filled, 29500u);
  g_reader = nullptr;
}

}  // namespace
