#include "vorn/playback/movie_open.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel.h"
#include "util/aligned_alloc.h"
#include "util/checked_size.h"
#include "vorn/decode/grouped_alloc.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/timer.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/atomic_field.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/engine_links.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_clients.h"

namespace {

constexpr uint32_t kFrameBufferSlack = 1024;  // the decoders may read this far past a frame
constexpr uint32_t kLateThresholdMs = 2000;   // two frame times, times the rate
constexpr uint32_t kMostOutputRate = 256000;
// History rings of W words each, W being the rounded frame rate, up to this W; a faster
// movie (no real one is) gets rings as long as its frames instead, which still hold every
// window the live statistics take.
constexpr uint32_t kFullHistoryRate = 4096;
// Bits a caller cannot set: the revision decides the layout bits, the decode sets its own.
constexpr uint32_t kOpenFlagsNotTaken = VornOldLumaLayout | VornSwappedChroma | VornVideoKeepSet | VornVideoSkipLuma;

// What an open has made so far, so that a failure can undo all of it.
struct OpenWork {
  VornReaderState reader{};
  bool reader_open = false;
  VornMovie* movie = nullptr;  // heads the record group
  void* plane_block = nullptr;
  void* read_block = nullptr;
  uint8_t* preloaded = nullptr;

  VornMovie* fail(const char* message) {
    VornReaderState* r = movie ? &movie->reader : &reader;
    if (reader_open) r->routines.CloseInput(r);
    AlignedFree(read_block);
    AlignedFree(preloaded);
    AlignedFree(plane_block);
    AlignedFree(movie);
    VornSetErrorText(message);
    VornResetOpenTracks();
    return nullptr;
  }
};

// Rate x fden x pnum / (fnum x pden) without overflow; both divisors are nonzero.
uint64_t scaled_rate(uint32_t rate, uint32_t fnum, uint32_t fden, uint32_t pnum, uint32_t pden) {
  const unsigned __int128 top = (unsigned __int128)rate * fden * pnum;
  const unsigned __int128 bottom = (unsigned __int128)fnum * pden;
#if defined(VORN_BUILD32)
  const unsigned __int128 q = (2 * top + bottom) / (2 * bottom);
#else
  const unsigned __int128 q = top / bottom;
#endif
  return q > kMostOutputRate ? kMostOutputRate : uint64_t(q);
}

// The first file track with each requested id, each file track at most once.
uint32_t choose_tracks(const VornMovie* m, const VornOpenOverrides& o, uint32_t* active) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < o.track_count; ++i) {
    for (uint32_t t = 0; t < m->tracks; ++t) {
      if (m->track_ids[t] != o.track_ids[i]) continue;
      if (std::find(active, active + n, t) == active + n) active[n++] = t;
      break;
    }
  }
  return n;
}

// Attaches and sets up each chosen track; the ones that fail leave the list.
void open_tracks(VornMovie* m, uint32_t* active, uint32_t chosen) {
  const VornSoundAttach attach = VornSoundSystemState().attach;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < chosen; ++i) {
    const uint32_t t = active[i];
    const uint32_t format = m->track_formats[t];
    if (!(format & (VornTrackRdft | VornTrackDct)) || !attach) continue;
    const uint32_t rate = format & kVornTrackRateMask;
    const uint32_t bits = (format & VornTrack16Bit) ? 16 : 8;
    const uint32_t channels = (format & VornTrackStereo) ? 2 : 1;
    const uint64_t ring_bytes = VornTrackRingBytes(m->track_sizes[t]);
    const uint32_t output_rate = VornTrackOutputRate(rate, m->file_rate_numerator, m->file_rate_denominator,
                                                     m->rate_numerator, m->rate_denominator);
    // More than two seconds of its audio in one packet, or nothing to play at all.
    if (ring_bytes > uint64_t(channels) * bits * rate / 4 || ring_bytes == 0 || output_rate == 0) continue;
    VornSoundTrack* track = &m->sound_tracks[kept];
    if (!attach(track, output_rate, bits, channels, m->movie_flags, m)) {
      *track = VornSoundTrack{};
      continue;
    }
    track->output_rate = output_rate;
    track->bits = bits;
    track->channels = channels;
    if (!VornSetUpSoundTrack(track, format, uint32_t(ring_bytes), m->frames, m->file_rate_numerator,
                             m->file_rate_denominator, &m->allocated_bytes)) {
      *track = VornSoundTrack{};
      continue;
    }
    active[kept++] = t;
  }
  m->active_track_count = kept;
}

