#include "vorn/present/surface_types.h"

#include <gtest/gtest.h>

#include "vorn/present/blit_state.h"

namespace {

TEST(SurfaceTypes, ClassifiesPixelFormats) {
  const uint32_t yuy2 = VornFourCC('Y', 'U', 'Y', '2');
  struct Row {
    VornPixelFormatDesc f;
    int want;
  };
  const Row rows[] = {
      {{VornFourCC('U', 'Y', 'V', 'Y'), 0, 0, 0, 0, 0}, 14},
      {{VornFourCC('Y', 'V', '1', '2'), 0, 0, 0, 0, 0}, 15},
      {{yuy2, 16, 0xF800, 0x07E0, 0x001F, 0}, 13},  // the FourCC wins over the RGB fields
      {{0, 8, 0, 0, 0, 0}, 0},
      {{0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, 1},
      {{0, 24, 0xFF, 0xFF00, 0xFF0000, 0}, 2},
      {{0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, 3},
      {{0, 32, 0xFF, 0xFF00, 0xFF0000, 0}, 4},
      {{0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 5},
      {{0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 6},
      {{0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000}, 7},
      {{0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000}, 8},
      {{0, 16, 0x7C00, 0x03E0, 0x001F, 0}, 9},
      {{0, 16, 0xF800, 0x07E0, 0x001F, 0}, 10},
      {{0, 16, 0xFC00, 0x03E0, 0x001F, 0}, 11},
      {{0, 16, 0xFC00, 0x03F0, 0x000F, 0}, 12},
      {{0, 16, 0x7C00, 0x03F0, 0x001F, 0x8000}, -1},
      {{0, 16, 0x001F, 0x07E0, 0xF800, 0}, -1},
      {{VornFourCC('I', '4', '2', '0'), 12, 0, 0, 0, 0}, -1},
  };
  for (const Row& r : rows) EXPECT_EQ(VornSurfaceTypeOfFormat(&r.f), r.want) << std::hex << r.f.red_mask;
  EXPECT_EQ(VornSurfaceTypeOfFormat(nullptr), -1);
}

TEST(SurfaceTypes, DibFormatOfTheDisplay) {
  uint32_t masks[3];
  EXPECT_EQ(VornDibFormatFor(4, {}, masks), uint32_t(FmtRgb32));
  EXPECT_EQ(masks[0], 0xFF0000u);
  EXPECT_EQ(VornDibFormatFor(3, {}, masks), uint32_t(FmtRgb24));
  EXPECT_EQ(VornDibFormatFor(2, {true, true, 0xF800}, masks), uint32_t(FmtRgb565));
  EXPECT_EQ(masks[1], 0x07E0u);
  EXPECT_EQ(VornDibFormatFor(2, {true, false, 0xF800}, masks), uint32_t(FmtRgb555));  // no bit fields
  EXPECT_EQ(masks[0], 0x7C00u);
  EXPECT_EQ(VornDibFormatFor(2, {false, true, 0xF800}, masks), uint32_t(FmtRgb555));  // no bitmap
}

// The layouts place every channel inside its pixel, without overlaps, and give the alpha masks
// the plain-integer alpha converter uses.
TEST(SurfaceTypes, LayoutsFillTheirPixels) {
  struct LayoutCase {
    uint32_t type;
    uint32_t simd_mask;  // the pixel bits the fast layout's colour channels cover
  };
  const LayoutCase rows[] = {{0, 0xFF},   {3, 0xFFFFFF}, {4, 0xFFFFFF}, {7, 0x0FFF}, {8, 0x7FFF},
                             {9, 0x7FFF}, {10, 0xFFFF},  {11, 0xFFFF},  {12, 0xFFFF}};
  for (const LayoutCase& t : rows) {
    for (const VornChannelLayout* layouts : {kVornSimdLayouts, kVornPlainLayouts}) {
      const VornChannelLayout& l = layouts[t.type];
      uint32_t base = layouts == kVornSimdLayouts ? 12 : 8;
      bool wide = t.type >= 1 && t.type <= 6;  // these keep 8 bits per channel whatever the drops
      auto field = [&](uint32_t pos, uint32_t drop) { return (((1u << (wide ? 8 : base - drop)) - 1) << pos); };
      uint32_t r = field(l.red_position, l.red_drop), g = field(l.green_position, l.green_drop),
               b = field(l.blue_position, l.blue_drop);
      EXPECT_EQ(r & g, 0u) << t.type;
      EXPECT_EQ((r | g) & b, 0u) << t.type;
      EXPECT_EQ(r | g | b, t.simd_mask) << t.type;
    }
  }
  VornResetBlitStateForTest();
  VornSetLayout(kVornSimdLayouts[FmtRgba5551]);
  EXPECT_EQ(VornBlitStateRef().alpha_mask, 0x80008000u);
  VornSetLayout(kVornSimdLayouts[FmtRgba4444]);
  EXPECT_EQ(VornBlitStateRef().alpha_mask, 0xF000F000u);
  EXPECT_EQ(VornSetLayout(kVornSimdLayouts[FmtRgba4444]), 0u);
  EXPECT_EQ(VornSetPixelLayout(12, 8, 4, 0, 4, 8, 8, 8), 0u);
  EXPECT_EQ(VornSetPixelLayout(12, 8, 4, 0, 4, 8, 8, 7), 1u);
  VornResetBlitStateForTest();
}

// The dither biases: phase A has 0 and half a step, phase B a quarter and three quarters.
TEST(SurfaceTypes, DitherBiasOfFiveBitChannels) {
  VornResetBlitStateForTest();
  EXPECT_EQ(VornSetLayoutCoefficients(kVornSimdLayouts[FmtRgb555]), 1u);
  const VornBlitState& s = VornBlitStateRef();
  const VornOffsetWord& a = s.offsets[VornChannelRed][0];
  const VornOffsetWord& b = s.offsets[VornChannelRed][1];
  EXPECT_EQ(a.lane[0], kVornRedOffset);
  EXPECT_EQ(a.lane[1], kVornRedOffset + 64);
  EXPECT_EQ(a.lane[2], kVornRedOffset);
  EXPECT_EQ(b.lane[0], kVornRedOffset + 32);
  EXPECT_EQ(b.lane[3], kVornRedOffset + 96);
  // Unchanged layout: the words (and so the phases) stay as they are.
  VornExchangeDitherPhases();
  EXPECT_EQ(VornSetLayoutCoefficients(kVornSimdLayouts[FmtRgb555]), 0u);
  EXPECT_EQ(s.offsets[VornChannelRed][0].lane[0], kVornRedOffset + 32);
  VornResetBlitStateForTest();
}

// A caller's layout may hold positions and drops of 32 or more: they move every bit out of
// the 32-bit masks and out of the 16-bit biases, as wider arithmetic cut to size would.
TEST(SurfaceTypes, PositionsAndDropsOutOfRangeLeaveNothing) {
  struct AlphaCase {
    uint32_t position, drop, mask;
  };
  const AlphaCase alpha[] = {{4, 4, 0x00F000F0u}, {31, 0, 0x80000000u}, {32, 0, 0}, {40, 0, 0},
                             {255, 0, 0},         {0, 32, 0},           {8, 255, 0}};
  for (const AlphaCase& c : alpha) {
    VornResetBlitStateForTest();
    VornSetPixelLayout(c.position, 0, 8, 16, c.drop, 0, 0, 0);
    EXPECT_EQ(VornBlitStateRef().alpha_mask, c.mask) << c.position << " " << c.drop;
  }
  struct DitherCase {
    uint32_t drop;
    uint16_t a_odd, b_even, b_odd;  // biases; phase A even is always 0
  };
  const DitherCase dither[] = {{7, 64, 32, 96}, {17, 0, 32768, 32768}, {31, 0, 0, 0},
                               {32, 0, 0, 0},   {40, 0, 0, 0},         {255, 0, 0, 0}};
  for (const DitherCase& c : dither) {
    VornResetBlitStateForTest();
    VornSetPixelLayoutCoefficients(0, 11, 5, 0, 0, c.drop, 6, 7);
    const VornOffsetWord& a = VornBlitStateRef().offsets[VornChannelRed][0];
    const VornOffsetWord& b = VornBlitStateRef().offsets[VornChannelRed][1];
    EXPECT_EQ(a.lane[0], kVornRedOffset) << c.drop;
    EXPECT_EQ(a.lane[1], uint16_t(kVornRedOffset + c.a_odd)) << c.drop;
    EXPECT_EQ(b.lane[0], uint16_t(kVornRedOffset + c.b_even)) << c.drop;
    EXPECT_EQ(b.lane[1], uint16_t(kVornRedOffset + c.b_odd)) << c.drop;
  }
  VornResetBlitStateForTest();
}

}  // namespace
