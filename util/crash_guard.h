// Calls into services that may fail by throwing (the stand-ins of platform/ and what they
// allocate) at the sites where the media library promises to go on: the guard turns any
// exception into a false answer, and a site's warning can be shown once per process.
#pragma once

#include <atomic>

// Runs `call`; false when it threw.
template <class Call>
bool RunGuarded(Call&& call) noexcept {
  try {
    call();
    return true;
  } catch (...) {
    return false;
  }
}

// The call's result, or `failed` when it threw.
template <class Result, class Call>
Result RunGuarded(Result failed, Call&& call) noexcept {
  try {
    return call();
  } catch (...) {
    return failed;
  }
}

// A warning shown once per process: the first Claim answers true (from any thread).
class OncePerProcess {
 public:
  bool Claim() { return !shown_.exchange(true); }
  void Reset() { shown_ = false; }

 private:
  std::atomic<bool> shown_{false};
};
