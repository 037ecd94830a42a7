// Spending a frame's byte budget: every block starts at the cheapest point of its hull and
// the budget goes, one step at a time, to the upgrade with the largest error decrease per
// bit; then each 16x16 area weighs its half-resolution choices against its four 8x8 blocks
// as allocated, in a second allocation over the areas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vorn/make/make_records.h"
#include "vorn/make/make_workers.h"

// The rate and error of a record's chosen point.
struct MakeChosenPoint {
  uint32_t rate, error;
};

// The allocation's work arrays, kept between calls so that a session's frames reuse them.
struct MakeAllocationWork {
  struct Entry {  // an upgrade in the queue
    double slope;
    uint32_t sequence;
    uint32_t record;
  };
  struct Run {  // a record's segments of the cut's slope: the first and how many
    uint32_t record, first, length;
  };
  // An array that only grows, by half again at least (a frame needs a few more segments than
  // the last now and then), its elements left unset (and their pages untouched) until written.
  template <class T>
  struct Buffer {
    std::unique_ptr<T[]> data;
    size_t size = 0;
    T* at_least(size_t n) {
      if (size < n) {
        size = n > size + size / 2 ? n : size + size / 2;
        data.reset(new T[size]);
      }
      return data.get();
    }
  };
  std::vector<uint32_t> first_segment, range_segments;
  std::vector<int64_t> cheapest;
  // The hull segments of every record, in record order: the bits of the slope of taking each
  // (the double's), and its rate.
  Buffer<uint64_t> keys;
  Buffer<uint32_t> steps;
  std::vector<Entry> heap;
  std::vector<uint8_t> chosen;
  std::vector<uint8_t> range_falls;  // by range: no record's slope rises along its hull
  std::vector<int64_t> digit_rates;
  // The segments the cut's selection keeps: their keys, rates and places among the segments,
  // then the last few of them sorted.
  Buffer<uint64_t> kept_keys;
  Buffer<uint32_t> kept_steps, kept_places;
  struct Offer {
    uint64_t key;
    uint32_t step, place;
  };
  std::vector<Offer> offers;
  std::vector<Run> runs;
  // By record, the chosen points of the last call: what the merge's keep-four points add up,
  // in far fewer cache lines than the records.
  std::vector<MakeChosenPoint> chosen_points;
};

// Chooses a hull point for every record and fills its chosen point. Among upgrades of equal
// slope the one queued last is taken first. The last upgrade may overspend: a step is taken
// whenever any budget is left. State lives in the call (any number may run at once). The
// passes over all records (the layout of their segments and the copy of the chosen points)
// are spread over `spread`; without helpers the segments are laid out in one pass. When no
// record's slope rises along its hull, the upgrades are taken in one fixed order, and the
// calling thread finds where the budget cuts it by a selection over the slopes; otherwise it
// walks one queue.
void AllocateBandwidth(uint64_t budget_bytes, MakeBlockAnalysis* records, uint32_t count, const MakeSpread& spread = {},
                       MakeAllocationWork* work = nullptr);
// The same choices through a plain priority queue, each upgrade popped and the next pushed:
// the reference the allocation above is checked against.
void AllocateBandwidthPlain(uint64_t budget_bytes, MakeBlockAnalysis* records, uint32_t count);

// The allocation's passes over all segments, by processor extension (util/routine_list.h).
// `lay` lays out the segments of records [from, to) from place `first` on: each record's
// first place, and for each segment the bits of its slope (the error it saves over the rate
// it costs, as a double) and its rate; it returns the sum of the records' cheapest rates, the
// count of segments, and whether no record's slope rises along its hull (nor is negative or
// not a number). `keep` keeps, in order, the segments of `count` (at places `places`, or
// 0 .. count - 1 when null) whose keys shifted right by `shift` are `digit`: written to the
// kept arrays, which may be the input arrays; it returns how many. The plain routines go
// segment by segment; the AVX-512 ones take eight at a time, a record's slopes by one
// division of eight lanes and the kept segments by compresses.
struct MakeLaidSegments {
  int64_t cheapest;
  uint32_t segments;
  bool falls;
};
using MakeLaySegmentsRoutine = MakeLaidSegments (*)(const MakeBlockAnalysis* records, uint32_t from, uint32_t to,
                                                    uint32_t first, uint32_t* first_segment, uint64_t* keys,
                                                    uint32_t* steps);
