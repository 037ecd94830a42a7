// vorn_make_logo: draws the player's end logo, compresses it as a one-frame movie through the
// compressor library and writes it as a C++ source file that the player programs carry.
//
//   vorn_make_logo <output.cpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/movie_synthesis.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vorn_make_logo <output.cpp>\n");
    return 2;
  }
  const std::string output = argv[1];
  const std::string movie = output + ".vrn";
  std::error_code ignored;
  std::filesystem::remove(movie, ignored);
  std::filesystem::remove(movie + ".tmp", ignored);
  std::string error;
  if (!synthesis::MakeMovie(movie, synthesis::EndLogoRecipe(), &error)) {
    std::fprintf(stderr, "vorn_make_logo: %s\n", error.c_str());
    return 1;
  }
  std::ifstream in(movie, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove(movie, ignored);
  if (bytes.empty()) {
    std::fprintf(stderr, "vorn_make_logo: the logo movie is empty\n");
    return 1;
  }
  const std::string partial = output + ".part";
  FILE* f = std::fopen(partial.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "vorn_make_logo: cannot write %s\n", partial.c_str());
    return 1;
  }
  std::fprintf(f, "// Made by vorn_make_logo at build time; do not edit.\n#include \"player/end_logo.h\"\n\n");
  std::fprintf(f, "alignas(16) const uint8_t kVornEndLogo[%zu] = {", bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) std::fprintf(f, "%s%u,", i % 24 ? "" : "\n", unsigned(bytes[i]));
  std::fprintf(f, "\n};\nconst size_t kVornEndLogoBytes = %zu;\n", bytes.size());
  const bool written = std::fflush(f) == 0 && !std::ferror(f);
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "vorn_make_logo: cannot write %s\n", partial.c_str());
    std::filesystem::remove(partial, ignored);
    return 1;
  }
  std::filesystem::rename(partial, output);
  return 0;
}
