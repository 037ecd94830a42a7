#include "vorn/make/block_analysis.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "util/cpu_features.h"
#include "vorn/decode/plane_decoder.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/make/block_shapes.h"
#include "vorn/make/coefficient_writer.h"
#include "vorn/make/forward_dct.h"
#include "vorn/make/motion_search.h"
#include "vorn/make/rebuild_error.h"

namespace {

constexpr int kMotionRange = 15;

void CopyBlock(const uint8_t* src, ptrdiff_t pitch, uint8_t out[64]) {
  for (int r = 0; r < 8; ++r) std::memcpy(out + 8 * r, src + r * pitch, 8);
}

uint32_t FlatError(const uint8_t* values, unsigned n, uint8_t c) {
  uint32_t sum = 0;
  for (unsigned i = 0; i < n; ++i) {
    int d = int(values[i]) - int(c);
    sum += uint32_t(d * d);
  }
  return sum;
}

// The routines the processor-feature word chooses, taken once per block.
struct Kernels {
  const MakeErrorEntry& errors;
  const MakeForwardDctEntry& dct;
  MakeQuantiserLadderRoutine ladder;
  const MakeRebuildErrorEntry& rebuild;
  const MakeColourEntry& colours;
};
Kernels KernelsFor(uint32_t features) {
  return {MakeErrorsFor(features), MakeForwardDctFor(features), MakeQuantiserLadderFor(features),
          MakeRebuildErrorFor(features), MakeColoursFor(features)};
}

// The transform candidates of rungs 0 to `end` - 1 of a ladder, `base` added to the rate of
// each, of mode `mode`, measured against `target` with the factors of `dequant`. A candidate
// dearer than `ceiling` is left out without being rebuilt (the caller knows it cannot be
// chosen).
unsigned RungCandidates(const Kernels& k, const MakeQuantiserLadder& ladder, unsigned end, uint32_t base,
                        uint32_t ceiling, const VornDequantTable& dequant, const MakeRebuildTarget& target,
                        uint8_t mode, MakeCandidate* list, unsigned n) {
  uint32_t rates[16], errors[16], rungs = 0;
  for (unsigned q = 0; q < end; ++q) {
    rates[q] = base + ladder.bits[q] * 256;
    if (rates[q] <= ceiling) rungs |= 1u << q;
  }
  k.rebuild.rungs(ladder.quantised, dequant[0].data(), rungs, target, errors);
  for (; rungs; rungs &= rungs - 1) {
    unsigned q = unsigned(__builtin_ctz(rungs));
    list[n++] = {rates[q], errors[q], uint16_t(q), mode};
  }
  return n;
}

// The intra ladder of an 8x8 block (the source block or an area reduced to 8x8) from its
// coefficients, down to the first quantiser that leaves no AC coefficient; returns that
// quantiser, the end of the rungs IntraCandidates takes.
unsigned IntraLadder(const Kernels& k, const int32_t coefficients[64], MakeQuantiserLadder* ladder) {
  return k.ladder(MakeIntraQuantiserRows(), coefficients, kMakeAnyDc, ladder);
}

// Intra transform candidates of the block from rungs 0 to `end` - 1 of its intra ladder,
// measured against `target` (what the block the decoder rebuilds from them stands for).
unsigned IntraCandidates(const Kernels& k, const MakeQuantiserLadder& ladder, unsigned end, const MakeRateModel& model,
                         const MakeRebuildTarget& target, uint32_t ceiling, MakeCandidate* list, unsigned n) {
  return RungCandidates(k, ladder, end, model.value[SlotIntraDc] + kMakeQuantiserBits, ceiling, VornIntraDequant,
                        target, BlockIntraTransform, list, n);
}

// The same from the block's coefficients, its ladder made here.
unsigned IntraCandidates(const Kernels& k, const int32_t coefficients[64], const MakeRateModel& model,
                         const MakeRebuildTarget& target, uint32_t ceiling, MakeCandidate* list, unsigned n) {
  MakeQuantiserLadder ladder;
  const unsigned end = IntraLadder(k, coefficients, &ladder);
  return IntraCandidates(k, ladder, end, model, target, ceiling, list, n);
}

void StoreHull(MakeBlockAnalysis& record, const MakeCandidate* list, unsigned count, uint32_t extra_rate) {
  record.point_count = uint8_t(count);
  record.chosen_index = 0;
  for (unsigned i = 0; i < count; ++i) {
    record.mode[i] = list[i].mode;
    record.parameter[i] = list[i].parameter;
    record.rate[i] = list[i].rate + extra_rate;
    record.error[i] = list[i].error;
  }
}

}  // namespace

