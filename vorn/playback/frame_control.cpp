#include "vorn/playback/frame_control.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/kernel.h"
#include "util/aligned_alloc.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/timer.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/atomic_field.h"
#include "vorn/playback/engine_links.h"
#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"
#include "vorn/present/surface_types.h"

namespace {

bool TracksActive(const VornMovie* m) { return m->active_track_count != 0; }
// The movie keeps time by its sound: tracks play and their output is on. A movie whose sound
// stays off plays on its clock instead.
bool PlaysBySound(const VornMovie* m) { return TracksActive(m) && m->sound_on; }

void ServiceSound(VornMovie* m) {
  if (TracksActive(m) && m->links && m->links->service_sound) m->links->service_sound(m);
}
void EnableSound(VornMovie* m, uint32_t on) {
  if (m->links && m->links->enable_sound) m->links->enable_sound(m, on);
}

VornReaderFigures Figures(const VornMovie* m) {
  if (m->links && m->links->reader_figures) return m->links->reader_figures(m);
  return VornReaderFigures{};
}
bool HasReadBuffer(const VornMovie* m) { return !m->image && m->links && m->links->fill_ahead; }
uint32_t FillAhead(VornMovie* m) { return m->links->fill_ahead(m); }

// One read-ahead step when the read-ahead client's mutex is free; false when it is held.
bool HelpReader(VornMovie* m) {
  if (!m->links->try_lock_reader || !m->links->try_lock_reader(m)) return false;
  FillAhead(m);
  if (m->links->unlock_reader) m->links->unlock_reader(m);
  return true;
}

void SetBusy(VornMovie* m, uint32_t v) { std::atomic_ref<uint32_t>(m->busy).store(v, std::memory_order_relaxed); }

uint32_t Total(const uint32_t& total) { return std::atomic_ref<const uint32_t>(total).load(std::memory_order_relaxed); }

void SetReferenceIfUnset(VornMovie* m, uint32_t now) {
  if (m->reference_time) return;
  m->reference_time = now;
  m->reference_count = m->frames_played - 1;
}

uint32_t DueTime(const VornMovie* m) {
  uint64_t frames = uint32_t(m->frames_played - m->reference_count);
  return uint32_t(m->reference_time + frames * 1000 * m->rate_denominator / m->rate_numerator);
}

int32_t Lateness(const VornMovie* m, uint32_t now) { return int32_t(now - DueTime(m)); }

uint8_t* NewMask(VornMovie* m) {
  uint8_t* mask = static_cast<uint8_t*>(AlignedAlloc(m->mask_geometry.block_bytes()));
  if (mask) {
    std::memset(mask, 0, m->mask_geometry.block_bytes());
    m->allocated_bytes += m->mask_geometry.block_bytes();
  }
  return mask;
}

}  // namespace

uint32_t VornScanFrameIndex(uint32_t n, const uint32_t* index, uint32_t w, uint32_t* peak_start) {
  uint32_t m = n > w ? n - w : 0;
  uint32_t best = 0, start = 0;
  for (uint32_t i = 0; i < m; ++i) {
    if (index[i + 1] <= index[i]) return 0xFFFFFFFF;
    uint32_t bytes = index[i + w] - index[i];
    if (bytes > best) best = bytes, start = i;
  }
  if (best == 0 && n) {
    uint64_t average = uint64_t(index[n] - index[0]) * w / n;
    best = uint32_t(std::min<uint64_t>(average, 0xFFFFFFFE));
    start = 0;
  }
  for (uint32_t i = m; i < n; ++i)
    if (index[i + 1] <= index[i]) return 0xFFFFFFFF;
  if (peak_start) *peak_start = start;
  return best;
}

