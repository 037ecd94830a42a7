/*
 * Holds the sound system shared by all movies and runs each audio track's life: a driver is
 * chosen, an attached track gets its ring, prefill, decoder and stop frame, and shutdown undoes
 * that. VornServiceSound drains each ring into its driver through BeginWrite and CommitWrite,
 * narrowing to 8 bits where asked. VornEnableSound switches drivers and, on switch-off, rewinds a
 * ring and may prime it with silence. Both hold the movie's sound_client lock while they move ring
 * offsets.
 */
#include "vorn/playback/sound_track.h"

#include <algorithm>
#include <cstring>

#include "util/aligned_alloc.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/atomic_field.h"
#include "vorn/playback/movie.h"

namespace {

// Shared by every movie; tracks_given_ring grows only in a successful setup and is cleared only by
// VornResetSoundSystem.
VornSoundSystem g_sound_system;

// Copies n ring bytes from `from` on, wrapping at the ring end.
void copy_from_ring(const VornSoundTrack* t, uint32_t from, uint8_t* out, uint32_t n) {
  uint32_t first = std::min(n, t->ring.size - from);
  std::memcpy(out, t->ring.bytes + from, first);
  std::memcpy(out + first, t->ring.bytes, n - first);
}

// n ring bytes (16-bit samples) as n / 2 unsigned 8-bit samples; an odd last byte is dropped.
void convert_from_ring(const VornSoundTrack* t, uint32_t from, uint8_t* out, uint32_t n) {
  int16_t samples[256];
  uint32_t done = 0;
  while (done + 2 <= n) {
    uint32_t count = std::min<uint32_t>((n - done) / 2, 256);
    copy_from_ring(t, (from + done) % t->ring.size, reinterpret_cast<uint8_t*>(samples), 2 * count);
    VornAudioSamplesTo8Bit(samples, count, out + done / 2);
    done += 2 * count;
  }
}

}  // namespace

VornSoundSystem& VornSoundSystemState() { return g_sound_system; }
void VornResetSoundSystem() {
  g_sound_system.driver = nullptr;
  g_sound_system.attach = nullptr;
  AtomicStore(g_sound_system.tracks_given_ring, 0u);
}

uint32_t VornSelectSoundOutput(VornSoundDriverEntry driver) {
  if (!driver) return 0;
  VornSoundSystem& s = g_sound_system;
  // Only a change of driver after a track got a ring is refused; the same driver, or any driver
  // before then, is taken.
  if (s.driver && s.driver != driver && AtomicLoad(s.tracks_given_ring) != 0) return 0;
  s.driver = driver;
  if (VornSoundAttach attach = driver(nullptr)) s.attach = attach;
  return s.attach ? 1 : 0;
}

uint32_t VornSoundStopFrame(uint32_t frames, uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) return frames;
  // Subtracts three quarters of the frame rate, the frames in 0.75 s, in 64 bits: 100 frames at
  // 25/1 give 100 - 75/4 = 100 - 18 = 82; a negative result becomes 0.
  int64_t stop = int64_t(frames) - int64_t((3 * uint64_t(numerator)) / (4 * uint64_t(denominator)));
  return uint32_t(std::max<int64_t>(stop, 0));
}

uint32_t VornSoundPrefill(uint32_t latency_ms, uint32_t output_rate, uint32_t channels, uint32_t ring_size) {
  uint64_t ms = latency_ms < kVornSoundPrefillMs ? kVornSoundPrefillMs - latency_ms : 0;
  // At latency 0, 44100 Hz stereo: 750 x 44100 x 2 x 2 / 1000 = 132300; mono gives 66150, rounded
  // down to a multiple of 4 as 66148.
  uint64_t bytes = ms * output_rate * channels * 2 / 1000 / 4 * 4;
  uint64_t cap = ring_size > kVornRingGuard ? ring_size - kVornRingGuard : 0;
  return uint32_t(std::min(bytes, cap));
}

bool VornSetUpSoundTrack(VornSoundTrack* t, uint32_t format, uint32_t ring_bytes, uint32_t frames,
                         uint32_t file_numerator, uint32_t file_denominator, uint32_t* allocated_bytes) {
  t->file_rate = format & kVornTrackRateMask;
  t->format = format;
  const uint64_t ring_size = uint64_t(ring_bytes) + kVornRingGuard;
  t->ring.bytes = ring_size <= 0xFFFFFFF0u ? static_cast<uint8_t*>(AlignedAlloc(size_t(ring_size))) : nullptr;
  if (!t->ring.bytes) {
    VornShutDownSoundTrack(t);
    return false;
  }
  t->ring.size = uint32_t(ring_size);
  if (allocated_bytes) *allocated_bytes += uint32_t(ring_size);
  // The attach clears the track record, so setup must come after it; the prefill uses the latency
  // the driver stored there.
  t->prefill = VornSoundPrefill(AtomicLoad(t->latency), t->output_rate, t->channels, t->ring.size);
  t->eight_bit = t->bits == 8 ? 1 : 0;
  AtomicStore(t->ring.read, 0u);
  AtomicStore(t->ring.write, 0u);
  t->decoder = VornAudioDecoderCreateForTrack(format);
  if (!t->decoder) {
    if (allocated_bytes) *allocated_bytes -= uint32_t(ring_size);
    VornShutDownSoundTrack(t);
    return false;
  }
  AtomicAdd(g_sound_system.tracks_given_ring, 1u);
  t->stop_frame = VornSoundStopFrame(frames, file_numerator, file_denominator);
  return true;
}

