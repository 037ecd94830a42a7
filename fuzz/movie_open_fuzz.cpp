// Opens the input as a movie in memory (its size field set to the input's length, its picture
// kept small), reads every audio track through a track reader of its own, then decodes and
// copies a few frames into a 32-bit surface, seeks to a frame the input's last bytes name and
// decodes from there.
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/byte_order.h"
#include "vorn/playback/decode_workers.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/movie_open.h"
#include "vorn/playback/reader_operations.h"
#include "vorn/present/surface_types.h"

namespace {

constexpr uint32_t kMostReaders = 4;
constexpr uint32_t kMostReadBytes = 1u << 20;

struct Readers {
  VornTrackReader* reader[kMostReaders] = {};
  std::vector<uint8_t> out[kMostReaders];  // each exactly the largest block, so that a write past it shows
  uint32_t count = 0;
  explicit Readers(VornMovie* movie) {
    for (uint32_t t = 0; t < movie->tracks && count < kMostReaders; ++t) {
      VornTrackReader* r = VornTrackReaderOpen(movie, t);
      if (!r) continue;
      if (r->largest_block_bytes > kMostReadBytes) {
        VornTrackReaderClose(r);
        continue;
      }
      out[count].assign(r->largest_block_bytes ? r->largest_block_bytes : 1, 0);
      reader[count++] = r;
    }
  }
  ~Readers() {
    for (uint32_t i = 0; i < count; ++i) VornTrackReaderClose(reader[i]);
  }
  void read() {
    for (uint32_t i = 0; i < count; ++i) VornTrackReaderRead(reader[i], out[i].data());
  }
};

}  // namespace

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
  {
    Readers readers(movie);
    for (int i = 0; i < 3; ++i) {
      readers.read();
      if (i == 1) {
        VornDecodeFrameHere(movie);
        VornCopyFrameRect(movie, surface.data(), pitch, movie->shown_height, 0, 0, 0, 0, movie->shown_width,
                          movie->shown_height, FmtRgb32);
      } else {
        VornDecodeWholeFrame(movie);
        VornCopyWholeFrame(movie, FmtRgba32, surface.data(), pitch, movie->shown_height, 0, 0);
      }
      VornAdvanceFrame(movie);
    }
    // A seek decodes from the key frame before its target: at most some 65 frames.
    const uint32_t n = uint32_t(data[size - 1] | data[size - 2] << 8) % 66;
    VornSeekToFrame(n, movie, data[size - 3] & 3);
    VornDecodeWholeFrame(movie);
    VornCopyWholeFrame(movie, FmtRgba32, surface.data(), pitch, movie->shown_height, 0, 0);
    readers.read();
  }
  VornCloseMovie(movie);
  return 0;
}
