#include "media/input/resampler.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/heap.h"

namespace {

struct Freer {
  void operator()(GFileResampler* c) const { ResamplerFree(c); }
};
using ResamplerPtr = std::unique_ptr<GFileResampler, Freer>;

ResamplerPtr Make(uint32_t kind, uint32_t dw, uint32_t dh, uint32_t sw, uint32_t sh) {
  return ResamplerPtr(ResamplerCreate(kind, dw, dh, sw, sh));
}

constexpr PixelFetcher kFetch32{FetchPixel32};

// Pixels as stored in a 32-bit frame.
std::vector<uint8_t> Bytes(const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> b(pixels.size() * 4);
  std::memcpy(b.data(), pixels.data(), b.size());
  return b;
}

// A picture of sw x sh 32-bit pixels scaled to dw x dh.
std::vector<uint32_t> Scale(uint32_t kind, const std::vector<uint32_t>& picture, uint32_t sw, uint32_t sh, uint32_t dw,
                            uint32_t dh) {
  ResamplerPtr r = Make(kind, dw, dh, sw, sh);
  EXPECT_TRUE(r);
  std::vector<uint32_t> out(size_t(dw) * dh, 0xDEADBEEF);
  if (!r) return out;
  const std::vector<uint8_t> in = Bytes(picture);
  ResamplerApply(r.get(), reinterpret_cast<uint8_t*>(out.data()), ptrdiff_t(dw) * 4, in.data(), ptrdiff_t(sw) * 4,
                 kFetch32);
  return out;
}

// A row of one channel's values (blue), scaled along the row and, the same picture turned
// upright, along the column: both passes must give the same values.
std::vector<uint32_t> ScaleLine(uint32_t kind, const std::vector<uint32_t>& values, uint32_t m) {
  const auto n = uint32_t(values.size());
  std::vector<uint32_t> across = Scale(kind, values, n, 1, m, 1);
  std::vector<uint32_t> down = Scale(kind, values, 1, n, 1, m);
  EXPECT_EQ(across, down);
  return across;
}

const char* KindName(uint32_t kind) { return kind == 0 ? "Mitchell" : kind == 1 ? "triangle" : "box"; }

// The Mitchell-Netravali family in its general form, for B = C = 1/3.
double MitchellNetravali(double x) {
  const double b = 1.0 / 3, c = 1.0 / 3, a = std::fabs(x);
  if (a < 1) return ((12 - 9 * b - 6 * c) * a * a * a + (-18 + 12 * b + 6 * c) * a * a + (6 - 2 * b)) / 6;
  if (a < 2)
    return ((-b - 6 * c) * a * a * a + (6 * b + 30 * c) * a * a + (-12 * b - 48 * c) * a + (8 * b + 24 * c)) / 6;
  return 0;
}

TEST(ResamplerKernels, FollowTheirFormulas) {
  for (double x = -2.5; x <= 2.5; x += 1.0 / 64) {
    EXPECT_NEAR(ResamplerKernel(GFileFilterMitchell, x), MitchellNetravali(x), 1e-14) << x;
    EXPECT_DOUBLE_EQ(ResamplerKernel(GFileFilterTriangle, x), std::fabs(x) < 1 ? 1 - std::fabs(x) : 0) << x;
    EXPECT_EQ(ResamplerKernel(GFileFilterBox, x), x > -0.5 && x <= 0.5 ? 1 : 0) << x;
  }
  // Values by hand: 8/9 and 1/18 at the integers, 77/144 and -5/144 half-way between.
  EXPECT_NEAR(ResamplerKernel(GFileFilterMitchell, 0), 8.0 / 9, 1e-15);
  EXPECT_NEAR(ResamplerKernel(GFileFilterMitchell, 1), 1.0 / 18, 1e-15);
  EXPECT_NEAR(ResamplerKernel(GFileFilterMitchell, -0.5), 77.0 / 144, 1e-15);
  EXPECT_NEAR(ResamplerKernel(GFileFilterMitchell, 1.5), -5.0 / 144, 1e-15);
  EXPECT_EQ(ResamplerKernel(GFileFilterMitchell, 2), 0);
  // The box holds its right edge and not its left one.
  EXPECT_EQ(ResamplerKernel(GFileFilterBox, 0.5), 1);
  EXPECT_EQ(ResamplerKernel(GFileFilterBox, -0.5), 0);
  EXPECT_EQ(ResamplerRadius(GFileFilterMitchell), 2.0);
  EXPECT_EQ(ResamplerRadius(GFileFilterTriangle), 1.0);
  EXPECT_EQ(ResamplerRadius(GFileFilterBox), 0.5);
}

// Over many pairs of sizes in both directions: every destination position has at least one
// contributor and at most its slots, every source position lies inside the source, the
// weights add up to 1, and the slots are 2R + 1 when enlarging and ceil(2R / d + 1) when
// reducing.
TEST(ResamplerContributors, WeightsAddUpToOneWithinTheSource) {
  const std::vector<uint32_t> sizes = {1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 100, 320, 333, 640, 641, 1000};
  for (uint32_t kind : {GFileFilterMitchell, GFileFilterTriangle, GFileFilterBox}) {
    const double radius = ResamplerRadius(kind);
    for (uint32_t n : sizes)
      for (uint32_t m : sizes) {
        SCOPED_TRACE(std::string(KindName(kind)) + " " + std::to_string(n) + " to " + std::to_string(m));
        ResamplerPtr r = Make(kind, m, 1, n, 1);
        ASSERT_TRUE(r);
        const double d = n > 1 && m > 1 ? double(m - 1) / (n - 1) : double(m) / n;
        const uint32_t slots = d < 1 ? uint32_t(std::ceil(2 * radius / d + 1)) : uint32_t(2 * radius + 1);
        EXPECT_EQ(r->horizontal.slots, slots);
        for (uint32_t i = 0; i < m; ++i) {
          const uint32_t count = r->horizontal.counts[i];
          ASSERT_GE(count, 1u) << i;
          ASSERT_LE(count, slots) << i;
          double sum = 0;
          for (uint32_t k = 0; k < count; ++k) {
            const ResamplerContributor& e = r->horizontal.of(i)[k];
            ASSERT_GE(e.source, 0);
            ASSERT_LT(e.source, int32_t(n));
            sum += e.weight;
          }
          ASSERT_NEAR(sum, 1.0, 1e-12) << i;
        }
      }
  }
}

struct Weighted {
  int32_t source;
  double weight;
};

void ExpectContributors(const GFileResampler& r, uint32_t i, const std::vector<Weighted>& want) {
  ASSERT_EQ(r.horizontal.counts[i], want.size()) << i;
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(r.horizontal.of(i)[k].source, want[k].source) << i << " " << k;
    EXPECT_NEAR(r.horizontal.of(i)[k].weight, want[k].weight, 1e-12) << i << " " << k;
  }
}