void VornLoadFrame(VornMovie* m, uint32_t n) {
  if (!m || !m->frames || !m->index) return;
  uint32_t i = n ? std::min(n, m->frames) - 1 : 0;
  m->frame_state = VornFrameUndecided;
  ServiceSound(m);
  m->last_frame = m->current_frame;
  if (i == 0) {
    uint32_t now = QELTimerRead();
    if (!m->restart_reference) m->restart_reference = now;
    if (now - m->restart_reference > kVornSoundRestartPeriod) {
      m->restart_reference = now;
      m->restart_request = 1;
    }
  }
  uint32_t offset = VornIndexOffset(m->index[i]);
  uint32_t next = VornIndexOffset(m->index[i + 1]);
  m->frame_offset = offset;
  m->frame_key = VornIndexIsKey(m->index[i]) ? 1 : 0;
  m->frame_size = next > offset ? next - offset : 0;
  m->frame_data = nullptr;
  if (m->image) {
    // Frames outside the image are never read.
    uint64_t at = uint64_t(offset) - m->first_frame_offset;
    if (offset >= m->first_frame_offset && at + m->frame_size <= m->image_bytes)
      m->frame_data = m->image + at;
    else
      m->error = 1;
  } else if (m->links && m->links->fetch_frame) {
    const uint8_t* data = nullptr;
    if (m->links->fetch_frame(m, i, offset, m->frame_size, &data)) m->frame_data = data;
  }
  if (!m->frame_data) m->frame_size = 0;
  ServiceSound(m);
  // The sound service reads the frame numbers from its own thread.
  AtomicStore(m->current_frame, i + 1, std::memory_order_relaxed);
}

uint32_t VornBehindSchedule(VornMovie* m, uint32_t probe) {
  uint32_t now = QELTimerRead();
  SetReferenceIfUnset(m, now);
  if (m->rate_numerator) {
    int32_t late = Lateness(m, now);
    if (late >= 0 && uint32_t(late) > m->late_threshold) {
      if (PlaysBySound(m)) {
        if (uint32_t(late) > kVornResyncLateness) m->resync_request = 1;
        if (m->consecutive_skips < kVornMostSkippedCopies) {
          m->consecutive_skips += 1;
          if (!probe) {
            m->skipped_copies += 1;
            m->frame_state = VornFrameCopySkipped;
            m->skipped_copy_mark = 1;
          }
          return 1;
        }
        m->consecutive_skips = 0;
      } else {
        // Without sound the movie slows down instead of skipping.
        m->reference_time = now;
        m->reference_count = m->frames_played - 1;
      }
    }
  }
  m->frame_state = VornFrameCopyAllowed;
  return 0;
}

void VornCloseDisplayTime(VornMovie* m, uint32_t now) {
  if (m->display_mark && m->display_mark != kVornDisplayArmed) m->display_total += now - m->display_mark;
  if (m->display_mark != kVornDisplayArmed) m->display_mark = 0;
}

VornMovie* VornBeginFrame(VornMovie* m, uint32_t now) {
  if (!m || m->current_frame == m->last_frame_ended) return nullptr;
  if (m->links && m->links->reader_failed && m->links->reader_failed(m)) m->error = 1;
  if (m->error) return nullptr;
  VornCloseDisplayTime(m, now);
  if (m->restart_request) {
    m->restart_request = 0;
    if (m->sound_on) {
      EnableSound(m, 0);
      EnableSound(m, 1);
    }
    m->reference_time = 0;
  }
  if (m->paused) m->reference_time = 0;
  m->frame_state = VornFrameUndecided;
  SetBusy(m, 1);
  // After a skipped copy the mask keeps what changed since the last copy made.
  if (m->video_decoding && m->planes && !m->skipped_copy_mark && m->decode_mask)
    std::memset(m->decode_mask, 0, m->mask_geometry.size);
  std::atomic_ref<uint32_t>(m->running_change).store(0, std::memory_order_relaxed);
  return m;
}

