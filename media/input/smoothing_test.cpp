#include "media/input/smoothing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Colour {
  uint8_t b, g, r;
  bool operator==(const Colour&) const = default;
  bool operator<(const Colour& o) const { return std::tie(b, g, r) < std::tie(o.b, o.g, o.r); }
};

// A picture as the converters see it after widening, row after row.
struct Picture {
  uint32_t width, height;
  std::vector<Colour> pixels;
  Colour& at(uint32_t x, uint32_t y) { return pixels[size_t(y) * width + x]; }
  const Colour& at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

Picture Filled(uint32_t w, uint32_t h, Colour c) { return {w, h, std::vector<Colour>(size_t(w) * h, c)}; }

// The 24-bit rows the converters write for a picture passed unchanged.
std::vector<uint8_t> Rows24(const Picture& p) {
  std::vector<uint8_t> out;
  for (const Colour& c : p.pixels) out.insert(out.end(), {c.b, c.g, c.r});
  return out;
}

enum class Member { k24, k32, k555, kPalette };
const char* MemberName(Member m) {
  return m == Member::k24 ? "24" : m == Member::k32 ? "32" : m == Member::k555 ? "555" : "palette";
}
constexpr Member kMembers[] = {Member::k24, Member::k32, Member::k555, Member::kPalette};

// Whether a member can hold the picture: 5-5-5 holds channels that are multiples of 8 and a
// palette at most 256 colours.
bool Holds(Member m, const Picture& p) {
  if (m == Member::k555)
    for (const Colour& c : p.pixels)
      if ((c.b | c.g | c.r) & 7) return false;
  if (m == Member::kPalette) {
    std::map<Colour, int> seen;
    for (const Colour& c : p.pixels) seen[c];
    return seen.size() <= 256;
  }
  return true;
}

// The picture stored in the member's source format (rows `pad` bytes longer than their
// pixels, bottom-up when asked) and converted.
std::vector<uint8_t> Convert(Member m, const Picture& p, bool bottom_up = false, uint32_t pad = 0) {
  const uint32_t bpp = m == Member::k24 ? 3 : m == Member::k32 ? 4 : m == Member::k555 ? 2 : 1;
  const size_t pitch = size_t(p.width) * bpp + pad;
  std::vector<uint8_t> frame(pitch * p.height + 1, 0xEE);
  std::vector<uint8_t> palette(768, 0);
  std::map<Colour, uint8_t> index;
  std::mt19937 rng(p.width * 7 + p.height);
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const Colour& c = p.at(x, y);
      uint8_t* q = frame.data() + (bottom_up ? p.height - 1 - y : y) * pitch + x * bpp;
      switch (m) {
        case Member::k24: q[0] = c.b, q[1] = c.g, q[2] = c.r; break;
        case Member::k32: q[0] = c.b, q[1] = c.g, q[2] = c.r, q[3] = uint8_t(rng()); break;
        case Member::k555: {
          const uint32_t v =
              uint32_t(c.b >> 3) | uint32_t(c.g >> 3) << 5 | uint32_t(c.r >> 3) << 10 | uint32_t(rng() & 1) << 15;
          q[0] = uint8_t(v), q[1] = uint8_t(v >> 8);
          break;
        }
        case Member::kPalette: {
          auto [it, added] = index.emplace(c, uint8_t(index.size()));
          if (added)
            palette[it->second * 3] = c.r, palette[it->second * 3 + 1] = c.g, palette[it->second * 3 + 2] = c.b;
          q[0] = it->second;
          break;
        }
      }
    }
  const uint8_t* start = frame.data() + (bottom_up && p.height ? (p.height - 1) * pitch : 0);
  const ptrdiff_t step = bottom_up ? -ptrdiff_t(pitch) : ptrdiff_t(pitch);
  // One guard byte past the output shows a write beyond it.
  std::vector<uint8_t> out(size_t(p.width) * p.height * 3 + 1, 0xA5);
  switch (m) {
    case Member::k24: ConvertTo24Smooth24(out.data(), start, p.width, p.height, step); break;
    case Member::k32: ConvertTo24Smooth32(out.data(), start, p.width, p.height, step); break;
    case Member::k555: ConvertTo24Smooth555(out.data(), start, p.width, p.height, step); break;
    case Member::kPalette: ConvertTo24SmoothPal(out.data(), start, p.width, p.height, step, palette.data()); break;
  }
  EXPECT_EQ(out.back(), 0xA5) << "written past the output";
  out.pop_back();
  return out;
}

// A checkerboard of `base` and `base` + `delta`: every 3 x 3 neighbourhood holds both, so
// each has the contrast delta.b + delta.g + delta.r and the larger colour's maximum.
Picture Checker(uint32_t w, uint32_t h, Colour base, Colour delta) {
  Picture p = Filled(w, h, base);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if ((x + y) % 2) p.at(x, y) = {uint8_t(base.b + delta.b), uint8_t(base.g + delta.g), uint8_t(base.r + delta.r)};
  return p;
}