// Lists worked out by hand from the centre t = i / d, the kernel and the mirroring.
TEST(ResamplerContributors, WorkedLists) {
  {
    // Triangle, 2 to 3: the middle sits at source position 0.5 and takes both halves.
    ResamplerPtr r = Make(GFileFilterTriangle, 3, 1, 2, 1);
    ExpectContributors(*r, 0, {{1, 0}, {0, 1}, {1, 0}});  // position -1 mirrors to 1
    ExpectContributors(*r, 1, {{0, 0.5}, {1, 0.5}});
    ExpectContributors(*r, 2, {{0, 0}, {1, 1}, {0, 0}});  // position 2 mirrors to 0
  }
  {
    // Box, 4 to 2: d = 1/3; positions -1, 0, 1 and 2, 3, 4, with -1 mirrored to 1 and 4 to 2.
    ResamplerPtr r = Make(GFileFilterBox, 2, 1, 4, 1);
    ExpectContributors(*r, 0, {{1, 1.0 / 3}, {0, 1.0 / 3}, {1, 1.0 / 3}});
    ExpectContributors(*r, 1, {{2, 1.0 / 3}, {3, 1.0 / 3}, {2, 1.0 / 3}});
  }
  {
    // Mitchell, 2 to 3: the middle takes positions -1..2, mirrored to 1, 0, 1, 0, weighted
    // k(1.5), k(0.5), k(0.5), k(1.5) = -5/144, 77/144, 77/144, -5/144, which add up to 1.
    ResamplerPtr r = Make(GFileFilterMitchell, 3, 1, 2, 1);
    ExpectContributors(*r, 1, {{1, -5.0 / 144}, {0, 77.0 / 144}, {1, 77.0 / 144}, {0, -5.0 / 144}});
  }
  {
    // A destination of one pixel scales by m / n = 1/5: the triangle reaches five positions
    // each way, weighted 1 - |j| / 5 before the sum is taken out (the sum is 5).
    ResamplerPtr r = Make(GFileFilterTriangle, 1, 1, 5, 1);
    ExpectContributors(*r, 0,
                       {{0, 0.0},
                        {4, 0.2 / 5},
                        {3, 0.4 / 5},
                        {2, 0.6 / 5},
                        {1, 0.8 / 5},
                        {0, 1.0 / 5},
                        {1, 0.8 / 5},
                        {2, 0.6 / 5},
                        {3, 0.4 / 5},
                        {4, 0.2 / 5},
                        {3, 0.0}});
  }
  {
    // Two positions past each edge of a 2-pixel source: -2 mirrors to 0, -1 to 1, 2 to 0.
    ResamplerPtr r = Make(GFileFilterMitchell, 3, 1, 2, 1);
    ExpectContributors(*r, 0, {{0, 0}, {1, 1.0 / 18}, {0, 8.0 / 9}, {1, 1.0 / 18}, {0, 0}});
  }
}

