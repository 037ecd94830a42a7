#include "vorn/decode/plane_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "testing/bit_writer.h"
#include "testing/fuzz_seeds.h"
#include "testing/plane_writer.h"
#include "testing/routine_check.h"
#include "util/cpu_features.h"
#include "vorn/decode/idct.h"
#include "vorn/decode/plane_tables.h"

namespace {

using testing_support::BitWriter;
using testing_support::PlaneWriter;

constexpr uint8_t kUntouched = 0xEE;

// One plane with its reference, destination, mask and stream buffers.
struct Plane {
  uint32_t width, height, pitch;
  std::vector<uint8_t> ref, dst, mask;
  uint32_t mask_pitch = 16;
  bool use_mask = true;
  uint32_t mask_step = 1;
  std::vector<std::vector<uint8_t>> buffers;
  uint32_t unchanged = 0;

  Plane(uint32_t w, uint32_t h, uint32_t p = 0) : width(w), height(h), pitch(p ? p : w) {
    ref.resize(size_t(pitch) * height);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < pitch; ++x) ref[y * pitch + x] = uint8_t(x * 7 + y * 13);
    dst.assign(ref.size(), kUntouched);
    mask.assign(16 * 16, 0);
    VornStreamCapacities c = VornComputeStreamCapacities(w);
    for (uint32_t k = 0; k < kVornStreamKinds; ++k) buffers.emplace_back(c.bytes[k]);
  }
  uint8_t& at(uint32_t x, uint32_t y) { return dst[y * pitch + x]; }
  uint8_t ref_at(int64_t x, int64_t y) const { return ref[size_t(y * pitch + x)]; }

  // Decodes `data` (held in a buffer of exactly its size) into dst; returns the end.
  uint64_t Decode(const std::vector<uint8_t>& data, uint32_t flags = 0, bool in_place = false) {
    std::vector<uint8_t> exact(data);
    VornPlaneParams p{};
    p.destination = dst.data();
    p.reference = in_place ? dst.data() : ref.data();
    p.width = width;
    p.height = height;
    p.pitch = pitch;
    p.data = exact.data();
    p.data_bytes = exact.size();
    p.start = 0;
    p.limit = exact.size() + 4;
    p.mask = use_mask ? mask.data() : nullptr;
    p.mask_pitch = use_mask ? mask_pitch : 0;
    p.mask_step = use_mask ? mask_step : 0;
    for (uint32_t k = 0; k < kVornStreamKinds; ++k) {
      p.streams.buffer[k] = buffers[k].data();
      p.streams.bytes[k] = uint32_t(buffers[k].size());
    }
    p.flags = flags;
    p.unchanged = &unchanged;
    return VornDecodePlane(p);
  }
  void ExpectBlock(uint32_t bx, uint32_t by, const std::function<uint8_t(uint32_t, uint32_t)>& want) {
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x)
        ASSERT_EQ(at(8 * bx + x, 8 * by + y), want(x, y)) << "block " << bx << "," << by << " pixel " << x << "," << y;
  }
  void ExpectUntouched(uint32_t bx, uint32_t by) {
    ExpectBlock(bx, by, [](uint32_t, uint32_t) { return kUntouched; });
  }
};

// Hands a fixture to the fuzz target, whose input is a shape byte (an index into its sizes:
// 0 is 8x8, 1 16x16, 3 64x48), an options byte, a run byte (here: one frame, decoded whole with
// the SSE2 transform and in two parts with the plain one, and compared) and the frame's video data.
void SeedFrame(const std::string& name, uint8_t shape, uint8_t options, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> input = {shape, options, 0x85};
  input.insert(input.end(), frame.begin(), frame.end());
  testing_support::WriteFuzzSeed("plane_decode_fuzz", name, input);
}
// A luma plane as a revision i frame with its size word and a change mask.
void Seed(const std::string& name, const std::vector<uint8_t>& plane, uint8_t shape = 3) {
  std::vector<uint8_t> frame;
  uint32_t size = uint32_t(plane.size() + 4);
  for (int i = 0; i < 4; ++i) frame.push_back(uint8_t(size >> (8 * i)));
  frame.insert(frame.end(), plane.begin(), plane.end());
  SeedFrame(name, shape, 0x80, frame);
}

// The first plane worked out by hand: an 8x8 plane of one solid block.
std::vector<uint8_t> HandBuiltSolidPlane() {
  BitWriter w;
  w.put(0, 32).put(0, 32).put(0, 28);            // 23 tree choices of tree 0
  w.put(1, 10).put(0, 1).put(6, 4);              // block types: one value, BlockSolid
  w.put(0, 9);                                   // sub-block types: none (9-bit count)
  w.put(1, 10).put(0, 1).put(0xA, 4).put(5, 4);  // colours: 0xA5
  for (int i = 0; i < 6; ++i) w.put(0, 10);      // the other streams end
  EXPECT_EQ(w.bit_count(), 195u);
  return w.bytes();
}

TEST(PlaneDecoder, HandBuiltFirstPlane) {
  std::vector<uint8_t> data = HandBuiltSolidPlane();
  Seed("solid8x8", data, 0);
  Plane p(8, 8);
  EXPECT_EQ(p.Decode(data), 28u);
  p.ExpectBlock(0, 0, [](uint32_t, uint32_t) { return 0xA5; });
  EXPECT_EQ(p.mask[0], 1);
  EXPECT_EQ(p.unchanged, 0u);

  Plane old(8, 8);
  old.Decode(data, VornOldLumaLayout);
  old.ExpectBlock(0, 0, [](uint32_t, uint32_t) { return 128 - 0x25; });
}

std::vector<uint8_t> KeepPlane32x8() {
  PlaneWriter w(32, 8);
  for (int i = 0; i < 4; ++i) w.type(BlockKeep);
  return w.finish();
}

TEST(PlaneDecoder, KeepCopiesAndCountsUnmarkedAreas) {
  std::vector<uint8_t> data = KeepPlane32x8();
  Seed("keep32x8", data);
  Plane p(32, 8);
  p.mask[1] = 1;  // the area of blocks 2 and 3, marked by another plane
  p.Decode(data);
  for (uint32_t b = 0; b < 4; ++b) p.ExpectBlock(b, 0, [&](uint32_t x, uint32_t y) { return p.ref_at(8 * b + x, y); });
  EXPECT_EQ(p.unchanged, 2u);
  EXPECT_EQ(p.mask[0], 0);  // keep blocks mark nothing
}

