#include "vorn/present/row_converters.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testing/routine_check.h"
#include "util/cpu_features.h"
#include "vorn/present/converter_select.h"
#include "vorn/present/frame_blit.h"
#include "vorn/present32/plain_converters.h"

namespace {

struct Row {
  std::vector<uint8_t> luma, cb, cr, dest;
  VornBlitContext ctx{};
  Row() : luma(64, 16), cb(32, 128), cr(32, 128), dest(256, 0) {}
  void point() { ctx.destination = dest.data(), ctx.luma = luma.data(), ctx.cb = cb.data(), ctx.cr = cr.data(); }
};

// Pixels left and bytes consumed per call, for the fast split (lead, groups of 8) and the plain
// split (no groups).
TEST(RowConverters, SplitContract) {
  struct Call {
    uint32_t count, x, simd_left, plain_left, chroma_consumed;  // consumed by the fast split
  };
  const Call calls[] = {
      {3, 0, 1, 1, 1},                                       // a pair, the last pixel left for the next call
      {1, 2, 0, 0, 1},                                       // that last pixel on its own
      {3, 1, 0, 0, 2},                                       // a lone odd pixel, then a pair
      {20, 5, 1, 1, 10},                                     // 3 lead pixels (lone, pair), 2 groups of 8, 1 left
      {8, 0, 0, 0, 4},   {9, 0, 1, 1, 4}, {16, 3, 3, 1, 7},  // fast: lead 5, one group, 3 left; plain converts 15
      {2, 1, 1, 1, 1},
  };
  VornResetBlitStateForTest();
  VornSetLayoutCoefficients(kVornSimdLayouts[FmtRgb565]);
  for (const Call& c : calls) {
    for (bool plain : {false, true}) {
      Row r;
      r.point();
      if (plain) {
        VornSetLayout(kVornPlainLayouts[FmtRgb565]);
        VornBuildPlainTables();
      }
      uint32_t left = plain ? VornPlainRowRgb16(&r.ctx, c.count, c.x) : VornSimdRowRgb16(&r.ctx, c.count, c.x);
      uint32_t done = c.count - left;
      EXPECT_EQ(left, plain ? c.plain_left : c.simd_left) << c.count << " at " << c.x << (plain ? " plain" : "");
      EXPECT_EQ(r.ctx.luma - r.luma.data(), ptrdiff_t(done));
      EXPECT_EQ(r.ctx.destination - r.dest.data(), ptrdiff_t(2 * done));
      uint32_t consumed = ((c.x & 1) + done) / 2 + ((c.x + done) & 1);
      EXPECT_EQ(r.ctx.cb - r.cb.data(), ptrdiff_t(consumed));
      if (!plain) {
        EXPECT_EQ(consumed, c.chroma_consumed);
      }
    }
  }
  VornResetBlitStateForTest();
}

TEST(RowConverters, PackedBytesAndLonePixels) {
  Row r;
  for (int i = 0; i < 8; ++i) r.luma[i] = uint8_t(0x10 + i);
  for (int i = 0; i < 4; ++i) r.cb[i] = uint8_t(0xB0 + i), r.cr[i] = uint8_t(0xC0 + i);
  r.point();
  r.ctx.luma = r.luma.data() + 1, r.ctx.cb = r.cb.data(), r.ctx.cr = r.cr.data();
  // x 1, 3 pixels: lone pixel (Y, V), then a pair sharing the next chroma.
  EXPECT_EQ(VornSimdRowYuy2(&r.ctx, 3, 1), 0u);
  EXPECT_EQ(std::vector<uint8_t>(r.dest.begin(), r.dest.begin() + 6),
            (std::vector<uint8_t>{0x11, 0xC0, 0x12, 0xB1, 0x13, 0xC1}));
  r.point();
  r.ctx.luma = r.luma.data() + 2, r.ctx.cb = r.cb.data() + 1, r.ctx.cr = r.cr.data() + 1;
  EXPECT_EQ(VornSimdRowUyvy(&r.ctx, 1, 2), 0u);  // a lone even pixel: U, Y
  EXPECT_EQ(r.dest[0], 0xB1);
  EXPECT_EQ(r.dest[1], 0x12);
}

// Each fast finisher and doubler against its plain twin, on random bytes of every length.
TEST(RowConverters, FinishersMatchThePlainFamily) {
  struct Pair {
    const char* name;
    VornRowFinisher fast, plain;
    uint32_t unit;
  };
  const Pair pairs[] = {
      {"double8", VornSimdRowDouble8, VornPlainRowDouble8, 1},
      {"double16", VornSimdRowDouble16, VornPlainRowDouble16, 2},
      {"double32", VornSimdRowDouble32, VornPlainRowDouble32, 4},
      {"pack24", VornSimdRowPack24, VornPlainRowPack24, 4},
      {"pack24double", VornSimdRowPack24Double, VornPlainRowPack24Double, 4},
      {"yuy2double", VornSimdRowYuy2Double, VornPlainRowYuy2Double, 2},
      {"uyvydouble", VornSimdRowUyvyDouble, VornPlainRowUyvyDouble, 2},
  };
  std::mt19937 rng(11);
  std::vector<uint8_t> scratch(512);
  for (auto& b : scratch) b = uint8_t(rng());
  for (const Pair& p : pairs)
    for (uint32_t n = 0; n <= 512; n += p.unit) {
      std::vector<uint8_t> a(1200, 0xEE), b(1200, 0xEE);
      uint8_t* ea = p.fast(nullptr, a.data(), scratch.data(), scratch.data() + n);
      uint8_t* eb = p.plain(nullptr, b.data(), scratch.data(), scratch.data() + n);
      ASSERT_EQ(ea - a.data(), eb - b.data()) << p.name << " " << n;
      ASSERT_EQ(a, b) << p.name << " " << n;
    }
}

TEST(RowConverters, FinisherWorkedExamples) {
  // Three 32-bit scratch pixels become 9 bytes.
  std::vector<uint8_t> scratch = {1, 2, 3, 0xFF, 4, 5, 6, 0xFF, 7, 8, 9, 0xFF}, out(16, 0);
  EXPECT_EQ(VornSimdRowPack24(nullptr, out.data(), scratch.data(), scratch.data() + 12) - out.data(), 9);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
  // An odd-width UYVY row ends with a 2-byte pixel (U, Y); doubling writes it twice.
  std::vector<uint8_t> uyvy = {0xB0, 0x10, 0xC0, 0x11, 0xB1, 0x12}, d(12, 0);
  EXPECT_EQ(VornSimdRowUyvyDouble(nullptr, d.data(), uyvy.data(), uyvy.data() + 6) - d.data(), 12);
  EXPECT_EQ(d, (std::vector<uint8_t>{0xB0, 0x10, 0xC0, 0x10, 0xB0, 0x11, 0xC0, 0x11, 0xB1, 0x12, 0xB1, 0x12}));
}

// Each kernel table is chosen from the feature word the processor gives: a stand-in processor
// forces each one in turn, and frame copies made with it equal those made with the reference
// kernels; a processor without MMX gets the plain family instead.
TEST(RowConverters, EachKernelTableIsForcedThroughTheFeatureWord) {
  constexpr uint32_t kWidth = 77, kHeight = 6;
  std::mt19937 rng(3);
  std::vector<uint8_t> luma(kWidth * kHeight), cr(40 * 3), cb(40 * 3), alpha(luma.size());
  for (auto* v : {&luma, &cr, &cb, &alpha})
    for (auto& b : *v) b = uint8_t(rng());
  VornPlaneSlot planes[4] = {
      {1, luma.data(), kWidth}, {1, cr.data(), 40}, {1, cb.data(), 40}, {1, alpha.data(), kWidth}};
  const uint32_t types[] = {FmtRgb32, FmtRgba32Swapped, FmtRgb24, FmtRgb565, FmtRgba4444, FmtRgb8, FmtYuy2, FmtUyvy};
  auto copies = [&] {
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t type : types) {
      VornResetBlitStateForTest();
      std::vector<uint8_t> surface(kWidth * 4 * kHeight + 8, 0xEE);
      VornChooseConverter(type, 1);
      VornBlitAllRows(surface.data(), kWidth * 4, kHeight, planes, 0, 0, kWidth, kHeight, type);
      out.push_back(surface);
    }
    return out;
  };
  std::span<const VornRowKernels> list = VornRowKernelList();
  std::vector<std::vector<uint8_t>> want;
  {
    testing_support::FakeProcessor reference(kCpuMmx);  // the fast family without SSE2
    want = copies();
    EXPECT_STREQ(VornActiveRowKernels().name, list[0].name);
  }
  std::string skipped = testing_support::ForEachRunnableEntry(list, [&](const VornRowKernels& k) {
    testing_support::FakeProcessor fake(kCpuMmx | k.needs);
    EXPECT_EQ(copies(), want) << k.name;
    EXPECT_EQ(CpuFeatures(), fake.word()) << k.name;
    EXPECT_STREQ(VornActiveRowKernels().name, k.name);
  });
  {
    testing_support::FakeProcessor none(0);
    VornChooseConverter(FmtRgb32, 0);
    EXPECT_EQ(VornBlitStateRef().converter, &VornPlainRowRgb32);
  }
  VornResetBlitStateForTest();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

VornBlockKernel BlockKernelOf(const VornRowKernels& k, uint32_t type) {
  if (type == FmtYuy2) return k.yuy2_blocks;
  if (type == FmtUyvy) return k.uyvy_blocks;
  return kSurfaceBytesPerPixel[type] == 4 ? k.rgb32_blocks : k.rgb16_blocks;
}

// Every table's block kernels against the reference table's, entry by entry, on random planes
// and scattered marks (first and last blocks of a word included, lone blocks), for 32-bit and 16-bit types
// with and without alpha, in both dither phases, over bands that start on either row of a
// chroma pair, of one to sixteen rows, top-down and bottom-up: unmarked blocks and the bytes
// around the rows stay untouched. The group kernels likewise, on every group count up to 13.
TEST(RowConverters, BlockAndGroupKernelsMatchTheReference) {
  constexpr uint32_t kBlocks = 100, kWords = 2;
  struct TypeCase {
    uint32_t type;
    bool alpha;
  };
  const TypeCase types[] = {{FmtRgb32, false},   {FmtRgba32Swapped, true}, {FmtRgb565, false}, {FmtRgb555, false},
                            {FmtRgba4444, true}, {FmtYuy2, false},         {FmtUyvy, false}};
  struct BandShape {
    uint32_t first_row, rows;
    bool bottom_up;
  };
  const BandShape shapes[] = {{0, 1, false}, {1, 1, false}, {0, 2, false}, {1, 2, true},
                              {1, 5, false}, {2, 6, true},  {0, 16, false}};
  constexpr uint32_t kRows = 18;  // the plane rows the shapes reach
  constexpr ptrdiff_t kLumaPitch = 16 * kBlocks + 24, kChromaPitch = 8 * kBlocks + 12;
  std::mt19937 rng(21);
  std::vector<uint8_t> luma(kLumaPitch * kRows), cb(kChromaPitch * kRows / 2), cr(cb.size()), alpha(luma.size());
  std::vector<uint64_t> marks(kWords * 8);
  for (auto* v : {&luma, &cb, &cr, &alpha})
    for (auto& b : *v) b = uint8_t(rng());
  for (size_t i = 0; i < marks.size(); ++i)
    marks[i] = (uint64_t(rng()) << 32 | rng()) & (i % 3 ? ~0ull : 0x8000000000000001ull);
  for (size_t w = 1; w < marks.size(); w += 2) marks[w] &= (1ull << (kBlocks - 64)) - 1;
  // A lone block in either word, and two blocks far apart, one in each.
  for (uint64_t m : {1ull << 5, 0ull, 0ull, 1ull << 35, 1ull, 1ull << 35}) marks.push_back(m);
  // Each mark pattern as the marked blocks' first chroma columns.
  std::vector<std::vector<uint32_t>> columns(marks.size() / kWords);
  for (size_t c = 0; c < columns.size(); ++c)
    for (uint32_t i = 0; i < kBlocks; ++i)
      if (marks[kWords * c + i / 64] >> (i % 64) & 1) columns[c].push_back(8 * i);
  const size_t cases = columns.size() * std::size(shapes);
  for (const TypeCase& t : types) {
    VornResetBlitStateForTest();
    VornChooseConverter(t.type, 0);
    const VornBlitState& s = VornBlitStateRef();
    bool wide = kSurfaceBytesPerPixel[t.type] == 4;
    // Rows of the destination lie apart, so that a kernel writing between them shows.
    const ptrdiff_t step = 16 * kBlocks * (wide ? 4 : 2) + 40;
    // The block kernels, then the colour group kernels on 1 to 13 groups, in both dither phases.
    bool packed = t.type == FmtYuy2 || t.type == FmtUyvy;
    for (int phase = 0; phase < 2; ++phase, VornExchangeDitherPhases()) {
      testing_support::RoutineCheck check = testing_support::CheckRoutineList(
          VornRowKernelList(), cases, size_t(step) * 16, [&](const VornRowKernels& k, size_t c, uint8_t* out) {
            const std::vector<uint32_t>& marked = columns[c % columns.size()];
            const BandShape& b = shapes[c / columns.size()];
            const ptrdiff_t luma_at = ptrdiff_t(b.first_row) * kLumaPitch;
            const ptrdiff_t chroma_at = ptrdiff_t(b.first_row / 2) * kChromaPitch;
            const VornBlockBand band{b.bottom_up ? out + ptrdiff_t(b.rows - 1) * step : out,
                                     b.bottom_up ? -step : step,
                                     luma.data() + luma_at,
                                     t.alpha ? alpha.data() + luma_at : nullptr,
                                     kLumaPitch,
                                     cb.data() + chroma_at,
                                     cr.data() + chroma_at,
                                     kChromaPitch,
                                     kChromaPitch,
                                     b.first_row,
                                     b.rows,
                                     marked.data(),
                                     uint32_t(marked.size())};
            BlockKernelOf(k, t.type)(band, s);
          });
      EXPECT_EQ(check.failure, "") << "blocks, type " << t.type << ", phase " << phase;
      if (packed) continue;
      check = testing_support::CheckRoutineList(
          VornRowKernelList(), 13, 8 * 13 * (wide ? 4 : 2), [&](const VornRowKernels& k, size_t c, uint8_t* out) {
            (wide ? k.rgb32 : k.rgb16)(out, luma.data() + 8 * c, cb.data() + 4 * c, cr.data() + 4 * c,
                                       t.alpha ? alpha.data() : nullptr, uint32_t(c + 1), s);
          });
      EXPECT_EQ(check.failure, "") << "groups, type " << t.type << ", phase " << phase;
    }
  }
  VornResetBlitStateForTest();
}

}  // namespace