struct LineCase {
  const char* what;
  uint32_t kind;
  std::vector<uint32_t> source;
  uint32_t size;
  std::vector<uint32_t> want;
};

// Known lines scaled both ways, with the values computed by hand from the contributor lists
// and the byte rule (a sum goes up unless it is within about 1e-6 above an integer).
TEST(ResamplerApply, KnownLines) {
  const std::vector<LineCase> cases = {
      {"box 4 to 2: (p0 + 2 p1) / 3, (2 p2 + p3) / 3", GFileFilterBox, {10, 20, 31, 41}, 2, {17, 35}},
      {"triangle 2 to 3: the middle is the mean", GFileFilterTriangle, {10, 21}, 3, {10, 16, 21}},
      {"triangle 2 to 6: sums 10.2 and 10.4 go up, 10 stays",
       GFileFilterTriangle,
       {10, 11},
       6,
       {10, 11, 11, 11, 11, 11}},
      {"triangle 2 to 6 near white: 254.4 gives 255",
       GFileFilterTriangle,
       {255, 252},
       6,
       {255, 255, 254, 254, 253, 252}},
      {"triangle 5 to 9: a ramp stays a ramp",
       GFileFilterTriangle,
       {0, 10, 20, 30, 40},
       9,
       {0, 5, 10, 15, 20, 25, 30, 35, 40}},
      {"triangle 9 to 5: a ramp, mirrored at both ends",
       GFileFilterTriangle,
       {0, 10, 20, 30, 40, 50, 60, 70, 80},
       5,
       {5, 20, 40, 60, 75}},
      {"triangle 5 to 1: the weights 1 - |j| / 5", GFileFilterTriangle, {0, 50, 100, 150, 200}, 1, {80}},
      {"Mitchell 5 to 9: one lit pixel shows the kernel, its negative lobes cut at 0",
       GFileFilterMitchell,
       {0, 0, 100, 0, 0},
       9,
       {0, 0, 6, 54, 89, 54, 6, 0, 0}},
      {"Mitchell at the same size blurs by 1/18 each side", GFileFilterMitchell, {0, 90, 0, 180}, 4, {10, 80, 15, 160}},
      {"Mitchell 2 to 3: the kernel's wings reach across", GFileFilterMitchell, {0, 255}, 3, {29, 128, 227}},
      {"Mitchell 4 to 7: an edge overshoots on both sides, cut at 0 and 255",
       GFileFilterMitchell,
       {0, 0, 255, 255},
       7,
       {0, 0, 15, 128, 241, 255, 255}},
      {"box 3 to 5: a position half-way between takes the left one",
       GFileFilterBox,
       {10, 20, 30},
       5,
       {10, 10, 20, 20, 30}},
      {"box 2 to 4: positions 0, 1/3 | 2/3, 1", GFileFilterBox, {40, 80}, 4, {40, 40, 80, 80}},
      {"box 1 to 5: a lone pixel fills the line", GFileFilterBox, {77}, 5, {77, 77, 77, 77, 77}},
      {"Mitchell 1 to 1", GFileFilterMitchell, {77}, 1, {77}},
      {"box 6 to 1: d = 1/6 takes -3..2, with -3 mirrored to 3", GFileFilterBox, {60, 0, 0, 30, 0, 0}, 1, {15}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScaleLine(c.kind, c.source, c.size), c.want);
  }
}