TEST(PlaneDecoder, KeepBlocksAllCountAsUnchangedWithoutAMask) {
  Plane p(32, 8);
  p.use_mask = false;
  p.Decode(KeepPlane32x8());
  EXPECT_EQ(p.unchanged, 4u);
}

// Runs of kept blocks of every length (past eight too) starting and ending on either block of
// a shared mask byte, between moved blocks that mark their bytes, over bytes another plane
// marked: a kept block counts as unchanged when its byte is clear at the time, with mask step
// 1 (two blocks a byte) and 2 (chroma, a byte each).
TEST(PlaneDecoder, KeptRunsCountTheBlocksOfClearMaskBytes) {
  struct Case {
    uint32_t step, seed;
  };
  for (const Case& c : {Case{1, 1}, Case{1, 2}, Case{1, 3}, Case{2, 4}, Case{2, 5}}) {
    SCOPED_TRACE(::testing::Message() << "step " << c.step << " seed " << c.seed);
    constexpr uint32_t kBlocks = 48;
    std::mt19937 rng(c.seed);
    std::vector<bool> kept;
    while (kept.size() < kBlocks) {
      const uint32_t run = 1 + uint32_t(rng() % 13);
      for (uint32_t i = 0; i < run && kept.size() < kBlocks; ++i) kept.push_back(true);
      if (kept.size() < kBlocks) kept.push_back(false);
    }
    PlaneWriter w(8 * kBlocks, 8);
    for (bool k : kept) k ? w.type(BlockKeep) : w.type(BlockMove).offset(0, 0);
    const std::vector<uint8_t> data = w.finish();

    Plane p(8 * kBlocks, 8);
    p.mask_step = c.step;
    for (uint8_t& m : p.mask) m = rng() % 3 == 0;
    std::vector<uint8_t> model = p.mask;
    uint32_t want = 0;
    for (uint32_t b = 0; b < kBlocks; ++b) {
      uint8_t& byte = model[b * c.step / 2];
      if (kept[b])
        want += byte == 0;
      else
        byte = 1;
    }
    p.Decode(data);
    EXPECT_EQ(p.unchanged, want);
    EXPECT_EQ(p.mask, model);
    for (uint32_t b = 0; b < kBlocks; ++b)
      p.ExpectBlock(b, 0, [&](uint32_t x, uint32_t y) { return p.ref_at(8 * b + x, y); });
  }
}

// A one-set movie decodes in place: keep copies a block onto itself, move reads the frame
// being decoded.
TEST(PlaneDecoder, InPlace) {
  PlaneWriter w(16, 16);
  w.type(BlockKeep).type(BlockKeep).end_row();
  w.type(BlockMove).offset(0, -8).type(BlockKeep);
  Plane p(16, 16);
  p.dst = p.ref;
  p.Decode(w.finish(), 0, true);
  EXPECT_EQ(p.dst, [&] {
    std::vector<uint8_t> want = p.ref;
    for (int y = 8; y < 16; ++y) std::memcpy(&want[y * 16], &p.ref[(y - 8) * 16], 8);
    return want;
  }());
}

struct MoveCase {
  const char* name;
  uint32_t bx, by;
  int dx, dy;
  bool usable;
};

TEST(PlaneDecoder, MoveSourcesAndTheirLimits) {
  const MoveCase cases[] = {
      {"inside", 1, 0, -3, 2, true},
      {"first column, one left: the end of the row above", 0, 1, -1, 0, true},
      {"top left, one left: before the plane", 0, 0, -1, 0, false},
      {"top left, one up", 0, 0, 0, -1, false},
      {"bottom right, one right: past the last block", 2, 1, 1, 0, false},
      {"last column, one right: wraps into the next row", 2, 0, 1, 0, true},
      {"bottom row, one down", 1, 1, 0, 1, false},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlaneWriter w(24, 16);
    for (uint32_t by = 0; by < 2; ++by) {
      for (uint32_t bx = 0; bx < 3; ++bx) {
        if (bx == c.bx && by == c.by)
          w.type(BlockMove).offset(c.dx, c.dy);
        else
          w.type(BlockKeep);
      }
      w.end_row();
    }
    Plane p(24, 16);
    p.Decode(w.finish());
    p.ExpectBlock(c.bx, c.by, [&](uint32_t x, uint32_t y) {
      if (!c.usable) return kUntouched;
      int64_t offset = (int64_t(8 * c.by + y) + c.dy) * 24 + int64_t(8 * c.bx + x) + c.dx;
      return p.ref[size_t(offset)];
    });
    EXPECT_EQ(p.mask[c.bx / 2], 1);  // marked even when refused
  }
}

// A moved block whose source is refused reads nothing more: not its bits, not its DC.
TEST(PlaneDecoder, UnusableSourceReadsNothingMore) {
  for (uint8_t first : {BlockMoveResidue, BlockMoveTransform}) {
    SCOPED_TRACE(int(first));
    PlaneWriter w(16, 8);
    w.type(first).offset(-1, 0);
    w.type(BlockMoveTransform).offset(0, 0).inter_dc(80);
    w.bits().put(0, 4).put(0, 4);  // no coefficients, quantiser 0: flat +10
    Plane p(16, 8);
    std::vector<uint8_t> data = w.finish();
    Seed(first == BlockMoveResidue ? "refused_residue" : "refused_transform", data);
    p.Decode(data);
    p.ExpectUntouched(0, 0);
    p.ExpectBlock(1, 0, [&](uint32_t x, uint32_t y) { return uint8_t(p.ref_at(8 + x, y) + 10); });
  }
}

