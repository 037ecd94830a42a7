/*
 * Turns the playback figures into text. FormatPlaybackSummary views VornPlaybackSummary as 31 raw
 * 32-bit words and formats them into the end-of-playback report. FormatStatisticsLine builds the
 * one-line live readout from VornLiveStats. Rates and shares are worked out in integers scaled by
 * ten and printed as a whole part and one decimal.
 */
#include "player/playback_texts.h"

#include <cstdio>
#include <cstring>

#include "qelutil.h"

namespace player {
namespace {

// "%i.%01i" of a value in tenths.
std::string Tenths(int64_t t) {
  // Works on the value cut to 32 bits; for example 2997 prints "299.7".
  char b[32];
  int32_t v = int32_t(t);
  std::snprintf(b, sizeof b, "%i.%01i", v / 10, v % 10);
  return b;
}

// a x scale / b, 0 when b is 0.
int64_t Ratio(uint64_t a, uint64_t scale, uint64_t b) { return b == 0 ? 0 : int64_t(a * scale / b); }

// Reads the unsigned field as signed to match the %i formats.
int I(uint32_t v) { return int(int32_t(v)); }

}  // namespace

std::string FormatPlaybackSummary(const VornPlaybackSummary& s, const SummaryDisplay& display) {
  uint32_t f[31];
  // The copy holds only while the summary is exactly 31 words; the static_assert stops the build
  // if its size changes.
  static_assert(sizeof f == sizeof s);
  std::memcpy(f, &s, sizeof f);

  // A zero in either f[5] or f[6] prints "As fast as possible". Otherwise the ratio is taken in
  // tenths: 30000 over 1001 gives 299, shown as "29.9 frames/sec".
  std::string played =
      f[5] != 0 && f[6] != 0 ? Tenths(int64_t(uint64_t(f[5]) * 10 / f[6])) + " frames/sec" : "As fast as possible";
  std::string file_rate = Tenths(Ratio(f[3], 10, f[4]));
  // f[9] times 10000 over f[2] gives tenths; for example 500 over 20000 gives 250, shown as
  // "25.0". A zero f[2] gives "0.0".
  std::string obtained = Tenths(Ratio(f[9], 10000, f[2]));
  std::string share[6];
  const int fields[6] = {15, 16, 13, 14, 17, 18};
  // Each share is its field times 1000 over f[2]. The field order matches the six percentage lines
  // of the text.
  for (int i = 0; i < 6; ++i) share[i] = Tenths(Ratio(f[fields[i]], 1000, f[2]));
  char playback_time[40], open_time[40];
  GetElapsedTime(playback_time, f[2]);
  GetElapsedTime(open_time, f[7]);
  std::string second_slowest;
  // The line is built only when f[9] is at least 2; otherwise its %s prints an empty line.
  if (f[9] >= 2) {
    char b[96];
    std::snprintf(b, sizeof b, "Second slowest frame: %i (%s frames/sec)\n", I(f[23]),
                  Tenths(10000 / (f[21] ? f[21] : 1)).c_str());
    second_slowest = b;
  }
  // A zero f[20] is taken as 1, so the division is always defined.
  std::string slowest = Tenths(10000 / (f[20] ? f[20] : 1));
  const char* style = display.style_name ? display.style_name : "none";

  char text[4096];
  std::snprintf(text, sizeof text,
                "Video: %i x %i at %s frames/sec\n"
                "Total frames: %i\n"
                "\n"
                "Total frames played: %i\n"
                "Frame rate played: %s\n"
                "Frame rate obtained: %s frames/sec\n"
                "Skipped frames: %i\n"
                "Skipped blits: %i\n"
                "Sound skips: %i\n"
                "\n"
                "Percentage spent decompressing video: %s\n"
                "Percentage spent decompressing audio: %s\n"
                "Percentage spent blitting: %s\n"
                "Percentage spent reading: %s\n"
                "Percentage spent reading while idle: %s\n"
                "Percentage spent reading in background: %s\n"
                "Speed of playback device: %i bytes/sec\n"
                "\n"
                "Total playback time: %s\n"
                "Total open time: %s\n"
                "Slowest frame: %i (%s frames/sec)\n"
                "%s\n"
                "Average data rate: %i\n"
                "Average frame size: %i\n"
                "Peak data rate: %i bytes/sec (frame: %i)\n"
                "\n"
                "Total memory used: %i\n"
                "Total input memory: %i\n"
                "Highest input memory used: %i\n"
                "\n"
                "Blitting style: %s\n"
                "Video mode: %i x %i at %i bits\n",
                I(f[0]), I(f[1]), file_rate.c_str(), I(f[8]), I(f[9]), played.c_str(), obtained.c_str(), I(f[10]),
                I(f[11]), I(f[12]), share[0].c_str(), share[1].c_str(), share[2].c_str(), share[3].c_str(),
                share[4].c_str(), share[5].c_str(), I(f[19]), playback_time, open_time, I(f[22]), slowest.c_str(),
                second_slowest.c_str(), I(f[24]), I(f[25]), I(f[29]), I(f[30]), I(f[26]), I(f[27]), I(f[28]), style,
                int(display.screen_width), int(display.screen_height), I(display.bits));
  return text;
}

std::string FormatStatisticsLine(const VornLiveStats& s) {
  // A zero elapsed time is taken as 1, so every division below is defined.
  const uint32_t window = s.elapsed ? s.elapsed : 1;
  // Frames per second in tenths: 45 frames over 1500 give 300, printed as "30.0".
  const uint32_t r = uint32_t(uint64_t(s.frames_covered) * 10000 / window);
  const uint32_t whole = r / 10, tenth = r - whole * 10;
  // Fill as a rounded percentage. Both counts get 1 added, so 0 of 0 reads 100%; per-mille plus 5,
  // over 10, rounds. For example, 49 of 99 gives (50 * 1000 / 100 + 5) / 10 = 50.
  const uint32_t buffer = uint32_t(((uint64_t(s.filled) + 1) * 1000 / (uint64_t(s.fill_target) + 1) + 5) / 10);
  char text[256];
  std::snprintf(text, sizeof text,
                "Fr: %i, FPS: %i.%0i, Buf: %i%%, Vid: %i%%, Aud: %i%%, Blit: %i%%, Read: %i%%, Back: %i%%, Rate: %i",
                I(s.frame), I(whole), I(tenth), I(buffer), I(s.video_decode_time * 100 / window),
                I(s.audio_decode_time * 100 / window), I(s.display_time * 100 / window),
                I((s.fetch_read_time + s.idle_read_time) * 100 / window), I(s.background_read_time * 100 / window),
                I(s.data_rate));
  return text;
}

}  // namespace player