// Both passes and all four channels at once, each channel its own picture: blue a ramp across,
// green a ramp down, red constant and alpha one lit pixel. The triangle from 5 x 5 to 9 x 9
// puts every destination position on a source position or half-way between two, so the
// values follow by hand: the ramps halve their steps and the lit pixel spreads to
// 25 / 50 / 100 in its 3 x 3 neighbourhood.
TEST(ResamplerApply, ChannelsAndAxesApart) {
  std::vector<uint32_t> picture(25);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 5; ++x) picture[y * 5 + x] = MakePixel(200, 20 * y, 10 * x, x == 2 && y == 2 ? 100 : 0);
  const std::vector<uint32_t> out = Scale(GFileFilterTriangle, picture, 5, 5, 9, 9);
  const uint32_t spread[3] = {25, 50, 25};
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 0; x < 9; ++x) {
      const uint32_t alpha = x >= 3 && x <= 5 && y >= 3 && y <= 5 ? spread[x - 3] * spread[y - 3] / 25 : 0;
      EXPECT_EQ(out[y * 9 + x], MakePixel(200, 10 * y, 5 * x, alpha)) << x << "," << y;
    }
}

// A picture of one colour keeps it for every kind, both directions on each axis and sizes
// from 1 pixel to far apart; 0 and 255 stay at the clamps.
TEST(ResamplerApply, OneColourStaysForEverySizeAndKind) {
  struct Sizes {
    uint32_t sw, sh, dw, dh;
  };
  const std::vector<Sizes> sizes = {{1, 1, 1, 1},    {1, 1, 7, 3},    {7, 3, 1, 1},         {2, 2, 3, 3},
                                    {3, 3, 2, 2},    {1, 9, 9, 1},    {640, 480, 320, 240}, {320, 240, 641, 481},
                                    {1000, 2, 1, 2}, {1, 2, 1000, 2}, {17, 31, 16, 32},     {33, 5, 34, 4}};
  const uint32_t colour = MakePixel(254, 127, 0, 255);
  for (uint32_t kind : {GFileFilterMitchell, GFileFilterTriangle, GFileFilterBox})
    for (const Sizes& s : sizes) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + std::to_string(s.sw) + "x" + std::to_string(s.sh) + " to " +
                   std::to_string(s.dw) + "x" + std::to_string(s.dh));
      const std::vector<uint32_t> out =
          Scale(kind, std::vector<uint32_t>(size_t(s.sw) * s.sh, colour), s.sw, s.sh, s.dw, s.dh);
      EXPECT_EQ(out, std::vector<uint32_t>(size_t(s.dw) * s.dh, colour));
    }
}

