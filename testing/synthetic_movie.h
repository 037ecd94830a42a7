// Synthetic Vorn movies for tests and benchmarks: coded planes with the block mix of a moving
// picture (mostly kept and moved blocks, some transform, residue and intra blocks), any size,
// frame count, revision, alpha and gray, and audio tracks whose packets come from the caller
// or are filled with seeded bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "testing/vorn_writer.h"

namespace testing_support {

// One coded plane of `width` x `height` pixels (multiples of 8). An intra plane uses only
// blocks that need no reference (for key frames); otherwise the moving-picture mix, with every
// block kept in the rows of the picture's still bands (`still`: one flag per 16 rows of the
// picture; a plane's row y lies in band y x `row_scale` / 16).
std::vector<uint8_t> SyntheticPlane(uint32_t width, uint32_t height, uint32_t seed, bool intra = false,
                                    const std::vector<bool>* still = nullptr, uint32_t row_scale = 1);

struct SyntheticTrack {
  uint32_t format = 0;           // the track format word (rate, transform, stereo, 16-bit bits)
  uint32_t id = 0;               // the track id
  uint32_t largest_decoded = 0;  // 0: the largest decoded count of the packets written
};

struct SyntheticMovieOptions {
  uint32_t width = 64, height = 48;
  uint32_t frames = 4;
  char revision = 'i';
  bool alpha = false;  // every frame carries an alpha plane
  bool gray = false;   // no chroma planes
  uint32_t rate_numerator = 25, rate_denominator = 1;
  uint32_t seed = 1;
  // Every `key_interval` frames a key frame coded without references (frame 0 always is one).
  uint32_t key_interval = 0;
  // The share of 16-row bands of each frame between key frames that do not change at all.
  uint32_t still_percent = 0;
  std::vector<SyntheticTrack> tracks;
  // The audio packet of `track` in `frame` (its decoded-count word and blocks); empty: N = 0.
  // Unset: a count of one frame time of 16-bit samples at the track's rate, then 256 seeded
  // bytes of blocks.
  std::function<std::vector<uint8_t>(uint32_t track, uint32_t frame)> audio_packet;
};

// The video data of one frame as the revision lays it out: [alpha size word and plane], then
// [luma size word (revision i only) and] luma, then the chroma planes unless gray.
std::vector<uint8_t> SyntheticVideoData(const SyntheticMovieOptions& options, uint32_t frame, bool key);

// The movie as a test file (build() gives its bytes).
VornTestFile SyntheticMovie(const SyntheticMovieOptions& options);

}  // namespace testing_support
