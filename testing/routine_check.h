// Checks every routine of a list (util/routine_list.h) against the list's plain reference on
// the same inputs, and a stand-in processor with a chosen feature word for the tests that
// force each routine through the feature word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/cpuid.h"

namespace testing_support {

// The feature word the real processor gives (what the checker may run), whatever stand-in
// processor is installed.
uint32_t RealProcessorFeatures();

// Installs a stand-in processor with the extensions of `features` (bits 0 to 5 of the feature
// word) and those they come with (AVX-512 with AVX2, AVX2 with SSE2, SSE2 with SSE, SSE with
// MMX), and forgets
// the word, so that the next set-up detects the stand-in; the destructor puts the real
// processor back and forgets the word again.
class FakeProcessor {
 public:
  explicit FakeProcessor(uint32_t features);
  ~FakeProcessor();
  FakeProcessor(const FakeProcessor&) = delete;
  FakeProcessor& operator=(const FakeProcessor&) = delete;
  // The word detection gives on the stand-in.
  uint32_t word() const { return word_; }

 private:
  plat::FakeCpu cpu_;
  uint32_t word_;
};

// Why an entry needing `needs` cannot run on this machine ("" when it can).
std::string CannotRunHere(const char* name, uint32_t needs);

// Calls `each(entry)` for every entry of `list` that this processor can run, in order;
// returns why the others were not run ("" when every entry ran).
template <class Entry, class Each>
std::string ForEachRunnableEntry(std::span<const Entry> list, Each each) {
  std::string skipped;
  for (const Entry& e : list) {
    std::string why = CannotRunHere(e.name, e.needs);
    if (why.empty())
      each(e);
    else
      skipped += (skipped.empty() ? "" : "; ") + why;
  }
  return skipped;
}

// What CheckRoutineList found.
struct RoutineCheck {
  std::string failure;  // the first difference, naming the entry; empty: none
  std::string skipped;  // the entries this processor cannot run, and why
};

// Compares an entry's area with `want`; "" when they are the same. Both areas hold `guard`
// bytes, the output, and `guard` bytes again; without `output_too` only the guards count.
std::string CompareAreas(const char* name, const char* reference, size_t case_index, const std::vector<uint8_t>& want,
                         const std::vector<uint8_t>& got, size_t guard, bool output_too);

// Runs the first entry of `list` (the reference) and then every other one on each of `cases`
// inputs: `run(entry, case_index, out)` runs an entry on a case, writing at most
// `output_bytes` bytes from `out`. The output lies between guard bytes, and every area starts
// out with the same bytes, so that a byte written outside the output, or one the reference
// writes and the entry leaves, shows as a difference. Stops at the first difference.
template <class Entry, class Run>
RoutineCheck CheckRoutineList(std::span<const Entry> list, size_t cases, size_t output_bytes, Run run) {
  constexpr size_t kGuard = 64;
  RoutineCheck check;
  std::vector<const Entry*> runnable;
  check.skipped = ForEachRunnableEntry(list.subspan(1), [&](const Entry& e) { runnable.push_back(&e); });
  std::vector<uint8_t> untouched(output_bytes + 2 * kGuard), want(untouched.size()), got(untouched.size());
  for (size_t i = 0; i < untouched.size(); ++i) untouched[i] = uint8_t(0xA5 ^ (i * 29));
  auto fresh = [&untouched](std::vector<uint8_t>& area) { area = untouched; };
  for (size_t c = 0; c < cases && check.failure.empty(); ++c) {
    fresh(want);
    run(list[0], c, want.data() + kGuard);
    // The reference keeps to its output as well.
    check.failure = CompareAreas(list[0].name, "", c, untouched, want, kGuard, false);
    for (const Entry* e : runnable) {
      if (!check.failure.empty()) break;
      fresh(got);
      run(*e, c, got.data() + kGuard);
      check.failure = CompareAreas(e->name, list[0].name, c, want, got, kGuard, true);
    }
  }
  return check;
}

}  // namespace testing_support
