// Planes coded by the compressor and decoded by the plane decoder: the decoder must show
// exactly the writer's reconstruction and stop exactly where the writer did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testing/fuzz_seeds.h"
#include "testing/make_plane_runner.h"
#include "testing/routine_check.h"
#include "util/cpu_features.h"
#include "vorn/decode/plane_decoder.h"

namespace {

using testing_support::DecodeCodedPlane;
using testing_support::RunPlane;
using testing_support::StartingRateModel;

// A named pair of frames of one size: the first is coded as a key frame, and the second is coded
// against the first's reconstruction.
struct Picture {
  const char* name;
  uint32_t width, height;
  std::vector<uint8_t> first, second;  // a key frame and the frame coded against it
};

// Fills the plane row by row at y * w + x, keeping only the low 8 bits of each value `pixel`
// returns. For example, the gradient's 3x + 2y peaks at 147 on 24x40 and stays exact.
std::vector<uint8_t> Make(uint32_t w, uint32_t h, auto pixel) {
  std::vector<uint8_t> p(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t(pixel(x, y));
  return p;
}

// Every 8x8 block of `from` displaced by its own offset, running through -15..15 in both
// directions, clipped to the plane; some noise on top.
std::vector<uint8_t> Displaced(const std::vector<uint8_t>& from, uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(from.size());
  uint32_t b = 0;
  for (uint32_t by = 0; by < h; by += 8)
    for (uint32_t bx = 0; bx < w; bx += 8, ++b) {
      // Offsets walk through the block index: block 40 gives dx = 40 % 31 - 15 = -6 and dy = (40 /
      // 31) % 31 - 15 = -14.
      int dx = int(b % 31) - 15, dy = int((b / 31) % 31) - 15;
      // The clamps keep the copied 8x8 square inside the plane. At bx = 0, a dx of -6 becomes 0,
      // and the last block column can only move left.
      dx = std::clamp(dx, -int(bx), int(w - 8 - bx));
      dy = std::clamp(dy, -int(by), int(h - 8 - by));
      bool noisy = b % 3 == 0;
      for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
          int v = from[size_t(by + y + dy) * w + bx + x + dx];
          if (noisy) v += int(rng() % 9) - 4;
          out[size_t(by + y) * w + bx + x] = uint8_t(std::clamp(v, 0, 255));
        }
    }
  return out;
}

// Several pictures draw on `rng`, so the order of the `add` calls fixes every picture's random
// values.
std::vector<Picture> Pictures() {
  std::vector<Picture> list;
  auto add = [&](const char* name, uint32_t w, uint32_t h, auto first, auto second) {
    list.push_back({name, w, h, Make(w, h, first), Make(w, h, second)});
  };
  std::mt19937 rng(7);
  // Each call draws fresh values, so the two frames of "noise" are unrelated random planes and
  // give the inter frame nothing to reuse.
  auto noise = [&](uint32_t, uint32_t) { return rng() & 255; };
  add(
      "flat", 8, 8, [](uint32_t, uint32_t) { return 90; }, [](uint32_t, uint32_t) { return 91; });
  add(
      "gradient", 24, 40, [](uint32_t x, uint32_t y) { return 3 * x + 2 * y; },
      [](uint32_t x, uint32_t y) { return 3 * x + 2 * y + 1; });
  add("noise", 16, 16, noise, noise);
  // Detail at half resolution only: every 2x2 square one random value.
  std::vector<uint8_t> coarse(256);
  // The 16x16 values are read at (y / 2) * 16 + x / 2, so each 2x2 square of the 32x32 plane
  // shares one value. The second frame flips bits with 0x55 in its right half (x >= 16) only.
  for (uint8_t& c : coarse) c = uint8_t(rng());
  add(
      "coarse noise", 32, 32, [&](uint32_t x, uint32_t y) { return coarse[(y / 2) * 16 + x / 2]; },
      [&](uint32_t x, uint32_t y) { return coarse[(y / 2) * 16 + x / 2] ^ ((x / 16) ? 0x55 : 0); });
  add(
      "hard edges", 72, 40, [](uint32_t x, uint32_t y) { return ((x / 5 + y / 7) & 1) ? 230 : 20; },
      [](uint32_t x, uint32_t y) { return ((x / 6 + y / 7) & 1) ? 235 : 16; });
  // Two-colour "text": strokes of ink on paper.
  auto text = [](uint32_t x, uint32_t y) { return (((x * 7 + y * 3) % 11 < 3) && (y % 12 < 9)) ? 30 : 220; };
  // The second frame is the same strokes moved one pixel left.
  add("text", 200, 48, text, [&](uint32_t x, uint32_t y) { return text(x + 1, y); });
  // Smooth shapes, then every block moved by its own offset.
  uint32_t w = 248, h = 264;
  // A sine and cosine surface, with a disk of radius 30 around (60, 90) set to 250 and a rectangle
  // of alternating 10 and 200.
  auto scene = [](uint32_t x, uint32_t y) {
    int v = int(128 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07));
    if ((x - 60) * (x - 60) + (y - 90) * (y - 90) < 900) v = 250;
    if (x > 150 && x < 200 && y > 40 && y < 120) v = (x + y) % 3 == 0 ? 10 : 200;
    return v;
  };
  // Built apart from `add` because its second frame comes from Displaced, not from a pixel
  // function.
  Picture moving{"moving", w, h, Make(w, h, scene), {}};
  moving.second = Displaced(moving.first, w, h, 3);
  list.push_back(std::move(moving));
  // The bottom third alternates 40-pixel columns of noise with a diagonal ramp. Its noise is drawn
  // afresh for the second frame, so those columns share nothing with the key frame.
  std::mt19937 rng2(11);
  add(
      "mixed 1280x720", 1280, 720,
      [&](uint32_t x, uint32_t y) -> int {
        if (y < 240) return scene(x % 248, y);
        if (y < 480) return text(x, y);
        return int((x / 40 % 2) ? rng2() & 255 : (x + y) & 255);
      },
      [&](uint32_t x, uint32_t y) -> int {
        // The top third's scene, tiled every 248 columns, moves 3 pixels left and 1 up in the
        // second frame.
        if (y < 240) return scene((x + 3) % 248, y + 1);
        if (y < 480) return text(x + 2, y);
        return int((x / 40 % 2) ? rng2() & 255 : (x + y + 1) & 255);
      });
  return list;
}

