#include "vorn/present/yuv_to_rgb.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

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

// Every kernel of every table against the reference kernel, on all 2^24 inputs: rows of 512
// pixels where pair k has Cb = k, so every (Y, Cb, Cr) meets both lane parities.
TEST(YuvToRgb, KernelsMatchTheReferenceForEveryInput) {
  std::vector<const VornRowKernels*> tables = {&kVornRowKernelsSse2};
  if (VornCpuHasAvx2()) tables.push_back(&kVornRowKernelsAvx2);
  VornBlitState state{};
  state.layout = kVornSimdLayouts[FmtRgb32Swapped];
  std::vector<uint8_t> luma(512), cb(256), cr(256), alpha(512), want(2048), got(2048);
  for (int k = 0; k < 256; ++k) cb[k] = uint8_t(k);
  for (int i = 0; i < 512; ++i) alpha[i] = uint8_t(i * 7);
  struct Kind {
    const char* name;
    VornChannelLayout layout;
    VornColourKernel VornRowKernels::*kernel;
    uint32_t bytes;
    bool dither;
  };
  // The 32-bit kernels are also run with dithered offsets, which no selector gives them, so that
  // their general path is checked as well.
  const Kind kinds[] = {{"rgb32", kVornSimdLayouts[FmtRgb32Swapped], &VornRowKernels::rgb32, 4, false},
                        {"rgb32 dithered", kVornSimdLayouts[FmtRgb32], &VornRowKernels::rgb32, 4, true},
                        {"rgb16", kVornSimdLayouts[FmtRgba4444], &VornRowKernels::rgb16, 2, true},
                        {"rgb8", kVornSimdLayouts[FmtRgb8], &VornRowKernels::rgb8, 1, true}};
  for (const Kind& kind : kinds) {
    state.layout = kind.layout;
    for (int c = 0; c < 3; ++c)
      for (int lane = 0; lane < 4; ++lane)
        state.offsets[c][0].lane[lane] = uint16_t((c == 0   ? kVornRedOffset
                                                   : c == 1 ? kVornGreenOffset
                                                            : kVornBlueOffset) +
                                                  (kind.dither ? (lane & 1 ? 96 : 32) : 0));
    for (const VornRowKernels* t : tables) {
      uint64_t mismatches = 0;
      for (int v = 0; v < 256; ++v) {
        std::fill(cr.begin(), cr.end(), uint8_t(v));
        for (int y = 0; y < 256; ++y) {
          std::fill(luma.begin(), luma.end(), uint8_t(y));
          const uint8_t* a = (y & 1) ? alpha.data() : nullptr;
          (kVornRowKernelsC.*kind.kernel)(want.data(), luma.data(), cb.data(), cr.data(), a, 64, state);
          (t->*kind.kernel)(got.data(), luma.data(), cb.data(), cr.data(), a, 64, state);
          mismatches += want != got;
        }
      }
      EXPECT_EQ(mismatches, 0u) << kind.name << " " << t->name;
    }
  }
}

