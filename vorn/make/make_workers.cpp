#include "vorn/make/make_workers.h"

#include <algorithm>

#include "platform/kernel.h"

namespace {

constexpr uint64_t kInsideOne = 1, kInsideMask = 0xFFFF;
constexpr uint64_t kOpenOne = uint64_t(1) << 16, kOpenMask = uint64_t(0xFFFF) << 16;
constexpr unsigned kNumberShift = 32;

uint32_t PhaseNumber(uint64_t gate) { return uint32_t(gate >> kNumberShift); }
uint32_t Inside(uint64_t gate) { return uint32_t(gate & kInsideMask); }
bool Joinable(uint64_t gate, uint32_t seen) { return PhaseNumber(gate) != seen && (gate & kOpenMask) != 0; }

// Rounds of watching before a helper sleeps or the caller sleeps on the last helpers: a pause
// instruction each, some tens of microseconds to a tenth of a millisecond by the processor,
// about the gap between two phases of a frame.
constexpr uint32_t kWatchRounds = 2048;
// Rounds a helper of a held pool watches: a millisecond or a few, longer than the serial
// steps between a frame's phases and between the frames of a batch. Past the short watch it
// gives up its time slice now and then, so that other work of the machine is not kept waiting.
constexpr uint32_t kHeldWatchRounds = 65536, kHeldYieldRounds = 256;

}  // namespace

MakeWorkerPool::MakeWorkerPool() = default;

MakeWorkerPool::~MakeWorkerPool() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_.store(true);
  }
  wake_.notify_all();
  for (auto& t : threads_) t->join();
}

uint32_t MakeWorkerPool::ClaimSize(uint32_t count, uint32_t threads) {
  return std::clamp<uint32_t>(count / (std::max(threads, 1u) * 32), 1, 16);
}

void MakeWorkerPool::take_items(uint32_t place, const std::function<void(uint32_t)>* caller_next) {
  // The thread's own range, then every other one in turn; the caller's (place 0) are in order
  // of their first items, so that it still takes its items in increasing order.
  const uint32_t own = place % range_count_;
  for (uint32_t k = 0; k < range_count_; ++k) take_range((own + k) % range_count_, caller_next);
}

void MakeWorkerPool::take_range(uint32_t range, const std::function<void(uint32_t)>* caller_next) {
  Range& r = ranges_[range];
  const uint32_t claim = claim_, last = r.end;
  const std::function<void(uint32_t)>& item = *item_;
  for (;;) {
    // Near a range's end the claims shrink, to a share of what is left, so that the threads
    // taking its last items finish together rather than one waiting on another's last claim.
    const uint32_t seen = r.next.load(std::memory_order_relaxed);
    if (seen >= last) return;
    const uint32_t size = std::clamp<uint32_t>((last - seen) / tail_, 1, claim);
    const uint32_t first = r.next.fetch_add(size, std::memory_order_relaxed);
    if (first >= last) return;
    const uint32_t end = std::min(last, first + size);
    for (uint32_t b = first; b < end; ++b) {
      if (caller_next) (*caller_next)(b);
      item(b);
    }
  }
}

// Waits for a phase this helper has not joined and that still has places, and takes one;
// false when the pool stops.
bool MakeWorkerPool::join_phase(uint32_t* seen) {
  uint32_t rounds = 0;
  for (;;) {
    if (stopping_.load(std::memory_order_acquire)) return false;
    uint64_t gate = gate_.load(std::memory_order_acquire);
    if (Joinable(gate, *seen)) {
      if (gate_.compare_exchange_weak(gate, gate - kOpenOne + kInsideOne, std::memory_order_acq_rel)) {
        *seen = PhaseNumber(gate);
        return true;
      }
      continue;
    }
    ++rounds;
    if (rounds < kWatchRounds) {
      plat::CpuRelax();
      continue;
    }
    if (rounds < kHeldWatchRounds && holds_.load(std::memory_order_relaxed) != 0) {
      if (rounds % kHeldYieldRounds == 0)
        plat::Yield();
      else
        plat::CpuRelax();
      continue;
    }
    // The caller reads `sleepers_` after it opens a phase, and this helper reads the gate after
    // it counts itself: one of the two sees the other, so no phase is missed.
    std::unique_lock<std::mutex> g(lock_);
    sleepers_.fetch_add(1);
    wake_.wait(g, [&] { return stopping_.load() || Joinable(gate_.load(), *seen); });
    sleepers_.fetch_sub(1);
    rounds = 0;
  }
}

