// The pieces opening, reading and closing a GFile share: the open on an argument set (which
// list entries and palette analysis use too), the release of everything a record holds, and
// the guarded read sites with their warnings.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/input/gfile_geometry.h"
#include "media/input/gfile_pipeline.h"
#include "media/input/gfile_record.h"
#include "media/input/pixel_fetch.h"
#include "util/crash_guard.h"

// GFileOpen on an argument set; null with the messages of a failed open.
GFile* GFileOpenWith(const GFileOpenArguments& arguments);

// Closes the reader of the record's kind, its list entry and palette analysis, and frees every
// buffer it holds; the record itself stays (cleared of what was released).
void GFileReleaseAll(GFile* file);

// The read sites whose calls are guarded, each with its warning shown once per process.
enum class GFileReadSite : uint32_t {
  kStill,
  kAvi,
  kQuickTime,
  kDirectShow,
  kGorvelSkip,
  kGorvelFrame,
  kVornSkip,
  kVornFrame,
  kRla,
};
constexpr uint32_t kGFileReadSiteCount = 9;

// One guarded read site: its warning, shown the first time in the process, and the guard its
// calls run in (a call that throws is a call that failed).
class CrashSite {
 public:
  explicit CrashSite(const char* warning) : warning_(warning) {}
  CrashSite(const CrashSite&) = delete;
  CrashSite& operator=(const CrashSite&) = delete;

  const char* warning() const { return warning_; }
  // True for the first caller of the process (until ResetForTesting), false for every later one.
  bool TakeFirstWarning() { return shown_.Claim(); }
  // Runs `call` guarded; false when it threw (or the test seam failed it).
  template <class Call>
  bool Run(Call&& call) noexcept {
    return RunGuarded([&] {
      CheckPlannedFailure();
      call();
    });
  }

  // --- Test seams ---
  // The n-th guarded call at this site from now on (1: the next) fails; 0 plans nothing.
  void FailCallForTesting(uint32_t n) { fail_in_.store(n); }
  // The warning shows again and no failure is planned.
  void ResetForTesting() {
    shown_.Reset();
    fail_in_.store(0);
  }

 private:
  struct PlannedFailure {};
  void CheckPlannedFailure() {
    uint32_t n = fail_in_.load();
    while (n != 0 && !fail_in_.compare_exchange_weak(n, n - 1)) {
    }
    if (n == 1) throw PlannedFailure{};
  }

  const char* warning_;
  OncePerProcess shown_;
  std::atomic<uint32_t> fail_in_{0};
};
CrashSite& GFileCrashSite(GFileReadSite site);

// One output frame's worth of source frames (dropped or repeated to reach the output rate),
// each read and run through the pipeline; `palette_changed`: a frame read changed the source
// palette. False when memory ran out.
bool GFileRateStep(GFile* file, const GFileFilters& filters, bool* palette_changed);

// The source and output rates of an open record.
inline GFileRate GFileSourceRate(const GFile& f) { return {f.source_rate_numerator, f.source_rate_denominator}; }
inline GFileRate GFileOutputRate(const GFile& f) { return {f.output_rate_numerator, f.output_rate_denominator}; }

// Where the canvas window falls on a picture of `scaled_width` x `scaled_height`: the effective
// x and y, the visible size, the margins and the offsets, from the requested x and y.
void GFilePlaceWindow(GFile* file, uint32_t scaled_width, uint32_t scaled_height);
