// Arbitrary bytes as the video data of a short run of frames, for movies of several sizes (up
// to 1280 pixels wide) and flags: the decoder must stay inside each frame's bytes, the plane
// buffers and the change mask. Each frame is decoded against the one before it; on request
// every frame is also decoded in two parts (the luma part and the other part, in either order)
// into a second, identical movie, and the two must agree on every plane byte and every mark.
// The input chooses the inverse transform core; the two-part decode may use the plain one, so
// that a fast core that differs from the reference is caught.
//
// Input: a shape byte, an options byte, a run byte, then the frames: each but the last with a
// 16-bit little-endian length before it, the last taking the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "util/byte_order.h"
#include "util/cpu_features.h"
#include "vorn/decode/idct.h"
#include "vorn/decode/movie.h"
#include "vorn/decode/plane_decoder.h"

namespace {

struct Size {
  uint32_t width, height;
};
constexpr Size kSizes[] = {{8, 8}, {16, 16}, {17, 9},  {64, 48},   {24, 200},  {200, 24},
                           {1, 1}, {0, 16},  {640, 8}, {1280, 16}, {1279, 33}, {1280, 8}};

// Options byte.
constexpr uint8_t kOneFrameMovie = 1, kAlpha = 2, kOldLayout = 4, kGray = 8, kSkipLuma = 16, kKeepSet = 32,
                  kHeaderAlpha = 64, kMask = 128;
// Run byte: bits 0-1 the inverse transform core, bits 4-5 the frames less one.
constexpr uint8_t kCompareParts = 4, kRestPartFirst = 8, kHeaderGray = 64, kPartsUsePlainCore = 128;
uint32_t FramesOf(uint8_t run) { return 1 + ((run >> 4) & 3); }

// Makes the inverse transform use entry `choice` of its list, counted among the entries this
// processor can run: every extension that entry does not need is switched off.
void UseIdctCore(uint32_t choice) {
  CpuFeaturesResetForTest();
  const uint32_t detected = VornControlPlatformFeatures(0, 0);
  uint32_t usable[8], count = 0;
  for (const VornIdctCoreEntry& core : VornIdctCoreList())
    if ((core.needs & detected) == core.needs && count < 8) usable[count++] = core.needs;
  VornControlPlatformFeatures(0, detected & ~kCpuDetected & ~usable[choice % count]);
}

// A movie's two plane sets and change mask, filled with a pattern that tells the sets and
// planes apart.
struct Decoder {
  VornMoviePicture movie{};
  VornFramePlanes planes{};
  std::vector<uint8_t> buffers[2][4];
  VornChangeMaskGeometry geometry{};
  std::vector<uint8_t> mask;

  Decoder(const Size& s, uint8_t options) {
    movie.file_width = s.width;
    movie.file_height = s.height;
    movie.frames = (options & kOneFrameMovie) ? 1 : 10;
    movie.movie_flags = (options & kAlpha) ? VornOpenDecodeAlpha : 0;
    VornSetupFramePlanes(&movie, &planes);
    for (uint32_t set = 0; set < planes.set_count; ++set)
      for (uint32_t i = 0; i < 4; ++i) {
        VornPlaneSlot& slot = planes.sets[set][i];
        if (!slot.wanted) continue;
        uint32_t rows = (i == VornPlaneCr || i == VornPlaneCb) ? planes.chroma_height : planes.luma_height;
        buffers[set][i].assign(size_t(slot.pitch) * rows, uint8_t(0x40 * set + i));
        slot.pixels = buffers[set][i].empty() ? nullptr : buffers[set][i].data();
      }
    geometry = VornChangeMaskGeometryFor(s.width, s.height);
    mask.assign(geometry.size, 0);  // no spare bytes: any stray mark is caught
  }