// Random rows of every group count, so that each kernel's rounds and remainders all run.
TEST(YuvToRgb, KernelsMatchTheReferenceOnAnyGroupCount) {
  std::vector<const VornRowKernels*> tables = {&kVornRowKernelsSse2};
  if (VornCpuHasAvx2()) tables.push_back(&kVornRowKernelsAvx2);
  std::mt19937 rng(5);
  std::vector<uint8_t> luma(96), cb(48), cr(48), alpha(96);
  for (int round = 0; round < 40; ++round) {
    for (auto* v : {&luma, &cb, &cr, &alpha})
      for (auto& b : *v) b = uint8_t(rng());
    VornBlitState state{};
    uint32_t type = round % 13;
    bool dither = round & 1;
    for (int c = 0; c < 3; ++c) {
      uint16_t base = c == 0 ? kVornRedOffset : c == 1 ? kVornGreenOffset : kVornBlueOffset;
      uint16_t even = uint16_t(base + (dither ? rng() % 800 : 0)), odd = uint16_t(base + (dither ? rng() % 800 : 0));
      state.offsets[c][0] = {{even, odd, even, odd}};  // lanes 0 and 2 serve even x
    }
    const uint8_t* a = (round & 2) ? alpha.data() : nullptr;
    for (uint32_t groups = 1; groups <= 12; ++groups)
      for (const VornRowKernels* t : tables) {
        std::vector<uint8_t> want(400, 0), got(400, 0);
        struct {
          VornColourKernel VornRowKernels::*kernel;
          uint32_t layout;
        } const kinds[] = {{&VornRowKernels::rgb32, 3u + (uint32_t(round) & 1)},
                           {&VornRowKernels::rgb16, 7 + type % 6},
                           {&VornRowKernels::rgb8, 0}};
        for (auto [kernel, layout] : kinds) {
          state.layout = kVornSimdLayouts[layout];
          (kVornRowKernelsC.*kernel)(want.data(), luma.data(), cb.data(), cr.data(), a, groups, state);
          (t->*kernel)(got.data(), luma.data(), cb.data(), cr.data(), a, groups, state);
          ASSERT_EQ(want, got) << t->name << " type " << type << " groups " << groups;
        }
        for (auto kernel : {&VornRowKernels::yuy2, &VornRowKernels::uyvy}) {
          (kVornRowKernelsC.*kernel)(want.data(), luma.data(), cb.data(), cr.data(), groups);
          (t->*kernel)(got.data(), luma.data(), cb.data(), cr.data(), groups);
          ASSERT_EQ(want, got) << t->name << " packed, groups " << groups;
        }
      }
  }
}

// Rows long enough for every way the 32-bit rounds can start and end (their loop takes two
// rounds at a time, started ahead of the two it finishes), with and without alpha and dither.
TEST(YuvToRgb, Rgb32KernelsMatchTheReferenceOnLongRows) {
  std::vector<const VornRowKernels*> tables = {&kVornRowKernelsSse2};
  if (VornCpuHasAvx2()) tables.push_back(&kVornRowKernelsAvx2);
  constexpr uint32_t kMaxGroups = 44;
  std::mt19937 rng(17);
  std::vector<uint8_t> luma(8 * kMaxGroups), cb(4 * kMaxGroups), cr(4 * kMaxGroups), alpha(8 * kMaxGroups);
  for (auto* v : {&luma, &cb, &cr, &alpha})
    for (auto& b : *v) b = uint8_t(rng());
  for (bool dither : {false, true})
    for (uint32_t layout : {uint32_t(FmtRgb32), uint32_t(FmtRgb32Swapped)}) {
      VornBlitState state{};
      state.layout = kVornSimdLayouts[layout];
      for (int c = 0; c < 3; ++c) {
        uint16_t base = c == 0 ? kVornRedOffset : c == 1 ? kVornGreenOffset : kVornBlueOffset;
        uint16_t even = uint16_t(base + (dither ? 32 : 0)), odd = uint16_t(base + (dither ? 96 : 0));
        state.offsets[c][0] = {{even, odd, even, odd}};
      }
      for (const uint8_t* a : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(alpha.data())})
        for (uint32_t groups = 1; groups <= kMaxGroups; ++groups)
          for (const VornRowKernels* t : tables) {
            std::vector<uint8_t> want(32 * kMaxGroups + 64, 0), got(want.size(), 0);
            kVornRowKernelsC.rgb32(want.data(), luma.data(), cb.data(), cr.data(), a, groups, state);
            t->rgb32(got.data(), luma.data(), cb.data(), cr.data(), a, groups, state);
            ASSERT_EQ(want, got) << t->name << " groups " << groups << (a ? " alpha" : "") << (dither ? " dither" : "");
          }
    }
}

}  // namespace
