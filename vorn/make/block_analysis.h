// The block analysis of one plane: the motion search of inter frames, the coding choices of
// every 8x8 block and of every 16x16 area at half resolution, each kept as a hull of (rate,
// error) points in the block's record. Every block depends only on the job's read-only
// planes and model, so blocks may be analysed in any order, on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/routine_list.h"
#include "vorn/make/hull.h"
#include "vorn/make/make_records.h"

// One plane of one frame. Planes are stored without gaps (the pitch is the width); width and
// height are multiples of 8.
struct MakePlaneJob {
  const uint8_t* source;
  const uint8_t* reference;  // the decoder's view of the previous frame; unused for key frames
  uint32_t width, height;
  bool key;
  const MakeRateModel* model;
  MakeBlockAnalysis* blocks;  // width / 8 x height / 8 records, row by row
  MakeBlockAnalysis* areas;   // width / 16 x height / 16 records, row by row
  // The reference's square sums (motion_search.h), for a motion search that reads them:
  // filled before it, through MakeFillMotionSquares; else null.
  const uint16_t* squares = nullptr;
};

// The fixed 4 bits (in 1/256 bit) that the rate of every transform and scan-run candidate adds
// to its estimate.
constexpr uint32_t kMakeQuantiserBits = 4 * 256;

inline uint32_t MakeBlockCount(uint32_t width, uint32_t height) { return (width / 8) * (height / 8); }
inline uint32_t MakeAreaCount(uint32_t width, uint32_t height) { return (width / 16) * (height / 16); }

// The motion offset of block b (motion_search.h), within +-15 and inside the plane, with the
// search routine the processor-feature word chooses.
void MakeMotionSearchBlock(const MakePlaneJob& job, uint32_t b);
// The reference's square sums of an inter frame's plane into `squares` (MakeMotionSquareCount
// entries), in MakeMotionSquareBands bands of kMakeMotionSquareBandRows rows that may be
// filled in any order, on any thread.
constexpr uint32_t kMakeMotionSquareBandRows = 64;  // some 160 KiB of a 1280-wide plane
inline uint32_t MakeMotionSquareBands(uint32_t height) {
  return (height + kMakeMotionSquareBandRows - 1) / kMakeMotionSquareBandRows;
}
void MakeFillMotionSquares(const MakePlaneJob& job, uint16_t* squares, uint32_t band);
// All of them, band after band, into `squares` (resized to fit), which the job then reads.
void MakeFillAllMotionSquares(MakePlaneJob* job, std::vector<uint16_t>* squares);
// The hull of block b (its motion offset already searched for inter frames).
void MakeAnalyseBlock(const MakePlaneJob& job, uint32_t b);
// Block b's candidates before their hull, in the order the analysis forms them (for the
// benchmark of the hulls): returns their count (at most kMakeBlockListSize).
unsigned MakeBlockCandidatePoints(const MakePlaneJob& job, uint32_t b, MakeCandidate* list);
// The half-resolution hull of area b.
void MakeAnalyseArea(const MakePlaneJob& job, uint32_t b);
// The hulls of areas b and b + 1 (of one plane), their scan runs listed together.
void MakeAnalyseAreaPair(const MakePlaneJob& job, uint32_t b);

// The candidates of one 8x8 block (blocks row by row, 8 bytes a row): moved and difference
// blocks and the co-located reference block are used for inter frames only. Returns the
// number of hull points at the front of `list` (room for 40).
unsigned BlockCandidates8(const uint8_t source[64], const uint8_t moved[64], const int8_t difference[64],
                          const uint8_t reference[64], bool key, const MakeRateModel& model, MakeCandidate* list);
constexpr unsigned kMakeBlockListSize = 40;
// The ways of listing them (util/routine_list.h): the plain one rebuilds every candidate; the
// other prices the transform candidates first and rebuilds only those that may reach the
// hull. Both give the same hull.
using MakeBlockCandidatesRoutine = unsigned (*)(const uint8_t source[64], const uint8_t moved[64],
                                                const int8_t difference[64], const uint8_t reference[64], bool key,
                                                const MakeRateModel& model, MakeCandidate* list);
using MakeBlockCandidatesEntry = VornRoutineEntry<MakeBlockCandidatesRoutine>;
std::span<const MakeBlockCandidatesEntry> MakeBlockCandidatesList();

// The half-resolution candidates of one 16x16 area (rows `pitch` bytes apart); `reduced`
// receives the area reduced to 8x8. Returns the number of points kept (at most 31) at the
// front of `list` (room for kMakeAreaListSize).
unsigned AreaCandidates16(const uint8_t* reference, const uint8_t* source, ptrdiff_t pitch, const MakeRateModel& model,
                          MakeCandidate* list, uint8_t reduced[64], bool key);
constexpr unsigned kMakeAreaListSize = 320;

// The scan-run candidates of a 16x16 area (rows `pitch` bytes apart) reduced to `reduced`,
// walked in scan pattern `pattern`: one for each threshold of the search, from 0 up, each
// next threshold the smallest range that ended a run of the pass before. Returns their count
// (at most 256) at the front of `list`. The plain routine smooths, segments and measures
// every pass pixel by pixel; the others give the same list: by runs forms again only the runs
// a pass changes (block_shapes_runs.cpp), and the AVX2 and AVX-512 ones below work on whole
// walks in registers.
using MakeScanRunRoutine = unsigned (*)(const uint8_t reduced[64], unsigned pattern, const uint8_t* area,
                                        ptrdiff_t pitch, const MakeRateModel& model, MakeCandidate* list);
unsigned ScanRunCandidatesPlain(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch,
                                const MakeRateModel& model, MakeCandidate* list);
unsigned ScanRunCandidatesByRuns(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch,
                                 const MakeRateModel& model, MakeCandidate* list);
// block_shapes_runs_avx2.cpp, compiled for AVX2: where the run from every start ends, then the
// chain of runs from the first pixel, a run's median and stop from tables by length and start.
unsigned ScanRunCandidatesAvx2(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch,
                               const MakeRateModel& model, MakeCandidate* list);
// block_shapes_runs_avx512.cpp, compiled for AVX-512: every start's run at once, and the
// chain of runs from the first pixel by doubling.
unsigned ScanRunCandidatesAvx512(const uint8_t reduced[64], unsigned pattern, const uint8_t* area, ptrdiff_t pitch,
                                 const MakeRateModel& model, MakeCandidate* list);
// One area's scan-run inputs and list, for the routines that take two areas at once.
struct MakeScanRunArea {
  const uint8_t* reduced;
  unsigned pattern;
  const uint8_t* area;
  ptrdiff_t pitch;
  MakeCandidate* list;
};
// The lists of two areas, as two calls of the entry's routine give them, and their counts.
using MakeScanRunPairRoutine = void (*)(const MakeScanRunArea (&areas)[2], const MakeRateModel& model,
                                        unsigned counts[2]);
// The AVX2 and AVX-512 ones follow the two walks' passes side by side.
void ScanRunPairAvx2(const MakeScanRunArea (&areas)[2], const MakeRateModel& model, unsigned counts[2]);
void ScanRunPairAvx512(const MakeScanRunArea (&areas)[2], const MakeRateModel& model, unsigned counts[2]);
struct MakeScanRunEntry {
  const char* name;
  MakeScanRunRoutine routine;
  MakeScanRunPairRoutine pair;
  uint32_t needs;
};
std::span<const MakeScanRunEntry> MakeScanRunList();
