/*
 * Checks the whole-frame pixel stages and the resampling plan against worked values and against
 * slower reference computations. Each test builds a small frame, either packed 32-bit pixels held
 * in a Frame32 or any depth stored bottom-up with padding. It runs a stage into a buffer prefilled
 * with kGuard, so that unwritten or refused output shows, then compares pixel by pixel. The Stage
 * wrappers bind each stage's setting, which lets one case table drive several stages. The median
 * tests compare MedianOfNeighbourhood and MedianRow with FifthOfFourteen, a full sort of the nine
 * values together with the five fixed ones, and compare grouped rows with rows done one pixel at a
 * time.
 */
#include "media/input/pixel_stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Pixels = std::vector<uint32_t>;

// Fill value for every destination: a stage that returns false must leave each element at it, and
// in RunStage any pixel a stage skipped would still hold it.
constexpr uint32_t kGuard = 0xDEADBEEF;

// A frame of packed 32-bit pixels held by the test.
struct Frame32 {
  uint32_t width, height;
  Pixels pixels;
  PixelFrame view() const {
    // The pitch is width x 4 bytes and positive, so rows are stored top first with no padding;
    // depth 32 is passed with a null palette.
    return {reinterpret_cast<const uint8_t*>(pixels.data()), ptrdiff_t(width) * 4, width, height, 32, nullptr};
  }
};

Frame32 OnePixel(uint32_t p) { return {1, 1, {p}}; }

using Stage = std::function<bool(const PixelFrame&, uint32_t*, size_t)>;

// Runs a stage into a destination of exactly the frame's pixels.
Pixels RunStage(const Stage& stage, const PixelFrame& frame) {
  // Sized to exactly width x height so the size check passes; EXPECT rather than ASSERT lets the
  // caller still compare the output of a stage that failed.
  Pixels out(size_t(frame.width) * frame.height, kGuard);
  EXPECT_TRUE(stage(frame, out.data(), out.size()));
  return out;
}

// Each wrapper captures its setting by value, so the returned Stage stays usable after the
// argument is gone.
Stage Gamma(float g) {
  return [g](const PixelFrame& f, uint32_t* d, size_t n) { return GammaStage(f, g, d, n); };
}
Stage Threshold(uint32_t t) {
  return [t](const PixelFrame& f, uint32_t* d, size_t n) { return ThresholdStage(f, t, d, n); };
}
Stage Levels(uint32_t b) {
  return [b](const PixelFrame& f, uint32_t* d, size_t n) { return LevelsStage(f, b, d, n); };
}
Stage Brightness(int32_t p) {
  return [p](const PixelFrame& f, uint32_t* d, size_t n) { return BrightnessStage(f, p, d, n); };
}
// Stages without a setting already have the Stage signature and convert directly.
const Stage kPremultiply = PremultiplyStage;
const Stage kUnpremultiply = UnpremultiplyStage;
const Stage kMedian = MedianStage;
Stage Deinterlace(uint32_t mode) {
  return [mode](const PixelFrame& f, uint32_t* d, size_t n) { return DeinterlaceStage(f, mode, d, n); };
}

