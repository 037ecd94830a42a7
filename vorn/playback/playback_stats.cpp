/*
 * Fills two read-out records from a movie's counters: a playback summary and live statistics over
 * the most recent frames. Both entry points first close any open display time at the current timer
 * reading, then fetch reader figures through the movie's links, and copy or derive each field.
 * Every derived rate goes through Ratio, so a zero divisor gives 0 rather than a fault.
 */
#include "vorn/playback/playback_stats.h"

#include <algorithm>
#include <atomic>

#include "vorn/decode/timer.h"
#include "vorn/playback/engine_links.h"
#include "vorn/playback/frame_control.h"

namespace {

// Asks the reader_figures hook; with no links or no hook every figure is zero.
VornReaderFigures Figures(const VornMovie* m) {
  if (m->links && m->links->reader_figures) return m->links->reader_figures(m);
  return VornReaderFigures{};
}

// A relaxed atomic load reads the counter whole while another thread may be adding to it; it
// orders no other memory.
uint32_t Total(const uint32_t& total) { return std::atomic_ref<const uint32_t>(total).load(std::memory_order_relaxed); }

// a x b / c in 64 bits, cut to 32; 0 when c is 0.
uint32_t Ratio(uint64_t a, uint64_t b, uint64_t c) { return c ? uint32_t(a * b / c) : 0; }

}  // namespace

void VornFillSummary(VornMovie* m, VornPlaybackSummary* s) {
  if (!m || !s) return;
  *s = VornPlaybackSummary{};
  uint32_t now = QELTimerRead();
  // Closing first makes display_total include the frame still shown, e.g. 300 plus 61000 − 60500
  // gives 800.
  VornCloseDisplayTime(m, now);
  VornReaderFigures f = Figures(m);
  s->shown_width = m->shown_width;
  s->shown_height = m->shown_height;
  s->playback_time = now - m->playback_start;
  s->file_rate_numerator = m->file_rate_numerator;
  s->file_rate_denominator = m->file_rate_denominator;
  s->rate_numerator = m->rate_numerator;
  s->rate_denominator = m->rate_denominator;
  s->open_time = m->open_time;
  s->frames = m->frames;
  s->frames_played = m->frames_played;
  s->skipped_frames = 0;
  s->skipped_copies = m->skipped_copies;
  s->sound_restarts = m->sound_restarts;
  s->display_time = m->display_total;
  s->fetch_read_time = f.fetch_time;
  s->video_decode_time = Total(m->video_decode_total);
  s->audio_decode_time = Total(m->audio_decode_total);
  s->idle_read_time = f.idle_time;
  s->background_read_time = f.background_time;
  // The + 1 keeps the divisor nonzero: 10^9 bytes in 1999 ms gives 10^9 × 1000 / 2000 = 500000000.
  s->device_speed = Ratio(f.bytes_read, 1000, uint64_t(f.read_time) + 1);
  s->slowest_time = m->slowest_time;
  s->second_slowest_time = m->second_slowest_time;
  s->slowest_frame = m->slowest_frame;
  s->second_slowest_frame = m->second_slowest_frame;
  // Frame data is taken as the bytes past first_frame_offset, or 0 when header_size is not larger.
  uint64_t data = m->header_size > m->first_frame_offset ? m->header_size - m->first_frame_offset : 0;
  // Bytes × file rate / frames: (4000000000 − 100) × 65536 / (65536 × 65536) = 61035; 0 when
  // frames or the denominator is 0.
  s->average_data_rate = Ratio(data, m->file_rate_numerator, uint64_t(m->frames) * m->file_rate_denominator);
  s->average_frame_size = Ratio(data, 1, m->frames);
  s->allocated_bytes = m->allocated_bytes;
  s->read_buffer_size = f.ring_size;
  s->highest_fill = f.highest_fill;
  s->peak_second_bytes = m->peak_second_bytes;
  // Stored 0-based, reported 1-based.
  s->peak_second_start = m->peak_second_start + 1;
}

void VornFillRealtimeStats(VornMovie* m, VornLiveStats* s) {
  if (!m || !s) return;
  VornCloseDisplayTime(m, QELTimerRead());
  VornReaderFigures f = Figures(m);
  uint32_t w = std::max(m->history_length, 1u);
  // A window of n frames takes n + 1 history entries, and current - 1 frames have ended
  // since the entry seeded before the first.
  uint32_t n = w - 1;
  // With W = 25, current 24 gives n = 23, current 3 gives 2, and current 30 keeps 24. The floor of
  // 1 covers current 0 or 1.
  if (n >= m->current_frame) n = m->current_frame ? m->current_frame - 1 : 0;
  n = std::max(n, 1u);
  // Rings shorter than W hold more entries than the frames, so n entries back is still there.
  const uint32_t slots = VornHistorySlots(m);
  // i is the newest entry and j lies n slots further on, the oldest one used; each span is newest
  // minus oldest, and a null ring gives 0.
  uint32_t i = m->history_index % slots, j = uint32_t((uint64_t(i) + n) % slots);
  auto span = [&](VornHistoryRing r) { return m->history[r] ? m->history[r][i] - m->history[r][j] : 0; };
  *s = VornLiveStats{};
  s->frame = m->last_frame;
  s->rate_numerator = m->rate_numerator;
  s->rate_denominator = m->rate_denominator;
  s->frames_covered = n;
  s->elapsed = std::max(span(VornHistoryEndTime), 1u);
  s->video_decode_time = span(VornHistoryVideoDecode);
  s->audio_decode_time = span(VornHistoryAudioDecode);
  s->fetch_read_time = span(VornHistoryFetchRead);
  s->idle_read_time = span(VornHistoryIdleRead);
  s->background_read_time = span(VornHistoryBackgroundRead);
  s->display_time = span(VornHistoryDisplay);
  s->fill_target = f.fill_target;
  s->filled = f.filled;
  uint32_t c = std::min(m->current_frame, m->frames);
  // The byte count reads index entries c and c − n, so c is capped at the frame count and must be
  // at least n.
  if (m->index && c >= n)
    s->data_rate = Ratio(m->index[c] - m->index[c - n], m->file_rate_numerator, uint64_t(m->file_rate_denominator) * n);
}