TEST(PlaneDecoder, SolidTwoColourAndLiteral) {
  const uint8_t patterns[8] = {0x01, 0x80, 0xF0, 0x0F, 0xAA, 0x55, 0x00, 0xFF};
  PlaneWriter w(24, 8);
  w.type(BlockSolid).colour(0x40);
  w.type(BlockTwoColour).colour(10).colour(200);
  for (uint8_t b : patterns) w.pattern(b);
  w.type(BlockLiteral);
  for (int i = 0; i < 64; ++i) w.colour(uint8_t(3 * i));
  std::vector<uint8_t> data = w.choose_trees(true).finish();
  Seed("solid_two_literal", data);
  Plane p(24, 8);
  p.Decode(data);
  p.ExpectBlock(0, 0, [](uint32_t, uint32_t) { return 0x40; });
  p.ExpectBlock(1, 0, [&](uint32_t x, uint32_t y) { return (patterns[y] >> x) & 1 ? 200 : 10; });
  p.ExpectBlock(2, 0, [](uint32_t x, uint32_t y) { return uint8_t(3 * (8 * y + x)); });
  EXPECT_EQ(p.mask[0], 1);
  EXPECT_EQ(p.mask[1], 1);
}

TEST(PlaneDecoder, ScanRuns) {
  PlaneWriter w(24, 8);
  // A run of one colour, and a run of one colour per pixel.
  auto same = [&](unsigned length, uint8_t c) {
    w.run(length).colour(c);
    w.bits().put(1, 1);
  };
  auto each = [&](std::initializer_list<uint8_t> colours) {
    w.run(unsigned(colours.size()));
    for (uint8_t c : colours) w.colour(c);
    w.bits().put(0, 1);
  };
  // Block 0: pattern 0; runs covering 63 pixels, then the 64th colour without run or bit.
  w.type(BlockScanRuns);
  w.bits().put(0, 4);
  same(8, 50);
  each({1, 2, 3});
  for (uint8_t c : {uint8_t(9), uint8_t(8), uint8_t(7)}) same(16, c);
  same(4, 6);
  w.colour(5);
  // Block 1: pattern 7; a run longer than what is left ends the block early.
  w.type(BlockScanRuns);
  w.bits().put(7, 4);
  for (uint8_t c : {uint8_t(20), uint8_t(21), uint8_t(22)}) same(16, c);
  same(10, 23);
  w.run(7);
  // Block 2: the block after an early end reads on as usual.
  w.type(BlockSolid).colour(99);
  std::vector<uint8_t> data = w.finish();
  Seed("scan_runs", data);
  Plane p(24, 8);
  p.Decode(data);

  uint8_t first[64];
  const auto& p0 = VornScanPatterns[0];
  uint8_t values0[64];
  for (int i = 0; i < 8; ++i) values0[i] = 50;
  values0[8] = 1, values0[9] = 2, values0[10] = 3;
  for (int i = 11; i < 27; ++i) values0[i] = 9;
  for (int i = 27; i < 43; ++i) values0[i] = 8;
  for (int i = 43; i < 59; ++i) values0[i] = 7;
  for (int i = 59; i < 63; ++i) values0[i] = 6;
  values0[63] = 5;
  for (int i = 0; i < 64; ++i) first[p0[i]] = values0[i];
  p.ExpectBlock(0, 0, [&](uint32_t x, uint32_t y) { return first[8 * y + x]; });

  // The pixels block 1 does not reach keep what block 0 left in the scratch block.
  uint8_t second[64];
  std::memcpy(second, first, 64);
  const auto& p7 = VornScanPatterns[7];
  for (int i = 0; i < 58; ++i) second[p7[i]] = uint8_t(i < 16 ? 20 : i < 32 ? 21 : i < 48 ? 22 : 23);
  p.ExpectBlock(1, 0, [&](uint32_t x, uint32_t y) { return second[8 * y + x]; });
  p.ExpectBlock(2, 0, [](uint32_t, uint32_t) { return 99; });
}

TEST(PlaneDecoder, TransformBlocks) {
  int16_t coefficients[64] = {};
  coefficients[1] = 12, coefficients[8] = -7, coefficients[9] = 3, coefficients[63] = 1;
  PlaneWriter w(24, 8);
  w.type(BlockIntraTransform).intra_dc(800);
  testing_support::WriteCoefficients(w.bits(), coefficients);
  w.bits().put(3, 4);
  w.type(BlockIntraTransform).intra_dc(2047);  // flat, and wraps: 256 is stored as 0
  w.bits().put(0, 4).put(0, 4);
  w.type(BlockMoveTransform).offset(-2, 0).inter_dc(-40);
  testing_support::WriteCoefficients(w.bits(), coefficients);
  w.bits().put(9, 4);
  std::vector<uint8_t> data = w.finish();
  Seed("transforms", data);
  Plane p(24, 8);
  p.Decode(data);

  int16_t block[64];
  std::memcpy(block, coefficients, sizeof block);
  block[0] = 800;
  uint8_t intra[64];
  VornIdctPut(intra, 8, block, VornIntraDequant[3].data());
  p.ExpectBlock(0, 0, [&](uint32_t x, uint32_t y) { return intra[8 * y + x]; });
  p.ExpectBlock(1, 0, [](uint32_t, uint32_t) { return 0; });
  block[0] = -40;
  uint8_t src[64], inter[64];
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) src[8 * y + x] = p.ref_at(16 + x - 2, y);
  VornIdctAdd(inter, 8, block, 9, src, 8);
  p.ExpectBlock(2, 0, [&](uint32_t x, uint32_t y) { return inter[8 * y + x]; });
}

TEST(PlaneDecoder, MoveWithResidue) {
  int8_t residue[64] = {};
  residue[0] = 5, residue[1] = -3, residue[10] = 100, residue[63] = -1;
  PlaneWriter w(16, 8);
  w.type(BlockKeep);
  w.type(BlockMoveResidue).offset(-8, 0);
  testing_support::WriteResidueBlock(w.bits(), residue);
  std::vector<uint8_t> data = w.finish();
  Seed("residue", data);
  Plane p(16, 8);
  p.Decode(data);
  uint8_t raster[64] = {};
  for (int k = 0; k < 64; ++k) raster[VornCoefficientOrder[k]] = uint8_t(residue[k]);
  p.ExpectBlock(1, 0, [&](uint32_t x, uint32_t y) { return uint8_t(p.ref_at(x, y) + raster[8 * y + x]); });
}

