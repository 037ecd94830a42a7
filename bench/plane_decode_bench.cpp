// Decoding speed of the video planes of a 1280x720 frame (luma and both chroma planes),
// single-threaded, for three block mixes: a moving picture's (mostly kept and moved blocks,
// some transform and residue blocks, some intra blocks), a low-rate one (most rows kept), and
// a key frame's (intra blocks only). Beside each, the peers at the same coded size:
// libjpeg-turbo decoding that frame's picture to planes, and libmpeg2 decoding an MPEG-2
// clip made at build time at the same bytes per frame; and the inverse transform's routines,
// the coefficient and residue readers and the segment readers alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "testing/bit_writer.h"
#include "testing/plane_writer.h"
#include "testing/synthetic_movie.h"
#include "util/cpu_features.h"
#include "vorn/decode/idct.h"
#include "vorn/decode/movie.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/decode/residue.h"

#ifdef VORN_HAVE_LIBJPEG
// clang-format off
#include <cstddef>
#include <jpeglib.h>
// clang-format on
#endif
#ifdef VORN_HAVE_LIBMPEG2
extern "C" {
#include <mpeg2dec/mpeg2.h>
}
#endif

namespace {

// On a shared machine the fastest repetition says most about the code itself.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

constexpr uint32_t kWidth = 1280, kHeight = 720;

enum Mix { kInterMix, kLowRateMix, kIntraMix };

struct Frame {
  VornFramePlanes planes;
  std::vector<uint8_t> pixels[2][3];
  std::vector<uint8_t> data;
  std::vector<uint8_t> mask;
  VornChangeMaskGeometry geometry;
  VornStreamCapacities capacities = VornComputeStreamCapacities(kWidth);

  explicit Frame(Mix mix) {
    VornMoviePicture movie{};
    movie.file_width = kWidth;
    movie.file_height = kHeight;
    movie.frames = 100;
    VornSetupFramePlanes(&movie, &planes);
    for (uint32_t s = 0; s < 2; ++s)
      for (uint32_t i = 0; i < 3; ++i) {
        uint32_t rows = i == VornPlaneLuma ? planes.luma_height : planes.chroma_height;
        pixels[s][i].assign(size_t(planes.sets[s][i].pitch) * rows, uint8_t(40 * i + 50));
        planes.sets[s][i].pixels = pixels[s][i].data();
      }
    testing_support::SyntheticMovieOptions o;
    o.width = kWidth;
    o.height = kHeight;
    // Most 16-row bands of a low-rate frame stay as they were.
    o.still_percent = mix == kLowRateMix ? 89 : 0;
    data = testing_support::SyntheticVideoData(o, 1, mix == kIntraMix);
    geometry = VornChangeMaskGeometryFor(kWidth, kHeight);
    mask.assign(geometry.block_bytes(), 0);
  }
  uint32_t Decode() {
    std::memset(mask.data(), 0, geometry.size);
    return VornDecodeVideo(&planes, mask.data(), geometry.pitch, data.data(), 0, data.data() + data.size(), capacities,
                           0, 0);
  }
};

Frame& FrameOf(Mix mix) {
  static Frame frames[3] = {Frame(kInterMix), Frame(kLowRateMix), Frame(kIntraMix)};
  return frames[mix];
}

void BM_DecodeFrame(benchmark::State& state) {
  Frame& f = FrameOf(Mix(state.range(0)));
  uint32_t changed = 0;
  for (auto _ : state) {
    changed = f.Decode();
    benchmark::DoNotOptimize(changed);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.data.size()));
  state.counters["coded_bytes"] = double(f.data.size());
  state.counters["changed_percent"] = changed;
}
BENCHMARK(BM_DecodeFrame)
    ->ArgName("mix")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);

#ifdef VORN_HAVE_LIBJPEG
// The decoded picture of a mix as a 4:2:0 JPEG of about the same coded size.
struct JpegPicture {
  std::vector<uint8_t> bytes;
  int quality = 0;
};

