/*
 * Drives a sound track through a looping ring buffer of the platform sound service. Attaching
 * sizes a 600 ms ring with 50 ms write chunks and fills it with silence. The driver table's
 * callbacks then grant room, lock it, advance the write position, and start play once the first
 * fill is written. g_state holds the shared device references and track count:
 * VornDirectSoundInitDevice takes a reference and DropDeviceReference gives one back, releasing
 * the library's own object at zero. Every wait on the device is bounded, and a writer that falls
 * behind is recovered by silencing two chunks past the device's write cursor.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/kernel.h"
#include "util/aligned_alloc.h"
#include "vorn/decode/timer.h"
#include "vorn/output/sound_drivers.h"
#include "vorn/playback/atomic_field.h"
#include "vorn/playback/movie.h"

namespace {

// Shared by all tracks: the chosen sound object and whether the library owns it, the reference and
// track counts, and the primary buffer.
VornDirectSoundState g_state;

constexpr uint32_t kSecondaryFlags = 0x180E0;  // position 2, global focus, volume, pan, frequency
constexpr uint32_t kPriorityLevel = 2;
constexpr uint32_t kMargin = 1024;  // kept free behind the play cursor
// A check within this long of the last one judges the cached play cursor instead of reading the
// device again.
constexpr uint32_t kCacheMs = 13;
// During a restart, a play cursor that has not moved for this long gets another Play call.
constexpr uint32_t kStuckMs = 51;
// Every wait on the device ends after this long, so that a device that stays lost or never
// settles cannot hold the sound mutex, and with it the player, for good.
constexpr uint32_t kWaitLimitMs = 1000;
constexpr uint32_t kLostRetryMs = 10;

// 8-bit PCM samples are unsigned and centred on 0x80; wider samples are signed, so their silence
// is zero.
uint8_t SilenceOf(uint32_t bits) { return bits == 8 ? 0x80 : 0; }

// The number of bytes from `from` forward to `to` around a ring of `size`; for example, Ahead(100,
// 900, 1024) = (100 + 1024 - 900) % 1024 = 224.
uint32_t Ahead(uint32_t to, uint32_t from, uint32_t size) { return (to + size - from) % size; }

// Locks a region, restoring a lost buffer every 10 ms, for at most the wait limit.
plat::SoundResult LockWithRetry(plat::RingSoundBuffer* b, uint32_t offset, uint32_t bytes, uint8_t** p1, uint32_t* n1,
                                uint8_t** p2, uint32_t* n2) {
  plat::SoundResult r = b->Lock(offset, bytes, p1, n1, p2, n2);
  // Each lost result sleeps 10 ms, restores the buffer and retries, giving up to 100 retries; the
  // last result is returned whether lost or not.
  for (uint32_t waited = 0; r == plat::SoundResult::buffer_lost && waited < kWaitLimitMs; waited += kLostRetryMs) {
    plat::Sleep(kLostRetryMs);
    b->Restore();
    r = b->Lock(offset, bytes, p1, n1, p2, n2);
  }
  return r;
}

// Starts looping play with the same restore-and-retry rule as LockWithRetry.
plat::SoundResult PlayWithRetry(plat::RingSoundBuffer* b) {
  plat::SoundResult r = b->Play(true);
  for (uint32_t waited = 0; r == plat::SoundResult::buffer_lost && waited < kWaitLimitMs; waited += kLostRetryMs) {
    plat::Sleep(kLostRetryMs);
    b->Restore();
    r = b->Play(true);
  }
  return r;
}

// Releases the library's own object, and its primary buffer with it, once nothing holds it.
void DropDeviceReference() {
  VornDirectSoundState& s = g_state;
  // The count stops at zero, so an unmatched drop leaves it there.
  if (s.references > 0) s.references--;
  // An object handed in by the caller (own false) is never released here.
  if (s.references == 0 && s.own && s.object != nullptr) {
    if (s.primary != nullptr) s.primary->Release();
    s.primary = nullptr;
    s.object->Release();
    s.object = nullptr;
  }
}

// Marks an underrun, silences two write chunks from the last write cursor, and puts the write
// position just past them, ahead of the device's writing.
void Recover(VornSoundTrack* t, VornDirectSoundTrack* d) {
  AtomicStore(t->underrun, 1u);
  VornDirectSoundLockRegion(t, d->last_write_cursor, 2 * d->write_size);
  d->write_position = (d->last_write_cursor + 2 * d->write_size) % d->buffer_size;
}

// refuse: no write now; grant: free_amount holds the room; recover: so much room that play has
// nearly reached the write position.
enum class Judgement { refuse, grant, recover };

Judgement Judge(VornDirectSoundTrack* d, uint32_t play) {
  uint32_t free = Ahead(play, d->write_position, d->buffer_size);
  // The room from the write position up to the play cursor, less the margin, rounded down to 4
  // bytes; for example, 5000 free gives (5000 - 1024) & ~3 = 3976.
  uint32_t usable = free < kMargin ? 0 : (free - kMargin) & ~3u;
  // Room below one chunk is granted only when part of an earlier grant is still unwritten and some
  // room remains.
  if (usable < d->write_size && (d->free_amount == 0 || usable == 0)) return Judgement::refuse;
  // Room at or above 90% of the ring means little is left queued before play reaches the write
  // position.
  if (usable < d->refill_mark) {
    d->free_amount = usable;
    return Judgement::grant;
  }
  return Judgement::recover;
}

// Three readings until the third lies within the margin of the first for both cursors.
bool SteadyCursors(VornDirectSoundTrack* d, uint32_t* play, uint32_t* write) {
  uint32_t start = QELTimerRead();
  for (;;) {
    uint32_t p1 = 0, w1 = 0, p = 0, w = 0;
    // Only the first and third readings are compared; a cursor that moved by the margin or more
    // means unsettled readings, so the loop sleeps 1 ms and tries again.
    d->buffer->GetCurrentPosition(&p1, &w1);
    d->buffer->GetCurrentPosition(&p, &w);
    d->buffer->GetCurrentPosition(&p, &w);
    if (Ahead(p, p1, d->buffer_size) < kMargin && Ahead(w, w1, d->buffer_size) < kMargin) {
      *play = p;
      *write = w;
      return true;
    }
    if (QELTimerRead() - start >= kWaitLimitMs) return false;
    plat::Sleep(1);
  }
}

// Returns 1 when the writer may write, with free_amount as the grant; a track not yet playing may
// always write its first fill.
uint32_t CanWrite(VornSoundTrack* t) {
  VornDirectSoundTrack* d = VornDirectSoundStateOf(t);
  if (d->paused || !AtomicLoad(t->active)) return 0;
  if (!d->playing) return 1;  // the first fill may be written
  // Within kCacheMs of the last check, the cached play cursor is judged without reading the
  // device; only a recovery goes on to fresh readings.
  if (QELTimerRead() - d->last_check < kCacheMs) {
    Judgement j = Judge(d, d->last_play_cursor);
    if (j != Judgement::recover) return j == Judgement::grant;
    Recover(t, d);
  }
  // Each pass either answers or recovers; a recovery leaves less free room than the refill
  // mark, so the second pass answers. The bound only guards against a device gone wrong.
  for (int pass = 0; pass < 4; ++pass) {
    uint32_t play = 0, write = 0;
    if (!SteadyCursors(d, &play, &write)) return 0;
    uint32_t play_advance = Ahead(play, d->last_play_cursor, d->buffer_size);
    uint32_t write_advance = Ahead(write, d->last_write_cursor, d->buffer_size);
    d->last_play_cursor = play;
    d->last_write_cursor = write;
    uint32_t gap = play_advance > write_advance ? play_advance - write_advance : write_advance - play_advance;
    // Play and write cursors that advanced by amounts more than half a ring apart are not trusted,
    // so nothing is granted.
    if (gap > d->buffer_size / 2) return 0;
    uint32_t now = QELTimerRead();
    // A gap of check_interval or more since the last check skips the judgement and recovers,
    // because in that time the cursors may have gone round the 600 ms ring unseen.
    bool in_time = now - d->last_check < d->check_interval;
    d->last_check = now;
    if (in_time) {
      Judgement j = Judge(d, play);
      if (j != Judgement::recover) return j == Judgement::grant;
    }
    Recover(t, d);
  }
  return 0;
}

// Locks free_amount bytes at the write position but hands out only the first part; when the lock
// wraps, the unwritten rest stays in free_amount for a later lock.
uint32_t BeginWrite(VornSoundTrack* t, uint8_t** pointer, uint32_t* bytes) {
  VornDirectSoundTrack* d = VornDirectSoundStateOf(t);
  // Cleared first, so a CommitWrite after a failed lock unlocks nothing.
  d->locked[0] = d->locked[1] = nullptr;
  d->locked_bytes[0] = d->locked_bytes[1] = 0;
  if (d->free_amount == 0) return 0;
  if (LockWithRetry(d->buffer, d->write_position, d->free_amount, &d->locked[0], &d->locked_bytes[0], &d->locked[1],
                    &d->locked_bytes[1]) != plat::SoundResult::ok)
    return 0;
  *pointer = d->locked[0];
  *bytes = d->locked_bytes[0];
  return d->locked[0] != nullptr && d->locked_bytes[0] != 0;
}

uint32_t CommitWrite(VornSoundTrack* t, uint32_t bytes) {
  VornDirectSoundTrack* d = VornDirectSoundStateOf(t);
  bytes = std::min({bytes, d->locked_bytes[0], d->free_amount});  // never more than was handed out
  d->write_position = (d->write_position + bytes) % d->buffer_size;
  d->free_amount -= bytes;
  // Both parts are unlocked, including the second part of which nothing was written.
  if (d->locked[0] != nullptr) d->buffer->Unlock(d->locked[0], d->locked_bytes[0], d->locked[1], d->locked_bytes[1]);
  d->locked[0] = d->locked[1] = nullptr;
  d->locked_bytes[0] = d->locked_bytes[1] = 0;
  // A track not yet playing starts once its whole first fill is written.
  if (!d->playing && !d->paused && d->free_amount == 0) VornDirectSoundRestart(t);
  return 1;
}

void SetVolume(VornSoundTrack* t, uint32_t v) {
  // Volume is held to 0..32767 and pan to 0..65536, the ranges the level conversions take; each
  // change reapplies frequency, pan and volume together.
  VornDirectSoundStateOf(t)->volume = std::min(v, 32767u);
  VornDirectSoundApplyLevels(t);
}

void SetPan(VornSoundTrack* t, uint32_t p) {
  VornDirectSoundStateOf(t)->pan = std::min(p, 65536u);
  VornDirectSoundApplyLevels(t);
}

uint32_t SetPaused(VornSoundTrack* t, uint32_t on) {
  VornDirectSoundTrack* d = VornDirectSoundStateOf(t);
  if (on) {
    if (d->playing) d->buffer->Stop();
    d->paused = 1;
  } else {
    if (d->playing) {
      PlayWithRetry(d->buffer);
      // The pause stopped the buffer with its cursors: time spent paused is no absence of the
      // writer, and must not be taken for an underrun that silences what is still to play.
      d->last_check = QELTimerRead();
    } else if (d->free_amount == 0) {
      VornDirectSoundRestart(t);
    }
    d->paused = 0;
  }
  AtomicStore(t->paused, d->paused);
  return d->paused;
}

// Turning on rearms the first fill from offset 0 without touching the device. Turning off stops
// the buffer, waits up to the limit for it to stop, then rewinds and silences the whole ring.
uint32_t SetActive(VornSoundTrack* t, uint32_t on) {
  VornDirectSoundTrack* d = VornDirectSoundStateOf(t);
  uint32_t active = AtomicLoad(t->active);
  if (on && !active) {
    AtomicStore(t->active, 1u);
    d->playing = 0;
    d->write_position = 0;
    d->free_amount = d->first_fill;
  } else if (!on && active) {
    if (d->buffer->Stop() == plat::SoundResult::ok) {
      uint32_t start = QELTimerRead();
      while (d->buffer->IsPlaying() && QELTimerRead() - start < kWaitLimitMs) plat::Sleep(1);
    }
    d->buffer->SetCurrentPosition(0);
    VornDirectSoundLockRegion(t, 0, d->buffer_size);
    d->playing = 0;
    AtomicStore(t->active, 0u);
  }
  return AtomicLoad(t->active);
}

// Releases the buffer and the track's device reference, then destroys and frees the state, and
// clears driver_data.
void Shutdown(VornSoundTrack* t) {
  VornDirectSoundTrack* d = VornDirectSoundStateOf(t);
  if (d == nullptr) return;
  if (d->buffer != nullptr) {
    d->buffer->Stop();
    d->paused = 1;
    d->buffer->Release();
    d->buffer = nullptr;
    if (g_state.tracks > 0) g_state.tracks--;
    DropDeviceReference();
  }
  // The state was built with placement new in AlignedAlloc memory, so it is destroyed explicitly
  // before being freed.
  d->~VornDirectSoundTrack();
  AlignedFree(d);
  t->driver_data = nullptr;
}

// At most 8 speakers are kept; a null list updates the count but keeps the old entries.
void SetSpeakers(VornSoundTrack* t, const uint32_t* list, uint32_t count) {
  VornDirectSoundTrack* d = VornDirectSoundStateOf(t);
  d->speaker_count = std::min(count, 8u);
  if (list != nullptr) std::copy(list, list + d->speaker_count, d->speakers);
  VornDirectSoundApplyLevels(t);
}

void SetSpeakerVolumes(VornSoundTrack* t, uint32_t, const uint32_t* list, uint32_t count) {
  VornDirectSoundTrack* d = VornDirectSoundStateOf(t);
  // A null list clears the speaker volumes; each kept volume is stored beside its level.
  d->speaker_volume_count = list == nullptr ? 0 : std::min(count, 8u);
  for (uint32_t i = 0; i < d->speaker_volume_count; ++i) {
    d->speaker_volumes[i] = list[i];
    d->speaker_levels[i] = VornDirectSoundSpeakerLevel(list[i]);
  }
  VornDirectSoundApplyLevels(t);
}

// The level is scale times log10(volume / 32767), truncated and floored at -10000. Full volume
// gives 0; 16384 with scale 2000 gives trunc(2000 × -0.30102) = -602.
int32_t Millibels(uint32_t volume, double scale) {
  if (volume == 0) return -10000;
  double level = std::trunc(scale * std::log10(double(std::min(volume, 32767u)) / 32767.0));
  return std::max(-10000, int32_t(level));
}

}  // namespace

VornDirectSoundState& VornDirectSoundShared() { return g_state; }

void VornResetDirectSound() { g_state = VornDirectSoundState{}; }

VornDirectSoundTrack* VornDirectSoundStateOf(VornSoundTrack* track) {
  return static_cast<VornDirectSoundTrack*>(track->driver_data);
}

int32_t VornDirectSoundVolumeLevel(uint32_t volume) { return Millibels(volume, 3333.3333); }
int32_t VornDirectSoundSpeakerLevel(uint32_t volume) { return Millibels(volume, 2000.0); }
// Linear from -10000 to 10000 with 32768 at 0; the attach default 32767 gives -10000 / 32768,
// which truncates to 0.
int32_t VornDirectSoundPanLevel(uint32_t pan) { return (int32_t(std::min(pan, 65536u)) - 32768) * 10000 / 32768; }

plat::WindowId VornFindOwnerWindow() {
  // The sound host needs no owner window; the first answer is kept for the process.
  if (!g_state.owner_found) {
    g_state.owner = 0;
    g_state.owner_found = true;
  }
  return g_state.owner;
}

// Takes a device reference; only the first one creates the library's own object and sets its
// cooperative level, recording the result in primary_format_pending. A failure gives the reference
// back.
uint32_t VornDirectSoundInitDevice() {
  VornDirectSoundState& s = g_state;
  if (s.references++ > 0) return 1;
  if (s.own) {
    if (!s.library_loaded) {
      s.references = 0;
      return 0;
    }
    s.object = plat::Sound().CreateRingObject();
    if (s.object == nullptr) {
      s.references--;
      return 0;
    }
    s.primary_format_pending = s.object->SetCooperativeLevel(VornFindOwnerWindow(), kPriorityLevel);
  }
  return 1;
}

VornSoundAttach VornDirectSoundDriver(void* argument) {
  VornDirectSoundState& s = g_state;
  auto* object = static_cast<plat::RingSoundObject*>(argument);
  // With null, the choice changes only if a caller's object was in use; with an object, it changes
  // if the library's own or another object was in use.
  bool differs = object == nullptr ? !s.own : (s.own || s.object != object);
  if (s.chosen && differs && s.tracks > 0) return nullptr;
  if (!s.chosen || differs) {
    s.chosen = true;
    s.own = object == nullptr;
    s.object = object;
    s.primary_format_pending = false;
  }
  if (s.own && !s.library_loaded) {
    if (!plat::Sound().LoadRingLibrary()) return nullptr;
    s.library_loaded = true;
  }
  if (!VornDirectSoundInitDevice()) return nullptr;
  // The reference only proved that the device opens; each attach takes its own.
  DropDeviceReference();
  return VornDirectSoundAttach;
}

void VornDirectSoundApplyLevels(VornSoundTrack* t) {
  VornDirectSoundTrack* d = VornDirectSoundStateOf(t);
  if (d->buffer == nullptr) return;
  d->buffer->SetFrequency(d->frequency);
  d->buffer->SetPan(VornDirectSoundPanLevel(d->pan));
  d->buffer->SetVolume(VornDirectSoundVolumeLevel(d->volume));
}

// Silences the region, including both parts of a lock that wraps; a lock that still fails leaves
// the region unchanged.
void VornDirectSoundLockRegion(VornSoundTrack* t, uint32_t offset, uint32_t bytes) {
  VornDirectSoundTrack* d = VornDirectSoundStateOf(t);
  uint8_t *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  if (LockWithRetry(d->buffer, offset, bytes, &p1, &n1, &p2, &n2) != plat::SoundResult::ok) return;
  uint8_t silence = SilenceOf(d->format.bits);
  if (p1) std::memset(p1, silence, n1);
  if (p2) std::memset(p2, silence, n2);
  d->buffer->Unlock(p1, n1, p2, n2);
}

// Starts play and waits, up to the limit, for the play cursor to come within one write chunk of
// the ring start, calling Play again when it stalls. It then records fresh cursors and the check
// time for CanWrite.
void VornDirectSoundRestart(VornSoundTrack* t) {
  VornDirectSoundTrack* d = VornDirectSoundStateOf(t);
  d->playing = 1;
  PlayWithRetry(d->buffer);
  d->paused = 0;
  uint32_t play = 0, write = 0;
  d->buffer->GetCurrentPosition(&play, &write);
  uint32_t start = QELTimerRead(), moved_at = start, last_play = play;
  while (play > d->write_size && QELTimerRead() - start < kWaitLimitMs) {
    plat::Sleep(1);
    d->buffer->GetCurrentPosition(&play, &write);
    uint32_t now = QELTimerRead();
    if (play != last_play) {
      last_play = play;
      moved_at = now;
    } else if (now - moved_at >= kStuckMs) {
      d->buffer->Play(true);
      moved_at = now;
    }
  }
  d->last_play_cursor = play;
  d->last_write_cursor = write;
  d->last_check = QELTimerRead();
}

uint32_t VornDirectSoundAttach(VornSoundTrack* t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                               VornMovie* movie) {
  *t = VornSoundTrack{};
  if (!VornDirectSoundInitDevice()) return 0;
  void* block = AlignedAlloc(sizeof(VornDirectSoundTrack));
  if (block == nullptr) {
    DropDeviceReference();
    return 0;
  }
  auto* d = new (block) VornDirectSoundTrack{};
  t->driver_data = d;
  if (rate == 0) rate = 44100;
  d->format = plat::WaveFormat{uint16_t(channels), rate, uint16_t(bits)};
  d->frequency = rate;
  t->output_rate = rate;
  t->bits = bits;
  t->channels = channels;
  t->eight_bit = bits == 8;
  d->check_interval = 540;
  const uint32_t align = d->format.block_align();
  const uint32_t bps = align * rate;
  // For 44100 Hz, 16-bit stereo, bps = 4 × 44100 = 176400, so the ring is 105840 rounded up to
  // 106496, a chunk is 8820 rounded up to 8960, and the refill mark is 95846.
  d->buffer_size = uint32_t((uint64_t(bps) * 600 / 1000 + 1023) & ~uint64_t(1023));
  d->write_size = uint32_t((uint64_t(bps) * 50 / 1000 + 255) & ~uint64_t(255));
  d->refill_mark = uint32_t(uint64_t(d->buffer_size) * 90 / 100);
  // The first fill is the lesser of the ring and the total that VornTotalAudioBytes gives for the
  // movie.
  uint64_t total = movie == nullptr ? d->buffer_size
                                    : VornTotalAudioBytes(movie->frames, movie->rate_numerator, movie->rate_denominator,
                                                          bps, d->buffer_size);
  // Whole sample frames only: the sound service copies what the lock hands out.
  uint64_t first = std::min<uint64_t>(d->buffer_size, total);
  // Rounds down to whole frames but never below one frame: with align 4, 1002 gives 1000 and 2
  // gives 4.
  if (align != 0) first = std::max<uint64_t>(align, first - first % align);
  d->first_fill = uint32_t(std::min<uint64_t>(first, d->buffer_size));
  VornDirectSoundState& s = g_state;
  // Only the first track attached after the cooperative level was set gives the primary buffer its
  // format; the flag is cleared for all later tracks.
  if (s.primary_format_pending && s.object != nullptr) {
    if (s.primary == nullptr) s.primary = s.object->CreateBuffer(plat::RingBufferSpec{true, 0, d->format, 0});
    if (s.primary != nullptr) {
      s.primary->SetFormat(d->format);
      s.primary->Play(true);
    }
  }
  s.primary_format_pending = false;
  d->buffer = s.object == nullptr || d->buffer_size == 0
                  ? nullptr
                  : s.object->CreateBuffer(plat::RingBufferSpec{false, d->buffer_size, d->format, kSecondaryFlags});
  if (d->buffer == nullptr) {
    // Nothing will call this track's shutdown: give back the device reference now.
    d->~VornDirectSoundTrack();
    AlignedFree(d);
    t->driver_data = nullptr;
    DropDeviceReference();
    return 0;
  }
  // 8-bit tracks get twice the write chunk as low_water; other tracks get one chunk.
  t->low_water = bits == 8 ? 2 * d->write_size : d->write_size;
  d->volume = d->pan = 32767;
  VornDirectSoundApplyLevels(t);
  // The ring starts silent, so nothing but silence plays before the first fill is written.
  VornDirectSoundLockRegion(t, 0, d->buffer_size);
  d->free_amount = d->first_fill;
  t->driver = VornSoundDriver{CanWrite,  BeginWrite, CommitWrite, SetVolume,   SetPan,
                              SetPaused, SetActive,  Shutdown,    SetSpeakers, SetSpeakerVolumes};
  d->write_position = 0;
  d->playing = d->paused = 0;
  AtomicStore(t->active, 1u);
  t->latency = 0;
  s.tracks++;
  return 1;
}