void MakeMotionSearchBlock(const MakePlaneJob& job, uint32_t b) {
  uint32_t columns = job.width / 8;
  int x = int(b % columns) * 8, y = int(b / columns) * 8;
  int w = int(job.width), h = int(job.height);
  MakeMotionWindow window{job.source + ptrdiff_t(y) * w + x,
                          job.reference + ptrdiff_t(y) * w + x,
                          w,
                          std::max(-kMotionRange, -x),
                          std::min(kMotionRange, w - 8 - x),
                          std::max(-kMotionRange, -y),
                          std::min(kMotionRange, h - 8 - y),
                          job.squares ? job.squares + ptrdiff_t(y) * w + x : nullptr};
  MakeMotionOffset offset = MakeMotionSearchFor(CpuFeatures())(window);
  job.blocks[b].motion_x = offset.dx;
  job.blocks[b].motion_y = offset.dy;
}

void MakeFillMotionSquares(const MakePlaneJob& job, uint16_t* squares, uint32_t band) {
  const uint32_t first = band * kMakeMotionSquareBandRows;
  MakeMotionSquaresFor(CpuFeatures())(job.reference, job.width, job.height, first,
                                      std::min(job.height, first + kMakeMotionSquareBandRows), squares);
}

void MakeFillAllMotionSquares(MakePlaneJob* job, std::vector<uint16_t>* squares) {
  squares->resize(MakeMotionSquareCount(job->width, job->height));
  for (uint32_t band = 0; band < MakeMotionSquareBands(job->height); ++band)
    MakeFillMotionSquares(*job, squares->data(), band);
  job->squares = squares->data();
}

