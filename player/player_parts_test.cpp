// The player's pieces on their own: sizes and places, the summary and statistics texts, the
// new-version reminder and the embedded command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/headless/headless_display.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "player/embedded_command_line.h"
#include "player/playback_texts.h"
#include "player/version_check.h"
#include "player/window_geometry.h"

namespace {

using player::ComputeTargetSize;
using player::PlayerSettings;

// Each case gives the width and height fractions, the movie's size and the expected target size
// and display flags. In the cases shown, 0/0 keeps the movie's size, -1/1 fills the screen while
// keeping the aspect ratio, -2/1 doubles the width, and a positive fraction gives an absolute
// size. The 3/2 case expects a width of 1, the same as 3 divided by 2 rounded down. Huge values on
// either side end at kMaxTargetSize.
TEST(PlayerGeometry, TargetSizeAndScalingFlags) {
  struct Case {
    int32_t wn, wd, hn, hd;
    uint32_t mw, mh;
    uint32_t w, h, flags;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0, 320, 240, 320, 240, 0},
      {-1, 1, -1, 1, 640, 480, 1600, 1200, VornDisplayWidthUp | VornDisplayHeightUp},
      {-1, 1, -1, 1, 640, 360, 1600, 900, VornDisplayWidthUp | VornDisplayHeightUp},
      {-2, 1, 0, 0, 320, 240, 640, 240, VornDisplayWidthUpExact},
      {160, 1, 0, 0, 320, 240, 160, 240, VornDisplayWidthDownExact},
      {500, 1, 200, 1, 320, 240, 500, 200, VornDisplayWidthUp | VornDisplayHeightDown},
      {3, 2, 0, 0, 320, 240, 1, 240, VornDisplayWidthDownExact},
      {0, 0, 250, 1, 320, 240, 320, 250, VornDisplayHeightUp},
      {-100000, 1, 2147483647, 1, 320, 240, player::kMaxTargetSize, player::kMaxTargetSize,
       VornDisplayWidthUp | VornDisplayHeightUp},
  };
  for (const Case& c : cases) {
    PlayerSettings s;
    s.width_numerator = c.wn, s.width_denominator = c.wd, s.height_numerator = c.hn, s.height_denominator = c.hd;
    // The screen is fixed so the fill cases have known results: 640x480 scales by 2.5 to exactly
    // 1600x1200, while 640x360 is bound by the width and becomes 1600x900.
    s.screen_width = 1600, s.screen_height = 1200;
    player::TargetSize t = ComputeTargetSize(s, c.mw, c.mh);
    // The streamed fraction identifies which table row failed.
    EXPECT_EQ(t.width, c.w) << c.wn << "/" << c.wd;
    EXPECT_EQ(t.height, c.h) << c.hn << "/" << c.hd;
    EXPECT_EQ(t.display_flags, c.flags) << c.wn;
  }
}

TEST(PlayerGeometry, PlacementCentresAndAlignsTheVideo) {
  VornDisplay d{};
  d.window_width = 330, d.window_height = 270;
  d.client_offset_x = 5, d.client_offset_y = 25;
  d.frame_extra_width = 10, d.frame_extra_height = 30;
  d.width = 320, d.height = 240;
  // The pixel class lives in a shared global, so the test sets it here and resets it at the end
  // for the tests that follow.
  g_vorn_display_metrics.bytes_per_pixel_class = 3;
  // Centred: x rounded down to a multiple of 4, y not rounded.
  player::WindowPlacement p = player::ComputeWindowPlacement(d, player::kCentred, player::kCentred, false, 1023, 767);
  // Worked through: (1023 - 330) / 2 = 346, which rounds down to 344 as a multiple of 4.
  EXPECT_EQ(p.x, (1023 - 330) / 2 / 4 * 4);
  // (767 - 270) / 2 = 248, with no rounding in y.
  EXPECT_EQ(p.y, (767 - 270) / 2);
  EXPECT_EQ(p.video_x, 0);
  // Wider than the screen: the client area starts at the screen's left edge.
  p = player::ComputeWindowPlacement(d, player::kCentred, 10, false, 200, 767);
  // The window is wider than the screen, so x is minus the client offset and the client area lands
  // on column 0.
  EXPECT_EQ(p.x, -5);
  // Black background: the window covers the screen; the video's column is aligned for 24 bits.
  p = player::ComputeWindowPlacement(d, 8, 10, true, 1024, 768);
  EXPECT_EQ(p.x, -5);
  // The window width is the screen width, 1024, plus the frame's extra 10.
  EXPECT_EQ(p.width, 1034);
  EXPECT_EQ((p.video_x + d.client_offset_x) % 8, 0);
  // Dragging keeps the video's left edge on a multiple of 8 on a 24-bit display.
  int32_t x = 13 - 5 - 0, y = 40;
  player::AlignWindowMove(d, 0, 0, &x, &y);
  EXPECT_EQ(x + d.client_offset_x, 16);
  g_vorn_display_metrics.bytes_per_pixel_class = 4;
  x = 8, y = 40;
  player::AlignWindowMove(d, 0, 0, &x, &y);
  // With pixel class 4 the same start gives 14, so the alignment depends on the class.
  EXPECT_EQ(x + d.client_offset_x, 14);
  // Clears the pixel class set above so that later tests start from the default.
  VornResetDisplayState();
}

