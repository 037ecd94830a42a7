#include "vorn/present/frame_blit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/frame_blit_model.h"
#include "testing/fuzz_seeds.h"
#include "util/cpu_features.h"
#include "vorn/present/converter_select.h"
#include "vorn/present32/plain_converters.h"

namespace {

using blit_test::Case;
using blit_test::Frame;
using blit_test::Mask;
using blit_test::Surface;

struct Rect {
  uint32_t x, y, w, h;
};
struct FlagSet {
  uint32_t flags;
  bool alpha_plane;
};

std::string Check(const Case& c, const Frame& f, const Mask& m) {
  Surface s(c.type, c.mode, f.width, f.height);
  return blit_test::FirstDifference(c, f, m, s);
}

// Every mode, every surface type, odd and even origins and sizes, the copy flags, whole rows and
// changed blocks only, both converter families, top-down and bottom-up, into guarded surfaces.
TEST(FrameBlit, CopiesEveryTypeAndModeExactlyIntoTheRectangle) {
  const Rect rects[] = {{0, 0, 45, 35}, {3, 5, 20, 17}, {12, 2, 3, 4}, {16, 17, 28, 18}, {5, 1, 1, 2}};
  const FlagSet flag_sets[] = {{0, false},
                               {0, true},
                               {VornCopyGrayOnly, true},
                               {VornCopySwappedChroma, false},
                               {VornCopyWithAlpha, true},
                               {VornCopyWithAlpha, false}};
  Frame plain_frame(45, 35, false, 1), alpha_frame(45, 35, true, 2);
  int failures = 0, cases = 0;
  for (uint32_t mode = 0; mode <= 6; ++mode) {
    Mask mask(45, (mode == 1 || mode == 2 || mode == 4 || mode == 5) ? 70 : 35, 3 + mode);
    for (uint32_t type = 0; type < kSurfaceTypeCount; ++type)
      for (const Rect& r : rects)
        for (const FlagSet& fs : flag_sets)
          for (int changed = 0; changed < 2; ++changed)
            for (int plain = 0; plain < 2; ++plain)
              for (int bottom_up = 0; bottom_up < 2; ++bottom_up) {
                if (bottom_up && (fs.flags || fs.alpha_plane)) continue;
                Case c;
                c.type = type, c.mode = mode, c.x = r.x, c.y = r.y, c.w = r.w, c.rows = r.h;
                c.flags = fs.flags, c.changed_only = changed, c.plain = plain, c.bottom_up = bottom_up;
                ++cases;
                std::string diff = Check(c, fs.alpha_plane ? alpha_frame : plain_frame, mask);
                if (!diff.empty() && ++failures <= 8) ADD_FAILURE() << diff;
              }
  }
  EXPECT_EQ(failures, 0) << "of " << cases << " copies";
  CpuFeaturesResetForTest();
}

// The worked geometry of the changed-block walk and of mode 6, one case each.
TEST(FrameBlit, EdgeCasesOfTheWalk) {
  Frame f(45, 35, false, 9);
  struct Named {
    const char* what;
    Case c;
  };
  auto make = [](uint32_t type, uint32_t mode, uint32_t x, uint32_t y, uint32_t w, uint32_t h, bool changed) {
    Case c;
    c.type = type, c.mode = mode, c.x = x, c.y = y, c.w = w, c.rows = h, c.changed_only = changed;
    return c;
  };
  Mask all(45, 35, 0);
  std::fill(all.bytes.begin(), all.bytes.begin() + all.geometry.size, 1);
  const Named cases[] = {
      {"20 pixels from x 12: a leading part of 4, then one block", make(FmtRgb565, 0, 12, 0, 20, 3, true)},
      {"3 pixels inside the leading part: no phantom block", make(FmtRgb32, 0, 12, 0, 3, 2, true)},
      {"mode 6 from y 5, 9 rows: halved rows 2-5", make(FmtRgb565, 6, 0, 5, 45, 9, false)},
      {"mode 1 into 24-bit: one conversion packed twice", make(FmtRgb24, 1, 1, 1, 30, 3, false)},
      {"mode 1 into 16-bit: converted twice", make(FmtRgb555, 1, 1, 1, 30, 3, false)},
  };
  for (const Named& n : cases) EXPECT_EQ(Check(n.c, f, all), "") << n.what;
}

// With every block marked, the changed-block copy equals the whole-rectangle copy.
TEST(FrameBlit, AllChangedEqualsAllRows) {
  Frame f(45, 35, true, 4);
  Mask all(45, 70, 0);
  std::fill(all.bytes.begin(), all.bytes.begin() + all.geometry.size, 1);
  for (uint32_t type : {0u, 2u, 5u, 8u, 10u, 13u, 15u})
    for (uint32_t mode : {0u, 4u, 6u}) {
      Case c;
      c.type = type, c.mode = mode, c.x = 7, c.y = 3, c.w = 33, c.rows = 29;
      Surface a(type, mode, 45, 35), b(type, mode, 45, 35);
      blit_test::RunCopy(c, f, all, a);
      c.changed_only = true;
      blit_test::RunCopy(c, f, all, b);
      EXPECT_EQ(a.memory, b.memory) << c.describe();
    }
}

// Wide copies from a block edge take the block kernels a band of rows at a time: rectangles of
// many blocks with a last part block, starting inside a band and on either row of a chroma pair,
// match the model for every type with block kernels, with and without AVX2.
TEST(FrameBlit, WideChangedBlockCopiesMatchTheModel) {
  const Rect rects[] = {{0, 0, 328, 40}, {16, 5, 300, 30}, {32, 18, 161, 3}};
  Frame plain_frame(328, 40, false, 11), alpha_frame(328, 40, true, 12);
  for (uint32_t mode : {0u, 2u, 6u}) {
    Mask mask(328, mode == 2 ? 80 : 40, 20 + mode);
    for (uint32_t type : {FmtRgb32, FmtRgba32, FmtRgb565, FmtRgba5551, FmtUyvy, FmtYv12})
      for (const Rect& r : rects)
        for (bool no_avx2 : {false, true}) {
          Case c;
          c.type = type, c.mode = mode, c.x = r.x, c.y = r.y, c.w = r.w, c.rows = r.h;
          c.changed_only = true, c.no_avx2 = no_avx2;
          bool alpha = type == FmtRgba32 || type == FmtRgba5551;
          EXPECT_EQ(Check(c, alpha ? alpha_frame : plain_frame, mask), "");
        }
  }
  CpuFeaturesResetForTest();
}

TEST(FrameBlit, FlagsNoSelectorAcceptsWriteNothing) {
  Frame f(16, 4, false, 5);
  VornResetBlitStateForTest();
  CpuFeaturesResetForTest();
  VornControlPlatformFeatures(0, 0);
  // Alpha converters need an alpha plane; a chosen alpha converter with none writes nothing.
  VornChooseConverter(FmtRgba32, 1);
  std::vector<uint8_t> surface(16 * 4 * 4, 0x5A), before = surface;
  VornBlitAllRows(surface.data(), 64, 4, f.slots, 0, 0, 16, 4, FmtRgba32);
  EXPECT_EQ(surface, before);
  VornBlitState& s = VornBlitStateRef();
  s.active = nullptr;  // as after a choice that no selector accepted
  VornBlitAllRows(surface.data(), 64, 4, f.slots, 0, 0, 16, 4, FmtRgb32);
  EXPECT_EQ(surface, before);
  VornChooseConverter(FmtRgb32, 0);
  VornBlitAllRows(surface.data(), 64, 4, f.slots, 0, 0, 0, 4, FmtRgb32);
  VornBlitAllRows(surface.data(), 64, 4, f.slots, 0, 0, 16, 0, FmtRgb32);
  EXPECT_EQ(surface, before);
  CpuFeaturesResetForTest();
}

// Gray copies feed 128 and never touch the chroma planes: here there are none.
TEST(FrameBlit, GrayCopiesReadNoChroma) {
  Frame f(40, 6, false, 6);
  Frame no_chroma = f;
  no_chroma.slots[0].pixels = no_chroma.luma.data();
  no_chroma.slots[1].pixels = no_chroma.slots[2].pixels = nullptr;
  Mask m(40, 6, 1);
  for (uint32_t type : {3u, 10u, 13u, 15u}) {
    Case c;
    c.type = type, c.mode = 3, c.x = 1, c.w = 39, c.rows = 6, c.flags = VornCopyGrayOnly;
    Surface want(type, c.mode, 40, 6), got(type, c.mode, 40, 6);
    blit_test::RunCopy(c, f, m, want);
    blit_test::RunCopy(c, no_chroma, m, got);
    EXPECT_EQ(want.memory, got.memory) << type;
  }
}

// The dither phases persist: after a copy of an odd number of rows the next copy with the same
// layout starts in the exchanged phase; a layout change resets them.
TEST(FrameBlit, DitherPhasesPersistBetweenCopies) {
  Frame f(16, 3, false, 7);
  for (uint32_t r = 1; r < 3; ++r) std::memcpy(&f.luma[r * f.luma_pitch], &f.luma[0], 16);  // equal rows
  std::memcpy(&f.cr[f.chroma_pitch], &f.cr[0], 8);
  std::memcpy(&f.cb[f.chroma_pitch], &f.cb[0], 8);
  CpuFeaturesResetForTest();
  for (bool plain : {false, true}) {
    VornResetBlitStateForTest();
    VornControlPlatformFeatures(plain ? 0 : kCpuMmx, plain ? kCpuMmx : 0);
    uint32_t flags = FmtRgb565;
    std::vector<uint16_t> first(16 * 3), second(16 * 3), third(16 * 3);
    VornChooseConverter(flags, 0);
    VornBlitAllRows(reinterpret_cast<uint8_t*>(first.data()), 32, 3, f.slots, 0, 0, 16, 3, flags);
    VornChooseConverter(flags, 0);
    VornBlitAllRows(reinterpret_cast<uint8_t*>(second.data()), 32, 3, f.slots, 0, 0, 16, 3, flags);
    // Three rows exchanged the phases three times: the second copy starts in phase B.
    EXPECT_FALSE(std::equal(first.begin(), first.begin() + 16, first.begin() + 16)) << plain;
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 16, first.begin() + 16)) << plain;
    EXPECT_TRUE(std::equal(second.begin() + 16, second.begin() + 32, first.begin())) << plain;
    // A layout change in between puts phase A back.
    VornChooseConverter(FmtRgb555, 0);
    VornChooseConverter(flags, 0);
    VornBlitAllRows(reinterpret_cast<uint8_t*>(third.data()), 32, 3, f.slots, 0, 0, 16, 3, flags);
    EXPECT_EQ(third, first) << plain;
  }
  CpuFeaturesResetForTest();
}

// The frame copy's fuzz target starts from these.
TEST(FrameBlit, WritesFuzzSeeds) {
  const std::vector<std::vector<uint8_t>> seeds = {{10, 0, 0, 0, 45, 35, 0, 0}, {13, 4, 3, 5, 20, 17, 1, 0},
                                                   {15, 5, 12, 2, 3, 4, 1, 0},  {1, 6, 16, 17, 28, 18, 0, 1},
                                                   {7, 1, 5, 1, 1, 2, 1, 0},    {8, 3, 1, 1, 44, 33, 0, 0x81},
                                                   {15, 0, 0, 0, 4, 3, 0x80, 0}};  // YV12 5 x 4 in a tight, odd pitch
  for (size_t i = 0; i < seeds.size(); ++i)
    testing_support::WriteFuzzSeed("frame_blit_fuzz", "case" + std::to_string(i), seeds[i]);
}

}  // namespace