bool Quantised(uint8_t out, uint8_t in) {
  const int level = in & 0xF0;
  return out == level || out == std::min(level + 16, 255);
}

// The area classes: only a neighbourhood whose contrast is 5 to 15 and in which some
// channel reaches 32 is quantised (each channel to its level or the next one); flat, dark
// and high-contrast areas pass unchanged, as do the border rows and columns.
TEST(SmoothingConverters, AreaClassesFollowTheirRules) {
  struct Case {
    const char* what;
    Colour base, delta;
    bool quantised;
  };
  const std::vector<Case> cases = {
      {"flat", {100, 100, 100}, {0, 0, 0}, false},
      {"contrast 4", {100, 100, 100}, {2, 2, 0}, false},
      {"contrast 5", {100, 100, 100}, {2, 2, 1}, true},
      {"contrast 6", {100, 100, 100}, {2, 2, 2}, true},
      {"contrast 15", {100, 100, 100}, {5, 5, 5}, true},
      {"contrast 16", {100, 100, 100}, {6, 5, 5}, false},
      {"edge", {0, 0, 0}, {255, 255, 255}, false},
      {"dark: every channel below 32", {20, 20, 20}, {2, 2, 2}, false},
      {"dark: a channel reaches 31", {29, 20, 20}, {2, 2, 2}, false},
      {"a channel reaches 32: every channel is quantised", {30, 20, 20}, {2, 2, 2}, true},
      {"near white: the level above 240 is 255", {250, 250, 250}, {2, 2, 2}, true},
      {"the red channel alone varies", {100, 100, 100}, {0, 0, 7}, true},
  };
  for (const Case& c : cases)
    for (Member m : {Member::k24, Member::k32, Member::kPalette}) {
      SCOPED_TRACE(std::string(c.what) + ", member " + MemberName(m));
      const Picture in = Checker(9, 7, c.base, c.delta);
      const std::vector<uint8_t> out = Convert(m, in);
      bool any_changed = false;
      for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x) {
          const Colour& s = in.at(x, y);
          const uint8_t* o = &out[(size_t(y) * in.width + x) * 3];
          const bool inner = x > 0 && y > 0 && x + 1 < in.width && y + 1 < in.height;
          if (inner && c.quantised) {
            ASSERT_TRUE(Quantised(o[0], s.b) && Quantised(o[1], s.g) && Quantised(o[2], s.r)) << x << "," << y;
            any_changed |= o[0] != s.b || o[1] != s.g || o[2] != s.r;
          } else {
            ASSERT_EQ((Colour{o[0], o[1], o[2]}), s) << x << "," << y;
          }
        }
      EXPECT_EQ(any_changed, c.quantised);
    }
}

// Worked by hand: a 10 x 4 frame of grey 100 with rows 0 and 3 at 102, so that both inner
// rows see a contrast of 6. The first inner row steps through the phases 55, 47, ... 7, 63,
// whose thresholds (13, 7, 14, 5, 13, 7, 15, 5) are all 4 or more: every pixel goes down to
// 96. The second runs through 54, 46, ... 6, 62 with thresholds 1, 11, 3, 9, 2, 11, 3, 9:
// below 4 at every other pixel, which goes up to 112.
TEST(SmoothingConverters, WorkedRowsOfTheDither) {
  Picture in = Filled(10, 4, {100, 100, 100});
  for (uint32_t x = 0; x < 10; ++x) in.at(x, 0) = in.at(x, 3) = {102, 102, 102};
  const std::array<uint8_t, 10> row1 = {100, 96, 96, 96, 96, 96, 96, 96, 96, 100};
  const std::array<uint8_t, 10> row2 = {100, 112, 96, 112, 96, 112, 96, 112, 96, 100};
  for (Member m : {Member::k24, Member::k32, Member::kPalette}) {
    SCOPED_TRACE(MemberName(m));
    ResetSmoothingState();
    const std::vector<uint8_t> out = Convert(m, in);
    for (uint32_t x = 0; x < 10; ++x) {
      EXPECT_EQ(out[x * 3], 102);
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(out[(10 + x) * 3 + ch], row1[x]) << x;
        EXPECT_EQ(out[(20 + x) * 3 + ch], row2[x]) << x;
      }
      EXPECT_EQ(out[(30 + x) * 3 + 2], 102);
    }
    // The phase where the last inner pixel left it.
    EXPECT_EQ(SmoothingStateNow().phase, 62u);
  }
  ResetSmoothingState();
  EXPECT_EQ(SmoothingStateNow().phase, SmoothingState::kStartPhase);
}

