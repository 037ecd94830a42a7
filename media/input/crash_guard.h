// Guards around calls into readers that may fail on damaged input. A reader that cannot go on
// throws (a graph call's HRChecker, a failed allocation, ...); the guard turns that into a
// failed call, and the caller gives the outcome its site calls for: a probe that fails, a frame
// that repeats the output before it, a sound that ends. Each read site shows its warning once
// per process.
#pragma once

#include <atomic>
#include <cstdint>

// Thrown by a site whose test seam planned a failure.
struct GuardTestCrash {};

// One guarded read site: its warning and whether the process has shown it yet.
class CrashSite {
 public:
  explicit constexpr CrashSite(const char* warning) : warning_(warning) {}
  CrashSite(const CrashSite&) = delete;
  CrashSite& operator=(const CrashSite&) = delete;

  const char* warning() const { return warning_; }
  // True for the first caller of the process (until ResetForTesting), false for every later one.
  bool TakeFirstWarning() { return !warned_.exchange(true); }

  // --- Test seams ---
  // The n-th guarded call at this site from now on (1: the next) throws GuardTestCrash; 0 plans
  // nothing.
  void FailCallForTesting(uint32_t n) { fail_in_.store(n); }
  // The warning shows again and no failure is planned.
  void ResetForTesting() {
    warned_.store(false);
    fail_in_.store(0);
  }
  // Throws when the planned call has come.
  void CheckPlannedFailure() {
    uint32_t n = fail_in_.load();
    while (n != 0 && !fail_in_.compare_exchange_weak(n, n - 1)) {
    }
    if (n == 1) throw GuardTestCrash{};
  }

 private:
  const char* warning_;
  std::atomic<bool> warned_{false};
  std::atomic<uint32_t> fail_in_{0};
};

// Runs `call`; false when it threw.
template <class Call>
bool CallGuarded(Call&& call) noexcept {
  try {
    call();
    return true;
  } catch (...) {
    return false;
  }
}

// Runs `call` as a call at `site`; false when it threw (or the site's test seam failed it).
template <class Call>
bool CallGuarded(CrashSite& site, Call&& call) noexcept {
  try {
    site.CheckPlannedFailure();
    call();
    return true;
  } catch (...) {
    return false;
  }
}