// With a gamma that is no number, pow gives no number below channel 255 and 1 at 255, so the table
// maps to 0 and 255; GammaStageOn's comparisons are all false, so it reports off.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Worked cases: a 2560 shrink on 100 gives an intermediate of 100 x 23040 / 25600 = 90. Scaling
// 100 to 105 changes the side by 5 x 25600 / 100 = 1280, under 2560, so the shrink stays and 105 x
// 23040 / 25600 gives 94. Scaling to 110 changes it by exactly 2560, so the shrink is dropped.
// Mode 8 with 480 rows lifts the vertical part to 12800 and gives 240. A 480 to 200 scale changes
// it by 14933, enough to drop even that.
TEST(Resampling, ShrinkLeftOverFromScalingGoesDownAndBackUp) {
  struct Case {
    const char* what;
    ResampleSizes sizes;
    uint32_t shrink_x, shrink_y;
    ResampleStep first, second;
  };
  // Expected step that must not run; the plan starts zeroed, so an unused second step, and every
  // step of a zero-sized source, matches it.
  constexpr ResampleStep kNone{false, 0, 0, 0, 0};
  const Case cases[] = {
      {"same size", {640, 480, 640, 480, 0, 0}, 0, 0, {false, 640, 480, 640, 480}, kNone},
      {"scaled", {640, 480, 320, 240, 0, 0}, 0, 0, {true, 640, 480, 320, 240}, kNone},
      {"a 10 percent shrink across",
       {100, 100, 100, 100, 2560, 0},
       2560,
       0,
       {true, 100, 100, 90, 100},
       {true, 90, 100, 100, 100}},
      {"a 10 percent shrink down",
       {100, 50, 100, 50, 2560u << 16, 0},
       0,
       2560,
       {true, 100, 50, 100, 45},
       {true, 100, 45, 100, 50}},
      {"scaling by more drops the shrink", {100, 100, 200, 100, 2560, 0}, 0, 0, {true, 100, 100, 200, 100}, kNone},
      {"scaling by exactly as much drops it", {100, 100, 110, 100, 2560, 0}, 0, 0, {true, 100, 100, 110, 100}, kNone},
      {"scaling by less keeps it",
       {100, 100, 105, 100, 2560, 0},
       2560,
       0,
       {true, 100, 100, 94, 100},
       {true, 94, 100, 105, 100}},
      {"mode 8 alone halves the height",
       {640, 480, 640, 480, 0, 8},
       0,
       12800,
       {true, 640, 480, 640, 240},
       {true, 640, 240, 640, 480}},
      {"mode 8 keeps a larger shrink",
       {640, 480, 640, 480, 20000u << 16, 8},
       0,
       20000,
       {true, 640, 480, 640, 105},
       {true, 640, 105, 640, 480}},
      {"mode 8 after scaling by more than half", {640, 480, 640, 200, 0, 8}, 0, 0, {true, 640, 480, 640, 200}, kNone},
      {"mode 9 forces nothing", {640, 480, 640, 480, 0, 9}, 0, 0, {false, 640, 480, 640, 480}, kNone},
      {"a whole shrink leaves one pixel", {8, 8, 8, 8, 25600, 0}, 25600, 0, {true, 8, 8, 1, 8}, {true, 1, 8, 8, 8}},
      {"more than a whole shrink counts as whole",
       {8, 8, 8, 8, 0xFFFF, 0},
       25600,
       0,
       {true, 8, 8, 1, 8},
       {true, 1, 8, 8, 8}},
      {"both shrinks",
       {100, 100, 100, 100, 2560 | (5120u << 16), 0},
       2560,
       5120,
       {true, 100, 100, 90, 80},
       {true, 90, 80, 100, 100}},
      {"no source", {0, 480, 640, 480, 2560, 8}, 0, 0, kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ResamplePlan p = PlanResampling(c.sizes);
    EXPECT_EQ(p.shrink_x, c.shrink_x);
    EXPECT_EQ(p.shrink_y, c.shrink_y);
    // Both steps are checked the same way: first, then second.
    for (auto [got, want] : {std::pair{p.first, c.first}, std::pair{p.second, c.second}}) {
      EXPECT_EQ(got.runs, want.runs);
      // Only kNone skips the size checks; a non-running step with real sizes, as in "same size",
      // still has its sizes compared.
      if (!want.runs && want.from_width == 0) continue;
      EXPECT_EQ(got.from_width, want.from_width);
      EXPECT_EQ(got.from_height, want.from_height);
      EXPECT_EQ(got.to_width, want.to_width);
      EXPECT_EQ(got.to_height, want.to_height);
    }
  }
}

TEST(PixelStages, EachPixelStageMapsItsChannels) {
  struct Case {
    const char* what;
    Stage stage;
    uint32_t in, out;
  };
  // Worked values: levels 50 maps 100 to (100 - 50) x 255 / 155 = 82, and 204 to 154 x 255 / 155 =
  // 253. Brightness 200 maps 127 to 254, which stays, and 128 to 256, which clamps.
  // Un-premultiplying 64 at alpha 128 gives 64 x 255 / 128 = 127. With INT32_MAX, products still
  // fit in the 64-bit arithmetic.
  const Case cases[] = {
      {"levels 128 lifts 127 and up to 255", Levels(128), MakePixel(127, 128, 255, 9), MakePixel(255, 255, 255, 9)},
      {"levels 128 drops 126 and down to 0", Levels(128), MakePixel(126, 0, 1, 9), MakePixel(0, 0, 0, 9)},
      {"levels above 128 count as 128", Levels(1000), MakePixel(127, 126, 200, 9), MakePixel(255, 0, 255, 9)},
      {"levels 127", Levels(127), MakePixel(128, 127, 0, 3), MakePixel(255, 0, 0, 3)},
      {"levels 1 stretches", Levels(1), MakePixel(1, 2, 128, 7), MakePixel(0, 1, 128, 7)},
      {"levels 1 ends", Levels(1), MakePixel(254, 253, 0, 7), MakePixel(255, 253, 0, 7)},
      {"levels 50", Levels(50), MakePixel(100, 51, 204, 0), MakePixel(82, 1, 253, 0)},
      {"threshold 10 blackens (10, 10, 10)", Threshold(10), MakePixel(10, 10, 10, 77), MakePixel(0, 0, 0, 77)},
      {"threshold 10 keeps (11, 0, 0)", Threshold(10), MakePixel(11, 0, 0, 77), MakePixel(11, 0, 0, 77)},
      {"threshold 10 keeps (0, 0, 11)", Threshold(10), MakePixel(0, 0, 11, 77), MakePixel(0, 0, 11, 77)},
      {"gamma 2 turns 128 into 64", Gamma(2.0f), MakePixel(128, 255, 0, 128), MakePixel(64, 255, 0, 128)},
      {"gamma 0.5", Gamma(0.5f), MakePixel(64, 1, 254, 5), MakePixel(128, 16, 254, 5)},
      {"gamma 0 makes every channel 255", Gamma(0.0f), MakePixel(0, 1, 200, 5), MakePixel(255, 255, 255, 5)},
      {"gamma below 0 too", Gamma(-1.0f), MakePixel(0, 1, 200, 5), MakePixel(255, 255, 255, 5)},
      {"gamma of no number gives 0 below 255", Gamma(kNaN), MakePixel(0, 100, 255, 5), MakePixel(0, 0, 255, 5)},
      {"brightness 200 on 200 gives 255", Brightness(200), MakePixel(200, 127, 128, 1), MakePixel(255, 254, 255, 1)},
      {"brightness 50 truncates", Brightness(50), MakePixel(201, 1, 255, 1), MakePixel(100, 0, 127, 1)},
      {"brightness below 0 gives 0", Brightness(-300), MakePixel(200, 1, 255, 1), MakePixel(0, 0, 0, 1)},
      {"brightness far above overflows nothing", Brightness(INT32_MAX), MakePixel(1, 0, 255, 1),
       MakePixel(255, 0, 255, 1)},
      {"premultiply truncates", kPremultiply, MakePixel(255, 200, 1, 128), MakePixel(128, 100, 0, 128)},
      {"premultiply by 0", kPremultiply, MakePixel(255, 200, 1, 0), MakePixel(0, 0, 0, 0)},
      {"un-premultiply", kUnpremultiply, MakePixel(64, 32, 0, 128), MakePixel(127, 63, 0, 128)},
      {"un-premultiply keeps alpha 0", kUnpremultiply, MakePixel(200, 100, 3, 0), MakePixel(200, 100, 3, 0)},
      // A channel above its alpha is clamped: it does not carry into the next channel.
      {"un-premultiply clamps red", kUnpremultiply, MakePixel(200, 50, 0, 100), MakePixel(255, 127, 0, 100)},
      {"un-premultiply clamps blue", kUnpremultiply, MakePixel(0, 10, 255, 1), MakePixel(0, 255, 255, 1)},
      {"un-premultiply at alpha 255", kUnpremultiply, MakePixel(255, 1, 77, 255), MakePixel(255, 1, 77, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A one-pixel frame per case, so each stage sees exactly the case's input.
    const Frame32 f = OnePixel(c.in);
    EXPECT_EQ(RunStage(c.stage, f.view())[0], c.out);
  }
}

TEST(PixelStages, PremultipliedPixelsComeBackWithinOneStep) {
  // Every colour at every alpha: premultiplying and un-premultiplying loses at most what the
  // truncation of the two divisions loses, and never wraps.
  Frame32 f{256, 256, {}};
  // Row a holds alpha a, so every alpha from 0 to 255 meets every red value from 0 to 255.
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t c = 0; c < 256; ++c) f.pixels.push_back(MakePixel(c, 255 - c, c / 2, a));
  const Pixels pre = RunStage(kPremultiply, f.view());
  const Frame32 g{256, 256, pre};
  const Pixels back = RunStage(kUnpremultiply, g.view());
  for (size_t i = 0; i < back.size(); ++i) {
    const uint32_t a = PixelAlpha(f.pixels[i]);
    ASSERT_EQ(PixelAlpha(back[i]), a);
    // Alpha 0 premultiplies every colour to 0, which cannot be recovered, so only its alpha is
    // checked.
    if (a == 0) continue;
    // Shifts 0, 8 and 16 are the three colour channels; alpha, the top byte, was compared above.
    for (uint32_t s = 0; s < 24; s += 8) {
      const int was = int(f.pixels[i] >> s & 0xFF), now = int(back[i] >> s & 0xFF);
      ASSERT_LE(now, was) << i;
      // Both divisions truncate, so a channel can only fall. At alpha 128, for example, channel 1
      // premultiplies to 0 and returns as 0, a drop of 1 within 255 / 128 + 1 = 2.
      ASSERT_LE(was - now, int(255 / a) + 1) << i;
    }
  }
}

TEST(PixelStages, GammaRunsOnlyAwayFromOne) {
  EXPECT_FALSE(GammaStageOn(1.0f));
  // The stage is off within 0.0001 of 1 on either side, so 1.00009 is off and 1.0002 is on.
  EXPECT_FALSE(GammaStageOn(1.00009f));
  EXPECT_FALSE(GammaStageOn(0.99991f));
  EXPECT_TRUE(GammaStageOn(1.0002f));
  EXPECT_TRUE(GammaStageOn(0.9998f));
  EXPECT_FALSE(GammaStageOn(kNaN));
  EXPECT_FALSE(ThresholdStageOn(0));
  EXPECT_FALSE(LevelsStageOn(0));
  EXPECT_FALSE(BrightnessStageOn(100));
  EXPECT_TRUE(BrightnessStageOn(99));
  // Mode 8 alone has no field bits, so the stage is off at any height; a frame of one row is off
  // with any field.
  EXPECT_FALSE(DeinterlaceStageOn(kDeinterlaceBlend, 480));
  EXPECT_FALSE(DeinterlaceStageOn(kDeinterlaceEven, 1));
  EXPECT_TRUE(DeinterlaceStageOn(kDeinterlaceOdd | kDeinterlaceBlend, 2));
}

// A 5 x 3 frame of the given depth whose pixels are all different, stored bottom-up with
// padding after each row, and the same frame as work pixels.
struct AnyDepthFrame {
  Bytes bytes, palette;
  PixelFrame view;
  Pixels expected;
};
AnyDepthFrame MakeAnyDepthFrame(uint32_t bits) {
  AnyDepthFrame a;
  const uint32_t w = 5, h = 3;
  a.palette.resize(kSourcePaletteBytes);
  // A varying palette rather than zeros, so that palette lookups at the indexed depths take part
  // in the expected pixels.
  for (size_t i = 0; i < a.palette.size(); ++i) a.palette[i] = uint8_t(i * 7 + 3);
  // Three padding bytes after each row, which the stages must step over by the pitch instead of
  // the row length.
  const size_t row = PixelRowBytes(bits, w), pitch = row + 3;
  a.bytes.resize(pitch * h);
  for (size_t i = 0; i < a.bytes.size(); ++i) a.bytes[i] = uint8_t(i * 37 + 11);
  // The view starts at the last stored row with a negative pitch, so frame row 0 is the last one
  // in memory.
  a.view = {a.bytes.data() + pitch * (h - 1), -ptrdiff_t(pitch), w, h, bits, a.palette.data()};
  a.expected.resize(w * h);
  // Expected pixels come from the same fetcher the stages use, so the test checks the row order,
  // pitch and depth choice rather than the fetcher's decoding.
  const PixelFetcher fetch = MakePixelFetcher(bits, a.palette.data());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) a.expected[y * w + x] = fetch(a.view.top + ptrdiff_t(y) * a.view.pitch, x);
  return a;
}

TEST(PixelStages, EveryStageReadsTheFrameThroughItsDepthsFetcher) {
  // With settings that change no pixel, each stage's output is the frame as its fetcher reads
  // it: rows top first by the signed pitch, every depth.
  struct Case {
    const char* what;
    Stage stage;
  };
  // Each setting leaves every channel as it was: gamma 1 gives c, levels 0 gives c x 255 / 255,
  // brightness 100 gives c, and threshold 0 only clears pixels that are black already.
  const Case cases[] = {
      {"gamma 1", Gamma(1.0f)},
      {"threshold 0", Threshold(0)},
      {"levels 0", Levels(0)},
      {"brightness 100", Brightness(100)},
  };
  for (uint32_t bits : {4u, 8u, 16u, 24u, 32u}) {
    const AnyDepthFrame a = MakeAnyDepthFrame(bits);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " at " << bits << " bits");
      // Threshold 0 blackens pixels that are black already; alpha stays.
      EXPECT_EQ(RunStage(c.stage, a.view), a.expected);
    }
    SCOPED_TRACE(bits);
    // `un` is only read at alpha-0 pixels, which the un-premultiply stage returns unchanged; other
    // pixels of this frame are not checked here.
    Pixels pre = a.expected, un = a.expected;
    for (uint32_t& p : pre) p = PremultiplyPixel(p);
    EXPECT_EQ(RunStage(kPremultiply, a.view), pre);
    const Pixels unpremultiplied = RunStage(kUnpremultiply, a.view);
    for (size_t i = 0; i < un.size(); ++i)
      if (PixelAlpha(un[i]) == 0) {
        EXPECT_EQ(unpremultiplied[i], un[i]);
      }
    // Three rows: only the middle row's inner pixels are filtered.
    const Pixels median = RunStage(kMedian, a.view);
    // In the 5 x 3 frame, indices 0 to 4 and 10 to 14 are the top and bottom rows and 5 and 9 are
    // the middle row's ends; the inner pixels 6 to 8 are filtered and left out.
    for (uint32_t i = 0; i < 15; ++i)
      if (i <= 5 || i >= 9) {
        EXPECT_EQ(median[i], a.expected[i]) << i;
      }
  }
}