void VornEndFrame(VornMovie* m, uint32_t now) {
  uint32_t w = VornHistorySlots(m);
  uint32_t i = m->history_index = m->history_index ? m->history_index - 1 : w - 1;
  if (m->last_end_time) {
    uint32_t dt = now - m->last_end_time;
    if (dt > m->slowest_time) {
      m->second_slowest_time = m->slowest_time;
      m->second_slowest_frame = m->slowest_frame;
      m->slowest_time = dt;
      m->slowest_frame = m->last_frame_ended;
    } else if (dt > m->second_slowest_time) {
      m->second_slowest_time = dt;
      m->second_slowest_frame = m->last_frame_ended;
    }
  }
  m->last_end_time = now;
  VornReaderFigures f = Figures(m);
  uint32_t values[kVornHistoryRings] = {now,
                                        Total(m->video_decode_total),
                                        Total(m->audio_decode_total),
                                        m->display_total,
                                        f.fetch_time,
                                        f.idle_time,
                                        f.background_time};
  for (uint32_t r = 0; r < kVornHistoryRings; ++r)
    if (m->history[r]) m->history[r][i] = values[r];
  if (!m->playback_start) {
    if (m->history[VornHistoryEndTime] && m->file_rate_numerator)
      m->history[VornHistoryEndTime][(i + 1) % w] =
          uint32_t(now - uint64_t(1000) * m->file_rate_denominator / m->file_rate_numerator);
    m->playback_start = now;
    if (m->links && m->links->reset_read_totals) m->links->reset_read_totals(m);
  } else {
    ServiceSound(m);
  }
  if (m->copy_mask) m->rectangles_stale = 1;
  AtomicStore(m->frames_played, m->frames_played + 1, std::memory_order_relaxed);
  SetReferenceIfUnset(m, now);
  m->display_mark = kVornDisplayArmed;
  m->last_frame_ended = m->current_frame;
  m->last_frame = m->current_frame;
  m->change_percent = std::atomic_ref<uint32_t>(m->running_change).load(std::memory_order_relaxed);
  SetBusy(m, 0);
}

uint32_t VornFrameNotDue(VornMovie* m) {
  if (!m || (!m->frames_played && !m->paused) || m->error) return 0;
  uint32_t now = QELTimerRead();
  SetReferenceIfUnset(m, now);
  ServiceSound(m);
  VornCloseDisplayTime(m, now);
  if (!m->paused) {
    if (!m->rate_numerator) return 0;
    if (Lateness(m, now) >= 0) return 0;
  }
  // Not due: the wait helps the reader.
  if (!HasReadBuffer(m)) return 1;
  VornReaderFigures f = Figures(m);
  if (!f.inline_reading && f.filled >= std::min(m->peak_second_bytes, f.fill_target) / 2) return 1;
  HelpReader(m);
  return 1;
}

uint32_t VornCopyFrameRect(VornMovie* movie, uint8_t* destination, ptrdiff_t pitch, uint32_t rows,
                           uint32_t destination_x, uint32_t destination_y, uint32_t source_x, uint32_t source_y,
                           uint32_t width, uint32_t height, uint32_t copy_flags) {
  return VornCopyFrameRectUnder(kVornCopyRules, movie, destination, pitch, rows, destination_x, destination_y, source_x,
                                source_y, width, height, copy_flags);
}