std::vector<uint32_t> RandomPicture(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> p(n);
  for (auto& v : p) v = uint32_t(rng());
  return p;
}

// The triangle and the box put every destination pixel of an unchanged size on its source
// pixel alone; the Mitchell kernel is wider than a pixel and blurs (see KnownLines).
TEST(ResamplerApply, SameSizeGivesTheSourceBackForTriangleAndBox) {
  for (uint32_t kind : {GFileFilterTriangle, GFileFilterBox})
    for (auto [w, h] : {std::pair{1u, 1u}, {7u, 5u}, {1u, 6u}, {6u, 1u}, {64u, 3u}}) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + std::to_string(w) + "x" + std::to_string(h));
      const std::vector<uint32_t> picture = RandomPicture(size_t(w) * h, w * 31 + h);
      EXPECT_EQ(Scale(kind, picture, w, h, w, h), picture);
    }
}

// A bottom-up frame (negative pitch, start at its last row in memory) gives what the same rows
// top-down give, and the bytes between the destination rows stay as they were.
TEST(ResamplerApply, BottomUpSourceAndPaddedDestination) {
  constexpr uint32_t sw = 7, sh = 5, dw = 4, dh = 9, padded = dw * 4 + 12;
  const std::vector<uint32_t> picture = RandomPicture(sw * sh, 5);
  const std::vector<uint32_t> want = Scale(GFileFilterMitchell, picture, sw, sh, dw, dh);
  std::vector<uint8_t> flipped(sw * sh * 4);
  for (uint32_t y = 0; y < sh; ++y) std::memcpy(&flipped[(sh - 1 - y) * sw * 4], &picture[y * sw], sw * 4);
  std::vector<uint8_t> out(padded * dh, 0xA5);
  ResamplerPtr r = Make(GFileFilterMitchell, dw, dh, sw, sh);
  ResamplerApply(r.get(), out.data(), padded, flipped.data() + (sh - 1) * sw * 4, -ptrdiff_t(sw) * 4, kFetch32);
  for (uint32_t y = 0; y < dh; ++y) {
    EXPECT_EQ(std::memcmp(&out[y * padded], &want[y * dw], dw * 4), 0) << y;
    for (uint32_t i = dw * 4; i < padded; ++i) ASSERT_EQ(out[y * padded + i], 0xA5) << y;
  }
}

// The source is read through the fetcher it is given, with the fetcher's palette.
TEST(ResamplerApply, ReadsThroughTheFetcher) {
  uint8_t palette[768];
  for (int i = 0; i < 768; ++i) palette[i] = uint8_t(i * 7 + 3);
  const uint8_t indices[6] = {0, 255, 17, 4, 4, 200};
  ResamplerPtr r = Make(GFileFilterBox, 3, 2, 3, 2);
  uint32_t out[6];
  ResamplerApply(r.get(), reinterpret_cast<uint8_t*>(out), 12, indices, 3, PixelFetcher{FetchPixel8, palette});
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], FetchPixel8(indices, uint32_t(i), palette)) << i;
}