TEST(PixelStages, EveryStageRefusesADestinationThatCannotTakeTheFrame) {
  // Deinterlace(10) is the odd field with blending, the path that allocates a scratch row.
  const Stage stages[] = {Gamma(2.0f),    Threshold(9), Levels(9),      Brightness(50), kPremultiply,
                          kUnpremultiply, kMedian,      Deinterlace(1), Deinterlace(10)};
  Frame32 f{4, 3, Pixels(12, MakePixel(1, 2, 3, 4))};
  for (size_t k = 0; k < std::size(stages); ++k) {
    SCOPED_TRACE(k);
    // One pixel short of the 4 x 3 frame.
    Pixels small(11, kGuard);
    EXPECT_FALSE(stages[k](f.view(), small.data(), small.size()));
    EXPECT_EQ(small, Pixels(11, kGuard));
    // The frame itself as its destination.
    const Pixels before = f.pixels;
    // The frame's own pixels as destination, an overlap every stage must refuse.
    EXPECT_FALSE(stages[k](f.view(), f.pixels.data(), f.pixels.size()));
    EXPECT_EQ(f.pixels, before);
    PixelFrame bad = f.view();
    // Depth 2 is one the test expects the frame check to reject.
    bad.bits = 2;
    Pixels out(12, kGuard);
    EXPECT_FALSE(stages[k](bad, out.data(), out.size()));
    EXPECT_EQ(out, Pixels(12, kGuard));
  }
}