uint32_t VornCopyFrameRectUnder(const VornCopyRules& rules, VornMovie* m, uint8_t* destination, ptrdiff_t pitch,
                                uint32_t rows, uint32_t destination_x, uint32_t destination_y, uint32_t source_x,
                                uint32_t source_y, uint32_t width, uint32_t height, uint32_t copy_flags) {
  if (!m || !destination || !m->planes) return 0;
  if (!rules.honour_coordinates) destination_x = destination_y = source_x = source_y = 0;
  // Shown pixels to file pixels, clamped to the file's picture.
  uint32_t fw = m->file_width, fh = m->file_height, sw = m->shown_width, sh = m->shown_height;
  uint64_t x0 = 0, y0 = 0, w = 0, h = 0;
  if (sw && sh) {
    x0 = std::min<uint64_t>(uint64_t(source_x) * fw / sw, fw);
    y0 = std::min<uint64_t>(uint64_t(source_y) * fh / sh, fh);
    w = std::min<uint64_t>(uint64_t(width) * fw / sw, fw - x0);
    h = std::min<uint64_t>(uint64_t(height) * fh / sh, fh - y0);
  }
  if (!w || !h || m->frame_state == VornFrameCopySkipped) return m->frame_state == VornFrameCopySkipped ? 1 : 0;

  uint32_t now = QELTimerRead();
  if (m->display_mark == kVornDisplayArmed) m->display_mark = now;
  SetBusy(m, 1);
  const VornPlaneSlot* set = m->planes->sets[m->planes->current & 1];
  bool alpha_present = set[VornPlaneAlpha].pixels != nullptr;
  uint32_t flags = copy_flags | (m->movie_flags & (kVornScaleMask | VornCopyGray | VornCopySwappedChroma));
  if (!alpha_present) flags &= ~VornCopyWithAlpha;
  VornChooseConverter(flags, alpha_present ? 1 : 0);

  // The surface's top row (the last in memory for a bottom-up surface), then where source
  // pixel (x0, y0) lands in it.
  uint8_t* origin = destination;
  if (pitch < 0) {
    if (destination_y >= rows) {
      SetBusy(m, 0);
      return 0;
    }
    origin = destination + ptrdiff_t(rows - 1) * -pitch;
  }
  uint32_t px, py;
  VornShownPosition(VornScaleModeOf(flags), uint32_t(x0), uint32_t(y0), &px, &py);
  const uint64_t at_x = uint64_t(destination_x) + px, at_y = uint64_t(destination_y) + py;
  if (at_x > 0xFFFFFFFF || at_y > 0xFFFFFFFF) {
    SetBusy(m, 0);
    return 0;
  }

  // The skip decision.
  uint32_t late = 0;
  bool after_skip = m->skipped_copy_mark != 0;
  if (TracksActive(m) && m->rate_numerator && !m->paused && m->frame_state == VornFrameUndecided) {
    if ((flags & VornCopyKeepEveryFrame) || (m->movie_flags & VornOpenKeepEveryFrame) ||
        m->current_frame == m->frames) {
      late = VornBehindSchedule(m, 1);
      // A probed copy is made: the advance must not count it as skipped.
      m->frame_state = VornFrameCopyAllowed;
    } else if (VornBehindSchedule(m, 0)) {
      SetBusy(m, 0);
      return 1;
    }
    m->skipped_copy_mark = 0;
  }

  if (!(flags & VornCopyNoReaderService)) VornHelpReaderWhenLow(m);

  m->last_copy_flags = flags;
  bool changed_only = false;
  if (!(flags & VornCopyEveryBlock) && m->change_percent < kVornWholeCopyPercent) {
    if (!m->mask_blocks[0] && !m->mask_blocks[1]) {
      m->mask_blocks[0] = NewMask(m);
      m->change_percent = 100;
      std::atomic_ref<uint32_t>(m->running_change).store(100, std::memory_order_relaxed);
    }
    // The first copy after a skipped one also brings the blocks that changed in the frames
    // whose copies were skipped, which the copy mask does not hold.
    changed_only = m->copy_mask && !after_skip;
  }
  if (changed_only)
    VornBlitChangedBlocksAt(origin, pitch, rows, uint32_t(at_x), uint32_t(at_y), m->copy_mask, m->mask_geometry.pitch,
                            set, uint32_t(x0), uint32_t(y0), uint32_t(w), uint32_t(h), flags);
  else
    VornBlitAllRowsAt(origin, pitch, rows, uint32_t(at_x), uint32_t(at_y), set, uint32_t(x0), uint32_t(y0), uint32_t(w),
                      uint32_t(h), flags);
  SetBusy(m, 0);
  return late;
}

