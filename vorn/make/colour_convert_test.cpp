#include "vorn/make/colour_convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "testing/routine_check.h"
#include "util/cpu_features.h"

namespace {

struct Planes {
  std::vector<uint8_t> y, cr, cb, alpha;
};

Planes Convert(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height) {
  Planes p;
  uint32_t lw = MakePaddedLuma(width), lh = MakePaddedLuma(height);
  uint32_t cw = MakePaddedChroma(width), ch = MakePaddedChroma(height);
  p.y.assign(size_t(lw) * lh, 0xEE);
  p.alpha.assign(p.y.size(), 0xEE);
  p.cr.assign(size_t(cw) * ch, 0xEE);
  p.cb.assign(p.cr.size(), 0xEE);
  ConvertFrameToPlanes(p.y.data(), p.cr.data(), p.cb.data(), p.alpha.data(),
                       reinterpret_cast<const uint8_t*>(pixels.data()), ptrdiff_t(width) * 4, width, height);
  return p;
}

uint32_t Pixel(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) { return a << 24 | r << 16 | g << 8 | b; }

TEST(ColourConversion, KnownColours) {
  struct Case {
    uint32_t r, g, b;
    uint8_t y, cr, cb;
  } cases[] = {
      {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},   {255, 0, 0, 82, 240, 91},
      {0, 255, 0, 145, 35, 55},       {0, 0, 255, 41, 111, 240}, {128, 128, 128, 126, 128, 128},
  };
  for (const Case& c : cases) {
    Planes p = Convert({Pixel(c.r, c.g, c.b, 99)}, 1, 1);
    // A 1x1 frame: every plane 8x8 of one value.
    for (uint8_t v : p.y) EXPECT_EQ(v, c.y) << c.r << " " << c.g << " " << c.b;
    for (uint8_t v : p.cr) EXPECT_EQ(v, c.cr) << c.r << " " << c.g << " " << c.b;
    for (uint8_t v : p.cb) EXPECT_EQ(v, c.cb) << c.r << " " << c.g << " " << c.b;
    for (uint8_t v : p.alpha) EXPECT_EQ(v, 99);
  }
}

// The formulas evaluated directly, in 64 bits, with the quotient truncated toward zero.
int64_t Quotient(int64_t n) { return n / (int64_t(1) << 20); }

// With the plain rows (the feature word unset) and with the rows the processor's word chooses.
TEST(ColourConversion, EveryColourAgainstTheFormulas) {
  struct Reset {
    ~Reset() { CpuFeaturesResetForTest(); }
  } reset;
  // 256 frames of 4096 x 16 pixels hold every 24-bit colour once; chroma comes from 2x2 groups
  // of four different colours.
  const uint32_t w = 4096, h = 16;
  std::vector<uint32_t> pixels(w * h);
  for (uint32_t frame = 0; frame < 512; ++frame) {
    CpuFeaturesResetForTest();
    if (frame >= 256) CpuFeaturesSetUp();
    for (uint32_t i = 0; i < w * h; ++i) pixels[i] = ((frame % 256) << 16 | i) * 0x9E3779B1u % (1u << 24) | 0x80000000u;
    Planes p = Convert(pixels, w, h);
    for (uint32_t i = 0; i < w * h; ++i) {
      int64_t r = (pixels[i] >> 16) & 255, g = (pixels[i] >> 8) & 255, b = pixels[i] & 255;
      ASSERT_EQ(p.y[i], uint8_t(((67371 * r + 132120 * g + 25690 * b + 0x1ffff) >> 18) + 16)) << pixels[i];
    }
    for (uint32_t cy = 0; cy < h / 2; ++cy)
      for (uint32_t cx = 0; cx < w / 2; ++cx) {
        int64_t r4 = 0, g4 = 0, b4 = 0;
        for (uint32_t k = 0; k < 4; ++k) {
          uint32_t px = pixels[(2 * cy + k / 2) * w + 2 * cx + k % 2];
          r4 += (px >> 16) & 255;
          g4 += (px >> 8) & 255;
          b4 += px & 255;
        }
        ASSERT_EQ(p.cr[cy * (w / 2) + cx], uint8_t(Quotient(115081 * r4 - 96468 * g4 - 18612 * b4 + 0x7ffff) + 128));
        ASSERT_EQ(p.cb[cy * (w / 2) + cx], uint8_t(Quotient(115081 * b4 - 76283 * g4 - 38797 * r4 + 0x7ffff) + 128));
      }
  }
}

TEST(ColourConversion, OddSizesRepeatTheLastColumnAndRow) {
  // 9 x 7: chroma column 4 from the 9th pixel alone, chroma row 3 from row 6 alone.
  const uint32_t w = 9, h = 7;
  std::vector<uint32_t> pixels(w * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) pixels[y * w + x] = Pixel(x * 25, y * 30, 255 - x * 20, x + y);
  Planes p = Convert(pixels, w, h);
  const uint32_t lw = 16, cw = 8;
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < lw; ++x) {
      uint32_t sx = std::min(x, w - 1), sy = std::min(y, h - 1);
      uint32_t px = pixels[sy * w + sx];
      EXPECT_EQ(p.y[y * lw + x], LumaOf((px >> 16) & 255, (px >> 8) & 255, px & 255)) << x << " " << y;
      EXPECT_EQ(p.alpha[y * lw + x], sx + sy);
    }
  for (uint32_t cy = 0; cy < 8; ++cy)
    for (uint32_t cx = 0; cx < cw; ++cx) {
      uint32_t gx = std::min(cx, 4u), gy = std::min(cy, 3u);
      int32_t r4 = 0, g4 = 0, b4 = 0;
      for (uint32_t k = 0; k < 4; ++k) {
        uint32_t sx = std::min(2 * gx + k % 2, w - 1), sy = std::min(2 * gy + k / 2, h - 1);
        uint32_t px = pixels[sy * w + sx];
        r4 += int32_t((px >> 16) & 255);
        g4 += int32_t((px >> 8) & 255);
        b4 += int32_t(px & 255);
      }
      EXPECT_EQ(p.cr[cy * cw + cx], CrOf(r4, g4, b4)) << cx << " " << cy;
      EXPECT_EQ(p.cb[cy * cw + cx], CbOf(r4, g4, b4)) << cx << " " << cy;
    }
  // Width 17: luma pads to 24, chroma (9 wide) to 16.
  Planes wide = Convert(std::vector<uint32_t>(17, Pixel(1, 2, 3)), 17, 1);
  EXPECT_EQ(wide.y.size(), 24u * 8);
  EXPECT_EQ(wide.cr.size(), 16u * 8);
}