using MakeKeepDigitRoutine = size_t (*)(const uint64_t* keys, const uint32_t* steps, const uint32_t* places,
                                        size_t count, unsigned shift, uint64_t digit, uint64_t* kept_keys,
                                        uint32_t* kept_steps, uint32_t* kept_places);
struct MakeAllocationEntry {
  const char* name;
  MakeLaySegmentsRoutine lay;
  MakeKeepDigitRoutine keep;
  uint32_t needs;
};
std::span<const MakeAllocationEntry> MakeAllocationList();
MakeLaidSegments MakeLaySegmentsPlain(const MakeBlockAnalysis* records, uint32_t from, uint32_t to, uint32_t first,
                                      uint32_t* first_segment, uint64_t* keys, uint32_t* steps);
size_t MakeKeepDigitPlain(const uint64_t* keys, const uint32_t* steps, const uint32_t* places, size_t count,
                          unsigned shift, uint64_t digit, uint64_t* kept_keys, uint32_t* kept_steps,
                          uint32_t* kept_places);
// bandwidth_avx512.cpp, compiled for AVX-512.
MakeLaidSegments MakeLaySegmentsAvx512(const MakeBlockAnalysis* records, uint32_t from, uint32_t to, uint32_t first,
                                       uint32_t* first_segment, uint64_t* keys, uint32_t* steps);
size_t MakeKeepDigitAvx512(const uint64_t* keys, const uint32_t* steps, const uint32_t* places, size_t count,
                           unsigned shift, uint64_t digit, uint64_t* kept_keys, uint32_t* kept_steps,
                           uint32_t* kept_places);

// The planes of a frame in record order (luma, then Cr and Cb unless gray, then alpha when
// present), with their padded sizes.
struct MakeFrameLayout {
  uint32_t planes;
  uint32_t width[4], height[4];
};
MakeFrameLayout MakeLayoutFor(uint32_t luma_width, uint32_t luma_height, uint32_t chroma_width, uint32_t chroma_height,
                              uint32_t header_flags);

// The merge: `blocks` are the 8x8 records of every plane (allocated), `areas` the 16x16
// records. Areas where half resolution wins mark their four blocks: the top-left takes mode
// BlockHalfRes with the area's chosen point, the top-right the area's mode as its sub-block
// type, the bottom-left BlockHalfRes with rate 0, the bottom-right BlockHalfRes.
// The areas' hulls are independent, and spread over `spread`.
void MergeResolutions(const MakeFrameLayout& layout, MakeBlockAnalysis* blocks, MakeBlockAnalysis* areas,
                      uint64_t budget_bytes, const MakeSpread& spread = {}, MakeAllocationWork* work = nullptr);
// The same in steps, for a caller that offers each area its point as soon as it can:
// MakeOfferKeepFour gives area `area` of a plane `width` pixels wide (`chosen` its blocks'
// chosen points, from the allocation's work; `areas` its records, the area analysed) the choice
// of keeping its four blocks as allocated; once every area has it, MergeOfferedAreas allocates
// the areas and marks the blocks, its passes over all areas spread over `spread`.
void MakeOfferKeepFour(const MakeChosenPoint* chosen, MakeBlockAnalysis* areas, uint32_t width, uint32_t area);
void MergeOfferedAreas(const MakeFrameLayout& layout, MakeBlockAnalysis* blocks, MakeBlockAnalysis* areas,
                       uint64_t budget_bytes, MakeAllocationWork* work = nullptr, const MakeSpread& spread = {});