// A summary whose times divide evenly by the 10000 ms playback time, so each percentage in the
// expected text can be checked by hand.
VornPlaybackSummary SampleSummary() {
  VornPlaybackSummary s{};
  s.shown_width = 320, s.shown_height = 240, s.playback_time = 10000;
  s.file_rate_numerator = 25, s.file_rate_denominator = 1, s.rate_numerator = 25, s.rate_denominator = 1;
  s.open_time = 61000, s.frames = 250, s.frames_played = 250, s.skipped_copies = 2, s.sound_restarts = 1;
  s.display_time = 1234, s.fetch_read_time = 100, s.video_decode_time = 2500, s.audio_decode_time = 500;
  s.idle_read_time = 50, s.background_read_time = 70, s.device_speed = 1000000;
  s.slowest_time = 80, s.second_slowest_time = 0, s.slowest_frame = 17, s.second_slowest_frame = 3;
  s.average_data_rate = 200000, s.average_frame_size = 8000, s.allocated_bytes = 1500000;
  s.read_buffer_size = 400000, s.highest_fill = 300000, s.peak_second_bytes = 260000, s.peak_second_start = 40;
  return s;
}

// Worked examples from the sample: video decoding takes 2500 of 10000 ms, which is 25.0, and
// display takes 1234 ms, shown as 12.3. An open time of 61000 ms reads as 1 minute 1 second. The
// slowest frame, at 80 ms, is 12.5 frames/sec, and the second slowest, at 0 ms, prints as 1000.0.
// Skipped frames is 0, which matches 250 frames with 250 played.
TEST(PlayerTexts, SummaryInItsFormat) {
  player::SummaryDisplay d{"DIB Section", 1024, 768, 32};
  EXPECT_EQ(player::FormatPlaybackSummary(SampleSummary(), d),
            "Video: 320 x 240 at 25.0 frames/sec\n"
            "Total frames: 250\n"
            "\n"
            "Total frames played: 250\n"
            "Frame rate played: 25.0 frames/sec\n"
            "Frame rate obtained: 25.0 frames/sec\n"
            "Skipped frames: 0\n"
            "Skipped blits: 2\n"
            "Sound skips: 1\n"
            "\n"
            "Percentage spent decompressing video: 25.0\n"
            "Percentage spent decompressing audio: 5.0\n"
            "Percentage spent blitting: 12.3\n"
            "Percentage spent reading: 1.0\n"
            "Percentage spent reading while idle: 0.5\n"
            "Percentage spent reading in background: 0.7\n"
            "Speed of playback device: 1000000 bytes/sec\n"
            "\n"
            "Total playback time: 10 seconds\n"
            "Total open time: 1 minute 1 second\n"
            "Slowest frame: 17 (12.5 frames/sec)\n"
            "Second slowest frame: 3 (1000.0 frames/sec)\n"
            "\n"
            "Average data rate: 200000\n"
            "Average frame size: 8000\n"
            "Peak data rate: 260000 bytes/sec (frame: 40)\n"
            "\n"
            "Total memory used: 1500000\n"
            "Total input memory: 400000\n"
            "Highest input memory used: 300000\n"
            "\n"
            "Blitting style: DIB Section\n"
            "Video mode: 1024 x 768 at 32 bits\n");
}

// These inputs must not divide by zero. A zero rate prints as "As fast as possible", a zero
// playback time gives 0.0 figures and "0 milliseconds", a zero slowest time prints 1000.0, and the
// second-slowest line does not appear. A default SummaryDisplay prints "none" and 0 x 0 at 0 bits.
TEST(PlayerTexts, SummaryEdgeCases) {
  // One frame, no playback time, as fast as possible, and no display left.
  VornPlaybackSummary s = SampleSummary();
  s.frames_played = 1, s.playback_time = 0, s.rate_numerator = 0, s.rate_denominator = 0, s.slowest_time = 0;
  std::string t = player::FormatPlaybackSummary(s, player::SummaryDisplay{});
  EXPECT_NE(t.find("Frame rate played: As fast as possible\nFrame rate obtained: 0.0 frames/sec\n"), std::string::npos);
  EXPECT_NE(t.find("Percentage spent decompressing video: 0.0\n"), std::string::npos);
  EXPECT_NE(t.find("Slowest frame: 17 (1000.0 frames/sec)\n\nAverage data rate"), std::string::npos);
  EXPECT_NE(t.find("Total playback time: 0 milliseconds\n"), std::string::npos);
  EXPECT_NE(t.find("Blitting style: none\nVideo mode: 0 x 0 at 0 bits\n"), std::string::npos);
}

