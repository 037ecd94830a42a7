// Opens the input as a movie in memory (its size field set to the input's length, its picture
// kept small), then decodes and copies a few frames into a 32-bit surface.
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/byte_order.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_open.h"
#include "vorn/present/surface_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kVornHeaderBytes || size > (1u << 20)) return 0;
  std::vector<uint8_t> image(data, data + size);
  store_le32(image.data() + 4, uint32_t(size - 8));
  // A picture of at most 96 x 96 pixels keeps every frame quick.
  store_le32(image.data() + 20, load_le32(image.data() + 20) % 97);
  store_le32(image.data() + 24, load_le32(image.data() + 24) % 97);
  VornOpenSource source;
  source.image = image.data();
  source.image_bytes = image.size();
  VornMovie* movie = VornOpenMovieFrom(source, VornOpenMemoryImage | (load_le32(image.data() + 36) & 0x70000000));
  if (!movie) return 0;
  const uint32_t pitch = movie->shown_width * 4;
  std::vector<uint8_t> surface(size_t(pitch) * movie->shown_height + 16);
  for (int i = 0; i < 3; ++i) {
    VornDecodeFrameHere(movie);
    VornCopyFrameRect(movie, surface.data(), pitch, movie->shown_height, 0, 0, 0, 0, movie->shown_width,
                      movie->shown_height, FmtRgb32);
    VornAdvanceFrame(movie);
  }
  VornCloseMovie(movie);
  return 0;
}
