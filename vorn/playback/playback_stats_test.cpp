#include "vorn/playback/playback_stats.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel.h"
#include "testing/playback_movie.h"
#include "testing/synthetic_movie.h"
#include "vorn/decode/timer.h"
#include "vorn/playback/engine_links.h"
#include "vorn/playback/frame_control.h"

namespace {

using testing_support::PlaybackMovie;
using testing_support::SyntheticMovie;
using testing_support::SyntheticMovieOptions;

VornReaderFigures g_figures;
const VornEngineLinks kReaderLinks = [] {
  VornEngineLinks l{};
  l.reader_figures = [](const VornMovie*) { return g_figures; };
  return l;
}();

class PlaybackStats : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::UseFakeClock(&clock_);
    VornTimerResetForTest();
    QELTimerRead();
  }
  void TearDown() override {
    plat::UseFakeClock(nullptr);
    VornTimerResetForTest();
  }
  plat::FakeClock clock_;
};

std::vector<uint8_t> Movie(uint32_t frames) {
  SyntheticMovieOptions o;
  o.width = 32;
  o.height = 48;
  o.frames = frames;
  return SyntheticMovie(o).build();
}

TEST_F(PlaybackStats, SummaryFields) {
  PlaybackMovie pm(Movie(2), VornScaleModeBits(VornScaleDoubleWidth));
  VornMovie* m = pm.get();
  // Values whose products overflow 32 bits: 65536 frames at 65536/65536 frames a second, a
  // gigabyte read, a 4 GB movie.
  m->file_rate_numerator = m->file_rate_denominator = 65536;
  m->rate_numerator = 30;
  m->rate_denominator = 1;
  m->open_time = 12;
  m->frames = 65536;
  m->frames_played = 70000;
  m->skipped_copies = 5;
  m->sound_restarts = 2;
  m->display_total = 300;
  m->video_decode_total = 44;
  m->audio_decode_total = 55;
  m->slowest_time = 90, m->slowest_frame = 7;
  m->second_slowest_time = 80, m->second_slowest_frame = 9;
  m->header_size = 4000000000u;
  m->first_frame_offset = 100;
  m->allocated_bytes = 123456;
  m->peak_second_bytes = 777, m->peak_second_start = 4;
  m->playback_start = 1000;
  m->links = &kReaderLinks;
  g_figures = VornReaderFigures{};
  g_figures.fetch_time = 11, g_figures.idle_time = 22, g_figures.background_time = 33;
  g_figures.bytes_read = 1000000000, g_figures.read_time = 1999;
  g_figures.ring_size = 0x41000, g_figures.highest_fill = 5000;
  clock_.advance(61000);
  m->display_mark = 60500;  // a frame shown since then: its time is closed first

  VornPlaybackSummary s;
  VornFillSummary(m, &s);
  const uint32_t* f = &s.shown_width;
  const uint32_t expected[31] = {
      64,        48,                       // shown size: width doubled
      60000,                               // playback time
      65536,     65536,                    // the file's rate
      30,        1,                        // the playback rate
      12,        65536,   70000,           // open time, frames, frames played
      0,         5,       2,               // skipped frames (always 0), skipped copies, sound restarts
      800,                                 // display time with the open display closed
      11,        44,      55,    22,  33,  // fetch, video, audio, idle, background
      500000000,                           // 10^9 bytes x 1000 / 2000 ms
      90,        80,      7,     9,        // slowest frames
      61035,                               // (4000000000 - 100) x 65536 / (65536 x 65536)
      61035,                               // the same bytes / 65536 frames
      123456,    0x41000, 5000,  777, 5,   // the peak second and its first frame, 1-based
  };
  for (int i = 0; i < 31; ++i) EXPECT_EQ(f[i], expected[i]) << "field " << i;
  EXPECT_EQ(m->display_mark, 0u);

  // A movie with no frames played and rates of 0 divides by nothing.
  m->frames = 0;
  m->file_rate_denominator = 0;
  VornFillSummary(m, &s);
  EXPECT_EQ(s.average_data_rate, 0u);
  EXPECT_EQ(s.average_frame_size, 0u);
}

TEST_F(PlaybackStats, LiveFieldsOverTheLastSecond) {
  PlaybackMovie pm(Movie(30));
  VornMovie* m = pm.get();
  ASSERT_EQ(m->history_length, 25u);
  m->links = &kReaderLinks;
  g_figures = VornReaderFigures{};
  g_figures.fill_target = 200000, g_figures.filled = 150000;
  m->rate_numerator = 24000, m->rate_denominator = 1001;
  m->file_rate_numerator = 30000, m->file_rate_denominator = 1001;
  struct Row {
    uint32_t current;
    uint32_t covered;
  } rows[] = {
      {24, 23},  // current = W - 1 in the first pass: the oldest slot of W - 1 frames is unwritten
      {3, 2},    // early in playback
      {30, 24},  // W - 1 frames once the history is full
  };
  for (const Row& r : rows) {
    // History as the ends of current - 1 frames and the seeded slot before them wrote it, the
    // newest at slot 2; slots older than that were never written.
    m->history_index = 2;
    for (uint32_t k = 0; k < 25; ++k) {
      uint32_t slot = (2 + k) % 25;
      bool written = k < r.current || r.current >= 25;
      uint32_t values[kVornHistoryRings] = {100000 - 40 * k, 5000 - 3 * k, 4000 - 2 * k, 3000 - 5 * k,
                                            2000 - 7 * k,    1000 - 1 * k, 900 - 4 * k};
      for (uint32_t ring = 0; ring < kVornHistoryRings; ++ring) m->history[ring][slot] = written ? values[ring] : 0;
    }
    m->current_frame = r.current;
    m->last_frame = r.current - 1;
    VornLiveStats s;
    VornFillRealtimeStats(m, &s);
    uint32_t n = r.covered;
    const uint32_t* f = &s.frame;
    uint64_t bytes = m->index[r.current] - m->index[r.current - n];
    const uint32_t expected[14] = {
        r.current - 1, 24000, 1001,  n,     40 * n, 3 * n,  2 * n,
        7 * n,         1 * n, 4 * n, 5 * n, 200000, 150000, uint32_t(bytes * 30000 / (1001ull * n))};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(f[i], expected[i]) << "field " << i << ", current " << r.current;
  }
  // An elapsed time of 0 reads as 1; a null record is left alone.
  for (uint32_t* ring = m->history[VornHistoryEndTime]; ring != m->history[VornHistoryEndTime] + 25; ++ring) *ring = 7;
  VornLiveStats s;
  VornFillRealtimeStats(m, &s);
  EXPECT_EQ(s.elapsed, 1u);
  VornFillRealtimeStats(m, nullptr);
}

}  // namespace