// Registers the grouped parts of the plane sets and fills their slots once allocated.
bool allocate_planes(VornMovie* m, OpenWork& w) {
  VornFramePlanes planes;
  VornSetupFramePlanes(m, &planes);
  uint8_t* pixels[2][4] = {};
  uint64_t bytes[2][4] = {};
  uint64_t total = sizeof(VornFramePlanes);
  for (uint32_t s = 0; s < planes.set_count; ++s) {
    for (uint32_t i = 0; i < 4; ++i) {
      const VornPlaneSlot& slot = planes.sets[s][i];
      if (!slot.wanted) continue;
      const uint32_t rows = (i == VornPlaneCr || i == VornPlaneCb) ? planes.chroma_height : planes.luma_height;
      bytes[s][i] = uint64_t(slot.pitch) * rows;
      total += bytes[s][i];
      VornGroupedAllocAdd(&pixels[s][i], bytes[s][i]);
    }
  }
  w.plane_block = VornGroupedAlloc(sizeof(VornFramePlanes));
  if (!w.plane_block) return false;
  // No decode may depend on what the memory held before.
  for (uint32_t s = 0; s < planes.set_count; ++s)
    for (uint32_t i = 0; i < 4; ++i) {
      if (!pixels[s][i]) continue;
      std::memset(pixels[s][i], 0, size_t(bytes[s][i]));
      planes.sets[s][i].pixels = pixels[s][i];
    }
  auto* descriptor = static_cast<VornFramePlanes*>(w.plane_block);
  *descriptor = planes;
  m->planes = descriptor;
  m->plane_block = w.plane_block;
  m->allocated_bytes += uint32_t(std::min<uint64_t>(total, 0xFFFFFFFF));
  return true;
}

// Takes a one-shot setting when the flag asks for it and it is set.
bool take_setting(uint32_t flags, uint32_t flag, uint32_t& setting, uint32_t* value) {
  if (!(flags & flag) || setting == kVornUnset) return false;
  *value = setting;
  setting = kVornUnset;
  return true;
}

}  // namespace

uint32_t VornTrackOutputRate(uint32_t rate, uint32_t fnum, uint32_t fden, uint32_t pnum, uint32_t pden) {
  if (pnum == 0 || pden == 0 || fnum == 0) return std::min(rate, kMostOutputRate);
  return uint32_t(scaled_rate(rate, fnum, fden, pnum, pden));
}

uint64_t VornTrackRingBytes(uint32_t largest_decoded) { return (uint64_t(largest_decoded) * 5 / 4 + 255) / 256 * 256; }

VornMovie* VornOpenMovie(const void* name, uint32_t flags) {
  VornOpenSource source;
  if (flags & VornOpenMemoryImage)
    source.image = static_cast<const uint8_t*>(name);
  else if (flags & VornOpenHandleGiven)
    source.handle = plat::FileHandle(reinterpret_cast<intptr_t>(name));
  else
    source.name = static_cast<const char*>(name);
  return VornOpenMovieFrom(source, flags);
}

