// Pictures and sound made from nothing, and the movies made of them through the compressor
// library: the player's end logo and the demo movie. Every pixel and sample is a function of
// its position only, so that a check can draw or sound again what a movie was made from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace synthesis {

constexpr uint32_t kLogoWidth = 224, kLogoHeight = 252;

// The end logo as 32-bit BGRA pixels (blue in bits 0-7), top row first.
std::vector<uint32_t> EndLogoPicture();

// Frame `frame` (from 0) of the demo movie at `rate` frames per second, BGRA, top row first.
void DrawDemoFrame(uint32_t frame, double rate, uint32_t width, uint32_t height, uint32_t* bgra);

// `count` stereo sample pairs of the demo tune from sample pair `first` on, interleaved left
// and right, at `sample_rate` Hz.
void DemoTune(uint64_t first, uint32_t count, uint32_t sample_rate, int16_t* out);

// What a movie is made of.
struct MovieRecipe {
  uint32_t width = 0, height = 0, frames = 0;
  uint32_t rate_numerator = 25, rate_denominator = 1;
  uint32_t key_interval = 0;
  uint32_t target_bytes = 0, maximum_bytes = 0;  // per frame packet, sound included
  // Sound (none when sample_rate is 0): stereo 16-bit at sample_rate Hz.
  uint32_t sample_rate = 0;
  uint32_t sound_compression = 0;  // the track's coder and level
  std::function<void(uint32_t frame, uint32_t* bgra)> picture;
  std::function<void(uint64_t first, uint32_t count, int16_t* out)> sound;
  // Progress: called after each frame is put.
  std::function<void(uint32_t frames_put)> progress;
};

// Compresses the recipe into the Vorn movie `path`; false with the compressor's message in
// `error` when it could not.
bool MakeMovie(const std::string& path, const MovieRecipe& recipe, std::string* error);

// The end logo movie: one key frame of kLogoWidth x kLogoHeight at 10 frames per second.
MovieRecipe EndLogoRecipe();

// The demo movie: `seconds` of moving pictures at 25 frames per second with the tune.
MovieRecipe DemoRecipe(uint32_t width, uint32_t height, uint32_t seconds, uint32_t sample_rate);

}  // namespace synthesis
