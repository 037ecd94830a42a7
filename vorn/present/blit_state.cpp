/*
 * Writes the process-wide blit state's channel layout and offset words. The layout setters store
 * positions and drops, derive the alpha shift and mask, and return whether anything changed. The
 * coefficient setters rewrite each colour channel's two offset words with an ordered-dither bias
 * only on such a change, and VornWriteUnbiasedOffsets writes bare base offsets.
 */
#include "vorn/present/blit_state.h"

#include <algorithm>

#include "vorn/present/row_converters.h"

VornBlitState g_vorn_blit_state{};

namespace {
VornBlitState& g_state = g_vorn_blit_state;

// Shifts of 32 bits or more move every bit out of the word (a caller's layout may ask for them).
constexpr uint32_t ShiftLeft32(uint32_t v, uint32_t n) { return n < 32 ? v << n : 0; }
constexpr uint32_t ShiftRight32(uint32_t v, uint32_t n) { return n < 32 ? v >> n : 0; }
}  // namespace

// Clearing the kernel pointer too means the next VornChooseConverter sets it again, as on first
// use.
void VornResetBlitStateForTest() {
  g_state = VornBlitState{};
  g_vorn_row_kernels = nullptr;
}

uint32_t VornSetLayout(const VornChannelLayout& l) {
  if (l == g_state.layout) return 0;
  g_state.layout = l;
  // Example: position 12, drop 4 gives a shift of 8 and a mask of (0x000FF00F & 0x00FF00FF) << 12
  // = 0x0F00F000, which is the alpha field of both 16-bit pixels.
  g_state.alpha_shift = uint32_t(l.alpha_position) - l.alpha_drop;
  g_state.alpha_mask = ShiftLeft32(ShiftRight32(0x00FF00FFu, l.alpha_drop) & 0x00FF00FFu, l.alpha_position);
  return 1;
}

uint32_t VornSetPixelLayout(uint32_t alpha_position, uint32_t red_position, uint32_t green_position,
                            uint32_t blue_position, uint32_t alpha_drop, uint32_t red_drop, uint32_t green_drop,
                            uint32_t blue_drop) {
  // The arguments come positions first, while the struct takes per-channel (position, drop) pairs;
  // each value is cut to 8 bits.
  VornChannelLayout l{uint8_t(alpha_position), uint8_t(alpha_drop), uint8_t(red_position),  uint8_t(red_drop),
                      uint8_t(green_position), uint8_t(green_drop), uint8_t(blue_position), uint8_t(blue_drop)};
  return VornSetLayout(l);
}

void VornWriteOffsetPair(uint32_t channel, uint16_t base, uint16_t a_even, uint16_t a_odd, uint16_t b_even,
                         uint16_t b_odd) {
  VornOffsetWord& a = g_state.offsets[channel][0];
  VornOffsetWord& b = g_state.offsets[channel][1];
  // Two passes fill lanes 0, 1 and then 2, 3, so both halves of each word hold the same even/odd
  // pair; the sums wrap at 16 bits.
  for (int lane = 0; lane < 4; lane += 2) {
    a.lane[lane] = uint16_t(base + a_even);
    a.lane[lane + 1] = uint16_t(base + a_odd);
    b.lane[lane] = uint16_t(base + b_even);
    b.lane[lane + 1] = uint16_t(base + b_odd);
  }
}

void VornWriteDitheredPair(uint32_t channel, uint16_t base, uint32_t drop) {
  // In 64 bits, so that every drop a layout can hold gives the biases cut to the 16-bit lanes;
  // from a drop of 18 on nothing is left of them.
  uint64_t q = uint64_t(1) << std::min<uint32_t>(drop, 32);
  // Example: a drop of 3 gives q = 8, so phase A adds 0 and 4 and phase B adds 2 and 6, a 2x2
  // pattern once the phases alternate per row.
  VornWriteOffsetPair(channel, base, 0, uint16_t(q >> 1), uint16_t(q >> 2), uint16_t((3 * q) >> 2));
}

void VornWriteUnbiasedOffsets() {
  VornWriteOffsetPair(VornChannelRed, kVornRedOffset, 0, 0, 0, 0);
  VornWriteOffsetPair(VornChannelGreen, kVornGreenOffset, 0, 0, 0, 0);
  VornWriteOffsetPair(VornChannelBlue, kVornBlueOffset, 0, 0, 0, 0);
}

uint32_t VornSetLayoutCoefficients(const VornChannelLayout& l) {
  // On an unchanged layout the offset words are left as they are and 0 is returned.
  if (!VornSetLayout(l)) return 0;
  VornWriteDitheredPair(VornChannelRed, kVornRedOffset, l.red_drop);
  VornWriteDitheredPair(VornChannelGreen, kVornGreenOffset, l.green_drop);
  VornWriteDitheredPair(VornChannelBlue, kVornBlueOffset, l.blue_drop);
  return 1;
}

uint32_t VornSetPixelLayoutCoefficients(uint32_t alpha_position, uint32_t red_position, uint32_t green_position,
                                        uint32_t blue_position, uint32_t alpha_drop, uint32_t red_drop,
                                        uint32_t green_drop, uint32_t blue_drop) {
  VornChannelLayout l{uint8_t(alpha_position), uint8_t(alpha_drop), uint8_t(red_position),  uint8_t(red_drop),
                      uint8_t(green_position), uint8_t(green_drop), uint8_t(blue_position), uint8_t(blue_drop)};
  return VornSetLayoutCoefficients(l);
}