TEST(PlaneDecoder, HalfResolutionAreas) {
  const uint8_t patterns[8] = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
  PlaneWriter w(32, 32);
  w.type(BlockHalfRes).sub_type(BlockSolid).colour(77);
  w.type(BlockHalfRes).sub_type(BlockLiteral);
  for (int i = 0; i < 64; ++i) w.colour(uint8_t(i + 100));
  w.end_row();
  w.type(BlockHalfRes).type(BlockHalfRes).end_row();
  w.type(BlockHalfRes).sub_type(BlockTwoColour).colour(1).colour(2);
  for (uint8_t b : patterns) w.pattern(b);
  w.type(BlockHalfRes).sub_type(BlockIntraTransform).intra_dc(1000);
  w.bits().put(0, 4).put(0, 4);
  w.end_row();
  w.type(BlockHalfRes).type(BlockHalfRes);
  std::vector<uint8_t> data = w.finish();
  Seed("half_res", data);
  Plane p(32, 32);
  p.Decode(data);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      uint8_t want;
      if (y < 16)
        want = x < 16 ? 77 : uint8_t(100 + 8 * (y / 2) + (x - 16) / 2);
      else
        want = x < 16 ? ((patterns[(y - 16) / 2] >> (x / 2)) & 1 ? 2 : 1) : 125;
      ASSERT_EQ(p.at(x, y), want) << x << "," << y;
    }
  EXPECT_EQ(p.mask[0], 1);
  EXPECT_EQ(p.mask[1], 1);
  EXPECT_EQ(p.mask[16], 1);
  EXPECT_EQ(p.mask[17], 1);
}

TEST(PlaneDecoder, HalfResolutionScanRuns) {
  PlaneWriter w(16, 16);
  w.type(BlockHalfRes).sub_type(BlockScanRuns);
  w.bits().put(5, 4);
  for (int i = 0; i < 4; ++i) {
    w.run(16).colour(uint8_t(10 * i));
    w.bits().put(1, 1);
  }
  w.end_row().type(BlockHalfRes);
  Plane p(16, 16);
  p.Decode(w.finish());
  uint8_t pixels[64];
  for (int i = 0; i < 64; ++i) pixels[VornScanPatterns[5][i]] = uint8_t(10 * (i / 16));
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(p.at(x, y), pixels[8 * (y / 2) + x / 2]) << x << "," << y;
}

// Where fewer than 16 columns remain an entry covers one column; where fewer than 16 rows
// remain a drawing sub-block type is taken and nothing drawn; other sub-block types draw
// nothing and mark the area.
TEST(PlaneDecoder, HalfResolutionAtThePlaneEdges) {
  PlaneWriter w(24, 24);
  w.type(BlockHalfRes).sub_type(BlockSolid).colour(30);
  w.type(BlockHalfRes);  // last column: one column, nothing taken
  w.end_row();
  w.type(BlockHalfRes).type(BlockHalfRes).end_row();
  w.type(BlockHalfRes).sub_type(BlockSolid);  // 8 rows left: no colour taken, moves 8
  w.type(BlockSolid).colour(40);
  w.type(BlockKeep);
  std::vector<uint8_t> data = w.finish();
  Seed("half_res_edges", data);
  Plane p(24, 24);
  p.Decode(data);
  for (uint32_t by = 0; by < 2; ++by)
    for (uint32_t bx = 0; bx < 2; ++bx) p.ExpectBlock(bx, by, [](uint32_t, uint32_t) { return 30; });
  p.ExpectUntouched(2, 0);
  p.ExpectUntouched(2, 1);
  p.ExpectUntouched(0, 2);
  p.ExpectBlock(1, 2, [](uint32_t, uint32_t) { return 40; });
  p.ExpectBlock(2, 2, [&](uint32_t x, uint32_t y) { return p.ref_at(16 + x, 16 + y); });
  EXPECT_EQ(p.mask[1], 0);   // the one-column entries mark nothing
  EXPECT_EQ(p.mask[16], 1);  // block (1, 2)
  EXPECT_EQ(p.unchanged, 1u);

  PlaneWriter other(16, 16);
  other.type(BlockHalfRes).sub_type(BlockMove).end_row().type(BlockHalfRes);
  Plane q(16, 16);
  q.Decode(other.finish());
  for (uint32_t by = 0; by < 2; ++by)
    for (uint32_t bx = 0; bx < 2; ++bx) q.ExpectUntouched(bx, by);
  EXPECT_EQ(q.mask[0], 1);
}

TEST(PlaneDecoder, TypeAboveNineIsSkipped) {
  PlaneWriter w(24, 8);
  w.type(10).type(BlockSolid).colour(1).type(BlockSolid).colour(2);
  Plane p(24, 8);
  p.Decode(w.finish());
  p.ExpectUntouched(0, 0);
  p.ExpectBlock(1, 0, [](uint32_t, uint32_t) { return 1; });
  p.ExpectBlock(2, 0, [](uint32_t, uint32_t) { return 2; });
  EXPECT_EQ(p.mask[0], 1);  // block 1's area; block 0 marked nothing
  PlaneWriter only(8, 8);
  only.type(11);
  Plane q(8, 8);
  q.Decode(only.finish());
  EXPECT_EQ(q.mask[0], 0);
}

// A block that takes values its stream no longer has takes them from the fifth value of
// the stream's buffer on.
TEST(PlaneDecoder, ExhaustedValuesComeFromTheBuffer) {
  PlaneWriter w(8, 16);
  w.type(BlockLiteral);
  for (int i = 0; i < 64; ++i) w.colour(uint8_t(100 + i));
  w.end_row();
  w.type(BlockSolid);  // no colour left: the colour segment of this row has count 0
  Plane p(8, 16);
  p.Decode(w.finish());
  p.ExpectBlock(0, 1, [](uint32_t, uint32_t) { return 104; });
}