std::vector<uint8_t> EncodeJpeg(const Frame& f, int quality) {
  const VornPlaneSlot* set = f.planes.sets[f.planes.current];
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  jpeg_set_quality(&c, quality, TRUE);
  c.raw_data_in = TRUE;
  c.dct_method = JDCT_ISLOW;
  c.comp_info[0].h_samp_factor = 2, c.comp_info[0].v_samp_factor = 2;
  for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = 1, c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  // JPEG's component order is Y, Cb, Cr.
  const VornPlaneSlot* slots[3] = {&set[VornPlaneLuma], &set[VornPlaneCb], &set[VornPlaneCr]};
  JSAMPROW rows[3][16];
  JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
  for (uint32_t y = 0; y < kHeight; y += 16) {
    for (int r = 0; r < 16; ++r) rows[0][r] = slots[0]->pixels + size_t(y + uint32_t(r)) * slots[0]->pitch;
    for (int i = 1; i < 3; ++i)
      for (int r = 0; r < 8; ++r) rows[i][r] = slots[i]->pixels + size_t(y / 2 + uint32_t(r)) * slots[i]->pitch;
    jpeg_write_raw_data(&c, arrays, 16);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return bytes;
}

const JpegPicture& JpegOf(Mix mix) {
  static JpegPicture pictures[3];
  JpegPicture& p = pictures[mix];
  if (p.bytes.empty()) {
    // A frame of its own, decoded once, so that the picture does not depend on what ran before.
    Frame f(mix);
    f.Decode();
    // The quality whose size comes closest to the coded frame's.
    size_t want = f.data.size(), best = ~size_t(0);
    for (int q = 1; q <= 100; ++q) {
      std::vector<uint8_t> b = EncodeJpeg(f, q);
      size_t d = b.size() > want ? b.size() - want : want - b.size();
      if (d < best) best = d, p.bytes = std::move(b), p.quality = q;
    }
  }
  return p;
}

void BM_LibjpegDecode(benchmark::State& state) {
  const JpegPicture& p = JpegOf(Mix(state.range(0)));
  std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(kWidth * kHeight), std::vector<uint8_t>(kWidth * kHeight / 4),
                                    std::vector<uint8_t>(kWidth * kHeight / 4)};
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  for (auto _ : state) {
    jpeg_mem_src(&d, p.bytes.data(), static_cast<unsigned long>(p.bytes.size()));
    jpeg_read_header(&d, TRUE);
    d.raw_data_out = TRUE;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    JSAMPROW rows[3][16];
    JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
    for (uint32_t y = 0; y < kHeight; y += 16) {
      for (uint32_t r = 0; r < 16; ++r) rows[0][r] = planes[0].data() + size_t(y + r) * kWidth;
      for (int i = 1; i < 3; ++i)
        for (uint32_t r = 0; r < 8; ++r) rows[i][r] = planes[i].data() + size_t(y / 2 + r) * (kWidth / 2);
      jpeg_read_raw_data(&d, arrays, 16);
    }
    jpeg_finish_decompress(&d);
    benchmark::DoNotOptimize(planes[0].data());
  }
  jpeg_destroy_decompress(&d);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes.size()));
  state.counters["coded_bytes"] = double(p.bytes.size());
  state.counters["quality"] = p.quality;
}
BENCHMARK(BM_LibjpegDecode)
    ->ArgName("mix")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);
#endif

#ifdef VORN_HAVE_LIBMPEG2
// An MPEG-2 clip made at build time; range(0) chooses the clip of the inter or the low-rate mix.
constexpr int64_t kClipFrames = VORN_MPEG2_CLIP_FRAMES;
std::vector<uint8_t> ReadClip(const char* path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

void BM_Libmpeg2Decode(benchmark::State& state) {
  static std::vector<uint8_t> clips[2] = {ReadClip(VORN_MPEG2_INTER_CLIP), ReadClip(VORN_MPEG2_LOW_RATE_CLIP)};
  std::vector<uint8_t>& clip = clips[state.range(0) ? 1 : 0];
  if (clip.empty()) {
    state.SkipWithError("the MPEG-2 clip is missing");
    return;
  }
  for (auto _ : state) {
    mpeg2dec_t* dec = mpeg2_init();
    mpeg2_buffer(dec, clip.data(), clip.data() + clip.size());
    while (mpeg2_parse(dec) != STATE_BUFFER) {
    }
    mpeg2_close(dec);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kClipFrames);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(clip.size()));
  state.counters["bytes_per_frame"] = double(clip.size()) / kClipFrames;
}
BENCHMARK(BM_Libmpeg2Decode)
    ->ArgName("mix")
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);
#endif