void VornShutDownSoundTrack(VornSoundTrack* t) {
  if (t->driver.Shutdown) t->driver.Shutdown(t);
  t->driver.Shutdown = nullptr;
  VornAudioDecoderFree(t->decoder);
  t->decoder = nullptr;
  AlignedFree(t->ring.bytes);
  t->ring.bytes = nullptr;
  t->ring.size = 0;
}

void VornServiceSound(VornMovie* movie) {
  const uint32_t active = movie->active_track_count;
  if (active == 0 || !movie->sound_tracks[active - 1].driver.CanWrite) return;
  if (AtomicLoad(movie->frames_played, std::memory_order_relaxed) == 0) return;
  // A try-lock: while another caller feeds or switches the drivers, this call returns at once.
  if (!VornTryLockClient(&movie->sound_client)) return;
  const uint32_t current = AtomicLoad(movie->current_frame, std::memory_order_relaxed);
  for (uint32_t k = 0; k < active; ++k) {
    VornSoundTrack* t = &movie->sound_tracks[k];
    if (!t->driver.CanWrite || !t->driver.BeginWrite || !t->driver.CommitWrite || !t->ring.bytes) continue;
    const bool near_end = current > t->stop_frame;
    while (t->driver.CanWrite(t)) {
      const uint32_t used = VornSoundRingUsed(t->ring);
      // Below the low-water mark a driver write would be split into small pieces; only the
      // movie's last moments are fed out to the end.
      if (used <= AtomicLoad(t->low_water, std::memory_order_relaxed) && !(near_end && used > 0)) break;
      uint8_t* out = nullptr;
      uint32_t length = 0;
      if (!t->driver.BeginWrite(t, &out, &length)) break;
      // Each 8-bit output byte takes two ring bytes, so a region of 512 output bytes asks for 1024
      // ring bytes; n never exceeds what is used.
      uint64_t want = t->eight_bit ? 2 * uint64_t(length) : length;
      uint32_t n = uint32_t(std::min<uint64_t>(want, used));
      // For 8-bit output away from the end n is kept even so whole samples are taken; near the end
      // an odd count stays, its last byte dropped by the conversion yet skipped by read.
      if (t->eight_bit && !near_end) n &= ~1u;
      const uint32_t read = AtomicLoad(t->ring.read, std::memory_order_relaxed);
      if (t->eight_bit)
        convert_from_ring(t, read, out, n);
      else
        copy_from_ring(t, read, out, n);
      AtomicStore(t->ring.read, (read + n) % t->ring.size);
      const uint32_t output = t->eight_bit ? n / 2 : n;
      t->driver.CommitWrite(t, output);
      if (n == 0) break;  // a driver that offers no room would be asked forever
    }
  }
  VornUnlockClient(&movie->sound_client);
}

uint32_t VornSilenceTrackRing(VornSoundTrack* t) {
  const uint32_t used = VornSoundRingUsed(t->ring);
  if (used >= t->prefill || t->ring.size == 0) return 0;
  const uint32_t gap = t->prefill - used;
  const uint64_t per_second = uint64_t(t->channels) * t->bits * t->output_rate / 8;
  // 44100 Hz stereo 16-bit is 176400 bytes a second; a gap of 114660 bytes gives 114660 x 1000 /
  // 176400 = 650 ms.
  const uint32_t ms = per_second ? uint32_t(uint64_t(gap) * 1000 / per_second) : 0;
  const uint32_t read = AtomicLoad(t->ring.read, std::memory_order_relaxed);
  // Read moves back by the gap, adding the size first so the subtraction cannot wrap; as the
  // prefill is at most the ring size less 16, the zeroed bytes never reach unread data or the
  // write offset.
  const uint32_t from = (read + t->ring.size - gap) % t->ring.size;
  const uint32_t first = std::min(gap, t->ring.size - from);
  std::memset(t->ring.bytes + from, 0, first);
  std::memset(t->ring.bytes, 0, gap - first);
  AtomicStore(t->ring.read, from);
  return ms;
}

uint32_t VornEnableSound(VornMovie* movie, uint32_t on) {
  uint32_t result = 0;
  bool locked = false;
  for (uint32_t k = 0; k < movie->active_track_count; ++k) {
    VornSoundTrack* t = &movie->sound_tracks[k];
    // Tracks without SetActive are skipped; the mutex is taken at the first track that has one, so
    // with none the result is 0.
    if (!t->driver.SetActive) continue;
    if (!locked) {
      VornLockClient(&movie->sound_client);
      locked = true;
    }
    if (t->driver.SetActive(t, on ? 1 : 0)) {
      result = 1;
      if (!movie->sound_on) {
        movie->sound_on = 1;
        AtomicStore(movie->reference_time, 0u, std::memory_order_relaxed);
      }
    } else if (movie->sound_on) {
      // Only the first track that goes quiet is rewound: the flag is clear for the rest.
      AtomicStore(t->ring.read, 0u);
      AtomicStore(t->ring.write, 0u);
      const uint32_t current = AtomicLoad(movie->current_frame, std::memory_order_relaxed);
      // At frame 1, unless last_frame_ended is 1, the ring stays empty; elsewhere the empty ring
      // gets a whole prefill of silence, and the returned milliseconds are not used.
      if (!(current == 1 && movie->last_frame_ended != 1)) VornSilenceTrackRing(t);
      movie->sound_on = 0;
    }
  }
  if (locked) VornUnlockClient(&movie->sound_client);
  return result;
}
