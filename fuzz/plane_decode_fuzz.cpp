// Arbitrary bytes as the video data of a frame, for movies of several sizes and flags: the
// decoder must stay inside the frame's bytes, the plane buffers and the change mask.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vorn/decode/movie.h"
#include "vorn/decode/plane_decoder.h"

namespace {

struct Size {
  uint32_t width, height;
};
constexpr Size kSizes[] = {{8, 8}, {16, 16}, {17, 9}, {64, 48}, {24, 200}, {200, 24}, {1, 1}, {0, 16}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the movie; the rest is the frame's video data.
  uint8_t shape = data[0], options = data[1];
  const Size& s = kSizes[shape % (sizeof kSizes / sizeof kSizes[0])];
  VornMoviePicture movie{};
  movie.file_width = s.width;
  movie.file_height = s.height;
  movie.frames = (options & 1) ? 1 : 10;
  bool alpha = options & 2;
  movie.movie_flags = alpha ? VornOpenDecodeAlpha : 0;
  VornFramePlanes planes;
  VornSetupFramePlanes(&movie, &planes);
  std::vector<uint8_t> buffers[2][4];
  for (uint32_t set = 0; set < planes.set_count; ++set)
    for (uint32_t i = 0; i < 4; ++i) {
      VornPlaneSlot& slot = planes.sets[set][i];
      if (!slot.wanted) continue;
      uint32_t rows = (i == VornPlaneCr || i == VornPlaneCb) ? planes.chroma_height : planes.luma_height;
      buffers[set][i].assign(size_t(slot.pitch) * rows, uint8_t(0x40 * set + i));
      slot.pixels = buffers[set][i].empty() ? nullptr : buffers[set][i].data();
    }
  VornChangeMaskGeometry geometry = VornChangeMaskGeometryFor(s.width, s.height);
  std::vector<uint8_t> mask(geometry.size);  // no spare bytes: any stray mark is caught

  uint32_t flags = 0;
  if (alpha) flags |= VornOpenDecodeAlpha;
  if (options & 4) flags |= VornOldLumaLayout;
  if (options & 8) flags |= VornOpenGrayOnly;
  if (options & 16) flags |= VornVideoSkipLuma;
  if (options & 32) flags |= VornVideoKeepSet;
  uint32_t header_flags = (options & 64) ? VornHeaderAlpha : 0;

  // The frame's bytes in a block of exactly their size.
  std::vector<uint8_t> frame(data + 2, data + size);
  const uint8_t* start = frame.empty() ? nullptr : frame.data();
  VornStreamCapacities capacities = VornComputeStreamCapacities(s.width);
  VornDecodeVideo(&planes, (options & 128) && !mask.empty() ? mask.data() : nullptr, geometry.pitch, start, 0,
                  start ? start + frame.size() : nullptr, capacities, flags, header_flags);
  return 0;
}
