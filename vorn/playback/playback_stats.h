// Read-outs of a movie's counters: the summary of a finished playback and the statistics of
// the last second of frames. Every field is an unsigned 32-bit number; times are milliseconds.
#pragma once

#include <cstdint>

#include "vorn/playback/movie.h"

struct VornPlaybackSummary {
  uint32_t shown_width, shown_height;
  uint32_t playback_time;  // now - the end time of the first frame played
  uint32_t file_rate_numerator, file_rate_denominator;
  uint32_t rate_numerator, rate_denominator;
  uint32_t open_time;
  uint32_t frames;
  uint32_t frames_played;
  uint32_t skipped_frames;  // always 0: every frame is decoded
  uint32_t skipped_copies;
  uint32_t sound_restarts;
  uint32_t display_time;
  uint32_t fetch_read_time;
  uint32_t video_decode_time;
  uint32_t audio_decode_time;
  uint32_t idle_read_time;
  uint32_t background_read_time;
  uint32_t device_speed;  // bytes per second
  uint32_t slowest_time, second_slowest_time;
  uint32_t slowest_frame, second_slowest_frame;
  uint32_t average_data_rate;   // bytes per second
  uint32_t average_frame_size;  // bytes
  uint32_t allocated_bytes;
  uint32_t read_buffer_size;  // 0 when preloaded
  uint32_t highest_fill;
  uint32_t peak_second_bytes;
  uint32_t peak_second_start;  // 1-based
};
static_assert(sizeof(VornPlaybackSummary) == 31 * 4);

struct VornLiveStats {
  uint32_t frame;
  uint32_t rate_numerator, rate_denominator;
  uint32_t frames_covered;
  uint32_t elapsed;  // never 0
  uint32_t video_decode_time;
  uint32_t audio_decode_time;
  uint32_t fetch_read_time;
  uint32_t idle_read_time;
  uint32_t background_read_time;
  uint32_t display_time;
  uint32_t fill_target;
  uint32_t filled;
  uint32_t data_rate;  // bytes per second over the covered frames
};
static_assert(sizeof(VornLiveStats) == 14 * 4);

void VornFillSummary(VornMovie* movie, VornPlaybackSummary* summary);
// Does nothing when `stats` is null.
void VornFillRealtimeStats(VornMovie* movie, VornLiveStats* stats);
