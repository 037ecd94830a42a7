// What the frame operations need of a movie's reader, its service-thread clients and its
// sound tracks, as one table of routines that the open installs in the movie. A movie without
// the table (a memory image opened with no tracks) reads nothing and plays no sound; tests
// install tables of their own.
#pragma once

#include <cstdint>

#include "vorn/decode/audio_decoder.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/sound_ring.h"

// The reader's figures that the frame operations and the statistics read.
struct VornReaderFigures {
  uint32_t filled;           // bytes in the read buffer
  uint32_t fill_target;      // bytes the read-ahead aims for
  uint32_t ring_size;        // the read buffer's size; 0 when preloaded
  uint32_t highest_fill;     // the most the buffer ever held
  uint64_t bytes_read;       // from the file, in total
  uint32_t read_time;        // spent reading from the file, in total
  uint32_t fetch_time;       // foreground: spent fetching frames
  uint32_t idle_time;        // read-ahead while no frame operation ran
  uint32_t background_time;  // read-ahead during frame operations
  uint32_t inline_reading;   // no read-ahead thread: reading happens on the caller's thread
  uint32_t fill_running;     // a FillAhead runs at this moment
};

struct VornEngineLinks {
  // --- Reader ---
  // Points *data at frame `index` (its `size` bytes at `offset`); false on a read failure.
  bool (*fetch_frame)(VornMovie* movie, uint32_t index, uint32_t offset, uint32_t size, const uint8_t** data);
  // One read-ahead step: 0 when nothing more is to be done, 0xFFFFFFFF while busy.
  uint32_t (*fill_ahead)(VornMovie* movie);
  // True once a read failed (sticky).
  bool (*reader_failed)(VornMovie* movie);
  VornReaderFigures (*reader_figures)(const VornMovie* movie);
  // Zeroes the idle and background read totals (playback starts).
  void (*reset_read_totals)(VornMovie* movie);

  // --- Service-thread clients ---
  // The read-ahead client's mutex without waiting; false when it is held elsewhere or absent.
  bool (*try_lock_reader)(VornMovie* movie);
  void (*unlock_reader)(VornMovie* movie);
  // The read-ahead client's mutex, waiting for it (nothing without one).
  void (*lock_reader)(VornMovie* movie);
  // Both client mutexes, whichever frees first and then the other; released sound first.
  void (*lock_both)(VornMovie* movie);
  void (*unlock_both)(VornMovie* movie);

  // --- Sound tracks (k indexes the active list) ---
  void (*service_sound)(VornMovie* movie);
  // Switches every active track's output on or off; the sound-on flag and the reference time
  // follow the answers.
  uint32_t (*enable_sound)(VornMovie* movie, uint32_t on);
  // Each active track's pause slot, under the sound client's mutex.
  void (*set_tracks_paused)(VornMovie* movie, uint32_t on);
  // Reads and clears track k's underrun flag.
  bool (*take_underrun)(VornMovie* movie, uint32_t k);
  uint32_t (*stop_frame)(const VornMovie* movie, uint32_t k);
  VornSoundRing* (*track_ring)(VornMovie* movie, uint32_t k);
  VornAudioDecoder* (*track_decoder)(VornMovie* movie, uint32_t k);
};

// The routines of a movie opened from a file or a memory image: its reader, its service
// clients and its sound tracks.
const VornEngineLinks* VornMovieEngineLinks();