// --- Deinterlace -------------------------------------------------------------------------

// Row y of the test frames: every pixel alike, channels that make rounding show.
uint32_t RowPixel(uint32_t y) { return MakePixel(17 + 40 * y, 250 - 51 * y, 3 + 25 * y, 9 + 31 * y); }
// Reference per-channel weighted mean, truncated: Avg is (a + b) / 2 and Mixed is (3 x kept +
// other) / 4. For rows 0 and 1, red 17 and 57 give 37 and (51 + 57) / 4 = 27.
uint32_t PerChannel(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb) {
  uint32_t p = 0;
  for (uint32_t s = 0; s < 32; s += 8) p |= (((a >> s & 0xFF) * wa + (b >> s & 0xFF) * wb) / (wa + wb)) << s;
  return p;
}
uint32_t Avg(uint32_t a, uint32_t b) { return PerChannel(a, b, 1, 1); }
uint32_t Mixed(uint32_t kept, uint32_t other) { return PerChannel(RowPixel(kept), RowPixel(other), 3, 1); }

TEST(Deinterlace, RebuildsTheFrameFromOneField) {
  const uint32_t r0 = RowPixel(0), r1 = RowPixel(1), r2 = RowPixel(2), r3 = RowPixel(3), r4 = RowPixel(4);
  const uint32_t m01 = Mixed(0, 1), m23 = Mixed(2, 3), m43 = Mixed(4, 3), m10 = Mixed(1, 0), m32 = Mixed(3, 2);
  struct Case {
    uint32_t mode, height;
    std::vector<uint32_t> rows;
  };
  // Traced: mode 2 with 5 rows keeps rows 1 and 3, since (5 - 1 + 1) / 2 = 2, and copies row 3
  // down to rows 3 and 4. Mode 9 with 5 rows keeps rows 0, 2 and 4; row 4 has no row below and
  // mixes with row 3. Mode 10 with 3 rows keeps row 1 only, mixed with row 0 and repeated.
  const Case cases[] = {
      {1, 4, {r0, Avg(r0, r2), r2, r2}},
      {1, 5, {r0, Avg(r0, r2), r2, Avg(r2, r4), r4}},
      {1, 3, {r0, Avg(r0, r2), r2}},
      {1, 2, {r0, r0}},
      {2, 4, {r1, Avg(r1, r3), r3, r3}},
      {2, 5, {r1, Avg(r1, r3), r3, r3, r3}},
      {2, 2, {r1, r1}},
      // Blending: the even field's rows with the row below (the last of an odd height with
      // the row above), the odd field's with the row above; alpha too.
      {9, 4, {m01, Avg(m01, m23), m23, m23}},
      {9, 5, {m01, Avg(m01, m23), m23, Avg(m23, m43), m43}},
      {9, 2, {m01, m01}},
      {10, 4, {m10, Avg(m10, m32), m32, m32}},
      {10, 5, {m10, Avg(m10, m32), m32, m32, m32}},
      {10, 3, {m10, m10, m10}},
      // One row: nothing to rebuild.
      {1, 1, {r0}},
      {10, 1, {r0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.height << " rows");
    const uint32_t w = 3;
    Frame32 f{w, c.height, {}};
    // Every pixel of row y is RowPixel(y), so each output row must be uniform and equal to its
    // case value.
    for (uint32_t y = 0; y < c.height; ++y) f.pixels.insert(f.pixels.end(), w, RowPixel(y));
    const Pixels out = RunStage(Deinterlace(c.mode), f.view());
    ASSERT_EQ(out.size(), size_t(w) * c.height);
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(out[y * w + x], c.rows[y]) << "row " << y << ", pixel " << x;
  }
}

TEST(Deinterlace, KeepsEachPixelsOwnColumn) {
  // Pixels differing along the row too: every column is deinterlaced on its own.
  Frame32 f{4, 4, {}};
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) f.pixels.push_back(MakePixel(y * 60, x * 80, x + y, 255));
  // The odd field of four rows keeps rows 1 and 3; output row 3 repeats the last kept row.
  const Pixels out = RunStage(Deinterlace(kDeinterlaceOdd), f.view());
  for (uint32_t x = 0; x < 4; ++x) {
    EXPECT_EQ(out[x], f.pixels[4 + x]);
    EXPECT_EQ(out[4 + x], Avg(f.pixels[4 + x], f.pixels[12 + x]));
    EXPECT_EQ(out[8 + x], f.pixels[12 + x]);
    EXPECT_EQ(out[12 + x], f.pixels[12 + x]);
  }
}