void MakeWorkerPool::leave_phase() {
  const uint64_t before = gate_.fetch_sub(kInsideOne);
  // The last helper out wakes a caller that sleeps on the phase's end (which it can only do
  // once the gate is shut, so no helper enters after this one).
  if (Inside(before) == 1 && caller_waits_.load()) {
    std::lock_guard<std::mutex> g(lock_);
    done_.notify_one();
  }
}

void MakeWorkerPool::helper_main(uint32_t place) {
  uint32_t seen = 0;
  while (join_phase(&seen)) {
    take_items(place, nullptr);
    leave_phase();
  }
}

void MakeWorkerPool::start(uint32_t threads, uint32_t count, const std::function<void(uint32_t)>& item,
                           MakeClaims order) {
  const uint32_t claim = ClaimSize(count, threads);
  const uint32_t claims = (count + claim - 1) / claim;
  uint32_t helpers_wanted = threads > 1 ? threads - 1 : 0;
  if (helpers_wanted > claims - 1) helpers_wanted = claims - 1;
  while (threads_.size() < helpers_wanted) {
    // Helpers take places 1, 2, ... in the order they are started; the caller's is 0.
    const uint32_t place = uint32_t(threads_.size()) + 1;
    std::unique_ptr<plat::Thread> t = plat::Thread::start([this, place] { helper_main(place); });
    if (!t) break;
    threads_.push_back(std::move(t));
  }
  if (helpers_wanted > threads_.size()) helpers_wanted = uint32_t(threads_.size());
  item_ = &item;
  claim_ = claim;
  tail_ = 2 * (helpers_wanted + 1);
  // by_range: a range for every thread of the phase (a helper that does not join leaves its
  // range to the others); in_order: one range of all the items, the one shared counter. Only
  // between phases are the ranges made again.
  const uint32_t ranges = order == MakeClaims::by_range ? helpers_wanted + 1 : 1;
  if (range_room_ < ranges) {
    ranges_.reset(new Range[ranges]);
    range_room_ = ranges;
  }
  for (uint32_t k = 0; k < ranges; ++k) {
    ranges_[k].next.store(uint32_t(uint64_t(count) * k / ranges), std::memory_order_relaxed);
    ranges_[k].end = uint32_t(uint64_t(count) * (k + 1) / ranges);
  }
  range_count_ = ranges;
  // No helper is inside between phases, and no place is open.
  const uint32_t number = PhaseNumber(gate_.load(std::memory_order_relaxed)) + 1;
  gate_.store(uint64_t(number) << kNumberShift | uint64_t(helpers_wanted) * kOpenOne);
  if (helpers_wanted && sleepers_.load()) {
    std::lock_guard<std::mutex> g(lock_);
    wake_.notify_all();
  }
}

void MakeWorkerPool::wait_for_helpers() {
  for (uint32_t rounds = 0; rounds < kWatchRounds; ++rounds) {
    if (Inside(gate_.load(std::memory_order_acquire)) == 0) return;
    plat::CpuRelax();
  }
  std::unique_lock<std::mutex> g(lock_);
  caller_waits_.store(true);
  done_.wait(g, [&] { return Inside(gate_.load()) == 0; });
  caller_waits_.store(false);
}

void MakeWorkerPool::finish(const std::function<void(uint32_t)>* caller_next) {
  if (!item_) return;
  take_items(0, caller_next);
  // Every item is taken: helpers that have not joined yet may no longer join.
  const uint64_t gate = gate_.fetch_and(~kOpenMask, std::memory_order_acq_rel);
  if (Inside(gate) != 0) wait_for_helpers();
  item_ = nullptr;
}

void MakeWorkerPool::begin(uint32_t threads, uint32_t count, const std::function<void(uint32_t)>& item,
                           MakeClaims claims) {
  if (count) start(threads, count, item, claims);
}

void MakeWorkerPool::run(uint32_t threads, uint32_t count, const std::function<void(uint32_t)>& item,
                         const std::function<void(uint32_t)>* caller_next, MakeClaims claims) {
  if (count == 0) return;
  start(threads, count, item, claims);
  finish(caller_next);
}

void MakeWaitFor(const std::atomic<uint32_t>& left) {
  constexpr uint32_t kRounds = 4096;
  for (uint32_t rounds = 0; left.load(std::memory_order_acquire) != 0; ++rounds)
    if (rounds < kRounds)
      plat::CpuRelax();
    else
      plat::Yield();
}