// A literal block whose colour segment runs out partway takes the rest from the fifth value
// of the buffer on, as single takes do (zeros past what the segment wrote); one with all 64
// in the segment takes them in order.
TEST(PlaneDecoder, LiteralBlockColoursThatRunOutPartway) {
  for (int coded : {64, 40, 1}) {
    SCOPED_TRACE(coded);
    PlaneWriter w(8, 8);
    w.type(BlockLiteral);
    for (int i = 0; i < coded; ++i) w.colour(uint8_t(100 + i));
    Plane p(8, 8);
    p.Decode(w.finish());
    p.ExpectBlock(0, 0, [&](uint32_t x, uint32_t y) {
      int i = int(8 * y + x), from_buffer = 4 + (i - coded);
      return uint8_t(i < coded ? 100 + i : from_buffer < coded ? 100 + from_buffer : 0);
    });
  }
}

// Types repeated across segment boundaries, colour contexts across rows and segments,
// DC groups with width 0, fill segments and the cheapest trees, over many rows.
TEST(PlaneDecoder, StreamsAcrossSegmentsAndRows) {
  const uint32_t W = 64, H = 96;  // 8 blocks a row; colour segments of 512 values close every row
  PlaneWriter w(W, H);
  std::vector<uint8_t> want(W * H, kUntouched);
  auto put = [&](uint32_t bx, uint32_t by, auto value) {
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) want[(8 * by + y) * W + 8 * bx + x] = value(x, y);
  };
  Plane p(W, H);
  for (uint32_t by = 0; by < H / 8; ++by) {
    for (uint32_t bx = 0; bx < W / 8; ++bx) {
      uint32_t n = by * 8 + bx;
      if (by % 3 == 0 || bx < 2) {                                // long runs of one type
        w.type(BlockIntraTransform).intra_dc(800 + 8 * (n % 3));  // deltas of 0 and 8
        w.bits().put(0, 4).put(0, 4);
        uint8_t v = uint8_t((((800 + 8 * (n % 3)) * 65536 >> 11) + 127) >> 8);
        put(bx, by, [&](uint32_t, uint32_t) { return v; });
      } else if (by % 3 == 1) {
        w.type(BlockLiteral);
        for (int i = 0; i < 64; ++i) w.colour(uint8_t(n * 5 + i * (i & 3)));
        put(bx, by, [&](uint32_t x, uint32_t y) { return uint8_t(n * 5 + (8 * y + x) * ((8 * y + x) & 3)); });
      } else {
        w.type(BlockSolid).colour(uint8_t(n));
        put(bx, by, [&](uint32_t, uint32_t) { return uint8_t(n); });
      }
    }
    w.end_row();
  }
  std::vector<uint8_t> data = w.choose_trees(true).finish();
  Seed("streams_rows", data);
  p.Decode(data);
  for (uint32_t i = 0; i < W * H; ++i) ASSERT_EQ(p.dst[i], want[i]) << (i % W) << "," << (i / W);
}

// A plane whose type tree is a merge choice: the codes of tree 2 reach the types through the
// merged order 2 3 1 0 4 5 6 7 8 10 9 11 14 12 15 13.
TEST(PlaneDecoder, TreeChoiceMergeInAPlane) {
  BitWriter w;
  w.code("0100010100000001100010101");                 // block types: tree 2, merge, one level (pairs 0 swapped)
  for (int i = 0; i < 22; ++i) w.put(0, 4);            // every other tree 0
  w.put(2, 10).put(0, 1).code("10110").code("11010");  // positions 6 and 10: solid, literal
  w.put(0, 10);                                        // sub-block types (16 pixels: 10-bit count)
  w.put(65, 10).put(0, 1);
  for (int i = 0; i < 65; ++i) w.put(uint32_t(i + 1) >> 4, 4).put(uint32_t(i + 1) & 15, 4);
  for (int i = 0; i < 6; ++i) w.put(0, 10);
  std::vector<uint8_t> data = w.bytes();
  Seed("merge_tree", data);
  Plane p(16, 8);
  p.Decode(data);
  p.ExpectBlock(0, 0, [](uint32_t, uint32_t) { return 1; });
  p.ExpectBlock(1, 0, [](uint32_t x, uint32_t y) { return uint8_t(2 + 8 * y + x); });
}

// A repeat longer than the values still due ends the type segment's decoding; the blocks
// after it read what the buffer held (nothing yet in this plane: keep), and the next segment
// follows the repeat symbol.
TEST(PlaneDecoder, TypeRepeatPastTheSegmentEnd) {
  BitWriter w;
  for (int i = 0; i < 23; ++i) w.put(0, 4);
  w.put(4, 10).put(0, 1).put(BlockSolid, 4).put(15, 4);  // solid, then 32 repeats with 3 due
  w.put(0, 10);                                          // sub-block types
  w.put(1, 10).put(0, 1).put(0x7, 4).put(0x7, 4);        // one colour
  for (int i = 0; i < 6; ++i) w.put(0, 10);
  Plane p(32, 8);
  p.Decode(w.bytes());
  p.ExpectBlock(0, 0, [](uint32_t, uint32_t) { return 0x77; });
  for (uint32_t b = 1; b < 4; ++b) p.ExpectBlock(b, 0, [&](uint32_t x, uint32_t y) { return p.ref_at(8 * b + x, y); });
}

// Intra DC values: a first value, a group of eight equal ones (width 0), then one more.
TEST(PlaneDecoder, DcGroupOfEqualValues) {
  PlaneWriter w(80, 8);
  for (unsigned dc : {800, 800, 800, 800, 800, 800, 800, 800, 800, 880}) {
    w.type(BlockIntraTransform).intra_dc(dc);
    w.bits().put(0, 4).put(0, 4);
  }
  BitWriter bits;
  w.write(bits);
  Plane p(80, 8);
  p.Decode(bits.bytes());
  for (uint32_t b = 0; b < 10; ++b) p.ExpectBlock(b, 0, [&](uint32_t, uint32_t) { return b < 9 ? 100 : 110; });
}

