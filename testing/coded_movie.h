// Movies made by the compressor for tests: a moving picture with noise that keeps frames
// large, and audio tracks of any kind pulled from test signals, written through VornMake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/audio_round_trip.h"

namespace testing_support {

struct CodedTrack {
  uint32_t id = 0;
  uint32_t rate = 22050;
  uint32_t bits = 16;  // 16, else an 8-bit track
  uint32_t channels = 1;
  bool dct = true;  // else the real-DFT coder
  AudioSignal signal = AudioSignal::kSineSweep;
};

struct CodedMovieRecipe {
  uint32_t width = 48, height = 32, frames = 12;
  uint32_t key_interval = 0;  // a key frame every so many frames (frame 0 always)
  uint32_t mode = 0;          // scaling mode, gray and alpha as VornMake takes them
  uint32_t rate_numerator = 25, rate_denominator = 1;
  uint32_t target_bytes = 2000, maximum_bytes = 8000;  // per frame packet, sound included
  uint32_t noise_percent = 0;                          // pixels replaced by seeded noise
  uint32_t seed = 1;
  std::vector<CodedTrack> tracks;
};

// Frame `frame` (from 0) of the picture the movie is made of, as BGRA pixels.
std::vector<uint32_t> CodedMoviePicture(const CodedMovieRecipe& recipe, uint32_t frame);

// Compresses the movie into `path`; false with the compressor's first message in `error`
// when the session could not be made or failed.
bool MakeCodedMovie(const std::string& path, const CodedMovieRecipe& recipe, std::string* error);

}  // namespace testing_support
