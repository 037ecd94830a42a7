// vornpack: makes a self-playing copy of the player: the movie is appended to a copy of the
// player program and the copy's embedded command line names it (":" and its offset), followed
// by any switches given.
//
//   vornpack <player> <movie.vrn> <output> [switch ...]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/embedded_command_line.h"

namespace {

// False when the file cannot be opened or a read fails; an empty file succeeds with empty output.
bool ReadAll(const char* path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vornpack <player> <movie.vrn> <output> [switch ...]\n");
    return 2;
  }
  std::vector<uint8_t> program, movie;
  if (!ReadAll(argv[1], &program)) {
    std::fprintf(stderr, "vornpack: cannot read the player %s\n", argv[1]);
    return 1;
  }
  // Requires at least four bytes beginning "VRN"; the fourth byte is not checked.
  if (!ReadAll(argv[2], &movie) || movie.size() < 4 || movie[0] != 'V' || movie[1] != 'R' || movie[2] != 'N') {
    std::fprintf(stderr, "vornpack: %s is not a Vorn movie\n", argv[2]);
    return 1;
  }
  // The movie will start right after the program bytes, so the player's size is its offset. For
  // example, a 1200000-byte player gives ":1200000".
  std::string line = ":" + std::to_string(program.size());
  for (int i = 4; i < argc; ++i) {
    std::string s = argv[i];
    // A leading '-' becomes '/', so "-loop" is stored as "/loop".
    if (!s.empty() && s[0] == '-') s[0] = '/';
    line += " " + s;
  }
  // Patched into the program bytes in memory before the movie is appended.
  if (!player::WriteEmbeddedCommandLine(program, line)) {
    std::fprintf(stderr,
                 "vornpack: %s has no embedded command line, or the command line is longer than %zu characters\n",
                 argv[1], player::kEmbeddedTextLimit);
    return 1;
  }
  program.insert(program.end(), movie.begin(), movie.end());
  // Writes output.tmp, marks it rwxr-xr-x (permission failures are ignored), and only then renames
  // it over the output. A failed write therefore leaves any existing output untouched.
  std::string temporary = std::string(argv[3]) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(program.data()), std::streamsize(program.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "vornpack: cannot write %s\n", temporary.c_str());
      std::remove(temporary.c_str());
      return 1;
    }
  }
  std::error_code ignored;
  std::filesystem::permissions(temporary, std::filesystem::perms(0755), ignored);
  if (std::rename(temporary.c_str(), argv[3]) != 0) {
    std::fprintf(stderr, "vornpack: cannot write %s\n", argv[3]);
    std::remove(temporary.c_str());
    return 1;
  }
  std::printf("%s: %s plays %s (%s)\n", argv[3], argv[1], argv[2], line.c_str());
  return 0;
}