VornMovie* VornOpenMovieFrom(const VornOpenSource& source, uint32_t flags) {
  VornOpenOverrides& settings = VornOpenSettings();
  if (!(flags & VornOpenUseTrackList)) VornResetOpenTracks();
  const uint32_t started = QELTimerRead();
  VornClearErrorText();
  flags &= ~kOpenFlagsNotTaken;
  const bool memory = (flags & VornOpenMemoryImage) != 0;
  OpenWork w;

  // The header.
  uint8_t head[kVornHeaderBytes];
  if (memory) {
    if (!source.image) return w.fail(kVornErrorOpening);
    if (source.image_bytes && source.image_bytes < kVornHeaderBytes) return w.fail(kVornErrorNotVorn);
    std::memcpy(head, source.image, kVornHeaderBytes);
  } else {
    const bool given = (flags & VornOpenHandleGiven) != 0;
    if (!VornFileReaderOpen(&w.reader, source.name, source.handle, given)) return w.fail(kVornErrorOpening);
    w.reader_open = true;
    if (w.reader.routines.ReadAt(&w.reader, 0, head, kVornHeaderBytes) != kVornHeaderBytes)
      return w.fail(kVornErrorNotVorn);
  }
  const VornFileHeader h = VornParseHeader(head);
  switch (VornCheckHeader(h)) {
    case VornHeaderCheck::kNotVorn: return w.fail(kVornErrorNotVorn);
    case VornHeaderCheck::kNoFrames: return w.fail(kVornErrorNoFrames);
    case VornHeaderCheck::kCorrupt: return w.fail(kVornErrorCorrupt);
    case VornHeaderCheck::kOk: break;
  }
  // The movie ends at size + 8, or earlier when the caller's image is shorter. A file may hold
  // less than its header says: what the open allocates for the movie's bytes is bounded by what
  // the file holds (held), while reads past that fail as the reader's short reads do.
  uint64_t movie_end = uint64_t(h.size) + 8;
  if (memory && source.image_bytes) movie_end = std::min(movie_end, source.image_bytes);
  uint64_t held = memory ? movie_end : UINT64_MAX;
  if (!memory) {
    uint64_t bytes = 0;
    // A size below the header just read is not the file's (a device tells none): no bound then.
    if (VornFileReaderBytesHeld(&w.reader, &bytes) && bytes >= kVornHeaderBytes) held = bytes;
  }
  const uint64_t readable_end = std::min(movie_end, held);

  // Flags and the scaling mode.
  const uint32_t open_mode = VornScaleModeOf(flags);
  const uint32_t header_mode = VornScaleModeOf(h.flags);
  const uint32_t mode = open_mode == VornScaleForceNone ? 0 : open_mode ? open_mode : header_mode;
  uint32_t movie_flags = (flags & ~kVornScaleMask) | VornScaleModeBits(mode) | (h.flags & VornHeaderGray);
  if (!(h.flags & VornHeaderAlpha)) movie_flags &= ~VornOpenDecodeAlpha;
  movie_flags |= VornRevisionFlags(VornRevisionOf(h));

  // Rates: a zero override denominator plays as fast as possible.
  uint32_t pnum = h.rate_numerator, pden = h.rate_denominator;
  uint32_t override_num;
  if (take_setting(flags, VornOpenUseFrameRate, settings.rate_numerator, &override_num)) {
    pnum = override_num;
    pden = settings.rate_denominator;
    if (pden == 0) {
      pnum = 0;
      pden = 1;
    }
  }
  const uint64_t rounded = (uint64_t(h.rate_numerator) + h.rate_denominator / 2) / h.rate_denominator;
  const uint32_t window = uint32_t(std::max<uint64_t>(rounded, 1));
  const uint32_t slots = std::min(window, std::max(h.frames, kFullHistoryRate));

  // The record group: the record, the history rings, the track records, the active list,
  // the tables and the index.
  const uint32_t requested = std::max(1u, settings.track_count);
  const uint64_t table_words = 3ull * h.tracks + uint64_t(h.index_entries) + 1;
  const uint64_t tables_end = kVornHeaderBytes + 4 * table_words;
  const uint64_t record_bytes = (sizeof(VornSoundTrack) + 4) * requested + 4 * table_words;
  // A rate whose rings of W words could not lie in one block is refused as ever, though its
  // rings are shorter now.
  if (record_bytes + 4ull * kVornHistoryRings * window > kMaxBlockBytes - sizeof(VornMovie))
    return w.fail(kVornErrorMemory);
  // Tables and index that the movie cannot hold fail before anything is allocated for them.
  if (tables_end > held) return w.fail(kVornErrorReadingHeader);
  uint32_t* history[kVornHistoryRings];
  for (uint32_t*& ring : history) VornGroupedAllocAdd(&ring, 4ull * slots);
  VornSoundTrack* tracks = nullptr;
  uint32_t* active = nullptr;
  uint32_t* tables = nullptr;
  VornGroupedAllocAdd(&tracks, uint64_t(sizeof(VornSoundTrack)) * requested);
  VornGroupedAllocAdd(&active, 4ull * requested);
  VornGroupedAllocAdd(&tables, 4 * table_words);
  w.movie = static_cast<VornMovie*>(VornGroupedAlloc(sizeof(VornMovie)));
  if (!w.movie) return w.fail(kVornErrorMemory);
  VornMovie* m = w.movie;
  *m = VornMovie{};
  for (uint32_t*& ring : history) std::memset(ring, 0, 4ull * slots);
  for (uint32_t k = 0; k < requested; ++k) tracks[k] = VornSoundTrack{};
  std::memset(active, 0, 4ull * requested);

  VornShownSize(mode, h.width, h.height, &m->shown_width, &m->shown_height);
  m->file_width = h.width;
  m->file_height = h.height;
  m->frames = h.frames;
  m->index_entries = h.index_entries;
  m->largest_frame = h.largest_frame;
  m->header_size = h.size;
  m->header_flags = h.flags;
  m->movie_flags = movie_flags;
  m->mask_geometry = VornChangeMaskGeometryFor(h.width, m->shown_height);
  m->capacities = VornComputeStreamCapacities(m->shown_width);
  m->rate_numerator = pnum;
  m->rate_denominator = pden;
  m->file_rate_numerator = h.rate_numerator;
  m->file_rate_denominator = h.rate_denominator;
  m->history_length = window;
  m->history_slots = slots;
  for (uint32_t k = 0; k < kVornHistoryRings; ++k) m->history[k] = history[k];
  m->sound_tracks = tracks;
  m->active_tracks = active;
  m->tracks = h.tracks;
  m->allocated_bytes = uint32_t(sizeof(VornMovie) + 4ull * kVornHistoryRings * slots + record_bytes);
  m->reader = w.reader;
  m->reader.owner = m;
  m->reader.busy = &m->busy;
  m->read_client.owner = m;
  m->sound_client.owner = m;

  // The tables and the index, copied from a memory image too (so that they are aligned words
  // whatever the image's address).
  if (memory) {
    std::memcpy(tables, source.image + kVornHeaderBytes, size_t(4 * table_words));
  } else {
    VornReaderState* r = &m->reader;
    const uint32_t parts[4] = {4 * h.tracks, 4 * h.tracks, 4 * h.tracks, uint32_t(4 * (uint64_t(h.index_entries) + 1))};
    uint8_t* to = reinterpret_cast<uint8_t*>(tables);
    for (uint32_t bytes : parts) {
      if (r->routines.ReadAt(r, kVornReadOnward, to, bytes) != bytes) return w.fail(kVornErrorReadingHeader);
      to += bytes;
    }
  }
  for (uint64_t i = 0; i < table_words; ++i) tables[i] = load_le32(&tables[i]);
  m->track_sizes = tables;
  m->track_formats = tables + h.tracks;
  m->track_ids = tables + 2 * h.tracks;
  m->index = tables + 3 * h.tracks;

  // The index: increasing, ending inside the movie; the frame buffer holds its largest frame.
  uint32_t peak_start = 0;
  const uint32_t peak = VornScanFrameIndex(h.frames, m->index, window, &peak_start);
  if (peak == 0xFFFFFFFF || VornIndexOffset(m->index[h.frames]) > movie_end) return w.fail(kVornErrorFrameSizes);
  m->peak_second_bytes = peak;
  m->peak_second_start = peak_start;
  m->first_frame_offset = VornIndexOffset(m->index[0]);
  uint32_t largest = h.largest_frame;
  for (uint32_t i = 0; i < h.frames; ++i)
    largest = std::max(largest, VornIndexOffset(m->index[i + 1]) - VornIndexOffset(m->index[i]));
  m->largest_frame = largest;
  // Bytes from the first frame to the end of what the file holds: no frame that can be read
  // whole is larger.
  const uint64_t frame_bytes_held = readable_end > m->first_frame_offset ? readable_end - m->first_frame_offset : 0;

  if (!(flags & VornOpenSkipPlaneAlloc) && !allocate_planes(m, w)) return w.fail(kVornErrorMemory);

  uint32_t wanted = peak, speed = 0;
  const bool caller_sized = take_setting(flags, VornOpenUseReadBufferSize, settings.read_buffer_size, &wanted);
  take_setting(flags, VornOpenThrottleReads, settings.read_speed, &speed);

  bool preloaded = false;
  if (memory) {
    m->memory_image = source.image;
    m->image = source.image + m->first_frame_offset;
    m->image_bytes = movie_end - m->first_frame_offset;
  } else {
    VornReaderState* r = &m->reader;
    // The choice between preloading and the ring is the header's; what either allocates is
    // bounded by what the file holds.
    const uint32_t size = r->routines.ChooseBufferSize(r, wanted);
    preloaded = (flags & VornOpenWholeFileInMemory) || size >= h.size / 10 * 9;
    if (preloaded) {
      m->movie_flags |= VornOpenWholeFileInMemory;
      const uint64_t bytes = movie_end - m->first_frame_offset;
      const uint64_t kept = std::min(bytes, frame_bytes_held);
      w.preloaded = kept + kFrameBufferSlack <= kMaxBlockBytes
                        ? static_cast<uint8_t*>(AlignedAlloc(size_t(kept + kFrameBufferSlack)))
                        : nullptr;
      if (!w.preloaded) return w.fail(kVornErrorMemory);
      r->routines.AttachBuffer(r, nullptr, 0, movie_end, speed);
      // Asking for one byte past what the file holds (into the slack) makes the short read
      // that fails the reader, as reading the whole claimed movie would.
      const uint32_t asked = uint32_t(std::min(bytes, kept + 1));
      const uint32_t got = r->routines.FetchFrame(r, 0, m->first_frame_offset, w.preloaded, asked);
      const uint64_t filled = std::min<uint64_t>(got, kept);
      std::memset(w.preloaded + filled, 0, size_t(kept + kFrameBufferSlack - filled));
      r->routines.CloseInput(r);
      w.reader_open = false;
      AtomicStore(r->fetch_time, 0u, std::memory_order_relaxed);
      m->preloaded = w.preloaded;
      m->image = w.preloaded;
      m->image_bytes = kept;
      m->allocated_bytes += uint32_t(kept + kFrameBufferSlack);
    } else {
      // A ring for the peak second that the file can really hold (a caller's size as asked),
      // and a frame buffer for the largest frame that it holds whole.
      const uint32_t ring_wanted = caller_sized ? wanted : uint32_t(std::min<uint64_t>(peak, readable_end));
      const uint32_t ring_size = r->routines.ChooseBufferSize(r, ring_wanted);
      const uint32_t frame_capacity = uint32_t(std::min<uint64_t>(largest, frame_bytes_held));
      uint8_t* frame_buffer = nullptr;
      VornGroupedAllocAdd(&frame_buffer, uint64_t(frame_capacity) + kFrameBufferSlack);
      w.read_block = VornGroupedAlloc(ring_size);
      if (!w.read_block) return w.fail(kVornErrorMemory);
      std::memset(frame_buffer, 0, size_t(uint64_t(frame_capacity) + kFrameBufferSlack));
      r->routines.AttachBuffer(r, w.read_block, ring_size, movie_end, speed);
      m->read_block = w.read_block;
      m->read_buffer_size = ring_size;
      m->frame_buffer = frame_buffer;
      m->frame_buffer_size = frame_capacity;
      m->allocated_bytes +=
          uint32_t(std::min<uint64_t>(uint64_t(ring_size) + frame_capacity + kFrameBufferSlack, 0xFFFFFFFF));
    }
  }

  // Frame 1, then the sound tracks.
  m->current_frame = 0xFFFFFFFF;
  m->late_threshold =
      pnum ? uint32_t(std::min<uint64_t>(uint64_t(kLateThresholdMs) * pden / pnum, 0xFFFFFFFF)) : kLateThresholdMs;
  m->video_decoding = 1;
  m->links = VornMovieEngineLinks();
  VornLoadFrame(m, 1);
  m->open_time = QELTimerRead() - started;

  open_tracks(m, active, choose_tracks(m, settings, active));
  VornResetOpenTracks();

  // The lock hooks go in before the read-ahead thread can see the movie.
  m->reader.hooks = VornMovieReaderHooks();
  if (m->active_track_count) {
    m->sound_on = 1;
    if (VornServiceThread* t = VornGetSoundThread())
      VornRegisterClient(t, &m->sound_client, VornSoundPriority, VornSoundService, m);
  }
  if (!(flags & VornOpenInlineReading) && !preloaded && !memory) {
    if (VornServiceThread* t = VornGetReadAheadThread())
      VornRegisterClient(t, &m->read_client, VornReadAheadPriority, VornReadAheadService, m);
  }
  if (!preloaded && !memory && !(flags & VornOpenSkipInitialRead)) {
    while (m->reader.routines.FillAhead(&m->reader, 0) != 0) {
    }
  }
  return m;
}

void VornCloseMovie(VornMovie* m) {
  if (!m) return;
  VornSetPaused(m, 1);
  if (VornWaitHook wait = VornAsyncWaitHook()) wait(m);
  VornUnregisterMovie(VornReadAheadThread(), &m->read_client, VornSoundThread(), &m->sound_client);
  for (uint32_t k = 0; k < m->active_track_count; ++k) VornShutDownSoundTrack(&m->sound_tracks[k]);
  if (!m->memory_image && !m->preloaded) m->reader.routines.CloseInput(&m->reader);
  AlignedFree(m->read_block);
  AlignedFree(m->preloaded);
  AlignedFree(m->plane_block);
  VornFreeChangeMasks(m);
  *m = VornMovie{};
  AlignedFree(m);
}
