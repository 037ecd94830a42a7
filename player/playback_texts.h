// The texts the player shows about a playback: the summary at the end and the statistics line
// above the video.
#pragma once

#include <cstdint>
#include <string>

#include "vorn/playback/playback_stats.h"

namespace player {

// What the summary says about the display; no display gives "none" and zeros.
struct SummaryDisplay {
  const char* style_name = nullptr;
  int32_t screen_width = 0, screen_height = 0;
  uint32_t bits = 0;
};

// The summary text. Rates and shares over a playback time of 0 read 0.0.
std::string FormatPlaybackSummary(const VornPlaybackSummary& summary, const SummaryDisplay& display);

// The statistics line of the last second.
std::string FormatStatisticsLine(const VornLiveStats& stats);

// The sample line whose width the statistics strip is made for.
inline constexpr char kStatisticsSample[] =
    "Fre: 2000, FPS: 100.0, Buf: 100%, Vid: 55%, Aud: 55%, Blit: 55%, Read: 55%, Back: 55%, Rate: 1000000";

}  // namespace player