// A context that cannot be made is refused without anything left allocated: a size of 0, an
// unknown kind, sizes whose tables or column buffer exceed any block, and a heap that fails
// at each of the context's three blocks in turn.
TEST(ResamplerCreate, RefusesWhatCannotBeMadeAndLeavesNothing) {
  struct Case {
    const char* what;
    uint32_t kind, dw, dh, sw, sh;
    long allocations_left;
  };
  const std::vector<Case> cases = {
      {"destination width 0", 0, 0, 4, 4, 4, -1},
      {"destination height 0", 0, 4, 0, 4, 4, -1},
      {"source width 0", 0, 4, 4, 0, 4, -1},
      {"source height 0", 0, 4, 4, 4, 0, -1},
      {"kind 3", 3, 4, 4, 4, 4, -1},
      {"enlarged to 2^32 - 1 columns", 1, 0xFFFFFFFF, 1, 1, 1, -1},
      {"2^32 - 1 columns reduced to 1", 0, 1, 1, 0xFFFFFFFF, 1, -1},
      {"2^28 source rows of column buffer", 2, 1, 1, 1, 1u << 28, -1},
      {"2^26 rows reduced to 2", 0, 1, 2, 1, 1u << 26, -1},
      {"no block for the context", 0, 8, 8, 16, 16, 0},
      {"no block for the columns", 0, 8, 8, 16, 16, 1},
      {"no block for the rows", 0, 8, 8, 16, 16, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long live = plat::HeapLiveBlocks();
    plat::heap_faults().allocations_left = c.allocations_left;
    GFileResampler* r = ResamplerCreate(c.kind, c.dw, c.dh, c.sw, c.sh);
    plat::heap_faults() = plat::HeapFaults{};
    EXPECT_EQ(r, nullptr);
    ResamplerFree(r);
    EXPECT_EQ(plat::HeapLiveBlocks(), live);
  }
  // The same sizes with a heap that gives every block: made, and freed again in full.
  const long live = plat::HeapLiveBlocks();
  GFileResampler* r = ResamplerCreate(0, 8, 8, 16, 16);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(plat::HeapLiveBlocks(), live + 3);
  ResamplerFree(r);
  EXPECT_EQ(plat::HeapLiveBlocks(), live);
}

// The far ends of what a frame may be asked to become: a ramp across 256 pixels enlarged to
// 32768 stays a rising ramp from end to end, and 32768 pixels reduce to one, their mean.
TEST(ResamplerApply, ExtremeSizes) {
  std::vector<uint32_t> ramp(256);
  for (uint32_t i = 0; i < 256; ++i) ramp[i] = MakePixel(0, 255 - i, i, 255);
  for (uint32_t kind : {GFileFilterMitchell, GFileFilterTriangle, GFileFilterBox}) {
    SCOPED_TRACE(KindName(kind));
    const std::vector<uint32_t> wide = Scale(kind, ramp, 256, 1, 32768, 1);
    // The end pixels sit on the source's end pixels; the Mitchell kernel adds 1/18 of the
    // mirrored neighbour on each side, which lifts a 0 beside a 1 to 1.
    const bool blurs = kind == GFileFilterMitchell;
    EXPECT_EQ(wide.front(), blurs ? MakePixel(0, 255, 1, 255) : ramp.front());
    EXPECT_EQ(wide.back(), blurs ? MakePixel(0, 1, 255, 255) : ramp.back());
    for (size_t i = 1; i < wide.size(); ++i) {
      ASSERT_GE(wide[i] & 0xFF, wide[i - 1] & 0xFF) << i;
      ASSERT_LE(wide[i] >> 8 & 0xFF, wide[i - 1] >> 8 & 0xFF) << i;
    }
    // Half the pixels 0 and half 200: the mean is 100 for every kind (the weights of a
    // single destination pixel are even about the middle of the source).
    std::vector<uint32_t> halves(32768, MakePixel(0, 0, 0, 0));
    for (size_t i = 0; i < halves.size(); i += 2) halves[i] = MakePixel(0, 0, 200, 0);
    const std::vector<uint32_t> one = Scale(kind, halves, 32768, 1, 1, 1);
    EXPECT_NEAR(double(one[0] & 0xFF), 100, 1) << std::hex << one[0];
  }
}

// The apply step as the plain description goes, one destination column at a time, from the
// context's contributor lists: the fast apply must match it bit for bit.
std::vector<uint32_t> ColumnByColumn(const GFileResampler& r, const uint8_t* source, ptrdiff_t pitch,
                                     const PixelFetcher& fetch) {
  std::vector<uint32_t> out(size_t(r.destination_width) * r.destination_height);
  std::vector<std::array<double, 4>> column(r.source_height);
  const auto to_byte = [](double s) {
    return s <= 0 ? 0u : s >= 254.5 ? 255u : uint32_t(std::nearbyint(s + 0.4999989867210388));
  };
  for (uint32_t c = 0; c < r.destination_width; ++c) {
    for (uint32_t y = 0; y < r.source_height; ++y) {
      std::array<double, 4> s = {0, 0, 0, 0};
      for (uint32_t k = 0; k < r.horizontal.counts[c]; ++k) {
        const ResamplerContributor& e = r.horizontal.of(c)[k];
        const uint32_t p = fetch(source + ptrdiff_t(y) * pitch, uint32_t(e.source));
        for (int ch = 0; ch < 4; ++ch) s[ch] += e.weight * double(p >> (8 * ch) & 0xFF);
      }
      column[y] = s;
    }
    for (uint32_t y = 0; y < r.destination_height; ++y) {
      std::array<double, 4> s = {0, 0, 0, 0};
      for (uint32_t k = 0; k < r.vertical.counts[y]; ++k) {
        const ResamplerContributor& e = r.vertical.of(y)[k];
        for (int ch = 0; ch < 4; ++ch) s[ch] += e.weight * column[uint32_t(e.source)][ch];
      }
      uint32_t pixel = 0;
      for (int ch = 0; ch < 4; ++ch) pixel |= to_byte(s[ch]) << (8 * ch);
      out[size_t(y) * r.destination_width + c] = pixel;
    }
  }
  return out;
}

// Random pictures of every source depth, through every kind and sizes on both sides of the
// band of columns that are passed together: the same pixels as one column at a time.
TEST(ResamplerApply, BandsGiveWhatOneColumnAtATimeGives) {
  uint8_t palette[768];
  for (int i = 0; i < 768; ++i) palette[i] = uint8_t(i * 13 + 1);
  struct Depth {
    const char* name;
    PixelFetchRoutine fetch;
    uint32_t bytes;
  };
  const Depth depths[] = {
      {"32", FetchPixel32, 4},
      {"32 premultiplied", FetchPixel32Premultiplied, 4},
      {"24", FetchPixel24, 3},
      {"5-5-5", FetchPixel16, 2},
      {"palette", FetchPixel8, 1},
      {"4-bit palette", FetchPixel4, 1},
      {"other", [](const uint8_t* row, uint32_t i, const uint8_t*) { return ~FetchPixel32(row, i, nullptr); }, 4}};
  struct Sizes {
    uint32_t sw, sh, dw, dh;
  };
  const Sizes sizes[] = {{37, 11, 16, 5}, {37, 11, 17, 23}, {5, 3, 33, 7},  {100, 2, 15, 1},
                         {1, 4, 40, 4},   {64, 9, 31, 9},   {3, 17, 48, 2}, {200, 6, 1, 6}};
  std::mt19937 rng(11);
  for (const Depth& depth : depths)
    for (const Sizes& s : sizes)
      for (uint32_t kind : {GFileFilterMitchell, GFileFilterTriangle, GFileFilterBox}) {
        SCOPED_TRACE(std::string(depth.name) + " " + KindName(kind) + " " + std::to_string(s.sw) + "x" +
                     std::to_string(s.sh) + " to " + std::to_string(s.dw) + "x" + std::to_string(s.dh));
        const ptrdiff_t pitch = ptrdiff_t(s.sw) * depth.bytes + 3;
        std::vector<uint8_t> picture(size_t(pitch) * s.sh);
        for (auto& b : picture) b = uint8_t(rng());
        const PixelFetcher fetch{depth.fetch, palette};
        ResamplerPtr r = Make(kind, s.dw, s.dh, s.sw, s.sh);
        std::vector<uint32_t> out(size_t(s.dw) * s.dh);
        ResamplerApply(r.get(), reinterpret_cast<uint8_t*>(out.data()), ptrdiff_t(s.dw) * 4, picture.data(), pitch,
                       fetch);
        ASSERT_EQ(out, ColumnByColumn(*r, picture.data(), pitch, fetch));
      }
}

}  // namespace