TEST(PlayerTexts, StatisticsLine) {
  VornLiveStats s{};
  s.frame = 120, s.frames_covered = 25, s.elapsed = 1000, s.video_decode_time = 300, s.audio_decode_time = 50;
  s.fetch_read_time = 20, s.idle_read_time = 30, s.background_read_time = 10, s.display_time = 90;
  s.fill_target = 65535, s.filled = 0, s.data_rate = 123456;
  // Worked through: 25 frames in 1000 ms is 25.0 FPS and 300 ms of video decoding is 30%. An empty
  // fill against the 65535 target gives 0%.
  EXPECT_EQ(player::FormatStatisticsLine(s),
            "Fr: 120, FPS: 25.0, Buf: 0%, Vid: 30%, Aud: 5%, Blit: 9%, Read: 5%, Back: 1%, Rate: 123456");
  // With zero elapsed time, 7 frames show as 7000.0 FPS, the same as over 1 ms, and a full fill
  // gives 100%.
  s.filled = 65535, s.frames_covered = 7, s.elapsed = 0;
  std::string t = player::FormatStatisticsLine(s);
  EXPECT_NE(t.find("FPS: 7000.0, Buf: 100%"), std::string::npos) << t;
  // The test pins the sample statistics text at exactly 100 characters.
  EXPECT_EQ(std::strlen(player::kStatisticsSample), 100u);
}

TEST(PlayerReminder, DatesAndWhenItIsDue) {
  using player::LocalDate;
  // TwoMonthsBefore keeps the day of the month and moves back across a year boundary when it needs
  // to.
  EXPECT_EQ(player::TwoMonthsBefore(LocalDate{2026, 2, 10}), "2025-12-10");
  EXPECT_EQ(player::TwoMonthsBefore(LocalDate{2026, 5, 31}), "2026-03-31");
  // WeekBefore takes seven days off, crossing month and year boundaries.
  EXPECT_EQ(player::WeekBefore(LocalDate{2026, 5, 18}), "2026-05-11");
  EXPECT_EQ(player::WeekBefore(LocalDate{2026, 1, 3}), "2025-12-26");
  // Two and a half months after the build it is due, one and a half not.
  EXPECT_TRUE(player::VersionCheckDue("2026-01-01", LocalDate{2026, 3, 16}, "2026-01-01"));
  EXPECT_FALSE(player::VersionCheckDue("2026-01-01", LocalDate{2026, 2, 16}, "2026-01-01"));
  // A stored date on the 10th: quiet through the 17th, due from the 18th.
  EXPECT_FALSE(player::VersionCheckDue("2025-01-01", LocalDate{2026, 5, 17}, "2026-05-10"));
  EXPECT_TRUE(player::VersionCheckDue("2025-01-01", LocalDate{2026, 5, 18}, "2026-05-10"));
  // The build date has the same ten-character year-month-day form as the dates above.
  EXPECT_EQ(player::BuildDate().size(), 10u);
}