TEST(ColourConversion, BottomUpFramesWithANegativePitch) {
  std::vector<uint32_t> pixels = {Pixel(255, 0, 0), Pixel(0, 0, 255)};  // two rows of one pixel
  Planes p;
  p.y.assign(64, 0);
  p.alpha.assign(64, 0);
  p.cr.assign(64, 0);
  p.cb.assign(64, 0);
  ConvertFrameToPlanes(p.y.data(), p.cr.data(), p.cb.data(), p.alpha.data(),
                       reinterpret_cast<const uint8_t*>(pixels.data() + 1), -4, 1, 2);
  EXPECT_EQ(p.y[0], 41);  // the blue row comes first
  EXPECT_EQ(p.y[8], 82);
}

// Rows of every width up to 70 from several starting columns, with odd widths (the last
// column counted twice) and a bottom row that is the top one (the last row of an odd height).
TEST(ColourConversion, PlanesLeftOutAreNotTouchedAndTheOthersComeOutTheSame) {
  // Odd sizes, so that the padding is filled too.
  const uint32_t width = 37, height = 21;
  std::mt19937 rng(5);
  std::vector<uint32_t> pixels(size_t(width) * height);
  for (uint32_t& p : pixels) p = uint32_t(rng());
  const Planes all = Convert(pixels, width, height);
  for (bool gray : {false, true})
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(std::string(gray ? "gray" : "colour") + (alpha ? " with alpha" : " without alpha"));
      Planes p;
      p.y.assign(all.y.size(), 0xEE);
      p.alpha.assign(all.alpha.size(), 0xEE);
      p.cr.assign(all.cr.size(), 0xEE);
      p.cb.assign(all.cb.size(), 0xEE);
      const std::vector<uint8_t> untouched_luma = p.alpha, untouched_chroma = p.cr;
      ConvertFrameToPlanes(p.y.data(), gray ? nullptr : p.cr.data(), gray ? nullptr : p.cb.data(),
                           alpha ? p.alpha.data() : nullptr, reinterpret_cast<const uint8_t*>(pixels.data()),
                           ptrdiff_t(width) * 4, width, height);
      EXPECT_EQ(p.y, all.y);
      EXPECT_EQ(p.alpha, alpha ? all.alpha : untouched_luma);
      EXPECT_EQ(p.cr, gray ? untouched_chroma : all.cr);
      EXPECT_EQ(p.cb, gray ? untouched_chroma : all.cb);
    }
}

TEST(ColourConversion, EveryRowRoutineGivesThePlainRows) {
  struct Case {
    std::vector<uint32_t> top, bottom;
    uint32_t from, width;
    bool same_row;
  };
  std::vector<Case> cases;
  std::mt19937 rng(17);
  // Widths up to a few steps of 16 pixels and of 16 chroma columns (32 pixels), from the
  // start or a few columns in; pixels of all ones or zeros (the largest and least sums) or noise.
  for (uint32_t width = 1; width <= 130; ++width)
    for (uint32_t from : {0u, 1u, 5u, 8u})
      for (int kind = 0; kind < 3; ++kind) {
        if (2 * from > width) continue;
        Case c{std::vector<uint32_t>(width), std::vector<uint32_t>(width), from, width, kind == 2};
        for (uint32_t i = 0; i < width; ++i) {
          c.top[i] = kind == 0 ? (rng() & 1 ? 0xFFFFFFFFu : 0u) : uint32_t(rng());
          c.bottom[i] = uint32_t(rng());
        }
        cases.push_back(std::move(c));
      }
  constexpr size_t kLuma = 130, kChroma = 65;
  auto check = testing_support::CheckRoutineList(
      MakeColourRowsList(), cases.size(), 2 * kLuma + 2 * kChroma,
      [&](const MakeColourRowsEntry& e, size_t n, uint8_t* out) {
        const Case& c = cases[n];
        const uint8_t* top = reinterpret_cast<const uint8_t*>(c.top.data());
        const uint8_t* bottom = c.same_row ? top : reinterpret_cast<const uint8_t*>(c.bottom.data());
        // Every other case without alpha: the luma must not change, the alpha stays unwritten.
        e.luma(top, c.from, c.width, out, n % 2 ? out + kLuma : nullptr);
        e.chroma(top, bottom, c.from / 2, c.width, out + 2 * kLuma, out + 2 * kLuma + kChroma);
      });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

}  // namespace