void VornHelpReaderWhenLow(VornMovie* m) {
  if (!m || !HasReadBuffer(m)) return;
  VornReaderFigures f = Figures(m);
  if (!f.fill_running && uint64_t(f.filled) * 4 < uint64_t(std::min(m->peak_second_bytes, f.fill_target)) * 3)
    if (!HelpReader(m) && !f.inline_reading) plat::Sleep(0);
}

void VornAdvanceFrame(VornMovie* m) {
  if (!m || m->jobs[0] || m->jobs[1]) return;
  if (m->frame_state == VornFrameUndecided) VornBehindSchedule(m, 0);  // never copied: skipped
  m->frame_state = VornFrameUndecided;
  SetBusy(m, 0);
  bool restart = m->resync_request != 0;
  m->resync_request = 0;
  const VornEngineLinks* links = m->links;
  if (links && links->take_underrun)
    for (uint32_t k = 0; k < m->active_track_count; ++k)
      if (links->take_underrun(m, k) && m->current_frame > 1 &&
          (!links->stop_frame || m->current_frame <= links->stop_frame(m, k)))
        restart = true;
  if (restart && TracksActive(m)) {
    m->sound_restarts += 1;
    if (links && links->lock_both) links->lock_both(m);
    EnableSound(m, 0);
    if (HasReadBuffer(m))
      for (;;) {
        VornReaderFigures f = Figures(m);
        if (uint64_t(f.filled) * 32 >= uint64_t(f.fill_target) * 29) break;
        if (FillAhead(m) == 0) break;
      }
    m->reference_time = 0;
    EnableSound(m, 1);
    if (links && links->unlock_both) links->unlock_both(m);
  }
  SetBusy(m, 1);
  ServiceSound(m);
  VornCloseDisplayTime(m, QELTimerRead());
  VornLoadFrame(m, m->current_frame >= m->frames ? 1 : m->current_frame + 1);
  SetBusy(m, 0);
}

uint32_t VornSetPaused(VornMovie* m, uint32_t on) {
  if (!m) return 0;
  uint32_t now = QELTimerRead();
  VornCloseDisplayTime(m, now);
  uint32_t was = m->paused;
  m->last_end_time = 0;  // a pause never counts as a slow frame
  m->paused = on ? 1 : 0;
  if (m->links && m->links->set_tracks_paused && TracksActive(m)) m->links->set_tracks_paused(m, m->paused);
  if (!was && m->paused) {
    m->paused_elapsed = m->reference_time ? now - m->reference_time : 0;
  } else if (was && !m->paused) {
    ServiceSound(m);
    m->reference_time = QELTimerRead() - m->paused_elapsed;
  }
  return m->paused;
}

void VornEnsureDecodeMask(VornMovie* m) {
  if (!m->mask_blocks[0] && !m->mask_blocks[1]) return;  // the first copy makes the first mask
  if (!m->mask_blocks[1]) m->mask_blocks[1] = NewMask(m);
  if (m->decode_mask && m->decode_mask != m->copy_mask) return;
  uint8_t* other = m->copy_mask == m->mask_blocks[0] ? m->mask_blocks[1] : m->mask_blocks[0];
  // With one mask only, the decode gets none: the copies after it are whole.
  m->decode_mask = other != m->copy_mask ? other : nullptr;
}

void VornFinishFrameDecode(VornMovie* m) {
  if (m->planes) VornSwitchPlaneSet(m->planes);
  // The mask just decoded becomes the copy mask; the other is the next decode mask.
  uint8_t* decoded = m->decode_mask;
  m->decode_mask = decoded && m->copy_mask != decoded ? m->copy_mask : nullptr;
  m->copy_mask = decoded;
  VornEndFrame(m, QELTimerRead());
}

void VornFreeChangeMasks(VornMovie* m) {
  for (uint8_t*& mask : m->mask_blocks) {
    AlignedFree(mask);
    mask = nullptr;
  }
  m->decode_mask = m->copy_mask = nullptr;
}
