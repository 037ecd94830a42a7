#include "vorn/present/yuv_to_rgb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "testing/routine_check.h"
#include "vorn/present/row_converters.h"

namespace {

// The arithmetic as the format states it, in plain int arithmetic: floor products, signed
// saturation at 32767, then 0x7000 off with a floor at 0.
VornRgb12 Formula(int y8, int cb8, int cr8, int ro, int go, int bo) {
  auto floor_shift = [](int v) { return v >> 16; };  // arithmetic: the floor
  int y = floor_shift((y8 << 6) * 0x4A89);
  int u = floor_shift((cb8 << 4) * 0x6810);
  int v = floor_shift((cr8 << 5) * 0x6810);
  auto channel = [](int sum, int offset) {
    int s = std::min(sum + offset, 32767);
    return uint16_t(std::max(s - 0x7000, 0));
  };
  return {channel(y + 2 * v, ro), channel(y - u - v, go), channel(y + 5 * u, bo)};
}

// All 2^24 inputs, with the base offsets and with the largest dither biases the layouts use.
TEST(YuvToRgb, ReferenceMatchesTheFormulasForEveryInput) {
  const int biases[][3] = {{0, 0, 0}, {96, 96, 768}};
  for (auto& b : biases) {
    uint64_t mismatches = 0;
    int ro = kVornRedOffset + b[0], go = kVornGreenOffset + b[1], bo = kVornBlueOffset + b[2];
    for (int y = 0; y < 256; ++y)
      for (int cb = 0; cb < 256; ++cb)
        for (int cr = 0; cr < 256; ++cr) {
          VornRgb12 want = Formula(y, cb, cr, ro, go, bo);
          VornRgb12 got =
              VornYuvToRgb12(uint8_t(y), uint8_t(cb), uint8_t(cr), uint16_t(ro), uint16_t(go), uint16_t(bo));
          mismatches += (want.r != got.r) | (want.g != got.g) | (want.b != got.b);
        }
    EXPECT_EQ(mismatches, 0u) << "bias " << b[0];
  }
}

TEST(YuvToRgb, WorkedNumbers) {
  auto at = [](int y, int cb, int cr) {
    return VornYuvToRgb12(uint8_t(y), uint8_t(cb), uint8_t(cr), kVornRedOffset, kVornGreenOffset, kVornBlueOffset);
  };
  auto bytes = [](VornRgb12 c) { return std::vector<int>{c.r >> 4, c.g >> 4, c.b >> 4}; };
  for (int y = 0; y < 16; ++y) EXPECT_EQ(bytes(at(y, 128, 128)), (std::vector<int>{0, 0, 0})) << y;
  VornRgb12 black = at(16, 128, 128);
  EXPECT_EQ((std::vector<int>{black.r, black.g, black.b}), (std::vector<int>{0, 16, 0}));
  EXPECT_EQ(bytes(black), (std::vector<int>{0, 1, 0}));
  VornRgb12 white = at(235, 128, 128);
  EXPECT_EQ((std::vector<int>{white.r, white.g, white.b}), (std::vector<int>{4076, 4095, 4071}));
  EXPECT_EQ(bytes(at(255, 128, 128)), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(bytes(at(81, 90, 240)), (std::vector<int>{255, 1, 0}));
}

// The offsets of every lane of the current phase: the base offsets, with biases for even and
// for odd x.
void SetOffsets(VornBlitState& state, uint16_t even_bias, uint16_t odd_bias, uint16_t channel_step = 0) {
  const uint16_t bases[3] = {kVornRedOffset, kVornGreenOffset, kVornBlueOffset};
  for (int c = 0; c < 3; ++c)
    state.offsets[c][0] = {
        {uint16_t(bases[c] + even_bias + c * channel_step), uint16_t(bases[c] + odd_bias + c * channel_step),
         uint16_t(bases[c] + even_bias + c * channel_step), uint16_t(bases[c] + odd_bias + c * channel_step)}};
}

using testing_support::CheckRoutineList;

// Every kernel of every table against the reference kernel, on all 2^24 inputs: rows of 512
// pixels where pair k has Cb = k, so every (Y, Cb, Cr) meets both lane parities.
TEST(YuvToRgb, KernelsMatchTheReferenceForEveryInput) {
  struct Kind {
    VornChannelLayout layout;
    VornColourKernel VornRowKernels::*kernel;
    bool dither;
  };
  // The 32-bit kernels are also run with dithered offsets, which no selector gives them, so that
  // their general path is checked as well.
  const Kind kinds[] = {{kVornSimdLayouts[FmtRgb32Swapped], &VornRowKernels::rgb32, false},
                        {kVornSimdLayouts[FmtRgb32], &VornRowKernels::rgb32, true},
                        {kVornSimdLayouts[FmtRgba4444], &VornRowKernels::rgb16, true},
                        {kVornSimdLayouts[FmtRgb8], &VornRowKernels::rgb8, true}};
  std::vector<uint8_t> luma(512), cb(256), cr(256), alpha(512);
  for (int k = 0; k < 256; ++k) cb[k] = uint8_t(k);
  for (int i = 0; i < 512; ++i) alpha[i] = uint8_t(i * 7);
  VornBlitState state{};
  // Case (kind, Cr, Y) = c / 65536, c / 256 % 256, c % 256.
  auto check =
      CheckRoutineList(VornRowKernelList(), 4 * 65536, 2048, [&](const VornRowKernels& k, size_t c, uint8_t* out) {
        const Kind& kind = kinds[c / 65536];
        state.layout = kind.layout;
        SetOffsets(state, kind.dither ? 32 : 0, kind.dither ? 96 : 0);
        std::fill(cr.begin(), cr.end(), uint8_t(c / 256));
        std::fill(luma.begin(), luma.end(), uint8_t(c));
        const uint8_t* a = (c & 1) ? alpha.data() : nullptr;
        (k.*kind.kernel)(out, luma.data(), cb.data(), cr.data(), a, 64, state);
      });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

// Random and extreme rows of every group count up to 44, so that each kernel's rounds and
// remainders all run (the 32-bit rounds take two at a time, started ahead of the two they
// finish), in every layout, with and without alpha and dither.
TEST(YuvToRgb, KernelsMatchTheReferenceOnAnyGroupCount) {
  constexpr uint32_t kMaxGroups = 44;
  struct Case {
    uint32_t kind;  // 0 rgb32, 1 rgb16, 2 rgb8, 3 yuy2, 4 uyvy
    uint32_t layout, groups;
    bool alpha, dither;
    uint32_t seed;  // 0, 1: every byte 0 or 255; else random bytes
  };
  std::vector<Case> cases;
  for (uint32_t seed = 0; seed < 6; ++seed)
    for (uint32_t groups = 1; groups <= kMaxGroups; ++groups)
      for (uint32_t kind = 0; kind < 5; ++kind)
        for (bool alpha : {false, true}) {
          uint32_t layouts = kind == 0 ? 4 : kind == 1 ? 6 : 1;  // types 3-6, 7-12, 0
          for (uint32_t l = 0; l < layouts; ++l)
            cases.push_back({kind,
                             kind == 0   ? 3 + l
                             : kind == 1 ? 7 + l
                                         : 0,
                             groups, alpha, ((seed + groups + l) & 1) != 0, seed});
        }
  std::vector<uint8_t> luma(8 * kMaxGroups), cb(4 * kMaxGroups), cr(4 * kMaxGroups), alpha(8 * kMaxGroups);
  uint32_t filled_for = ~0u;
  VornBlitState state{};
  auto check = CheckRoutineList(
      VornRowKernelList(), cases.size(), 32 * kMaxGroups, [&](const VornRowKernels& k, size_t n, uint8_t* out) {
        const Case& c = cases[n];
        if (filled_for != c.seed) {
          std::mt19937 rng(c.seed);
          for (auto* v : {&luma, &cb, &cr, &alpha})
            for (auto& b : *v) b = c.seed < 2 ? uint8_t(c.seed ? 255 : 0) : uint8_t(rng());
          filled_for = c.seed;
        }
        state.layout = kVornSimdLayouts[c.layout];
        if (c.dither)
          SetOffsets(state, uint16_t(c.seed * 37 % 400), uint16_t(c.seed * 91 % 400), uint16_t(c.seed * 53 % 200));
        else
          SetOffsets(state, 0, 0);
        const uint8_t* a = c.alpha ? alpha.data() : nullptr;
        const VornColourKernel colour[] = {k.rgb32, k.rgb16, k.rgb8};
        if (c.kind < 3)
          colour[c.kind](out, luma.data(), cb.data(), cr.data(), a, c.groups, state);
        else
          (c.kind == 3 ? k.yuy2 : k.uyvy)(out, luma.data(), cb.data(), cr.data(), c.groups);
      });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

}  // namespace
