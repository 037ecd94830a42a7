// The frame compressor: turns one queued frame's source planes into its plane bitstreams
// within a byte budget. Motion search and the 8x8 and 16x16 analysis of every plane run on
// the session's analysis threads, one block per work item; the allocation over all planes
// runs on the calling thread (the 8x8 one while the helpers analyse the areas), each area
// takes its keep-four point as soon as both it and the 8x8 allocation are done, the merge's
// allocation and marks take the threads for their passes over the areas, and the planes' first
// passes run in bands of block rows and their second passes in chunks of block rows, between
// each plane's join and put.
// The writer also leaves the decoder's view of the frame, which the next frame is predicted
// from. The output is the same at any thread count.
#pragma once

#include <cstdint>

struct MakeSession;

struct MakeFrameResult {
  uint32_t sizes[4] = {};   // bytes of the luma, Cr, Cb and alpha bitstreams (0: absent)
  uint64_t errors[4] = {};  // squared differences between reconstruction and source, by plane
  uint64_t error_total() const { return errors[0] + errors[1] + errors[2] + errors[3]; }
};

struct MakeCountJob;

// The colour-change counts of the frame in batch slot `slot`, one job a present plane, against
// the decoder's view of the last frame written; returns the count of jobs.
uint32_t MakeColourCountJobs(const MakeSession* s, uint32_t slot, MakeCountJob* jobs);

// Compresses the frame in batch slot `slot`; false when its work memory cannot be had or
// a plane cannot be coded. `colour`, when given, holds the frame's colour-change jobs already
// counted; else the frame counts them first.
bool CompressFrame(MakeSession* s, uint32_t slot, uint64_t budget_bytes, MakeFrameResult* result,
                   const MakeCountJob* colour = nullptr);
