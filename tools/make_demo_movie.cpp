// vorn_make_demo: synthesises the demo movie (moving pictures and a tune) through the
// compressor library.
//
//   vorn_make_demo <movie.vrn> [seconds [width height]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/movie_synthesis.h"

// Parses the optional length and frame size, builds the demo recipe with 44100 Hz sound, shows
// progress on standard error and compresses the movie to the given path, printing that path on
// success. A bad command line or an out-of-range number exits with 2, and a failed compression
// exits with 1.
int main(int argc, char** argv) {
  if (argc != 2 && argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: vorn_make_demo <movie.vrn> [seconds [width height]]\n");
    return 2;
  }
  // Accepts only a whole decimal number within [low, high]. Text such as "10s" or an empty string
  // fails because end must reach the terminator.
  auto number = [](const char* text, long low, long high, long* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < low || v > high) return false;
    *out = v;
    return true;
  };
  long seconds = 10, width = 640, height = 360;
  if ((argc >= 3 && !number(argv[2], 1, 600, &seconds)) ||
      (argc == 5 && (!number(argv[3], 16, 1920, &width) || !number(argv[4], 16, 1088, &height)))) {
    std::fprintf(stderr, "vorn_make_demo: seconds 1 to 600, width 16 to 1920, height 16 to 1088\n");
    return 2;
  }
  synthesis::MovieRecipe recipe = synthesis::DemoRecipe(uint32_t(width), uint32_t(height), uint32_t(seconds), 44100);
  // Rewrites one status line every 25 frames and after the last frame, then ends that line with a
  // newline.
  recipe.progress = [&](uint32_t put) {
    if (put % 25 == 0 || put == recipe.frames) {
      std::fprintf(stderr, "\rvorn_make_demo: %u of %u frames", put, recipe.frames);
      if (put == recipe.frames) std::fputc('\n', stderr);
    }
  };
  std::string error;
  if (!synthesis::MakeMovie(argv[1], recipe, &error)) {
    std::fprintf(stderr, "\nvorn_make_demo: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", argv[1]);
  return 0;
}