TEST(PlaneDecoder, ReturnedEndAtWordBoundaries) {
  // Fill-mode runs: ten runs of 6, the eleventh longer than the 4 pixels left.
  PlaneWriter exact(8, 8);
  exact.type(BlockScanRuns);
  exact.bits().put(0, 4);
  for (int i = 0; i < 10; ++i) {
    exact.run(6).colour(9);
    exact.bits().put(1, 1);
  }
  exact.run(6);
  BitWriter a;
  exact.write(a);
  Plane p(8, 8);
  EXPECT_EQ(p.Decode(a.bytes()), 28u);  // 224 bits: the last is the last of word 7
  PlaneWriter more(8, 8);
  more.type(BlockScanRuns);
  more.bits().put(0, 4);
  for (int len : {16, 16, 16, 8, 8}) {
    more.run(len).colour(9);
    more.bits().put(1, 1);
  }
  BitWriter b;
  more.write(b);
  Plane q(8, 8);
  EXPECT_EQ(q.Decode(b.bytes()), 32u);  // 225 bits
}

TEST(PlaneDecoder, DataLimitStopsTheBlockWalk) {
  int16_t coefficients[64];
  for (int i = 0; i < 64; ++i) coefficients[i] = int16_t((i * 37) % 200 - 100);
  PlaneWriter w(64, 8);
  for (int b = 0; b < 8; ++b) {
    w.type(BlockIntraTransform).intra_dc(700);
    testing_support::WriteCoefficients(w.bits(), coefficients);
    w.bits().put(2, 4);
  }
  std::vector<uint8_t> data = w.finish();
  data.resize(data.size() / 2);
  Plane p(64, 8);
  p.mask_pitch = 4;
  p.Decode(data);
  int16_t block[64];
  std::memcpy(block, coefficients, sizeof block);
  block[0] = 700;
  uint8_t want[64];
  VornIdctPut(want, 8, block, VornIntraDequant[2].data());
  p.ExpectBlock(0, 0, [&](uint32_t x, uint32_t y) { return want[8 * y + x]; });
  p.ExpectUntouched(7, 0);
  p.ExpectUntouched(6, 0);
  EXPECT_EQ(p.mask[3], 0);
  EXPECT_EQ(p.mask[0], 1);
}

TEST(PlaneDecoder, StreamBuffersTooSmallDecodeNothing) {
  std::vector<uint8_t> data = HandBuiltSolidPlane();
  Plane p(8, 8);
  p.buffers[StreamColours].resize(100);
  EXPECT_EQ(p.Decode(data), 0u);
  p.ExpectUntouched(0, 0);
}

// The chroma mask step maps an 8x8 chroma block onto the byte of the 16x16 luma area.
TEST(PlaneDecoder, ChromaMarksOneByteABlock) {
  PlaneWriter w(16, 16);
  w.type(BlockKeep).type(BlockSolid).colour(1).end_row();
  w.type(BlockSolid).colour(2).type(BlockKeep);
  Plane p(16, 16);
  p.mask_step = 2;
  p.Decode(w.finish());
  EXPECT_EQ(p.mask[0], 0);
  EXPECT_EQ(p.mask[1], 1);
  EXPECT_EQ(p.mask[16], 1);
  EXPECT_EQ(p.mask[17], 0);
  EXPECT_EQ(p.unchanged, 2u);
}

}  // namespace

namespace {

// A movie's plane sets: set 0 holds the previous frame, set 1 is untouched.
struct Movie {
  VornFramePlanes planes;
  std::vector<uint8_t> pixels[2][4];
  VornChangeMaskGeometry geometry;
  std::vector<uint8_t> mask;