namespace {

// Every candidate of an 8x8 block, before the hull; with `priced_first`, the transform
// candidates dearer than a candidate without error (the literal block, and a two-colour or
// moved block that matches the source) are priced and left out without being rebuilt, and a
// ladder none of whose rungs can be as cheap is not made at all. From any point of the lower
// hull the slope to a point without error is steeper than to any dearer point: they are never
// on the hull, and the hull is the same.
template <bool priced_first>
unsigned CandidatePoints8(const uint8_t source[64], const uint8_t moved[64], const int8_t difference[64],
                          const uint8_t reference[64], bool key, const MakeRateModel& model, MakeCandidate* list) {
  const Kernels k = KernelsFor(CpuFeatures());
  const uint32_t* v = model.value;
  unsigned n = 0;
  if (!key) {
    uint32_t e = k.errors.block(source, 8, reference, 8);
    list[n++] = {0, e, 0, BlockKeep};
    if (e == 0) return 1;
  }

  MakeBlockColours colours;
  k.colours.block_colours(source, &colours);
  uint8_t solid = uint8_t((colours.sorted[31] + colours.sorted[32]) >> 1);
  uint32_t solid_error = FlatError(source, 64, solid);
  list[n++] = {v[SlotColourCost], solid_error, solid, BlockSolid};
  if (solid_error == 0) return n;

  const uint32_t literal_rate = v[SlotColourCost] * 64;
  uint32_t ceiling = priced_first ? literal_rate : ~0u;
  auto without_error = [&](uint32_t rate, uint32_t error) {
    if (priced_first && error == 0) ceiling = std::min(ceiling, rate);
  };
  if (colours.two_colour) {
    const uint32_t rate = v[SlotPatterns] + 2 * v[SlotColourCost], error = colours.two_colour_error;
    list[n++] = {rate, error, uint16_t(colours.lower + 256 * colours.upper), BlockTwoColour};
    without_error(rate, error);
  }
  const uint32_t move_error = key ? 0 : k.errors.block(moved, 8, source, 8);
  if (!key) without_error(v[SlotMotionOffsets], move_error);

  // A rung costs at least its ladder's base.
  const uint32_t intra_base = v[SlotIntraDc] + kMakeQuantiserBits;
  const uint32_t inter_base = v[SlotInterDc] + v[SlotMotionOffsets] + kMakeQuantiserBits;
  const bool intra = intra_base <= ceiling, inter = !key && inter_base <= ceiling;
  int32_t coefficients[64], difference_coefficients[64];
  if (inter)
    k.dct.pair(source, 8, difference, 8, coefficients, difference_coefficients);
  else if (intra)
    k.dct.routine(source, 8, coefficients);
  // Both ladders before the targets and the candidates of either: a ladder's counts end in a
  // long chain of dependent steps that its candidates wait for, and the other ladder, the
  // targets and the intra candidates run meanwhile.
  MakeQuantiserLadder intra_ladder, inter_ladder;
  unsigned intra_end = 0, inter_end = 0;
  if (intra) intra_end = IntraLadder(k, coefficients, &intra_ladder);
  // Down to the first quantiser that leaves no AC coefficient, that one included.
  if (inter)
    inter_end =
        std::min(k.ladder(MakeInterQuantiserRows(), difference_coefficients, kInterDcMinimum, &inter_ladder), 15u) + 1;
  MakeRebuildTarget target;
  if (intra) {
    k.rebuild.block_target(source, nullptr, &target);
    n = IntraCandidates(k, intra_ladder, intra_end, model, target, ceiling, list, n);
  }
  if (inter) {
    k.rebuild.block_target(source, moved, &target);
    n = RungCandidates(k, inter_ladder, inter_end, inter_base, ceiling, VornInterDequant, target, BlockMoveTransform,
                       list, n);
  }
  if (!key) list[n++] = {v[SlotMotionOffsets], move_error, 0, BlockMove};

  list[n++] = {literal_rate, 0, 0, BlockLiteral};
  return n;
}

template <bool priced_first>
unsigned Candidates8(const uint8_t source[64], const uint8_t moved[64], const int8_t difference[64],
                     const uint8_t reference[64], bool key, const MakeRateModel& model, MakeCandidate* list) {
  return LowerHull(list, CandidatePoints8<priced_first>(source, moved, difference, reference, key, model, list));
}

constexpr MakeBlockCandidatesEntry kBlockCandidates[] = {
    {"every candidate", Candidates8<false>, 0},
    {"priced first", Candidates8<true>, 0},
};

}  // namespace

std::span<const MakeBlockCandidatesEntry> MakeBlockCandidatesList() { return kBlockCandidates; }

unsigned BlockCandidates8(const uint8_t source[64], const uint8_t moved[64], const int8_t difference[64],
                          const uint8_t reference[64], bool key, const MakeRateModel& model, MakeCandidate* list) {
  return VornChooseRoutine(std::span<const MakeBlockCandidatesEntry>(kBlockCandidates), CpuFeatures())
      .routine(source, moved, difference, reference, key, model, list);
}

namespace {

// What block b's candidates read: its source block and, for inter frames, the moved block at
// its motion offset, their difference and the co-located reference block.
struct BlockInputs {
  uint8_t source[64], moved[64] = {}, reference[64] = {};
  int8_t difference[64] = {};
  BlockInputs(const MakePlaneJob& job, uint32_t b) {
    uint32_t columns = job.width / 8;
    uint32_t x = (b % columns) * 8, y = (b / columns) * 8;
    ptrdiff_t pitch = job.width;
    CopyBlock(job.source + y * pitch + x, pitch, source);
    if (job.key) return;
    const MakeBlockAnalysis& record = job.blocks[b];
    CopyBlock(job.reference + y * pitch + x, pitch, reference);
    CopyBlock(job.reference + (ptrdiff_t(y) + record.motion_y) * pitch + ptrdiff_t(x) + record.motion_x, pitch, moved);
    for (int i = 0; i < 64; ++i) difference[i] = int8_t(uint8_t(source[i] - moved[i]));
  }
};

}  // namespace