  void Decode(const std::vector<uint8_t>& frame, bool with_mask, uint32_t flags, uint32_t header_flags) {
    const uint8_t* start = frame.empty() ? nullptr : frame.data();
    VornStreamCapacities capacities = VornComputeStreamCapacities(movie.file_width);
    VornDecodeVideo(&planes, with_mask && !mask.empty() ? mask.data() : nullptr, geometry.pitch, start, 0,
                    start ? start + frame.size() : nullptr, capacities, flags, header_flags);
  }
};

void Disagree(const char* what, uint32_t frame, uint8_t run) {
  std::fprintf(stderr, "whole and two-part decodes differ: %s after frame %u (run byte 0x%02x)\n", what, frame, run);
  std::abort();
}

void Compare(const Decoder& whole, const Decoder& parts, uint32_t frame, uint8_t run) {
  if (whole.planes.current != parts.planes.current) Disagree("the current set", frame, run);
  for (uint32_t set = 0; set < 2; ++set)
    for (uint32_t i = 0; i < 4; ++i)
      if (whole.buffers[set][i] != parts.buffers[set][i]) Disagree("plane bytes", frame, run);
  // Marks are what counts, not their values.
  for (size_t i = 0; i < whole.mask.size(); ++i)
    if ((whole.mask[i] != 0) != (parts.mask[i] != 0)) Disagree("change marks", frame, run);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t shape = data[0], options = data[1], run = data[2];
  const Size& s = kSizes[shape % (sizeof kSizes / sizeof kSizes[0])];
  ByteCursor input(data + 3, size - 3);

  // The frames, each in a block of exactly its size.
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t n = FramesOf(run); n > 0 && (frames.empty() || input.remaining() > 0); --n) {
    size_t bytes = input.remaining();
    uint8_t length[2];
    if (n > 1 && input.bytes(length, 2))
      bytes = std::min<size_t>(length[0] | size_t(length[1]) << 8, input.remaining());
    std::vector<uint8_t> frame(bytes);
    input.bytes(frame.data(), bytes);
    frames.push_back(std::move(frame));
  }

  const bool with_mask = options & kMask;
  const uint32_t header_flags =
      ((options & kHeaderAlpha) ? VornHeaderAlpha : 0) | ((run & kHeaderGray) ? VornHeaderGray : 0);
  Decoder whole(s, options);
  if (!(run & kCompareParts)) {
    uint32_t flags = whole.movie.movie_flags;
    if (options & kOldLayout) flags |= VornOldLumaLayout;
    if (options & kGray) flags |= VornOpenGrayOnly;
    if (options & kSkipLuma) flags |= VornVideoSkipLuma;
    if (options & kKeepSet) flags |= VornVideoKeepSet;
    UseIdctCore(run & 3);
    for (const std::vector<uint8_t>& frame : frames) whole.Decode(frame, with_mask, flags, header_flags);
    return 0;
  }

  // The movie's flags as a worker would have them; the same frames into a second movie in parts.
  uint32_t movie_flags = whole.movie.movie_flags | ((options & kOldLayout) ? VornOldLumaLayout : 0) |
                         ((options & kGray) ? VornOpenGrayOnly : 0);
  Decoder parts(s, options);
  const uint32_t order[2] = {(run & kRestPartFirst) ? VornFramePartRest : VornFramePartLuma,
                             (run & kRestPartFirst) ? VornFramePartLuma : VornFramePartRest};
  for (uint32_t n = 0; n < frames.size(); ++n) {
    std::fill(whole.mask.begin(), whole.mask.end(), 0);
    std::fill(parts.mask.begin(), parts.mask.end(), 0);
    uint32_t flags = 0;
    UseIdctCore(run & 3);
    if (VornVideoFlagsForPart(movie_flags, VornFramePartWhole, &flags))
      whole.Decode(frames[n], with_mask, flags, header_flags);
    VornSwitchPlaneSet(&whole.planes);
    if (run & kPartsUsePlainCore) UseIdctCore(0);
    for (uint32_t part : order)
      if (VornVideoFlagsForPart(movie_flags, part, &flags)) parts.Decode(frames[n], with_mask, flags, header_flags);
    VornSwitchPlaneSet(&parts.planes);
    Compare(whole, parts, n, run);
  }
  return 0;
}
