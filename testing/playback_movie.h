// A movie record made straight from a movie's bytes, as the open makes it for a memory image:
// header fields, flags, rates, tables and index, zeroed plane sets, mask geometry and history
// rings, all owned by the fixture. For tests of the frame operations without the open.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "testing/vorn_writer.h"
#include "vorn/playback/movie.h"

namespace testing_support {

struct PlaybackMovie {
  // `open_flags` as an open would take them (alpha, gray, scaling mode, keep every frame...).
  PlaybackMovie(const std::vector<uint8_t>& bytes, uint32_t open_flags = 0);
  PlaybackMovie(const PlaybackMovie&) = delete;
  PlaybackMovie& operator=(const PlaybackMovie&) = delete;

  VornMovie* get() { return movie.get(); }
  VornMovie* operator->() { return movie.get(); }
  // Plays the given file tracks (indexes into the track tables).
  void play_tracks(const std::vector<uint32_t>& tracks);

  struct AlignedMovie {
    alignas(32) VornMovie record;
  };
  struct Deleter {
    void operator()(VornMovie* m) const;
  };
  std::unique_ptr<VornMovie, Deleter> movie;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> index, track_sizes, track_formats, track_ids, active;
  VornFramePlanes planes{};
  std::vector<uint8_t> plane_memory[2][4];
  std::vector<uint32_t> history[kVornHistoryRings];
};

// File track t's decoded stream: each frame's audio packet decoded in turn straight through the
// audio decoder, without the engine.
std::vector<uint8_t> DecodedTrackStream(const std::vector<uint8_t>& movie_bytes, uint32_t t);

// Frame n (from 1) of the movie as 0x00RRGGBB pixels, decoded on its own from frame 1 through
// the engine's open of a memory image; empty when the movie does not open.
std::vector<uint32_t> DecodedFramePixels(const std::vector<uint8_t>& movie_bytes, uint32_t n, uint32_t* width,
                                         uint32_t* height);

}  // namespace testing_support