TEST(PlayerReminder, LaterStoredDateCountsAndTheAnswerIsActedOn) {
  plat::SettingsUseMemory(false);
  plat::HeadlessDisplayHost host;
  plat::UseDisplayHost(&host);
  std::vector<std::string> opened;
  // The fake opener records each address and reports success, so the test sees what would have
  // been opened.
  plat::UseWebAddressOpener([&](const std::string& a) {
    opened.push_back(a);
    return true;
  });
  // Fixes today's date so the due checks do not depend on the clock. It is cleared at the end of
  // the test.
  player::SetToday(player::LocalDate{2026, 5, 20});
  // A stale machine-wide date does not outweigh the user's newer one, nor the other way round.
  plat::SettingsUseMemory(true);
  plat::MachineSetString("Framewright", "LastVersionCheckDate", "2025-01-01");
  plat::ProfileSetString("Framewright", "LastVersionCheckDate", "2026-05-15");
  // The later of the machine-wide and the profile dates wins, whichever store holds it.
  EXPECT_EQ(player::LastVersionCheckDate("2024-01-01"), "2026-05-15");
  plat::MachineSetString("Framewright", "LastVersionCheckDate", "2026-05-16");
  EXPECT_EQ(player::LastVersionCheckDate("2024-01-01"), "2026-05-16");
  // The last check was within a week, so the function returns 0 without a box.
  EXPECT_EQ(player::CheckForNewVersion(0, "2024-01-01"), 0);  // last shown four days ago

  // No address configured: never asks.
  plat::SettingsUseMemory(false);
  EXPECT_EQ(player::CheckForNewVersion(0, "2024-01-01"), 0);
  EXPECT_TRUE(host.message_box_texts.empty());

  // Due; No stores today's date.
  plat::ProfileSetString("Framewright", "VersionCheckServer", "https://vorn.example");
  plat::ProfileSetString("Framewright", "HomePage", "https://vorn.example/home");
  // The headless host answers message boxes from this queue in order.
  host.message_box_answers = {plat::kAnswerNo};
  EXPECT_EQ(player::CheckForNewVersion(0, "2024-01-01"), 0);
  ASSERT_EQ(host.message_box_captions.size(), 1u);
  EXPECT_EQ(host.message_box_captions[0], "New version check...");
  // Answering No records today's date in the profile, which keeps the reminder quiet for the next
  // week.
  EXPECT_EQ(plat::ProfileGetString("Framewright", "LastVersionCheckDate", "", 15), "2026-05-20");
  EXPECT_TRUE(opened.empty());
  // Yes opens the page.
  plat::ProfileSetString("Framewright", "LastVersionCheckDate", "2026-01-01");
  host.message_box_answers = {plat::kAnswerYes};
  // Yes returns 1, the same answer PlayerMain hands back after the reminder's yes.
  EXPECT_EQ(player::CheckForNewVersion(0, "2024-01-01"), 1);
  ASSERT_EQ(opened.size(), 1u);
  // The opened address is built from the configured check address, a fixed script path and the
  // version.
  EXPECT_EQ(opened[0], "https://vorn.example/scripts/vornver.asp?ver=1.0");
  // The argument picks the program name sent in the address: true gives the 32-bit build's name.
  EXPECT_EQ(player::HomePageAddress(false), "https://vorn.example/home?from=vornplay64&ver=1.0");
  EXPECT_EQ(player::HomePageAddress(true), "https://vorn.example/home?from=vornplay&ver=1.0");
  // Only web addresses are opened.
  plat::ProfileSetString("Framewright", "HomePage", "file:///etc/passwd");
  // A home page that is not a web address produces an empty address.
  EXPECT_EQ(player::HomePageAddress(false), "");

  // Restores every global hook and the settings files so that other tests run unaffected.
  player::SetToday(player::LocalDate{});
  plat::UseWebAddressOpener(nullptr);
  plat::UseDisplayHost(nullptr);
  plat::SettingsUseDefaultFiles();
}

TEST(PlayerEmbeddedCommandLine, ShippedBlockIsEmptyAndPackagedCopiesCarryTheirs) {
  // The block built into the test program holds no command line.
  EXPECT_EQ(player::EmbeddedCommandLine(), "");
  std::vector<uint8_t> program(3000, 0);
  std::string marker = player::EmbeddedMarker();
  // A synthetic program image: the marker sits at offset 1000 and 512 filler bytes start at 1016,
  // where FindEmbeddedBlock reports the block.
  std::memcpy(program.data() + 1000, marker.data(), marker.size());
  std::memset(program.data() + 1016, '~', 512);
  EXPECT_EQ(player::FindEmbeddedBlock(program), 1016);
  // A block made only of filler reads back as an empty command line.
  EXPECT_EQ(player::ReadEmbeddedCommandLine(program), "");
  ASSERT_TRUE(player::WriteEmbeddedCommandLine(program, ":97280 /l /j"));
  EXPECT_EQ(player::ReadEmbeddedCommandLine(program), ":97280 /l /j");
  // Writing 12 characters leaves byte 12 as filler, so the filler ends the text and the rest of
  // the block is untouched.
  EXPECT_EQ(program[1016 + 12], '~');
  EXPECT_EQ(program[1016 + 511], '~');
  // A 511-character line is refused, and so is a line that contains the filler character.
  EXPECT_FALSE(player::WriteEmbeddedCommandLine(program, std::string(511, 'a')));
  EXPECT_FALSE(player::WriteEmbeddedCommandLine(program, "a~b"));
  std::vector<uint8_t> other(100, 1);
  // Without the marker the block is not found, and writing fails.
  EXPECT_EQ(player::FindEmbeddedBlock(other), -1);
  EXPECT_FALSE(player::WriteEmbeddedCommandLine(other, "x"));
}

}  // namespace