// For a half-resolution area, the name of the mode held by `sub` is appended: "half" with intra's
// number gives "half intra".
std::string ModeName(unsigned mode, unsigned sub) {
  static const char* names[] = {"keep",  "half",  "move",     "scan runs",  "residue",
                                "intra", "solid", "move+dct", "two colour", "literal"};
  std::string n = names[mode];
  if (mode == BlockHalfRes) n += std::string(" ") + names[sub];
  return n;
}

TEST(PlaneRoundTrip, DecoderShowsTheWritersReconstructionForEveryPictureBudgetAndFrameKind) {
  std::map<std::string, unsigned> modes;
  MakeRateModel model = StartingRateModel(MakePlaneLuma, 1024);
  // Budgets are per 4096 pixels and scaled by the picture's size. For example, 400 on the 960
  // pixels of "gradient" gives 400 * 960 / 4096 = 93.
  const uint64_t budgets[] = {0, 40, 400, 4000, 1u << 22};
  for (const Picture& pic : Pictures()) {
    uint64_t pixels = uint64_t(pic.width) * pic.height;
    for (uint64_t budget : budgets) {
      // Only the 1280x720 picture exceeds 100000 pixels, and it runs at budget 400 alone.
      if (pixels > 100000 && budget != 400) continue;
      SCOPED_TRACE(std::string(pic.name) + " budget " + std::to_string(budget));
      auto key = RunPlane(pic.first.data(), nullptr, pic.width, pic.height, budget * pixels / 4096, model);
      ASSERT_EQ(key.status, MakeEncodeStatus::ok);
      auto decoded = DecodeCodedPlane(key.coded, nullptr, pic.width, pic.height);
      EXPECT_EQ(decoded.pixels, key.reconstruction) << "key frame";
      // The decoder must stop on exactly the last byte the writer produced.
      EXPECT_EQ(decoded.end, key.coded.size()) << "key frame";

      // The inter frame is coded against the key frame's reconstruction, which is what the decoder
      // holds, not against its source.
      auto inter =
          RunPlane(pic.second.data(), key.reconstruction.data(), pic.width, pic.height, budget * pixels / 4096, model);
      ASSERT_EQ(inter.status, MakeEncodeStatus::ok);
      decoded = DecodeCodedPlane(inter.coded, key.reconstruction.data(), pic.width, pic.height);
      EXPECT_EQ(decoded.pixels, inter.reconstruction) << "inter frame";
      EXPECT_EQ(decoded.end, inter.coded.size()) << "inter frame";

      // Each half-resolution area is counted once, at its top-left block, under the mode the block
      // to its right holds. That right-hand block and the area's other half-resolution blocks are
      // skipped.
      for (const auto* run : {&key, &inter}) {
        uint32_t b8 = pic.width / 8;
        for (size_t b = 0; b < run->blocks.size(); ++b) {
          unsigned mode = run->blocks[b].chosen_mode;
          bool top_left = mode == BlockHalfRes && (b / b8) % 2 == 0 && (b % b8) % 2 == 0;
          bool top_right =
              b % b8 > 0 && (b / b8) % 2 == 0 && (b % b8) % 2 == 1 && run->blocks[b - 1].chosen_mode == BlockHalfRes;
          if ((mode == BlockHalfRes && !top_left) || top_right) continue;
          ++modes[ModeName(mode, top_left ? run->blocks[b + 1].chosen_mode : 0)];
        }
      }
    }
  }
  // Over all pictures and budgets, each of these modes must be chosen at least once.
  for (const char* expected : {"keep", "move", "intra", "solid", "move+dct", "two colour", "literal", "half scan runs",
                               "half intra", "half solid", "half two colour", "half literal"})
    EXPECT_GT(modes[expected], 0u) << expected;
  for (const auto& [name, count] : modes) std::printf("%-16s %u\n", name.c_str(), count);
}