TEST(Deinterlace, ModesWithoutAFieldAreRefused) {
  Frame32 f{2, 4, Pixels(8, 5)};
  // Field bits 0, 3, 4 and 7 name neither field, and mode 8 has none, so each is refused with the
  // buffer untouched.
  for (uint32_t mode : {0u, 3u, 4u, 7u, 8u}) {
    Pixels out(8, kGuard);
    EXPECT_FALSE(DeinterlaceStage(f.view(), mode, out.data(), out.size())) << mode;
    EXPECT_EQ(out, Pixels(8, kGuard));
  }
}

// --- Median ------------------------------------------------------------------------------

// The fifth smallest of the nine values and 251..255, by sorting all fourteen.
uint32_t FifthOfFourteen(const uint8_t* values) {
  std::vector<uint32_t> all(values, values + 9);
  // The fixed values take part as they do in the stage, so four 0 and five 255 give 251 rather
  // than 255.
  for (uint32_t v = 251; v <= 255; ++v) all.push_back(v);
  std::sort(all.begin(), all.end());
  return all[4];
}

TEST(Median, IsTheFifthSmallestWithTheFixedValues) {
  struct Case {
    uint8_t values[9];
    uint32_t result;
  };
  const Case cases[] = {
      {{0, 255, 0, 255, 255, 0, 255, 0, 255}, 251},  // four 0 and five 255
      {{255, 255, 255, 255, 255, 255, 255, 255, 255}, 255},
      {{252, 252, 252, 252, 252, 252, 252, 252, 252}, 252},
      {{251, 251, 251, 251, 251, 251, 251, 251, 251}, 251},
      {{9, 8, 7, 6, 5, 4, 3, 2, 1}, 5},
      {{0, 0, 0, 0, 0, 9, 9, 9, 9}, 0},  // stops at the fifth 0
      {{0, 0, 0, 0, 1, 0, 2, 2, 2}, 0},  // the fifth 0 comes after a larger value
      {{253, 254, 255, 250, 0, 0, 0, 1, 1}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MedianOfNeighbourhood(c.values), c.result);
    EXPECT_EQ(FifthOfFourteen(c.values), c.result);
  }
  // A fixed seed makes every run draw the same values.
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    uint8_t v[9];
    // Values from small sets, so that repeats and zeros are common.
    const uint32_t spread = (n % 4 == 0) ? 3 : (n % 4 == 1) ? 10 : 256;
    // Base 246 with spread 10 lands among and around the fixed values 251 to 255, and the min
    // keeps sums at most 255.
    const uint32_t base = (n % 3 == 0) ? 0 : (n % 3 == 1) ? 246 : uint32_t(rng() % 200);
    for (uint8_t& x : v) x = uint8_t(std::min<uint32_t>(255, base + uint32_t(rng() % spread)));
    ASSERT_EQ(MedianOfNeighbourhood(v), FifthOfFourteen(v)) << n;
  }
}