void BM_IdctCore(benchmark::State& state) {
  std::span<const VornIdctCoreEntry> cores = VornIdctCoreList();
  const VornIdctCoreEntry& e = cores[size_t(state.range(0))];
  if (e.needs & ~DetectCpuFeatures()) {
    state.SkipWithError("the processor lacks what the routine needs");
    return;
  }
  state.SetLabel(e.name);
  std::mt19937 rng(5);
  std::vector<int16_t> blocks(64 * 256);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = int16_t(rng() % 7 == 0 ? int(rng() % 201) - 100 : 0);
  uint8_t out[64];
  size_t b = 0;
  for (auto _ : state) {
    e.routine(&blocks[64 * (b++ & 255)], VornIntraDequant[3].data(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdctCore)->DenseRange(0, 2);

// The coefficient and residue readers alone, the plain form beside the fast one, on blocks
// like the mixes': transform blocks of a moving picture (range(1) 0: four values among the
// first 20 positions), of key frames (1: eight among the first 40) and residue blocks (2).
std::vector<uint8_t> CodedBlocks(int kind, size_t blocks) {
  std::mt19937 rng(9);
  testing_support::BitWriter w;
  for (size_t b = 0; b < blocks; ++b) {
    if (kind == 2) {
      int8_t residue[64] = {};
      for (int k = 0; k < 6; ++k) residue[rng() % 64] = int8_t(int(rng() % 15) - 7);
      w.put(127, 7);
      testing_support::WriteResidueBlock(w, residue);
      continue;
    }
    int16_t coefficients[64] = {};
    for (int k = 0; k < (kind ? 8 : 4); ++k)
      coefficients[1 + rng() % (kind ? 40 : 20)] = int16_t(int(rng() % (kind ? 61 : 31)) - (kind ? 30 : 15));
    testing_support::WriteCoefficients(w, coefficients);
  }
  return w.bytes();
}

void BM_ReadCoefficients(benchmark::State& state) {
  const bool fast = state.range(0) != 0;
  const int kind = int(state.range(1));
  constexpr size_t kBlocks = 512;
  static std::vector<uint8_t> data[3] = {CodedBlocks(0, kBlocks), CodedBlocks(1, kBlocks), CodedBlocks(2, kBlocks)};
  const std::vector<uint8_t>& d = data[kind];
  state.SetLabel(fast ? "fast" : "plain");
  alignas(16) int16_t coefficients[64];
  int8_t residue[64];
  for (auto _ : state) {
    VornPlaneBitReader r(d.data(), d.data() + d.size());
    for (size_t b = 0; b < kBlocks; ++b) {
      if (kind == 2) {
        std::memset(residue, 0, sizeof residue);
        unsigned limit = r.get(7);
        fast ? VornReadResidue(residue, r, limit) : VornReadResiduePlain(residue, r, limit);
      } else {
        fast ? VornReadDctCoefficients(coefficients, r) : VornReadDctCoefficientsPlain(coefficients, r);
      }
      benchmark::DoNotOptimize(coefficients);
      benchmark::DoNotOptimize(residue);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBlocks));
}
BENCHMARK(BM_ReadCoefficients)
    ->ArgNames({"fast", "kind"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);

// The segment readers alone, the folded form beside the plain one, on one block row 1280 pixels
// wide with the cheapest trees: range(1) 0, literal blocks (colours); 1, moved blocks (offsets);
// 2, block types drawn like the moving mix's, with the two-colour blocks' patterns.
struct StreamRow {
  std::vector<uint8_t> data;
  explicit StreamRow(int kind) {
    std::mt19937 rng(17);
    testing_support::PlaneWriter w(kWidth, 8);
    for (uint32_t x = 0; x < kWidth; x += 8) {
      if (kind == 0) {
        w.type(BlockLiteral);
        uint8_t base = uint8_t(rng());
        for (int i = 0; i < 64; ++i) w.colour(uint8_t(base + rng() % 24));
      } else if (kind == 1) {
        w.type(BlockMove).offset(int(rng() % 15) - 7, int(rng() % 15) - 7);
      } else {
        static constexpr uint8_t kTypes[] = {BlockKeep, BlockKeep, BlockKeep, BlockMove, BlockMove, BlockMoveTransform};
        if (rng() % 16 == 0) {
          w.type(BlockTwoColour).colour(uint8_t(rng())).colour(uint8_t(rng()));
          for (int r = 0; r < 8; ++r) w.pattern(uint8_t(rng()));
        } else {
          w.type(kTypes[rng() % 6]);
        }
      }
    }
    w.end_row();
    data = w.choose_trees(true).finish();
  }
};

void BM_ReadStreams(benchmark::State& state) {
  const bool fast = state.range(0) != 0;
  const int kind = int(state.range(1));
  static const StreamRow rows[3] = {StreamRow(0), StreamRow(1), StreamRow(2)};
  const std::vector<uint8_t>& d = rows[kind].data;
  state.SetLabel(fast ? "folded" : "plain");
  VornStreamCapacities capacities = VornComputeStreamCapacities(kWidth);
  std::vector<uint8_t> buffers[kVornStreamKinds];
  for (uint32_t i = 0; i < kVornStreamKinds; ++i) buffers[i].assign(capacities.bytes[i], 0);
  for (auto _ : state) {
    VornPlaneReader r = VornOpenPlaneReader(d.data(), d.size(), 0, d.size() + 4);
    VornSymbolStream s[kVornStreamKinds];
    VornColourContext colours;
    for (uint32_t i = 0; i < kVornStreamKinds; ++i) {
      auto k = VornStreamKind(i);
      if (k == StreamIntraDc || k == StreamInterDc)
        s[i].words = reinterpret_cast<uint16_t*>(buffers[i].data());
      else
        s[i].bytes = buffers[i].data();
      s[i].capacity = capacities.bytes[i] / (k == StreamIntraDc || k == StreamInterDc ? 2 : 1);
      s[i].count_bits = VornSegmentCountBits(k, kWidth);
      s[i].limit = VornSegmentLimit(k, kWidth);
      s[i].inter = k == StreamInterDc;
    }
    // The trees in the plane's order; the folded readers fold what they use.
    VornReadTreeOrder(r, &s[StreamBlockTypes].tree);
    VornReadTreeOrder(r, &s[StreamSubBlockTypes].tree);
    for (VornStreamTree& t : colours.trees) VornReadTreeOrder(r, &t);
    for (VornStreamKind k : {StreamColours, StreamPatterns, StreamOffsetX, StreamOffsetY, StreamRuns})
      VornReadTreeOrder(r, &s[k].tree);
    VornOffsetCodes codes[2];
    if (fast) {
      VornReadTypeStream(s[StreamBlockTypes], r);
      VornReadTypeStream(s[StreamSubBlockTypes], r);
      VornReadColourStream(s[StreamColours], r, colours);
      VornReadPatternStream(s[StreamPatterns], r);
      VornReadOffsetStream(s[StreamOffsetX], r, codes[0]);
      VornReadOffsetStream(s[StreamOffsetY], r, codes[1]);
    } else {
      VornReadTypeStreamPlain(s[StreamBlockTypes], r);
      VornReadTypeStreamPlain(s[StreamSubBlockTypes], r);
      VornReadColourStreamPlain(s[StreamColours], r, colours);
      VornReadPatternStreamPlain(s[StreamPatterns], r);
      VornReadOffsetStreamPlain(s[StreamOffsetX], r);
      VornReadOffsetStreamPlain(s[StreamOffsetY], r);
    }
    benchmark::DoNotOptimize(buffers[StreamColours].data());
    benchmark::DoNotOptimize(r.bits.bits_read());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_ReadStreams)
    ->ArgNames({"fast", "kind"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
