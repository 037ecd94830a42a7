// Rate control: the caller gives every frame a target and a maximum for its whole packet;
// the look-ahead batch shares its budget among its frames by a cheap complexity measure,
// after reserving what the audio of the window is expected to take, and carries what each
// frame spends more or less than its target forward. CompressBatch drives the compression
// and writing of the queued frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vorn/make/make_records.h"
#include "vorn/make/make_workers.h"

struct MakeSession;

// Sets the colour-cost slot of `model` before a plane is analysed (reference null: a key frame).
void EstimateColourCost(const uint8_t* plane, MakeRateModel* model, const uint8_t* reference, uint32_t width,
                        uint32_t height);

// A histogram of byte values. The measures count values in one walk over the plane; the
// walk may be cut into ranges counted apart (on any threads) and added up, with the same
// result, since each value's test reads only the plane (and the value before it) and the
// reference.
struct MakeValueCounts {
  uint32_t counts[256] = {};
  uint64_t total = 0;
  void add(const MakeValueCounts& o);
};
// The values of pixels [from, to) that a frame's complexity measure counts: all of them
// (previous null), or for an inter frame those that differ by more than 2 from the previous
// frame's. Their HistogramBits is the byte estimate of coding them with an ideal entropy code.
// Added to `out`.
void CountComplexityValues(const uint8_t* plane, const uint8_t* previous, size_t from, size_t to, MakeValueCounts* out);
// The values of pixels [from, to) that EstimateColourCost counts, added to `out`.
void CountColourChanges(const uint8_t* plane, const uint8_t* reference, size_t from, size_t to, MakeValueCounts* out);

// The two counts by processor extension (util/routine_list.h): the plain walks test value by
// value; the others test 32 (AVX2) or 64 (AVX-512) values at once and count into four
// histograms in turn, so that a run of one value does not wait on its own count, adding them
// up at the end.
using MakeCountRoutine = void (*)(const uint8_t* plane, const uint8_t* other, size_t from, size_t to,
                                  MakeValueCounts* out);
struct MakeCountEntry {
  const char* name;
  MakeCountRoutine complexity, colour_changes;
  uint32_t needs;
};
std::span<const MakeCountEntry> MakeCountList();
void CountComplexityValuesPlain(const uint8_t* plane, const uint8_t* previous, size_t from, size_t to,
                                MakeValueCounts* out);
void CountColourChangesPlain(const uint8_t* plane, const uint8_t* reference, size_t from, size_t to,
                             MakeValueCounts* out);
// rate_control_avx2.cpp, compiled for AVX2.
void CountComplexityValuesAvx2(const uint8_t* plane, const uint8_t* previous, size_t from, size_t to,
                               MakeValueCounts* out);
void CountColourChangesAvx2(const uint8_t* plane, const uint8_t* reference, size_t from, size_t to,
                            MakeValueCounts* out);
// rate_control_avx512.cpp, compiled for AVX-512.
void CountComplexityValuesAvx512(const uint8_t* plane, const uint8_t* previous, size_t from, size_t to,
                                 MakeValueCounts* out);
void CountColourChangesAvx512(const uint8_t* plane, const uint8_t* reference, size_t from, size_t to,
                              MakeValueCounts* out);
// EstimateColourCost's setting of the model from the counts of the whole plane.
void SetColourCost(MakeRateModel* model, const MakeValueCounts& counts);

// One plane's counting: the complexity values (against `other` as the previous plane, or all
// values when it is null) or the colour changes (against `other` as the reference).
struct MakeCountJob {
  enum Kind { complexity, colour_changes } kind;
  const uint8_t* plane;
  const uint8_t* other;
  size_t pixels;
  MakeValueCounts counts;
};
// Counts every job's plane in ranges of a fixed size, spread over `spread`'s threads.
void CountInRanges(MakeCountJob* jobs, uint32_t count, const MakeSpread& spread);
// The same for a caller that counts the ranges as items of its own: prepare() cuts the jobs'
// planes into ranges (the jobs' ranges one job after another), count(r) counts range r apart
// from the others (on any thread, in any order; once after each prepare), and add_up() gives
// each job its counts. The ranges' buffers are kept from one use to the next.
class MakeCountRanges {
 public:
  void prepare(MakeCountJob* jobs, uint32_t count);
  uint32_t size() const { return uint32_t(ranges_.size()); }
  // The first range of job `job` (size() for a job past the last).
  uint32_t first_of(uint32_t job) const;
  void count(uint32_t range);
  void add_up();

 private:
  struct Range {
    MakeCountJob* job;
    size_t from, to;
    MakeValueCounts counts;
  };
  std::vector<Range> ranges_;
  MakeCountJob* jobs_ = nullptr;
  uint32_t job_count_ = 0;
};
// The count jobs of the complexity of the frame in batch slot `slot`, one a present plane
// (against the frame before it, or every value of a key frame); returns their count.
uint32_t MakeComplexityJobs(const MakeSession* s, uint32_t slot, MakeCountJob* jobs);
// The complexity of a frame from its counted jobs.
uint64_t MakeComplexity(const MakeCountJob* jobs, uint32_t count, bool key);
// After the plane is coded: carries the difference between the colour stream's coded cost
// and the estimate into the next frame.
void CorrectColourCost(MakeRateModel* model);

// What one frame of the window is given, from the window's state.
struct MakeFrameBudget {
  int64_t window_budget;  // carry + the window's targets, less what earlier frames spent
  uint64_t audio_reserve;
  uint64_t complexity, complexity_left;  // the frame's, and the window's still to code
  uint32_t window_frames;
  uint32_t target, maximum;
  uint64_t floor;  // the cheapest the rate models think the frame's block types can be
};
// The video byte budget: the frame's share of what the window has left after the audio,
// at least a tenth of its target and the floor, at most its maximum.
uint64_t MakeVideoBudget(const MakeFrameBudget& b);

// Compresses and writes the oldest queued frame, or every queued frame when `final`.
void CompressBatch(MakeSession* s, bool final);