TEST(Median, FiltersInnerPixelsAndCopiesTheEdges) {
  // A 3 x 3 frame whose channels hold four 0 and five 255 around the middle in different
  // places: the middle pixel comes out 251 in every channel, the edge pixels unchanged.
  Frame32 f{3, 3, {}};
  for (uint32_t i = 0; i < 9; ++i) {
    uint32_t p = 0;
    // Channel ch of pixel i is 0 at the four positions where (i + ch) mod 9 is below 4, so each
    // channel places its zeros differently around the middle.
    for (uint32_t ch = 0; ch < 4; ++ch) p |= uint32_t((i + ch) % 9 < 4 ? 0 : 255) << (ch * 8);
    f.pixels.push_back(p);
  }
  Pixels expected = f.pixels;
  expected[4] = MakePixel(251, 251, 251, 251);
  EXPECT_EQ(RunStage(kMedian, f.view()), expected);

  // A random frame against the rule pixel by pixel.
  std::mt19937 rng(11);
  // The 2 x 5 and 5 x 2 frames have no inner pixel and are copied whole; 3 x 9 and 9 x 3 have
  // inner pixels in a single column or a single row.
  for (auto [w, h] : {std::pair{7u, 6u}, std::pair{3u, 9u}, std::pair{9u, 3u}, std::pair{2u, 5u}, std::pair{5u, 2u}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    Frame32 r{w, h, {}};
    // Every third pixel has each channel raised to at least 252, so neighbourhoods often hold
    // values among the fixed ones.
    for (uint32_t i = 0; i < w * h; ++i) r.pixels.push_back(i % 3 ? uint32_t(rng()) : uint32_t(rng()) | 0xFCFCFCFC);
    const Pixels out = RunStage(kMedian, r.view());
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t at = y * w + x;
        if (y == 0 || x == 0 || y + 1 == h || x + 1 == w) {
          EXPECT_EQ(out[at], r.pixels[at]);
          continue;
        }
        for (uint32_t s = 0; s < 32; s += 8) {
          uint8_t v[9];
          int k = 0;
          for (uint32_t dy = 0; dy < 3; ++dy)
            for (uint32_t dx = 0; dx < 3; ++dx) v[k++] = uint8_t(r.pixels[(y + dy - 1) * w + x + dx - 1] >> s);
          EXPECT_EQ(out[at] >> s & 0xFF, FifthOfFourteen(v)) << x << ", " << y;
        }
      }
  }
}

