#include "media/input/smoothing.h"

#include <atomic>

#include "media/input/pixel_fetch.h"

namespace {

// The dither thresholds (0..15) by phase.
constexpr uint8_t kDither[64] = {
    0,  11, 3,  14, 1,  12, 3,  15,  // 0-7
    8,  4,  11, 7,  8,  5,  11, 7,   // 8-15
    2,  13, 1,  12, 2,  14, 2,  13,  // 16-23
    9,  6,  8,  5,  10, 6,  9,  5,   // 24-31
    0,  12, 3,  15, 0,  12, 3,  14,  // 32-39
    8,  4,  11, 7,  8,  4,  11, 7,   // 40-47
    2,  14, 1,  13, 2,  14, 1,  13,  // 48-55
    10, 6,  9,  5,  10, 6,  9,  5,   // 56-63
};

std::atomic<uint32_t> g_phase{SmoothingState::kStartPhase};

// A pixel's three channels in 10-bit lanes (blue in bits 0-9, green 10-19, red 20-29), so that
// one subtraction compares all three: the two bits above each channel keep the lanes apart.
constexpr uint32_t kLaneOnes = 1u | 1u << 10 | 1u << 20;
constexpr uint32_t kLaneGuards = kLaneOnes << 9;
constexpr uint32_t kLaneFrom32 = 0xE0 * kLaneOnes;  // bits set in a channel of 32 or more

inline uint32_t Lanes(uint32_t pixel) { return (pixel & 0xFF) | (pixel & 0xFF00) << 2 | (pixel & 0xFF0000) << 4; }

// All ones in the lanes where a >= b: a lane of a + 512 - b lies in 257..767, so its guard bit
// (512) tells the comparison and no lane borrows from the next.
inline uint32_t AtLeastMask(uint32_t a, uint32_t b) { return ((((a | kLaneGuards) - b) & kLaneGuards) >> 9) * 0x3FF; }
inline uint32_t LaneMax(uint32_t a, uint32_t b) {
  const uint32_t m = AtLeastMask(a, b);
  return (a & m) | (b & ~m);
}
inline uint32_t LaneMin(uint32_t a, uint32_t b) {
  const uint32_t m = AtLeastMask(a, b);
  return (b & m) | (a & ~m);
}
inline uint32_t LaneSum(uint32_t v) { return (v & 0x3FF) + (v >> 10 & 0x3FF) + (v >> 20); }

inline void Put(uint8_t* out, uint32_t lanes) {
  out[0] = uint8_t(lanes);
  out[1] = uint8_t(lanes >> 10);
  out[2] = uint8_t(lanes >> 20);
}

// The channels quantised to 16 levels: each goes up to the next level when the threshold lies
// below its low four bits; going up from 240 gives 255.
inline uint32_t Quantised(uint32_t lanes, uint32_t threshold) {
  const uint32_t level = lanes & 0xF0 * kLaneOnes, low = lanes & 0x0F * kLaneOnes;
  // A lane of low + 512 - (threshold + 1) keeps its guard bit when threshold < low.
  const uint32_t up = ((((low | kLaneGuards) - (threshold + 1) * kLaneOnes) & kLaneGuards) >> 9) << 4;
  const uint32_t raised = level + up;  // 256 at the most
  return raised - (raised >> 8 & kLaneOnes);
}

// The 3 x 3 window of one column: the largest and smallest channels of its three rows.
struct Column {
  uint32_t max, min;
};
inline Column ColumnOf(uint32_t above, uint32_t here, uint32_t below) {
  const uint32_t m = AtLeastMask(above, here);
  return {LaneMax((above & m) | (here & ~m), below), LaneMin((here & m) | (above & ~m), below)};
}

template <PixelFetchRoutine Fetch>
void SmoothTo24(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height, ptrdiff_t source_pitch,
                const uint8_t* palette) {
  if (height == 0) return;
  const auto row = [&](uint32_t r) { return source + ptrdiff_t(r) * source_pitch; };
  const auto pixel = [&](const uint8_t* r, uint32_t x) { return Lanes(Fetch(r, x, palette)); };
  const size_t out_pitch = size_t(width) * 3;
  const auto copy_row = [&](uint32_t r) {
    const uint8_t* in = row(r);
    uint8_t* out = destination + r * out_pitch;
    for (uint32_t x = 0; x < width; ++x, out += 3) Put(out, pixel(in, x));
  };
  if (height <= 2 || width < 3) {
    for (uint32_t r = 0; r < height; ++r) copy_row(r);
    g_phase.store(SmoothingState::kStartPhase, std::memory_order_relaxed);
    return;
  }

  copy_row(0);
  uint32_t phase = SmoothingState::kStartPhase;
  for (uint32_t y = 1; y + 1 < height; ++y) {
    const uint8_t *above = row(y - 1), *here = row(y), *below = row(y + 1);
    uint8_t* out = destination + y * out_pitch;
    phase = phase % 8 == 0 ? phase + 7 : phase - 1;
    // The window slides one column per pixel: only the three pixels of its new right column
    // are read.
    uint32_t centre = pixel(here, 0), right = pixel(here, 1);
    Put(out, centre);
    Column left_column = ColumnOf(pixel(above, 0), centre, pixel(below, 0));
    Column centre_column = ColumnOf(pixel(above, 1), right, pixel(below, 1));
    for (uint32_t x = 1; x + 1 < width; ++x) {
      centre = right;
      right = pixel(here, x + 1);
      const Column right_column = ColumnOf(pixel(above, x + 1), right, pixel(below, x + 1));
      phase = phase >= 8 ? phase - 8 : phase + 56;
      const uint32_t most = LaneMax(LaneMax(left_column.max, centre_column.max), right_column.max);
      const uint32_t least = LaneMin(LaneMin(left_column.min, centre_column.min), right_column.min);
      const uint32_t contrast = LaneSum(most - least);
      // Chosen without a branch: in a picture with grain the choice is as good as random.
      const uint32_t smooth = 0u - uint32_t(((most & kLaneFrom32) != 0) & (contrast - 5 < 11));
      Put(out + 3 * size_t(x), (Quantised(centre, kDither[phase]) & smooth) | (centre & ~smooth));
      left_column = centre_column;
      centre_column = right_column;
    }
    Put(out + 3 * size_t(width - 1), right);
  }
  copy_row(height - 1);
  g_phase.store(phase, std::memory_order_relaxed);
}

}  // namespace

void ConvertTo24Smooth24(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                         ptrdiff_t source_pitch) {
  SmoothTo24<FetchPixel24>(destination, source, width, height, source_pitch, nullptr);
}

void ConvertTo24Smooth32(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                         ptrdiff_t source_pitch) {
  SmoothTo24<FetchPixel32>(destination, source, width, height, source_pitch, nullptr);
}

void ConvertTo24Smooth555(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                          ptrdiff_t source_pitch) {
  SmoothTo24<FetchPixel16>(destination, source, width, height, source_pitch, nullptr);
}

void ConvertTo24SmoothPal(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height,
                          ptrdiff_t source_pitch, const uint8_t* palette) {
  SmoothTo24<FetchPixel8>(destination, source, width, height, source_pitch, palette);
}

SmoothingState SmoothingStateNow() { return {.phase = g_phase.load(std::memory_order_relaxed)}; }

void ResetSmoothingState() { g_phase.store(SmoothingState::kStartPhase, std::memory_order_relaxed); }
