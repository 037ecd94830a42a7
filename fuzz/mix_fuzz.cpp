// Arbitrary bytes as the input movie of VornMix, with its frame rate kept between 12.5 and
// 1024 frames a second and its picture at most 256 x 256 (its size field may claim anything:
// the frames that the mix codes audio for, and what the player allocates, are bounded by the
// file), and its last byte choosing the mix (replace the track with id 0, add a track, drop
// one, another frame rate, a leading delay). A mix of a movie the player opens must come out
// as a movie the player opens; a refused input must leave neither the output nor its
// temporary file.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/byte_order.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/movie_open.h"
#include "vornmake.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// A folder of this process's own, removed at exit (the files in it go after each input).
struct Folder {
  std::string path;
  Folder() {
    char pattern[] = "/tmp/vorn-mix-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    Require(made != nullptr);
    path = made;
  }
  ~Folder() { rmdir(path.c_str()); }
};

// A short tone: at most 8000 samples in all, then the source ends.
struct Tone {
  uint32_t given = 0;
  static uint32_t Read(MakeSession*, void* user, void* buffer, uint32_t wanted) {
    auto* t = static_cast<Tone*>(user);
    auto* out = static_cast<int16_t*>(buffer);
    uint32_t n = wanted / 2;
    if (n > 8000 - t->given) n = 8000 - t->given;
    for (uint32_t i = 0; i < n; ++i, ++t->given) out[i] = int16_t(int32_t((t->given * 997u) % 16000u) - 8000);
    return n * 2;
  }
};

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

uint32_t Ignore(uint32_t, MakeSession*, const char*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 14)) return 0;
  std::vector<uint8_t> image(data, data + size);
  if (size >= 36) {
    const uint32_t numerator = load_le32(&image[28]), denominator = load_le32(&image[32]);
    store_le32(&image[28], 25 + numerator % 1000);
    store_le32(&image[32], 1 + denominator % 2);
    store_le32(&image[20], load_le32(&image[20]) % 257);
    store_le32(&image[24], load_le32(&image[24]) % 257);
  }
  static const Folder folder;
  const std::string input = folder.path + "/in.vrn", output = folder.path + "/out.vrn";
  std::FILE* f = std::fopen(input.c_str(), "wb");
  Require(f != nullptr);
  Require(std::fwrite(image.data(), 1, size, f) == size);
  std::fclose(f);

  VornMovie* opened = VornOpenMovie(input.c_str(), 0);
  const bool playable = opened != nullptr;
  VornCloseMovie(opened);

  const uint8_t choice = data[size - 1];
  Tone replaced, added;
  std::vector<MakeTrackDesc> tracks;
  tracks.push_back({0, 1000, 16, 1, choice & 1 ? 105u : 2u, &replaced, Tone::Read});
  if (choice & 2) tracks.push_back({0x5EED, 2000, 8, 2, 0, &added, Tone::Read});
  if (choice & 4) tracks.push_back({7, 1000, 16, 1, 0, nullptr, nullptr});  // drops track 7
  const uint32_t numerator = choice & 8 ? 30 : 0, denominator = choice & 8 ? 1 : 0;
  const int32_t delay = choice & 16 ? -120 : choice & 32 ? 3 : 0;
  const uint64_t size_made = VornMix(input.c_str(), output.c_str(), 0, numerator, denominator, delay,
                                     uint32_t(tracks.size()), tracks.data(), Ignore);
  Require(!Exists(output + ".tmp"));
  if (size_made == 0) {
    Require(!Exists(output));
  } else if (playable) {
    VornMovie* movie = VornOpenMovie(output.c_str(), 0);
    Require(movie != nullptr);
    VornCloseMovie(movie);
  }
  unlink(output.c_str());
  unlink(input.c_str());
  return 0;
}