// Every phase of the 8 x 8 dither shows its threshold: a 10 x 10 frame has 64 inner pixels,
// one at each phase. Blue alternates by 6 between columns for the contrast, green holds a low
// nibble L; the inner pixels whose green goes up are those whose threshold lies below L, so
// going through L = 0..15 gives each pixel's threshold, which must be the table's entry for
// the phase the stepping rule gives that pixel.
TEST(SmoothingConverters, EveryPhaseShowsItsThreshold) {
  constexpr uint8_t kTable[64] = {
      0,  11, 3,  14, 1,  12, 3,  15,  // 0-7
      8,  4,  11, 7,  8,  5,  11, 7,   // 8-15
      2,  13, 1,  12, 2,  14, 2,  13,  // 16-23
      9,  6,  8,  5,  10, 6,  9,  5,   // 24-31
      0,  12, 3,  15, 0,  12, 3,  14,  // 32-39
      8,  4,  11, 7,  8,  4,  11, 7,   // 40-47
      2,  14, 1,  13, 2,  14, 1,  13,  // 48-55
      10, 6,  9,  5,  10, 6,  9,  5,   // 56-63
  };
  std::array<int, 100> threshold;
  threshold.fill(15);  // a pixel that never goes up has the threshold 15
  for (int low = 15; low >= 1; --low) {
    Picture in = Filled(10, 10, {0x60, uint8_t(0x60 + low), 0x60});
    for (uint32_t y = 0; y < 10; ++y)
      for (uint32_t x = 1; x < 10; x += 2) in.at(x, y).b = 0x66;
    const std::vector<uint8_t> out = Convert(Member::k24, in);
    for (int i = 0; i < 100; ++i)
      if (out[i * 3 + 1] == 0x70) threshold[i] = low - 1;
  }
  std::vector<bool> seen(64, false);
  uint32_t phase = 56;
  for (uint32_t y = 1; y < 9; ++y) {
    phase = phase % 8 == 0 ? phase + 7 : phase - 1;
    for (uint32_t x = 1; x < 9; ++x) {
      phase = (phase + 56) % 64;
      EXPECT_EQ(threshold[y * 10 + x], kTable[phase]) << "phase " << phase;
      seen[phase] = true;
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 64);
}

// A picture with every class in it (ramps, noise, an edge, dark corners) comes out the same
// from every member that can hold it; the 5-5-5 member gets the same picture in multiples of 8.
TEST(SmoothingConverters, EveryMemberWritesTheSameOutput) {
  std::mt19937 rng(3);
  Picture smooth = Filled(23, 17, {});
  Picture coarse = Filled(23, 17, {});
  for (uint32_t y = 0; y < 17; ++y)
    for (uint32_t x = 0; x < 23; ++x) {
      const bool edge = x > 15;
      smooth.at(x, y) = {uint8_t(edge ? 230 : 20 + 4 * x + rng() % 3), uint8_t(10 + 5 * y + rng() % 2),
                         uint8_t(x * y % 5)};
      coarse.at(x, y) = {uint8_t(8 * ((x + y) % 2) + (edge ? 240 : 8 * x)), uint8_t(8 * (y / 3)),
                         uint8_t(8 * (rng() % 2))};
    }
  std::map<Member, int> pictures_held;
  for (const Picture* p : {&smooth, &coarse}) {
    const std::vector<uint8_t> want = Convert(Member::k24, *p);
    EXPECT_NE(want, Rows24(*p)) << "the picture should have pixels that are quantised";
    for (Member m : kMembers) {
      if (!Holds(m, *p)) continue;
      ++pictures_held[m];
      EXPECT_EQ(Convert(m, *p), want) << MemberName(m);
      EXPECT_EQ(Convert(m, *p, true, 5), want) << MemberName(m) << ", bottom-up with padded rows";
    }
  }
  for (Member m : kMembers) EXPECT_GT(pictures_held[m], 0) << MemberName(m);
}

// Frames without inner pixels (fewer than 3 rows or columns) are converted unchanged; a height
// of 0 writes nothing.
TEST(SmoothingConverters, FramesWithoutInnerPixelsPassUnchanged) {
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{0, 5}, {5, 0}, {1, 1}, {7, 1}, {7, 2}, {1, 7}, {2, 7}};
  for (auto [w, h] : sizes)
    for (Member m : kMembers) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", member " + MemberName(m));
      // A smooth area (contrast 8), were there inner pixels.
      const Picture p = Checker(w, h, {96, 104, 96}, {8, 0, 0});
      EXPECT_EQ(Convert(m, p), Rows24(p));
    }
}

// Conversions on several threads at once each give what they give alone.
TEST(SmoothingConverters, ConversionsOnThreadsDoNotMix) {
  std::vector<Picture> pictures;
  std::vector<std::vector<uint8_t>> alone;
  for (uint32_t i = 0; i < 4; ++i) {
    pictures.push_back(Checker(40 + i, 30, {uint8_t(60 + 10 * i), 100, 100}, {3, uint8_t(i), 2}));
    alone.push_back(Convert(Member::k24, pictures.back()));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (uint32_t i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) mismatches[i] += Convert(Member::k24, pictures[i]) != alone[i];
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