// The fast routines the processor-feature word chooses give the plain routines' bytes,
// reconstruction and choices on every picture: those of this processor, and those of a
// stand-in with AVX2 and without AVX-512 where this one has both.
TEST(PlaneRoundTrip, FastRoutinesCodeEveryPictureAsThePlainOnesDo) {
  MakeRateModel model = StartingRateModel(MakePlaneLuma, 1024);
  // Restores the processor-feature word when the test leaves, even when an assertion ends it
  // early.
  struct Reset {
    ~Reset() { CpuFeaturesResetForTest(); }
  } reset;
  auto run = [&](const Picture& pic, const std::vector<uint8_t>& source, const uint8_t* reference, bool fast) {
    CpuFeaturesResetForTest();  // the word unset: every routine the plain one
    if (fast) CpuFeaturesSetUp();
    uint64_t pixels = uint64_t(pic.width) * pic.height;
    return RunPlane(source.data(), reference, pic.width, pic.height, 400 * pixels / 4096, model);
  };
  const bool both = (testing_support::RealProcessorFeatures() & kCpuAvx512) != 0;
  for (int stand_in = 0; stand_in <= int(both); ++stand_in) {
    std::optional<testing_support::FakeProcessor> avx2;
    if (stand_in) avx2.emplace(kCpuAvx2);
    SCOPED_TRACE(stand_in ? "AVX2 stand-in" : "this processor");
    for (const Picture& pic : Pictures()) {
      SCOPED_TRACE(pic.name);
      auto plain_key = run(pic, pic.first, nullptr, false), fast_key = run(pic, pic.first, nullptr, true);
      EXPECT_EQ(fast_key.coded, plain_key.coded);
      EXPECT_EQ(fast_key.reconstruction, plain_key.reconstruction);
      // Both inter frames are coded against the plain key frame's reconstruction, so a difference
      // in the key frame cannot carry into this comparison.
      auto plain = run(pic, pic.second, plain_key.reconstruction.data(), false);
      auto fast = run(pic, pic.second, plain_key.reconstruction.data(), true);
      EXPECT_EQ(fast.coded, plain.coded);
      EXPECT_EQ(fast.reconstruction, plain.reconstruction);
      ASSERT_EQ(fast.blocks.size(), plain.blocks.size());
      // The blocks are compared byte for byte, so every analysis choice must match as well as the
      // output.
      for (size_t b = 0; b < fast.blocks.size(); ++b)
        ASSERT_EQ(std::memcmp(&fast.blocks[b], &plain.blocks[b], sizeof(MakeBlockAnalysis)), 0) << "block " << b;
    }
  }
}

// Seeds for the fuzz target: a size, a budget and a colour cost, then the bytes of two planes.
TEST(PlaneRoundTrip, SeedsForTheFuzzTarget) {
  std::mt19937 rng(1);
  for (int seed = 0; seed < 4; ++seed) {
    // Four header bytes vary with the seed and are followed by 2 x 72 x 64 = 9216 plane bytes.
    std::vector<uint8_t> bytes = {uint8_t(seed * 3), uint8_t(seed * 2 + 1), uint8_t(40 * seed + 20),
                                  uint8_t(seed * 50)};
    // Seed 0 is all zeros, seed 1 repeats i % 97, and seeds 2 and 3 are random.
    for (int i = 0; i < 2 * 72 * 64; ++i) bytes.push_back(uint8_t(seed == 0 ? 0 : seed == 1 ? i % 97 : rng()));
    testing_support::WriteFuzzSeed("make_analysis_fuzz", "planes" + std::to_string(seed), bytes);
  }
}

}  // namespace