void MakeAnalyseBlock(const MakePlaneJob& job, uint32_t b) {
  MakeBlockAnalysis& record = job.blocks[b];
  // The blocks of a row are analysed in order, each some thousand cycles; a record spans several
  // lines, and the motion offset read first would wait for memory: the next block's record is
  // asked for now, to be read and written.
  if (b + 1 < MakeBlockCount(job.width, job.height)) {
    // A record is only 4-byte aligned: the lines it spans are walked from the one its first
    // byte is in.
    const uintptr_t next = reinterpret_cast<uintptr_t>(&job.blocks[b + 1]);
    for (uintptr_t line = next & ~uintptr_t(63); line < next + sizeof(MakeBlockAnalysis); line += 64)
      __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
  }
  if (job.key) record.motion_x = record.motion_y = 0;
  const BlockInputs in(job, b);
  MakeCandidate list[kMakeBlockListSize];
  unsigned n = BlockCandidates8(in.source, in.moved, in.difference, in.reference, job.key, *job.model, list);
  n = ThinHull(n, list, kMakeHullPoints);
  StoreHull(record, list, n, job.model->value[SlotBlockTypes]);
}

unsigned MakeBlockCandidatePoints(const MakePlaneJob& job, uint32_t b, MakeCandidate* list) {
  const BlockInputs in(job, b);
  return CandidatePoints8<true>(in.source, in.moved, in.difference, in.reference, job.key, *job.model, list);
}

// --- Scan-run candidates -------------------------------------------------------------------

unsigned ScanRunCandidatesPlain(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch,
                                const MakeRateModel& model, MakeCandidate* list) {
  const uint32_t* v = model.value;
  const uint8_t* order = VornScanPatterns[pattern & 15].data();
  unsigned n = 0;
  ScanRunSmoother smoother(reduced, pattern);
  for (unsigned t = 0; t < 256;) {
    uint8_t smoothed[64], block[64];
    unsigned next = smoother.smooth(t, smoothed);
    for (int i = 0; i < 64; ++i) block[order[i]] = smoothed[i];
    ScanSegments segments;
    SegmentScanRuns(smoothed, &segments);
    uint32_t rate = kMakeQuantiserBits;
    for (unsigned s = 0; s < segments.count; ++s)
      rate += v[SlotRuns] + 256 + v[SlotColourCost] * (segments.segment[s].equal ? 1 : segments.segment[s].length);
    if (segments.lone_last) rate += v[SlotColourCost];
    list[n++] = {rate, DoubledError(block, area, pitch), uint16_t(pattern * 256 + t), BlockScanRuns};
    t = next;
  }
  return n;
}

