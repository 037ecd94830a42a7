// Calls into readers whose failure has a fixed outcome at the calling site: a failed graph
// call (HRChecker), memory that ran out or any other exception a reader lets out makes an open
// a failed probe, a read the end of the sound. The readers check their own bounds; nothing
// here catches a crash.
#pragma once

#include <utility>

// The call's result, or `failed` when it threw.
template <class Result, class Call>
Result GuardReaderCall(Result failed, Call&& call) noexcept {
  try {
    return std::forward<Call>(call)();
  } catch (...) {
    return failed;
  }
}

// For calls without a result: false when the call threw.
template <class Call>
bool GuardReaderCall(Call&& call) noexcept {
  try {
    std::forward<Call>(call)();
    return true;
  } catch (...) {
    return false;
  }
}
