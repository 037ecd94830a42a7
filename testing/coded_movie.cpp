/*
 * Builds small test movies through the VornMake compressor. CodedMoviePicture draws the same frame
 * for the same index every time. MakeCodedMovie synthesises each track's audio, hands the
 * compressor a pull callback per track, feeds every frame in order and closes the session. Errors
 * arrive through Callback into g_error, which MakeCodedMovie points at its own message only for
 * the length of one session, so sessions must not overlap.
 */
#include "testing/coded_movie.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "vorn/make/make_session.h"

namespace testing_support {
namespace {

// A track's source: interleaved 16-bit samples handed out as asked.
struct PulledSound {
  std::vector<int16_t> pcm;
  size_t at = 0;  // bytes handed out
  static uint32_t Read(MakeSession*, void* user, void* buffer, uint32_t wanted) {
    auto* p = static_cast<PulledSound*>(user);
    // Returns fewer bytes than wanted near the end, and 0 once the samples run out.
    const size_t left = p->pcm.size() * 2 - p->at;
    const uint32_t n = uint32_t(std::min<size_t>(wanted, left));
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(p->pcm.data()) + p->at, n);
    p->at += n;
    return n;
  }
};

// The first error of the session being made (sessions are made one at a time).
std::string* g_error = nullptr;
// Keeps only the first error; a null text is recorded as "error".
uint32_t Callback(uint32_t kind, MakeSession*, const char* text) {
  if (kind == kMakeError && g_error && g_error->empty()) *g_error = text ? text : "error";
  return 0;
}

}  // namespace

std::vector<uint32_t> CodedMoviePicture(const CodedMovieRecipe& recipe, uint32_t frame) {
  const uint32_t w = recipe.width, h = recipe.height;
  std::vector<uint32_t> px(size_t(w) * h);
  // Seeded from the recipe seed and the frame number.
  std::mt19937 noise(recipe.seed * 7919u + frame);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t u = x + 2 * frame, v = y + frame;
      uint32_t r = (u * 7 + v * 3) & 255, g = ((u ^ v) * 5) & 255;
      uint32_t b = uint32_t(128 + 100 * std::sin(u * 0.2)) & 255;
      // An 8x8 near-white square moves 3 and 2 pixels per frame, wrapping so it stays inside the
      // picture.
      const uint32_t sx = (frame * 3) % (w > 8 ? w - 8 : 1), sy = (frame * 2) % (h > 8 ? h - 8 : 1);
      if (x >= sx && x < sx + 8 && y >= sy && y < sy + 8) r = g = b = 250;
      // One draw per pixel decides noise, so a noise_percent of 0 never replaces a pixel.
      if (noise() % 100 < recipe.noise_percent) {
        const uint32_t n = uint32_t(noise());
        r = n & 255, g = (n >> 8) & 255, b = (n >> 16) & 255;
      }
      const uint32_t a = (x * 255 / (w ? w : 1) + frame) & 255;
      // Packed as B, G, R and A from the low byte up.
      px[size_t(y) * w + x] = b | g << 8 | r << 16 | a << 24;
    }
  return px;
}

bool MakeCodedMovie(const std::string& path, const CodedMovieRecipe& recipe, std::string* error) {
  std::string message;
  // Sized before any pointer is taken. Each desc keeps &sounds[i] for the session, so the vector
  // must not grow.
  std::vector<PulledSound> sounds(recipe.tracks.size());
  std::vector<MakeTrackDesc> descs;
  for (size_t i = 0; i < recipe.tracks.size(); ++i) {
    const CodedTrack& t = recipe.tracks[i];
    // The whole movie's time of sound, and a little more.
    const uint64_t frames =
        uint64_t(t.rate) * recipe.frames * recipe.rate_denominator / recipe.rate_numerator + t.rate / 10;
    sounds[i].pcm = MakeAudioSignal(t.signal, t.rate, t.channels, uint32_t(frames), recipe.seed + uint32_t(i));
    descs.push_back(MakeTrackDesc{t.id, t.rate, t.bits, t.channels, t.dct ? 0u : 100u, &sounds[i], PulledSound::Read});
  }
  g_error = &message;
  // The row stride is width x 4 bytes, one 32-bit pixel each.
  MakeSession* s = VornMake(path.c_str(), int32_t(recipe.width * 4), recipe.width, recipe.height, recipe.frames,
                            recipe.key_interval, recipe.mode, recipe.rate_numerator, recipe.rate_denominator,
                            uint32_t(descs.size()), descs.data(), 8, Callback);
  if (s) {
    for (uint32_t f = 0; f < recipe.frames; ++f) {
      const std::vector<uint32_t> px = CodedMoviePicture(recipe, f);
      VornMakePutVideo(s, recipe.target_bytes, recipe.maximum_bytes, 0, px.data());
    }
    VornMakeClose(s, 0);
  }
  // Cleared so that no later callback writes into message after it goes out of scope.
  g_error = nullptr;
  // With no session and no message, the error reads "no session".
  if (error) *error = s ? message : (message.empty() ? "no session" : message);
  // Success needs a session and no error reported at any point during the make.
  return s && message.empty();
}

}  // namespace testing_support
