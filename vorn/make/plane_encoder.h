// The plane writer: codes one plane from the mode chosen for each 8x8 block and builds, on
// the way, the decoder's reconstruction of it (the next frame's reference). Values are
// gathered per symbol stream in a first pass; the second pass chooses a tree for every
// stream and writes tree choices, segments and block data in the order the decoder reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/routine_list.h"
#include "vorn/decode/plane_bit_writer.h"
#include "vorn/make/make_records.h"

// --- Tree choice ---------------------------------------------------------------------------
// How a stream's 16 symbols are given the codes of one of the fixed trees.
struct MakeTreePlan {
  unsigned tree;       // 0 to 15
  bool explicit_list;  // trees 1 to 15: an explicit list of leading symbols, or a merge description
  unsigned extent;     // explicit: symbols listed - 1; merge: levels
  uint8_t order[16];   // the symbol at each code position
  uint64_t cost;       // description bits (as the cost model counts them) plus coded symbols
};
// The cheapest plan for symbol counts, the lowest tree among plans of equal cost. Symbols of
// equal count take their frequency rank in ascending symbol order.
MakeTreePlan PlanStreamTree(const uint32_t counts[16]);
// The same choice with every plan of every tree priced: the reference PlanStreamTree is
// checked against.
MakeTreePlan PlanStreamTreeEveryTree(const uint32_t counts[16]);
// Codes and lengths by symbol, first bit to be read in bit 0.
struct MakeSymbolCodes {
  uint8_t code[16];
  uint8_t length[16];
};
// Writes the plan's tree choice and gives the codes its symbols are written with.
void ChooseStreamTree(const uint32_t counts[16], VornBitList& out, MakeSymbolCodes* codes);

// The symbols a segment of a type stream is written with: values 0 to 11, repeats of the
// previous value (0 at the segment's start) as escapes 15, 14, 13 and 12 for 32, 12, 8 and 4
// repeats, the last 1 to 4 repeats as the value itself.
std::vector<uint8_t> MakeTypeSegmentSymbols(const uint16_t* values, uint32_t count);

// --- The plane -----------------------------------------------------------------------------
struct MakePlaneInput {
  const uint8_t* source;
  const uint8_t* reference;         // the previous reconstruction; may be null for key frames
  uint8_t* reconstruction;          // receives the decoder's view of this plane
  uint32_t width, height;           // multiples of 8; rows are stored without gaps
  const MakeBlockAnalysis* blocks;  // width / 8 x height / 8, their chosen modes set
  MakeRateModel* model;             // receives the streams' coded sizes; may be null
};

enum class MakeEncodeStatus {
  ok,
  buffer_full,     // the coded plane does not fit its buffer
  count_too_wide,  // a segment count does not fit its field (a plane too wide for the format)
  bad_block,       // a chosen mode the plane cannot code (a motion source outside the plane, ...)
};

// The first pass of a band of block rows: its values by stream kind and, after each of its
// rows, how many it has so far.
struct MakePlaneBand {
  std::vector<uint16_t> values[9];
  std::vector<uint32_t> row_end[9];
  MakeEncodeStatus status = MakeEncodeStatus::ok;
  uint64_t error = 0;  // squared differences of the band's reconstructed rows from the source
};

// The tree choices of a plane, one a slot, in the order the plane gives them.
constexpr unsigned kMakeTreeSlots = 23;

// Where a stream stands in the second pass: its next packet to write, the end of the last one
// written, whether it has ended.
struct MakeStreamPlace {
  uint32_t next_packet = 0, segment_end = 0;
  bool ended = false;
};

// A chunk of block rows of the second pass: where each stream stands at its first row, the
// colour context there, and what the chunk writes.
struct MakePlaneChunk {
  MakeStreamPlace place[9];  // by stream kind
  unsigned context;
  VornBitList bits;
  uint64_t stream_bits[9];  // of `bits`, by stream kind (segment counts included)
  MakeEncodeStatus status = MakeEncodeStatus::ok;
};

// Buffers of the two passes, kept between planes so that coding allocates nothing once warm.
struct MakePlaneWork {
  std::vector<MakePlaneBand> bands;
  std::vector<uint16_t> values[9];   // by stream kind
  std::vector<uint32_t> row_end[9];  // values after each block row
  std::vector<uint32_t> packet_end[9];
  std::vector<VornBitList> side;  // block data of each block row
  MakeEncodeStatus joined = MakeEncodeStatus::ok;
  VornBitList trees;  // the plane's tree choices
  MakeSymbolCodes codes[kMakeTreeSlots];
  std::vector<MakePlaneChunk> chunks;
};

// Codes the plane into `out` (`capacity` bytes); `*bytes` receives its size, a multiple of 4.
MakeEncodeStatus EncodePlane(const MakePlaneInput& input, MakePlaneWork& work, uint8_t* out, size_t capacity,
                             size_t* bytes);

// The same in parts. The first pass goes over bands of block rows, each apart from the others
// (its values, its rows' block data and reconstruction), so that they may run on any threads
// in any order; the second pass joins the bands in order and writes the plane, with the same
// bytes as EncodePlane. PreparePlaneBands sizes the work for the plane first.
uint32_t MakePlaneBandCount(uint32_t height);
void PreparePlaneBands(const MakePlaneInput& input, MakePlaneWork& work);
void GatherPlaneBand(const MakePlaneInput& input, MakePlaneWork& work, uint32_t band);
MakeEncodeStatus WriteGatheredPlane(const MakePlaneInput& input, MakePlaneWork& work, uint8_t* out, size_t capacity,
                                    size_t* bytes);
// The second pass in parts in turn, so that its block rows may be written on several threads:
// JoinGatheredPlane joins the bands, chooses the streams' trees and cuts the block rows into
// MakePlaneChunkCount(height) chunks, each with the state of every stream at its first row;
// WriteGatheredChunk then writes one chunk's segments and block data apart from the others (on
// any threads, in any order); PutGatheredPlane puts the tree choices and the chunks one after
// another into `out`. WriteGatheredPlane is the three on one thread.
uint32_t MakePlaneChunkCount(uint32_t height);
MakeEncodeStatus JoinGatheredPlane(const MakePlaneInput& input, MakePlaneWork& work);
void WriteGatheredChunk(const MakePlaneInput& input, MakePlaneWork& work, uint32_t chunk);
MakeEncodeStatus PutGatheredPlane(const MakePlaneInput& input, MakePlaneWork& work, uint8_t* out, size_t capacity,
                                  size_t* bytes);
// The squared differences of the whole reconstruction from the source, summed from the bands.
uint64_t GatheredPlaneError(const MakePlaneInput& input, const MakePlaneWork& work);

// The sum of the squared differences of `count` bytes of `a` and `b` (a band's reconstruction
// and source), by processor extension (util/routine_list.h).
using MakeSquaredDifferencesRoutine = uint64_t (*)(const uint8_t* a, const uint8_t* b, size_t count);
std::span<const VornRoutineEntry<MakeSquaredDifferencesRoutine>> MakeSquaredDifferencesList();
uint64_t MakeSquaredDifferencesPlain(const uint8_t* a, const uint8_t* b, size_t count);
// plane_encoder_avx2.cpp, compiled for AVX2.
uint64_t MakeSquaredDifferencesAvx2(const uint8_t* a, const uint8_t* b, size_t count);

// The bitstream buffer a plane of this many pixels gets: 11/10 of its pixels and a fixed
// margin (tiny planes need several times their pixel count); 0 when it overflows.
size_t MakePlaneBufferBytes(uint32_t width, uint32_t height);