TEST(Median, GroupedRowsGiveWhatTheSelectionGives) {
  // Channel values from small sets around 0 and the fixed values, so that every way the
  // fixed values can take part comes up, at every width a group of four and a tail can split.
  std::mt19937 rng(13);
  const uint8_t kValues[] = {0, 1, 249, 250, 251, 252, 253, 254, 255};
  // Widths 1 to 21 cover every split between groups and tail: at width 5, x = 1 fails x + 4 < 5
  // and three pixels go one by one; at width 6 one group covers pixels 1 to 4 and leaves no tail.
  for (uint32_t width = 1; width <= 21; ++width) {
    for (int round = 0; round < 200; ++round) {
      std::vector<uint32_t> rows[3];
      for (auto& r : rows)
        for (uint32_t x = 0; x < width; ++x) {
          uint32_t p = 0;
          for (uint32_t s = 0; s < 32; s += 8)
            p |= uint32_t(round % 2 ? kValues[rng() % std::size(kValues)] : uint8_t(rng())) << s;
          r.push_back(p);
        }
      // Both start at kGuard, so equality also shows that both paths wrote the same positions.
      std::vector<uint32_t> grouped(width, kGuard), single(width, kGuard);
      MedianRow(rows[0].data(), rows[1].data(), rows[2].data(), width, grouped.data(), true);
      MedianRow(rows[0].data(), rows[1].data(), rows[2].data(), width, single.data(), false);
      ASSERT_EQ(grouped, single) << "width " << width << ", round " << round;
      // The first and last pixels come straight from the middle row; at width 1 they are the same
      // pixel.
      ASSERT_EQ(grouped[0], rows[1][0]);
      ASSERT_EQ(grouped[width - 1], rows[1][width - 1]);
    }
  }
}

}  // namespace