namespace {

// One area's scan runs by `routine`: returns their count.
unsigned ScanRunsOf(MakeScanRunRoutine routine, const MakeScanRunArea& area, const MakeRateModel& model) {
  return routine(area.reduced, area.pattern, area.area, area.pitch, model, area.list);
}

// Two areas' scan runs by two calls, for the routines that have no way of their own.
template <MakeScanRunRoutine routine>
void ScanRunPairOf(const MakeScanRunArea (&areas)[2], const MakeRateModel& model, unsigned counts[2]) {
  for (int i = 0; i < 2; ++i) counts[i] = ScanRunsOf(routine, areas[i], model);
}

constexpr MakeScanRunEntry kScanRuns[] = {
    {"plain", ScanRunCandidatesPlain, ScanRunPairOf<ScanRunCandidatesPlain>, 0},
    {"by runs", ScanRunCandidatesByRuns, ScanRunPairOf<ScanRunCandidatesByRuns>, 0},
    {"avx2", ScanRunCandidatesAvx2, ScanRunPairAvx2, kCpuSse2 | kCpuAvx2},
    {"avx512", ScanRunCandidatesAvx512, ScanRunPairAvx512, kCpuSse2 | kCpuAvx2 | kCpuAvx512},
};

// An area's candidates in two halves around its scan runs, so that two areas' scan runs can be
// listed together.
class AreaList {
 public:
  AreaList(const Kernels& k, const uint8_t* reference, const uint8_t* source, ptrdiff_t pitch,
           const MakeRateModel& model, MakeCandidate* list, uint8_t reduced[64], bool key)
      : k_(k),
        reference_(reference),
        source_(source),
        pitch_(pitch),
        model_(model),
        list_(list),
        reduced_(reduced),
        key_(key) {}

  // The candidates before the scan runs; false when the list is complete without them (its
  // count then in count()).
  bool begin() {
    const uint32_t* v = model_.value;
    ReduceArea(source_, pitch_, reduced_);
    if (!key_ && k_.errors.doubled(reduced_, reference_, pitch_) == 0) return false;

    uint8_t area[256], middle_low, middle_high;
    for (int r = 0; r < 16; ++r) std::memcpy(area + 16 * r, source_ + r * pitch_, 16);
    k_.colours.middle256(area, &middle_low, &middle_high);
    uint8_t solid = uint8_t((middle_low + middle_high) >> 1);
    uint32_t solid_error = FlatError(area, 256, solid);
    list_[n_++] = {v[SlotColourCost], solid_error, solid, BlockSolid};
    if (solid_error == 0) return false;

    MakeBlockColours colours;
    k_.colours.block_pair(reduced_, &colours);
    if (colours.two_colour) {
      const uint8_t lower = colours.lower, upper = colours.upper;
      uint8_t shape[64];
      TwoColourShape(reduced_, lower, upper, shape);
      list_[n_++] = {v[SlotPatterns] + 2 * v[SlotColourCost], doubled(shape), uint16_t(lower + 256 * upper),
                     BlockTwoColour};
    }
    return true;
  }
  // Where the scan runs go, along the pattern the reduced area chooses.
  MakeScanRunArea runs() const { return {reduced_, ChooseScanPattern(reduced_), source_, pitch_, list_ + n_}; }
  // The candidates after the `runs` scan runs, and the hull of all: returns its count.
  unsigned finish(unsigned runs) {
    n_ += Staircase(list_ + n_, runs);
    int32_t coefficients[64];
    k_.dct.routine(reduced_, 8, coefficients);
    MakeRebuildTarget target;
    k_.rebuild.area_target(source_, pitch_, &target);
    n_ = IntraCandidates(k_, coefficients, model_, target, ~0u, list_, n_);

    list_[n_++] = {model_.value[SlotColourCost] * 64, doubled(reduced_), 0, BlockLiteral};
    n_ = Staircase(list_, n_);
    return ThinHull(n_, list_, kMakeHullPoints - 1);
  }
  unsigned count() const { return n_; }

 private:
  uint32_t doubled(const uint8_t* block) const { return k_.errors.doubled(block, source_, pitch_); }

  const Kernels& k_;
  const uint8_t *reference_, *source_;
  ptrdiff_t pitch_;
  const MakeRateModel& model_;
  MakeCandidate* list_;
  uint8_t* reduced_;
  bool key_;
  unsigned n_ = 0;
};

const MakeScanRunEntry& ScanRunsFor(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeScanRunEntry>(kScanRuns), features);
}

}  // namespace

std::span<const MakeScanRunEntry> MakeScanRunList() { return kScanRuns; }

