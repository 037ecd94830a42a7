// Spending a frame's byte budget: every block starts at the cheapest point of its hull and
// the budget goes, one step at a time, to the upgrade with the largest error decrease per
// bit; then each 16x16 area weighs its half-resolution choices against its four 8x8 blocks
// as allocated, in a second allocation over the areas.
#pragma once

#include <cstdint>
#include <vector>

#include "vorn/make/make_records.h"
#include "vorn/make/make_workers.h"

// The rate and error of a record's chosen point.
struct MakeChosenPoint {
  uint32_t rate, error;
};

// The allocation's work arrays, kept between calls so that a session's frames reuse them.
struct MakeAllocationWork {
  struct Segment {  // a hull segment: the slope of taking it, its rate and its record
    double slope;
    uint32_t step;
    uint32_t record;
  };
  struct Entry {  // an upgrade in the queue
    double slope;
    uint32_t sequence;
    uint32_t record;
  };
  std::vector<uint32_t> first_segment, range_segments, range_offers;
  std::vector<int64_t> cheapest;
  struct Offer {  // a segment the cut's selection keeps: its slope's bits, rate and record
    uint64_t key;
    uint32_t step;
    uint32_t record;
  };
  struct Run {  // a record's segments of the cut's slope: the first and how many
    uint32_t record, first, length;
  };
  std::vector<Segment> segments;
  std::vector<Entry> heap;
  std::vector<uint8_t> chosen;
  std::vector<uint8_t> range_falls;  // by range: no record's slope rises along its hull
  std::vector<int64_t> digit_rates;
  std::vector<Offer> offers;
  std::vector<Run> runs;
  // By record, the chosen points of the last call: what the merge's keep-four points add up,
  // in far fewer cache lines than the records.
  std::vector<MakeChosenPoint> chosen_points;
};

// Chooses a hull point for every record and fills its chosen point. Among upgrades of equal
// slope the one queued last is taken first. The last upgrade may overspend: a step is taken
// whenever any budget is left. State lives in the call (any number may run at once). The
// passes over all records (the first offers and the copy of the chosen points) are spread
// over `spread`. When no record's slope rises along its hull, the upgrades are taken in one
// fixed order, and the calling thread finds where the budget cuts it by a selection over the
// slopes; otherwise it walks one queue.
void AllocateBandwidth(uint64_t budget_bytes, MakeBlockAnalysis* records, uint32_t count, const MakeSpread& spread = {},
                       MakeAllocationWork* work = nullptr);
// The same choices through a plain priority queue, each upgrade popped and the next pushed:
// the reference the allocation above is checked against.
void AllocateBandwidthPlain(uint64_t budget_bytes, MakeBlockAnalysis* records, uint32_t count);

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
// the areas and marks the blocks.
void MakeOfferKeepFour(const MakeChosenPoint* chosen, MakeBlockAnalysis* areas, uint32_t width, uint32_t area);
void MergeOfferedAreas(const MakeFrameLayout& layout, MakeBlockAnalysis* blocks, MakeBlockAnalysis* areas,
                       uint64_t budget_bytes, MakeAllocationWork* work = nullptr);
