#include "vorn/make/plane_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/make_plane_runner.h"
#include "testing/routine_check.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/plane_streams.h"
#include "vorn/decode/plane_tables.h"

namespace {

TEST(ChooseStreamTree, CostModelOnHandWorkedHistograms) {
  // One symbol only: tree 1 with an explicit list of that symbol costs 7 + 1 x 100; a merge
  // description costs 8 swap bits + 2 + 100 at 0 levels and more with levels; tree 0 400.
  uint32_t one[16] = {100};
  MakeTreePlan plan = PlanStreamTree(one);
  EXPECT_EQ(plan.tree, 1u);
  EXPECT_TRUE(plan.explicit_list);
  EXPECT_EQ(plan.extent, 0u);
  EXPECT_EQ(plan.cost, 107u);
  EXPECT_EQ(plan.order[0], 0);

  // Every count equal: tree 0 at 4 bits a symbol beats every other tree.
  uint32_t equal[16];
  std::fill(equal, equal + 16, 5u);
  plan = PlanStreamTree(equal);
  EXPECT_EQ(plan.tree, 0u);
  EXPECT_EQ(plan.cost, 4u * 80);

  // Symbols 3 and 2 most frequent, the rest once each. Tree 8 (lengths 1, 2, 5, 5, 6 x 12)
  // with an explicit list of the two: 7 + 4 + 60 + 2 x 50 + 5 + 5 + 6 x 12 = 253. Its best
  // merge (one level: pair (2,3) swapped, then 3 and 2 taken first) costs 16 + 2 + 242.
  uint32_t two[16] = {1, 1, 50, 60, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  plan = PlanStreamTree(two);
  EXPECT_EQ(plan.tree, 8u);
  EXPECT_TRUE(plan.explicit_list);
  EXPECT_EQ(plan.extent, 1u);
  EXPECT_EQ(plan.cost, 253u);
  const uint8_t order[16] = {3, 2, 0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(plan.order[k], order[k]) << k;
}

TEST(ChooseStreamTree, TheTreesPassedOverLeaveThePlanOfEveryTree) {
  // Histograms where trees tie or come close: empty ones, one symbol, equal counts, counts of
  // a few values (many ties of rank and of cost), skewed ones of every spread, and counts as
  // large as a plane's.
  std::vector<std::array<uint32_t, 16>> histograms;
  histograms.push_back({});
  histograms.push_back({0, 0, 0, 7});
  histograms.push_back({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  std::mt19937 rng(12);
  for (int n = 0; n < 3000; ++n) {
    std::array<uint32_t, 16> counts{};
    const unsigned kind = n % 4, spread = unsigned(1 + rng() % 8);
    for (unsigned s = 0; s < 16; ++s) {
      if (kind == 0) counts[s] = uint32_t(rng() % 4);
      if (kind == 1 && rng() % 3) counts[s] = uint32_t((rng() % 1000) >> (spread * (rng() % 4) / 2));
      if (kind == 2) counts[s] = uint32_t(rng() % 2000000) >> (s * spread % 20);
      if (kind == 3) counts[s] = s < spread ? uint32_t(1 + rng() % 50) : uint32_t(rng() % 2);
    }
    histograms.push_back(counts);
  }
  for (const auto& counts : histograms) {
    const MakeTreePlan want = PlanStreamTreeEveryTree(counts.data()), got = PlanStreamTree(counts.data());
    ASSERT_EQ(got.tree, want.tree);
    ASSERT_EQ(got.explicit_list, want.explicit_list);
    ASSERT_EQ(got.extent, want.extent);
    ASSERT_EQ(got.cost, want.cost);
    ASSERT_EQ(0, std::memcmp(got.order, want.order, 16));
  }
}

TEST(ChooseStreamTree, TheDecoderReadsTheChoiceAndTheCodesBack) {
  std::mt19937 rng(9);
  for (int n = 0; n < 500; ++n) {
    uint32_t counts[16] = {};
    unsigned spread = unsigned(1 + rng() % 6);
    for (unsigned s = 0; s < 16; ++s)
      if (rng() % 3) counts[s] = uint32_t((rng() % 1000) >> (spread * (rng() % 4)));
    VornBitList bits;
    MakeSymbolCodes codes;
    ChooseStreamTree(counts, bits, &codes);
    uint64_t description = bits.bit_count();
    for (unsigned s = 0; s < 16; ++s)
      for (uint32_t i = 0; i < std::min(counts[s], 3u); ++i) bits.put(codes.code[s], codes.length[s]);
    std::vector<uint8_t> buffer(4096);
    VornPlaneBitWriter w(buffer.data(), buffer.size());
    bits.append_to(w);
    w.align_word();
    VornPlaneReader r = VornOpenPlaneReader(buffer.data(), w.bytes_written(), 0, w.bytes_written() + 4);
    VornStreamTree tree;
    VornReadTreeChoice(r, &tree);
    ASSERT_EQ(r.bits.bits_read(), description);
    MakeTreePlan plan = PlanStreamTree(counts);
    for (unsigned k = 0; k < 16; ++k) ASSERT_EQ(tree.order[k], plan.order[k]) << n;
    for (unsigned s = 0; s < 16; ++s)
      for (uint32_t i = 0; i < std::min(counts[s], 3u); ++i) ASSERT_EQ(VornDecodeSymbol(r.bits, tree), s) << n;
    // The plan is the cheapest of the sixteen trees with the same description cost rule.
    uint64_t symbols = 0;
    for (unsigned s = 0; s < 16; ++s) symbols += uint64_t(codes.length[s]) * counts[s];
    EXPECT_LE(plan.cost, 4 * std::accumulate(counts, counts + 16, uint64_t(0)));
    EXPECT_GE(plan.cost, symbols);
  }
}

TEST(BitList, HoldsFieldsOfEveryWidthAsThePlaneWriterWritesThem) {
  // Fields of 0 to 32 bits with bits set above their width, in runs that cross the held
  // word at every place; put straight into a plane writer, and through a list appended to
  // another list (as block rows are into a chunk) and then to a plane writer.
  std::mt19937 rng(3);
  std::vector<std::pair<uint32_t, unsigned>> fields;
  for (unsigned n = 0; n <= 32; ++n)
    for (unsigned k = 0; k < 40; ++k) fields.push_back({uint32_t(rng()) | 0x80000000u, (n + k * 7) % 33});
  std::vector<uint8_t> direct(8192), listed(8192);
  VornPlaneBitWriter want(direct.data(), direct.size()), got(listed.data(), listed.size());
  VornBitList inner, outer;
  outer.put(5, 3);
  want.put(5, 3);
  for (const auto& [v, n] : fields) {
    want.put(v, n);
    inner.put(v, n);
  }
  inner.append_to(outer);
  EXPECT_EQ(outer.bit_count(), want.bit_count());
  outer.append_to(got);
  want.align_word();
  got.align_word();
  ASSERT_EQ(got.bytes_written(), want.bytes_written());
  EXPECT_EQ(listed, direct);
  inner.clear();
  inner.put(1, 1);
  EXPECT_EQ(inner.bit_count(), 1u);
}

TEST(TypeSegments, RepeatsBecomeEscapes) {
  struct Case {
    std::vector<uint16_t> values;
    std::vector<uint8_t> symbols;
  } cases[] = {
      {{5, 5, 5, 5, 5, 5, 5}, {5, 12, 5, 5}},
      {std::vector<uint16_t>(33, 7), {7, 14, 14, 12, 7, 7, 7, 7}},  // exactly 32 repeats
      {std::vector<uint16_t>(34, 7), {7, 15, 7}},                   // 33 repeats
      {std::vector<uint16_t>(33, 0), {15, 0}},                      // the previous value is 0 at the start
      {{0, 0, 0, 0, 0, 2}, {12, 0, 2}},
      {{0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 2, 13, 2, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeTypeSegmentSymbols(c.values.data(), uint32_t(c.values.size())), c.symbols);
}

// Blocks all of one mode.
std::vector<MakeBlockAnalysis> AllBlocks(uint32_t width, uint32_t height, uint8_t mode) {
  std::vector<MakeBlockAnalysis> blocks((width / 8) * (height / 8));
  for (auto& b : blocks) b.chosen_mode = mode;
  return blocks;
}

TEST(EncodePlane, TinyPlanesFitTheirBufferAndAFullBufferFailsCleanly) {
  // An 8x8 literal block needs 23 tree choices, nine segment counts and 64 colours: more
  // than 11/10 of its pixels.
  for (uint32_t width : {8u, 16u, 24u, 32u}) {
    std::vector<uint8_t> source(size_t(width) * 8), recon(source.size());
    std::mt19937 rng(width);
    for (auto& p : source) p = uint8_t(rng());
    std::vector<MakeBlockAnalysis> blocks = AllBlocks(width, 8, BlockLiteral);
    MakePlaneWork work;
    MakePlaneInput input{source.data(), nullptr, recon.data(), width, 8, blocks.data(), nullptr};
    std::vector<uint8_t> small(source.size() * 11 / 10);
    size_t bytes = 1;
    EXPECT_EQ(EncodePlane(input, work, small.data(), small.size(), &bytes), MakeEncodeStatus::buffer_full) << width;
    EXPECT_EQ(bytes, 0u);
    std::vector<uint8_t> enough(MakePlaneBufferBytes(width, 8));
    ASSERT_EQ(EncodePlane(input, work, enough.data(), enough.size(), &bytes), MakeEncodeStatus::ok) << width;
    enough.resize(bytes);
    EXPECT_GT(bytes, small.size());
    EXPECT_EQ(testing_support::DecodeCodedPlane(enough, nullptr, width, 8).pixels, source);
  }
}

TEST(EncodePlane, SegmentCountsTooWideForTheirFieldFailTheFrame) {
  // A literal row of a plane 4096 wide carries 32768 colours: more than a 15-bit count holds.
  const uint32_t width = 4096;
  std::vector<uint8_t> source(size_t(width) * 8, 100), recon(source.size());
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7);
  std::vector<MakeBlockAnalysis> blocks = AllBlocks(width, 8, BlockLiteral);
  MakePlaneWork work;
  MakePlaneInput input{source.data(), nullptr, recon.data(), width, 8, blocks.data(), nullptr};
  std::vector<uint8_t> out(MakePlaneBufferBytes(width, 8));
  size_t bytes;
  EXPECT_EQ(EncodePlane(input, work, out.data(), out.size(), &bytes), MakeEncodeStatus::count_too_wide);
  // 4032 is the widest plane whose rows always fit.
  input.width = 4032;
  blocks = AllBlocks(4032, 8, BlockLiteral);
  input.blocks = blocks.data();
  EXPECT_EQ(EncodePlane(input, work, out.data(), out.size(), &bytes), MakeEncodeStatus::ok);
}

TEST(EncodePlane, BandsAndRowChunksOnThreadsInAnyOrderWriteTheSamePlane) {
  // Heights of one block row up to several bands and chunks (with a last one short, or of one
  // row), key and inter planes, budgets from starved (half-resolution areas) to ample.
  struct Case {
    uint32_t width, height;
    bool inter;
    uint64_t budget;
  };
  const Case cases[] = {{48, 8, false, 300},   {48, 16, true, 300},    {40, 40, false, 100}, {64, 72, true, 2000},
                        {96, 136, false, 400}, {96, 136, true, 60000}, {32, 264, true, 150}};
  std::mt19937 rng(21);
  uint32_t with_half_resolution = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.inter ? " inter" : " key") +
                 ", budget " + std::to_string(c.budget));
    const size_t n = size_t(c.width) * c.height;
    std::vector<uint8_t> source(n), reference(n);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t x = uint32_t(i % c.width), y = uint32_t(i / c.width);
      reference[i] = uint8_t((x * 7 + y * 3) / 2 + rng() % 5);
      source[i] = (x / 16 + y / 16) % 3 ? uint8_t(reference[(i + 2) % n] + rng() % 3) : uint8_t(x * 9);
    }
    const uint8_t* ref = c.inter ? reference.data() : nullptr;
    const MakeRateModel model = testing_support::StartingRateModel(MakePlaneLuma, 6 * 256);
    testing_support::MakePlaneRun run =
        testing_support::RunPlane(source.data(), ref, c.width, c.height, c.budget, model);
    ASSERT_EQ(run.status, MakeEncodeStatus::ok);
    with_half_resolution += std::any_of(run.blocks.begin(), run.blocks.end(),
                                        [](const MakeBlockAnalysis& b) { return b.chosen_mode == BlockHalfRes; });

    std::vector<uint8_t> recon(n, 0xAA), out(MakePlaneBufferBytes(c.width, c.height));
    MakeRateModel serial_model = model, parts_model = model;
    MakePlaneWork work;
    MakePlaneInput input{source.data(), ref, recon.data(), c.width, c.height, run.blocks.data(), &parts_model};
    PreparePlaneBands(input, work);
    const uint32_t bands = MakePlaneBandCount(c.height);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 3; ++t)
      threads.emplace_back([&, t] {
        for (uint32_t b = bands; b-- > 0;)
          if (b % 3 == t) GatherPlaneBand(input, work, b);
      });
    for (std::thread& t : threads) t.join();
    // The second pass's chunks of block rows likewise, after the join.
    ASSERT_EQ(JoinGatheredPlane(input, work), MakeEncodeStatus::ok);
    const uint32_t chunks = MakePlaneChunkCount(c.height);
    threads.clear();
    for (uint32_t t = 0; t < 3; ++t)
      threads.emplace_back([&, t] {
        for (uint32_t k = chunks; k-- > 0;)
          if (k % 3 == t) WriteGatheredChunk(input, work, k);
      });
    for (std::thread& t : threads) t.join();
    size_t bytes = 0;
    ASSERT_EQ(PutGatheredPlane(input, work, out.data(), out.size(), &bytes), MakeEncodeStatus::ok);
    out.resize(bytes);
    EXPECT_EQ(out, run.coded);
    EXPECT_EQ(recon, run.reconstruction);
    uint64_t error = 0;
    for (size_t i = 0; i < n; ++i)
      error += uint64_t((int(recon[i]) - int(source[i])) * (int(recon[i]) - int(source[i])));
    EXPECT_EQ(GatheredPlaneError(input, work), error);

    // The one-call coder feeds the rate model as the parts do.
    std::vector<uint8_t> again(MakePlaneBufferBytes(c.width, c.height));
    MakePlaneWork fresh;
    input.model = &serial_model;
    ASSERT_EQ(EncodePlane(input, fresh, again.data(), again.size(), &bytes), MakeEncodeStatus::ok);
    EXPECT_EQ(0, std::memcmp(&serial_model, &parts_model, sizeof model));

    // A block the plane cannot code in the last band fails the plane, gathered in any order.
    std::vector<MakeBlockAnalysis> broken = run.blocks;
    broken.back().chosen_mode = BlockMove;
    broken.back().motion_x = 15;
    input.blocks = broken.data();
    for (uint32_t b = bands; b-- > 0;) GatherPlaneBand(input, work, b);
    EXPECT_EQ(WriteGatheredPlane(input, work, out.data(), out.size(), &bytes), MakeEncodeStatus::bad_block);
    EXPECT_EQ(bytes, 0u);
  }
  EXPECT_GE(with_half_resolution, 2u) << "the cases must reach half-resolution areas";
}

TEST(EncodePlane, EverySquaredDifferenceRoutineSumsAsThePlainLoop) {
  // Lengths about a register's 32 bytes and about the 65536 bytes after which a routine widens
  // its sums, up to a band of the widest plane; bytes as far apart as they go (0 and 255, the
  // largest sums), noise, and equal runs.
  struct Case {
    std::vector<uint8_t> a, b;
  };
  std::vector<Case> cases;
  std::mt19937 rng(8);
  for (size_t length : {0, 1, 31, 32, 33, 63, 64, 65, 100, 65535, 65536, 65537, 131112, 129024})
    for (int kind = 0; kind < 3; ++kind) {
      Case c{std::vector<uint8_t>(length), std::vector<uint8_t>(length)};
      for (size_t i = 0; i < length; ++i) {
        c.a[i] = kind == 0 ? uint8_t(i % 3 ? 255 : 0) : uint8_t(rng());
        c.b[i] = kind == 0 ? uint8_t(255 - c.a[i]) : kind == 1 ? uint8_t(rng()) : c.a[i];
      }
      cases.push_back(std::move(c));
    }
  auto check = testing_support::CheckRoutineList(
      MakeSquaredDifferencesList(), cases.size(), sizeof(uint64_t),
      [&](const VornRoutineEntry<MakeSquaredDifferencesRoutine>& e, size_t n, uint8_t* out) {
        const uint64_t sum = e.routine(cases[n].a.data(), cases[n].b.data(), cases[n].a.size());
        std::memcpy(out, &sum, sizeof sum);
      });
  EXPECT_EQ(check.failure, "");
  if (!check.skipped.empty()) std::printf("%s\n", check.skipped.c_str());
}

TEST(EncodePlane, MotionSourcesOutsideThePlaneAreRefused) {
  const uint32_t w = 24, h = 16;
  std::vector<uint8_t> source(w * h, 50), reference(w * h, 60), recon(w * h);
  struct Case {
    uint32_t block;
    int dx, dy;
    uint8_t mode;
    MakeEncodeStatus expected;
  } cases[] = {
      {0, -1, 0, BlockMove, MakeEncodeStatus::bad_block},
      {0, 0, -1, BlockMoveTransform, MakeEncodeStatus::bad_block},
      {2, 1, 0, BlockMove, MakeEncodeStatus::bad_block},
      {5, 0, 1, BlockMoveTransform, MakeEncodeStatus::bad_block},
      {4, 8, 8, BlockMove, MakeEncodeStatus::bad_block},
      {4, -8, -8, BlockMove, MakeEncodeStatus::ok},
      {0, 15, 8, BlockMove, MakeEncodeStatus::ok},
      {0, 16, 0, BlockMove, MakeEncodeStatus::bad_block},  // beyond the offset range
  };
  for (const Case& c : cases) {
    std::vector<MakeBlockAnalysis> blocks = AllBlocks(w, h, BlockKeep);
    blocks[c.block].chosen_mode = c.mode;
    blocks[c.block].motion_x = int8_t(c.dx);
    blocks[c.block].motion_y = int8_t(c.dy);
    MakePlaneWork work;
    MakePlaneInput input{source.data(), reference.data(), recon.data(), w, h, blocks.data(), nullptr};
    std::vector<uint8_t> out(MakePlaneBufferBytes(w, h));
    size_t bytes;
    EXPECT_EQ(EncodePlane(input, work, out.data(), out.size(), &bytes), c.expected)
        << c.block << " " << c.dx << " " << c.dy;
  }
}

TEST(EncodePlane, AllKeptPlaneWritesFillSegmentsAndEndsTheOtherStreams) {
  const uint32_t w = 16, h = 16;
  std::vector<uint8_t> source(w * h, 1), reference(w * h, 2), recon(w * h);
  std::vector<MakeBlockAnalysis> blocks = AllBlocks(w, h, BlockKeep);
  MakePlaneWork work;
  MakePlaneInput input{source.data(), reference.data(), recon.data(), w, h, blocks.data(), nullptr};
  std::vector<uint8_t> out(MakePlaneBufferBytes(w, h));
  size_t bytes;
  ASSERT_EQ(EncodePlane(input, work, out.data(), out.size(), &bytes), MakeEncodeStatus::ok);
  EXPECT_EQ(recon, reference);
  // 22 tree choices of tree 0 (4 bits each: their histograms are empty); the types' holds
  // four 0s: tree 1 with a list of one symbol (4 + 1 + 3 + 4 bits). The type segment: its
  // count, fill bit and 0; the other eight streams a count of 0 each.
  uint64_t bits = 0;
  for (uint32_t k = 0; k < kVornStreamKinds; ++k) bits += VornSegmentCountBits(VornStreamKind(k), w);
  bits += 22 * 4 + 12 + 1 + 4;
  EXPECT_EQ(bytes, (bits + 31) / 32 * 4);
  out.resize(bytes);
  auto decoded = testing_support::DecodeCodedPlane(out, reference.data(), w, h);
  EXPECT_EQ(decoded.pixels, reference);
  EXPECT_EQ(decoded.end, bytes);
}

TEST(EncodePlane, CodedSizesFeedTheRateModel) {
  const uint32_t w = 64, h = 32;
  std::vector<uint8_t> source(w * h), recon(w * h);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13);
  std::vector<MakeBlockAnalysis> blocks = AllBlocks(w, h, BlockSolid);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i].chosen_parameter = uint32_t(i * 5);
  MakeRateModel model = MakeDefaultRateModel(MakePlaneLuma);
  MakeRateModel before = model;
  MakePlaneWork work;
  MakePlaneInput input{source.data(), nullptr, recon.data(), w, h, blocks.data(), &model};
  std::vector<uint8_t> out(MakePlaneBufferBytes(w, h));
  size_t bytes;
  ASSERT_EQ(EncodePlane(input, work, out.data(), out.size(), &bytes), MakeEncodeStatus::ok);
  // 32 solid blocks: 32 type values and 32 colours; no other stream has more than 10 values.
  EXPECT_EQ(model.block_types.symbol_count[0], 33u);
  EXPECT_GT(model.block_types.actual_bits[0], 0u);
  EXPECT_EQ(model.colour.measured_count, 33u);
  EXPECT_GT(model.colour.correction, 32u * 4);
  EXPECT_EQ(model.runs.actual_bits[0], before.runs.actual_bits[0]);
  EXPECT_EQ(model.motion_offsets.symbol_count[0], before.motion_offsets.symbol_count[0]);
}

}  // namespace