  Movie(uint32_t width, uint32_t height, uint32_t frames = 10, bool alpha = false) {
    VornMoviePicture movie{};
    movie.file_width = width;
    movie.file_height = height;
    movie.frames = frames;
    movie.movie_flags = alpha ? VornOpenDecodeAlpha : 0;
    VornSetupFramePlanes(&movie, &planes);
    for (uint32_t s = 0; s < planes.set_count; ++s)
      for (uint32_t i = 0; i < 4; ++i) {
        VornPlaneSlot& slot = planes.sets[s][i];
        if (!slot.wanted) continue;
        uint32_t rows = (i == VornPlaneCr || i == VornPlaneCb) ? planes.chroma_height : planes.luma_height;
        pixels[s][i].assign(size_t(slot.pitch) * rows, s == 0 ? uint8_t(0x10 * (i + 1)) : kUntouched);
        slot.pixels = pixels[s][i].data();
      }
    geometry = VornChangeMaskGeometryFor(width, height);
    mask.assign(geometry.block_bytes(), 0);
  }
  uint32_t Decode(const std::vector<uint8_t>& frame, uint32_t flags, uint32_t header_flags = 0, bool use_mask = true) {
    std::vector<uint8_t> exact(frame);
    VornStreamCapacities c = VornComputeStreamCapacities(planes.luma_width);
    return VornDecodeVideo(&planes, use_mask ? mask.data() : nullptr, geometry.pitch, exact.data(), 1,
                           exact.data() + exact.size(), c, flags, header_flags);
  }
  // True when every pixel of the plane in set s is v.
  bool Flat(uint32_t s, uint32_t plane, uint8_t v) const {
    bool chroma = plane == VornPlaneCr || plane == VornPlaneCb;
    uint32_t width = chroma ? planes.chroma_width : planes.luma_width;
    uint32_t pitch = planes.sets[s][plane].pitch;
    const std::vector<uint8_t>& px = pixels[s][plane];
    for (size_t i = 0; i < px.size(); ++i)
      if (i % pitch < width && px[i] != v) return false;
    return !px.empty();
  }
};

// A plane of solid blocks of one colour (coded byte).
std::vector<uint8_t> SolidPlane(uint32_t width, uint32_t height, uint8_t colour) {
  PlaneWriter w(width, height);
  for (uint32_t y = 0; y < height; y += 8) {
    for (uint32_t x = 0; x < width; x += 8) w.type(BlockSolid).colour(colour);
    w.end_row();
  }
  return w.finish();
}
std::vector<uint8_t> KeepPlane(uint32_t width, uint32_t height) {
  PlaneWriter w(width, height);
  for (uint32_t y = 0; y < height; y += 8) {
    for (uint32_t x = 0; x < width; x += 8) w.type(BlockKeep);
    w.end_row();
  }
  return w.finish();
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
void AppendWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Alpha with its size word, luma with its size word, then both chroma planes.
std::vector<uint8_t> RevisionIFrame(const std::vector<uint8_t>& alpha, const std::vector<uint8_t>& luma,
                                    const std::vector<uint8_t>& cr, const std::vector<uint8_t>& cb,
                                    uint32_t luma_word_extra = 0) {
  std::vector<uint8_t> f;
  if (!alpha.empty()) {
    AppendWord(f, uint32_t(4 + alpha.size()));
    Append(f, alpha);
  }
  AppendWord(f, uint32_t(4 + luma.size()) + luma_word_extra);
  Append(f, luma);
  Append(f, cr);
  Append(f, cb);
  return f;
}

TEST(DecodeVideo, RevisionIPlanesFollowTheirSizeWords) {
  Movie m(16, 16, 10, true);
  std::vector<uint8_t> frame = RevisionIFrame(SolidPlane(16, 16, 0x11), SolidPlane(16, 16, 0x22),
                                              SolidPlane(8, 8, 0x33), SolidPlane(8, 8, 0x44));
  SeedFrame("frame_16x16_alpha", 1, 0x80 | 0x40 | 0x02, frame);
  EXPECT_EQ(m.Decode(frame, VornOpenDecodeAlpha, VornHeaderAlpha), 100u);
  EXPECT_EQ(m.planes.current, 1u);
  EXPECT_TRUE(m.Flat(1, VornPlaneAlpha, 0x11));
  EXPECT_TRUE(m.Flat(1, VornPlaneLuma, 0x22));
  EXPECT_TRUE(m.Flat(1, VornPlaneCr, 0x33));
  EXPECT_TRUE(m.Flat(1, VornPlaneCb, 0x44));
  EXPECT_TRUE(m.Flat(0, VornPlaneLuma, 0x10));  // the reference set is only read

  // Without the alpha flag the alpha plane is stepped over.
  Movie n(16, 16, 10, true);
  n.Decode(frame, 0, VornHeaderAlpha);
  EXPECT_TRUE(n.Flat(1, VornPlaneAlpha, kUntouched));
  EXPECT_TRUE(n.Flat(1, VornPlaneCb, 0x44));
}

TEST(DecodeVideo, OldLayoutFindsChromaByDecodingLuma) {
  Movie m(16, 16);
  std::vector<uint8_t> frame;
  Append(frame, SolidPlane(16, 16, 0x05));  // old colours: 133
  Append(frame, SolidPlane(8, 8, 0x85));    // 123
  Append(frame, SolidPlane(8, 8, 0x7F));    // 255
  SeedFrame("frame_old_layout", 1, 0x80 | 0x04, frame);
  m.Decode(frame, VornOldLumaLayout | VornVideoKeepSet);
  EXPECT_EQ(m.planes.current, 0u);  // kept
  EXPECT_TRUE(m.Flat(1, VornPlaneLuma, 133));
  EXPECT_TRUE(m.Flat(1, VornPlaneCr, 123));
  EXPECT_TRUE(m.Flat(1, VornPlaneCb, 255));
}

std::vector<uint8_t> SolidFrame16x16() {
  return RevisionIFrame({}, SolidPlane(16, 16, 0x22), SolidPlane(8, 8, 0x33), SolidPlane(8, 8, 0x44));
}

TEST(DecodeVideo, GrayCopiesDecodeOnlyLuma) {
  Movie m(16, 16);
  m.Decode(SolidFrame16x16(), VornOpenGrayOnly);
  EXPECT_TRUE(m.Flat(1, VornPlaneLuma, 0x22));
  EXPECT_TRUE(m.Flat(1, VornPlaneCr, kUntouched));
}

TEST(DecodeVideo, SkipLumaDecodesTheOtherPlanes) {
  Movie m(16, 16);
  m.Decode(SolidFrame16x16(), VornVideoSkipLuma);
  EXPECT_TRUE(m.Flat(1, VornPlaneLuma, kUntouched));
  EXPECT_TRUE(m.Flat(1, VornPlaneCb, 0x44));
}

TEST(DecodeVideo, LumaSizeWordPastTheFrameLeavesTheChromaPlanes) {
  Movie m(16, 16);
  std::vector<uint8_t> bad =
      RevisionIFrame({}, SolidPlane(16, 16, 0x22), SolidPlane(8, 8, 0x33), SolidPlane(8, 8, 0x44), 1000);
  m.Decode(bad, 0);
  EXPECT_TRUE(m.Flat(1, VornPlaneLuma, 0x22));
  EXPECT_TRUE(m.Flat(1, VornPlaneCr, kUntouched));
  EXPECT_TRUE(m.Flat(1, VornPlaneCb, kUntouched));
}

TEST(DecodeVideo, AlphaSizeWordPastTheFrameLeavesEverythingAfterIt) {
  Movie m(16, 16, 10, true);
  std::vector<uint8_t> f;
  AppendWord(f, 0xFFFFFFF0u);
  Append(f, SolidPlane(16, 16, 0x11));
  Append(f, SolidFrame16x16());
  m.Decode(f, VornOpenDecodeAlpha, VornHeaderAlpha);
  EXPECT_TRUE(m.Flat(1, VornPlaneAlpha, 0x11));
  EXPECT_TRUE(m.Flat(1, VornPlaneLuma, kUntouched));
}

TEST(DecodeVideo, OneSetDecodesInPlace) {
  Movie m(16, 16, 1);
  EXPECT_EQ(m.planes.set_count, 1u);
  m.Decode(RevisionIFrame({}, KeepPlane(16, 16), SolidPlane(8, 8, 0x33), KeepPlane(8, 8)), 0);
  EXPECT_EQ(m.planes.current, 0u);
  EXPECT_TRUE(m.Flat(0, VornPlaneLuma, 0x10));
  EXPECT_TRUE(m.Flat(0, VornPlaneCr, 0x33));
  EXPECT_TRUE(m.Flat(0, VornPlaneCb, 0x30));
}

// A 17x9 movie: luma 24x16 (6 blocks), chroma 16x8 (2 blocks each).
TEST(DecodeVideo, ChangedPercentage) {
  const std::vector<uint8_t> keep = RevisionIFrame({}, KeepPlane(24, 16), KeepPlane(16, 8), KeepPlane(16, 8));
  const std::vector<uint8_t> luma_solid = RevisionIFrame({}, SolidPlane(24, 16, 1), KeepPlane(16, 8), KeepPlane(16, 8));
  struct Case {
    const char* what;
    uint32_t width;
    const std::vector<uint8_t>& frame;
    uint32_t flags, header_flags;
    bool use_mask;
    uint32_t percent;
  };
  const Case cases[] = {
      {"every block kept", 17, keep, 0, 0, false, 0},
      {"every luma block solid", 17, luma_solid, 0, 0, true, 100},
      // 4 x 2 unchanged chroma blocks stand for at most the 6 luma blocks.
      {"the chroma part alone", 17, keep, VornVideoSkipLuma, 0, false, 0},
      {"no plane decoded (a gray movie's other part)", 17, keep, VornVideoSkipLuma | VornOpenGrayOnly, VornHeaderGray,
       true, 116},
      {"a movie of width 0", 0, keep, 0, 0, true, 0},
  };
  for (const Case& c : cases) {
    Movie m(c.width, 9);
    EXPECT_EQ(m.Decode(c.frame, c.flags, c.header_flags, c.use_mask), c.percent) << c.what;
  }
}

TEST(DecodeVideo, PartFlags) {
  struct Case {
    uint32_t movie_flags, part;
    bool decodes;
    uint32_t flags;
  };
  const Case cases[] = {
      {0, VornFramePartWhole, true, VornVideoKeepSet},
      {VornOpenDecodeAlpha, VornFramePartLuma, true, VornVideoKeepSet | VornOpenGrayOnly},
      {VornOpenDecodeAlpha, VornFramePartRest, true, VornVideoKeepSet | VornOpenDecodeAlpha | VornVideoSkipLuma},
      {VornOldLumaLayout, VornFramePartLuma, false, 0},
      {VornOldLumaLayout, VornFramePartRest, true, VornOldLumaLayout | VornVideoKeepSet},
  };
  for (const Case& c : cases) {
    uint32_t flags = 0;
    EXPECT_EQ(VornVideoFlagsForPart(c.movie_flags, c.part, &flags), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(flags, c.flags);
    }
  }
}

// The two parts of a frame on two threads give the planes and mask of a whole decode.
TEST(DecodeVideo, TwoPartsMatchTheWholeFrame) {
  PlaneWriter luma(48, 32);
  for (uint32_t by = 0; by < 4; ++by) {
    for (uint32_t bx = 0; bx < 6; ++bx) {
      if ((bx + by) % 3 == 0)
        luma.type(BlockSolid).colour(uint8_t(bx * 40 + by));
      else if ((bx + by) % 3 == 1)
        luma.type(BlockMove).offset(int(bx) - 3, -int(by));
      else
        luma.type(BlockKeep);
    }
    luma.end_row();
  }
  std::vector<uint8_t> frame =
      RevisionIFrame(SolidPlane(48, 32, 9), luma.finish(), SolidPlane(24, 16, 0x33), KeepPlane(24, 16));
  Movie whole(48, 32, 10, true);
  uint32_t flags;
  ASSERT_TRUE(VornVideoFlagsForPart(VornOpenDecodeAlpha, VornFramePartWhole, &flags));
  whole.Decode(frame, flags, VornHeaderAlpha);
  VornSwitchPlaneSet(&whole.planes);

  Movie parts(48, 32, 10, true);
  uint32_t first, second;
  ASSERT_TRUE(VornVideoFlagsForPart(VornOpenDecodeAlpha, VornFramePartLuma, &first));
  ASSERT_TRUE(VornVideoFlagsForPart(VornOpenDecodeAlpha, VornFramePartRest, &second));
  std::thread a([&] { parts.Decode(frame, first, VornHeaderAlpha); });
  std::thread b([&] { parts.Decode(frame, second, VornHeaderAlpha); });
  a.join();
  b.join();
  EXPECT_EQ(parts.planes.current, 0u);
  VornSwitchPlaneSet(&parts.planes);
  EXPECT_EQ(parts.planes.current, 1u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(parts.pixels[1][i], whole.pixels[1][i]) << i;
  EXPECT_EQ(parts.mask, whole.mask);
}

// The decoder sets up the feature word and takes its inverse transform from it: a stand-in
// processor forces each core of the list in turn, and a frame of transform blocks decodes to
// the same pixels as with the plain core.
TEST(DecodeVideo, EachTransformCoreIsForcedThroughTheFeatureWord) {
  std::mt19937 rng(8);
  PlaneWriter luma(64, 32);
  for (uint32_t y = 0; y < 32; y += 8) {
    for (uint32_t x = 0; x < 64; x += 8) {
      int16_t coefficients[64] = {};
      for (int k = 0; k < 10; ++k) coefficients[1 + rng() % 63] = int16_t(int(rng() % 2001) - 1000);
      if ((x / 8 + y / 8) & 1)
        luma.type(BlockIntraTransform).intra_dc(rng() % 2048);
      else
        luma.type(BlockMoveTransform).offset(0, 0).inter_dc(int(rng() % 201) - 100);
      testing_support::WriteCoefficients(luma.bits(), coefficients);
      luma.bits().put(rng() % 16, 4);
    }
    luma.end_row();
  }
  std::vector<uint8_t> frame = RevisionIFrame({}, luma.finish(), SolidPlane(32, 16, 1), SolidPlane(32, 16, 2));
  auto decode = [&] {
    Movie m(64, 32);
    m.Decode(frame, 0);
    return m.pixels[1][VornPlaneLuma];
  };
  std::span<const VornIdctCoreEntry> cores = VornIdctCoreList();
  std::vector<uint8_t> want;
  {
    testing_support::FakeProcessor plain(0);
    want = decode();
    EXPECT_EQ(VornIdctCoreFor(CpuFeatures()), cores[0].routine);
  }
  std::string skipped = testing_support::ForEachRunnableEntry(cores, [&](const VornIdctCoreEntry& core) {
    testing_support::FakeProcessor fake(core.needs);
    EXPECT_EQ(decode(), want) << core.name;
    EXPECT_EQ(CpuFeatures(), fake.word()) << core.name;
    EXPECT_EQ(VornIdctCoreFor(CpuFeatures()), core.routine) << core.name;
  });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