unsigned AreaCandidates16(const uint8_t* reference, const uint8_t* source, ptrdiff_t pitch, const MakeRateModel& model,
                          MakeCandidate* list, uint8_t reduced[64], bool key) {
  const Kernels k = KernelsFor(CpuFeatures());
  AreaList area(k, reference, source, pitch, model, list, reduced, key);
  if (!area.begin()) return area.count();
  return area.finish(ScanRunsOf(ScanRunsFor(CpuFeatures()).routine, area.runs(), model));
}

namespace {

// Where area b's first pixel is in the plane.
ptrdiff_t AreaOffset(const MakePlaneJob& job, uint32_t b) {
  const uint32_t columns = job.width / 16;
  return ptrdiff_t(b / columns) * 16 * job.width + (b % columns) * 16;
}

// The areas are analysed in order, each some thousand cycles: the lines of the area four on (its
// 16 bytes of each row, and of the reference's rows that an inter frame compares), which may be
// at the start of the next row of areas, are asked for now, so that they arrive before they are
// read. Each line is asked for once, for the area four on whose row ends in the line's first 16
// bytes (the ends of neighbouring areas are 16 bytes apart); a line before that is the one asked
// for four areas earlier.
void AskForAreaFourOn(const MakePlaneJob& job, uint32_t b) {
  if (b + 4 >= MakeAreaCount(job.width, job.height)) return;
  const ptrdiff_t pitch = job.width, at = AreaOffset(job, b + 4);
  auto ask = [pitch](const uint8_t* rows) {
    for (int r = 0; r < 16; ++r) {
      const uint8_t* end = rows + r * pitch + 15;
      if ((reinterpret_cast<uintptr_t>(end) & 63) < 16) __builtin_prefetch(end);
    }
  };
  ask(job.source + at);
  if (!job.key) ask(job.reference + at);
}

void StoreArea(const MakePlaneJob& job, uint32_t b, const MakeCandidate* list, unsigned n) {
  const uint32_t* v = job.model->value;
  StoreHull(job.areas[b], list, n, 2 * v[SlotBlockTypes] + v[SlotSubBlockTypes]);
  job.areas[b].motion_x = job.areas[b].motion_y = 0;
}

}  // namespace

void MakeAnalyseArea(const MakePlaneJob& job, uint32_t b) {
  const ptrdiff_t at = AreaOffset(job, b);
  const uint8_t* source = job.source + at;
  const uint8_t* reference = job.key ? source : job.reference + at;
  AskForAreaFourOn(job, b);
  MakeCandidate list[kMakeAreaListSize];
  uint8_t reduced[64];
  StoreArea(job, b, list, AreaCandidates16(reference, source, job.width, *job.model, list, reduced, job.key));
}

void MakeAnalyseAreaPair(const MakePlaneJob& job, uint32_t b) {
  const Kernels k = KernelsFor(CpuFeatures());
  const ptrdiff_t pitch = job.width;
  MakeCandidate lists[2][kMakeAreaListSize];
  uint8_t reduced[2][64];
  std::optional<AreaList> areas[2];
  bool runs[2];
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t a = b + i;
    const ptrdiff_t at = AreaOffset(job, a);
    const uint8_t* source = job.source + at;
    const uint8_t* reference = job.key ? source : job.reference + at;
    AskForAreaFourOn(job, a);
    areas[i].emplace(k, reference, source, pitch, *job.model, lists[i], reduced[i], job.key);
    runs[i] = areas[i]->begin();
  }
  const MakeScanRunEntry& scan_runs = ScanRunsFor(CpuFeatures());
  unsigned counts[2];
  if (runs[0] && runs[1]) {
    const MakeScanRunArea both[2] = {areas[0]->runs(), areas[1]->runs()};
    scan_runs.pair(both, *job.model, counts);
  } else {
    for (int i = 0; i < 2; ++i)
      if (runs[i]) counts[i] = ScanRunsOf(scan_runs.routine, areas[i]->runs(), *job.model);
  }
  for (uint32_t i = 0; i < 2; ++i)
    StoreArea(job, b + i, lists[i], runs[i] ? areas[i]->finish(counts[i]) : areas[i]->count());
}
