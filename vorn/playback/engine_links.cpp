/*
 * Adapts the movie's file reader, its read and sound service-thread clients and its sound-track
 * array to the one routine table that the frame operations call through. Each adapter works only
 * on the VornMovie it is handed and keeps no state of its own, and one constant table serves every
 * movie.
 */
#include "vorn/playback/engine_links.h"

#include "vorn/playback/atomic_field.h"
#include "vorn/playback/file_reader.h"
#include "vorn/playback/service_threads.h"
#include "vorn/playback/sound_track.h"

namespace {

// The frame lands in the movie's own frame buffer, so *data holds only until the next fetch
// overwrites it. Returns false with no buffer or no fetch routine, or when the routine delivers
// fewer than size bytes.
bool FetchFrame(VornMovie* m, uint32_t index, uint32_t offset, uint32_t size, const uint8_t** data) {
  VornReaderState* r = &m->reader;
  // The frame-data buffer holds, besides 1024 bytes of slack, the largest frame that the file
  // holds whole; a larger one runs past the file's end, and its read would come up short.
  if (!m->frame_buffer || !r->routines.FetchFrame) return false;
  // An oversized frame marks the reader failed, and that flag stays set; nothing is read.
  if (size > m->frame_buffer_size) {
    VornReaderSetFailed(r);
    return false;
  }
  if (r->routines.FetchFrame(r, index, offset, m->frame_buffer, size) != size) return false;
  *data = m->frame_buffer;
  return true;
}

uint32_t FillAhead(VornMovie* m) {
  VornReaderState* r = &m->reader;
  return r->routines.FillAhead ? r->routines.FillAhead(r, 0) : 0;
}

bool ReaderFailed(VornMovie* m) { return VornReaderFailed(&m->reader); }

// Each field is its own load, so the figures need not agree with one another at a single instant.
VornReaderFigures ReaderFigures(const VornMovie* m) {
  const VornReaderState& r = m->reader;
  VornReaderFigures f{};
  f.filled = VornReaderFilled(&r);
  f.fill_target = VornReaderFillTarget(&r);
  f.ring_size = r.ring_size;
  f.highest_fill = RelaxedLoad(r.highest_fill);
  f.bytes_read = RelaxedLoad(r.bytes_read);
  f.read_time = RelaxedLoad(r.read_time);
  f.fetch_time = RelaxedLoad(r.fetch_time);
  f.idle_time = RelaxedLoad(r.idle_time);
  f.background_time = RelaxedLoad(r.background_time);
  f.inline_reading = (m->movie_flags & VornOpenInlineReading) ? 1 : 0;
  f.fill_running = VornReaderFilling(&r) ? 1 : 0;
  return f;
}

// Bytes read, read time and fetch time are left alone and keep accumulating.
void ResetReadTotals(VornMovie* m) {
  AtomicStore(m->reader.idle_time, 0u, std::memory_order_relaxed);
  AtomicStore(m->reader.background_time, 0u, std::memory_order_relaxed);
}

bool TryLockReader(VornMovie* m) { return VornTryLockClient(&m->read_client); }
void UnlockReader(VornMovie* m) { VornUnlockClient(&m->read_client); }
void LockReader(VornMovie* m) { VornLockClient(&m->read_client); }
void LockBoth(VornMovie* m) { VornWaitEither(&m->read_client, &m->sound_client); }
void UnlockBoth(VornMovie* m) {
  VornUnlockClient(&m->sound_client);
  VornUnlockClient(&m->read_client);
}

void SetTracksPaused(VornMovie* m, uint32_t on) {
  VornLockClient(&m->sound_client);
  for (uint32_t k = 0; k < m->active_track_count; ++k) {
    VornSoundTrack* t = &m->sound_tracks[k];
    if (t->driver.SetPaused) t->driver.SetPaused(t, on);
  }
  VornUnlockClient(&m->sound_client);
}

// The exchange reads and clears in one step, so an underrun raised between a separate read and
// clear cannot be lost. k indexes sound_tracks directly and must be below active_track_count.
bool TakeUnderrun(VornMovie* m, uint32_t k) { return AtomicExchange(m->sound_tracks[k].underrun, 0u) != 0; }
uint32_t StopFrame(const VornMovie* m, uint32_t k) { return m->sound_tracks[k].stop_frame; }
VornSoundRing* TrackRing(VornMovie* m, uint32_t k) { return &m->sound_tracks[k].ring; }
VornAudioDecoder* TrackDecoder(VornMovie* m, uint32_t k) { return m->sound_tracks[k].decoder; }

// Positional: the order must match the fields of VornEngineLinks, and routines of the same type
// would still compile if swapped.
const VornEngineLinks kLinks = {FetchFrame,       FillAhead,       ReaderFailed,    ReaderFigures, ResetReadTotals,
                                TryLockReader,    UnlockReader,    LockReader,      LockBoth,      UnlockBoth,
                                VornServiceSound, VornEnableSound, SetTracksPaused, TakeUnderrun,  StopFrame,
                                TrackRing,        TrackDecoder};

}  // namespace

const VornEngineLinks* VornMovieEngineLinks() { return &kLinks; }
