// The record of one open movie: the picture fields the decoders need, the values the open
// sets for every part of the engine, then the state of the open, the reader, the service
// clients and the sound tracks, then the state of the frame operations, the decode workers
// and the statistics. The open clears it to zero before filling it, so 0 means "unset" for
// every field unless a comment says more. Fields that another thread reads or writes are
// accessed through std::atomic_ref.
#pragma once

#include <cstdint>

#include "vorn/decode/movie.h"
#include "vorn/decode/plane_streams.h"
#include "vorn/playback/file_reader.h"
#include "vorn/playback/service_threads.h"
#include "vorn/playback/sound_track.h"

// Routines of the reader, the service threads and the sound tracks that the frame operations
// call; null for a movie that has none of them.
struct VornEngineLinks;

// Playback history rings, filled backwards: W words each, or fewer for a rate no real movie
// has (never fewer than the frames, so that every window of the live statistics fits).
enum VornHistoryRing : uint32_t {
  VornHistoryEndTime = 0,
  VornHistoryVideoDecode,
  VornHistoryAudioDecode,
  VornHistoryDisplay,
  VornHistoryFetchRead,
  VornHistoryIdleRead,
  VornHistoryBackgroundRead,
  kVornHistoryRings
};

// Frame state of the current frame.
enum VornFrameState : uint32_t { VornFrameUndecided = 0, VornFrameCopyAllowed = 1, VornFrameCopySkipped = 2 };

struct VornMovie : VornMoviePicture {
  VornStreamCapacities capacities;  // from the shown width

  // Timing: the playback rate (the file's or the override), the file's rate, W and two frame
  // times in milliseconds.
  uint32_t rate_numerator, rate_denominator;
  uint32_t file_rate_numerator, file_rate_denominator;
  uint32_t history_length;  // W: the live statistics' window
  uint32_t history_slots;   // words in each history ring
  uint32_t late_threshold;

  // Tables: frame index words 0 to frames, the three track tables of `tracks` words each.
  const uint32_t* index;
  uint32_t tracks;
  const uint32_t* track_sizes;
  const uint32_t* track_formats;
  const uint32_t* track_ids;
  uint32_t peak_second_bytes, peak_second_start;
  // Frames in memory (preloaded or a memory image): the byte at the first frame's offset and
  // the bytes from there to the movie's end; null when frames come from the reader.
  const uint8_t* image;
  uint64_t image_bytes;
  uint32_t first_frame_offset;

  // Sound: the played tracks, as indexes into the file's track tables.
  uint32_t active_track_count;
  const uint32_t* active_tracks;

  // State shared by every part of the engine.
  uint32_t error;
  uint32_t paused;
  uint32_t sound_on;
  uint32_t video_decoding;
  uint32_t seeking;  // a seek is in progress
  uint32_t allocated_bytes;
  uint32_t open_time;
  const VornEngineLinks* links;

  // --- Open, reader, service clients and sound tracks -------------------------------------
  VornReaderState reader;
  VornServiceClient read_client;   // read-ahead client
  VornServiceClient sound_client;  // sound client
  VornSoundTrack* sound_tracks;    // one per active track
  // Blocks: the record group (this record heads it), the plane group, the read buffer with
  // the frame-data buffer (largest frame + 1024 bytes) behind it, the preloaded image.
  void* plane_block;
  void* read_block;
  uint32_t read_buffer_size;
  uint8_t* frame_buffer;
  uint32_t frame_buffer_size;  // the largest frame it holds, besides its slack
  uint8_t* preloaded;
  const uint8_t* memory_image;  // the caller's, never freed

  // --- Frame control, decode jobs and statistics ------------------------------------------
  uint32_t current_frame;  // 1-based
  uint32_t last_frame;
  const uint8_t* frame_data;
  uint32_t frame_size, frame_offset, frame_key;
  uint32_t frame_state;  // VornFrameState

  // The playback clock: frames played P, reference time R (0 = unset) and count F0.
  uint32_t frames_played;
  uint32_t reference_time, reference_count;
  uint32_t paused_elapsed;

  // Skips and restarts.
  uint32_t resync_request;
  uint32_t consecutive_skips;
  uint32_t skipped_copies;
  uint32_t sound_restarts;
  uint32_t skipped_copy_mark;
  uint32_t restart_reference, restart_request;  // the five-minute sound restart

  // Booking of ended frames.
  uint32_t last_frame_ended;
  uint32_t last_end_time;
  uint32_t slowest_time, slowest_frame;
  uint32_t second_slowest_time, second_slowest_frame;
  uint32_t playback_start;
  uint32_t display_mark;  // 0 none, 0xFFFFFFFF armed, else the time the display began
  uint32_t display_total;
  uint32_t video_decode_total, audio_decode_total;  // added to atomically by the workers
  uint32_t history_index;
  uint32_t* history[kVornHistoryRings];

  // Change masks: up to two blocks; the decode mask is handed to the decoder, the copy mask
  // is the last finished frame's.
  uint8_t* mask_blocks[2];
  uint8_t* decode_mask;
  uint8_t* copy_mask;
  uint32_t change_percent;  // of the last finished frame
  uint32_t running_change;  // the largest of the frame in progress, raised atomically
  uint32_t last_copy_flags;
  uint32_t rectangles_stale;  // the presentation rectangle list is to be built again
  uint32_t busy;              // a frame operation runs (read by the reader's thread)

  // Decode jobs: per queued part the worker index | 0x300; 0x100 cleared once collected.
  uint32_t jobs[2];
  uint32_t parts_in_work;  // queued parts not yet decoded, counted down atomically by the workers
};

// Words in each history ring (at least 1).
inline uint32_t VornHistorySlots(const VornMovie* movie) { return movie->history_slots ? movie->history_slots : 1; }

// The record of the movie that owns a reader or a service client.
inline VornMovie* VornMovieOf(VornReaderState* reader) { return static_cast<VornMovie*>(reader->owner); }
inline VornMovie* VornMovieOf(VornServiceClient* client) { return static_cast<VornMovie*>(client->owner); }
