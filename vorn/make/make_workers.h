// The analysis threads of a session: a pool kept from the first parallel phase to the close.
// A phase hands out work items 0 .. count - 1, a few consecutive items per claim: through one
// shared counter, or from a range of the items a thread (see MakeClaims); the calling thread
// takes items too, and the phase ends only when every item is done and every helper has let
// go of the phase. Each item must write only its own results, so the outcome is the same
// whatever the number of threads and whichever thread takes which item.
//
// Between phases a helper first watches for the next one for a short while (a frame's phases
// follow each other closely), then sleeps until it is woken; the calling thread wakes only
// helpers that sleep, and likewise waits for the last helpers of a phase by watching before
// it sleeps. Waking a sleeping helper takes far longer than a short serial step between two
// phases, so a caller that knows more phases follow soon holds the pool: the helpers then
// watch much longer before they sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace plat {
class Thread;
}

// How a phase's items are handed out. in_order: from one counter, so that every item is taken
// after all the items before it (an item may then wait for earlier ones). by_range: the items
// are cut into as many contiguous ranges as the phase has threads, and each thread (the caller
// the first range, every helper always the same one) takes its own range first, in order, and
// then helps with the others', each from its front; a thread thus works on the same part of
// the planes from one phase and frame to the next, and on neighbouring blocks, which keeps the
// data it reads in its own caches. Items of such a phase must not wait for each other.
enum class MakeClaims { in_order, by_range };

class MakeWorkerPool {
 public:
  MakeWorkerPool();
  ~MakeWorkerPool();
  MakeWorkerPool(const MakeWorkerPool&) = delete;
  MakeWorkerPool& operator=(const MakeWorkerPool&) = delete;

  // Runs item(0) .. item(count - 1) on the caller and up to `threads` - 1 helpers (started on
  // first need and kept; a helper that cannot be started leaves its share to the others).
  // `caller_next`, when given, runs on the calling thread before each item the caller takes,
  // with that item's number: items are taken in increasing order, so the caller can report a
  // phase's progress in order while the helpers work.
  void run(uint32_t threads, uint32_t count, const std::function<void(uint32_t)>& item,
           const std::function<void(uint32_t)>* caller_next = nullptr, MakeClaims claims = MakeClaims::in_order);

  // The same in two calls, so that the caller can do other work while the helpers take
  // items: begin hands the items to the helpers; finish (which must follow, before `item`
  // ends) has the caller take what is left and returns when every item is done. The other
  // work must not use this pool.
  void begin(uint32_t threads, uint32_t count, const std::function<void(uint32_t)>& item,
             MakeClaims claims = MakeClaims::in_order);
  void finish(const std::function<void(uint32_t)>* caller_next = nullptr);

  // While the pool is held, helpers between phases watch for the next one for up to some
  // milliseconds before they sleep: for a stretch of phases with short serial steps between
  // them (a batch of frames). Holds nest; the last release lets them sleep again soon.
  class Hold {
   public:
    explicit Hold(MakeWorkerPool& pool) : pool_(pool) { pool_.holds_.fetch_add(1, std::memory_order_relaxed); }
    ~Hold() { pool_.holds_.fetch_sub(1, std::memory_order_relaxed); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    MakeWorkerPool& pool_;
  };

  // Helpers started so far.
  uint32_t helpers() const { return uint32_t(threads_.size()); }

  // The largest claim of a phase of `count` items on `threads` threads: few enough items for
  // every thread to take many claims, at least 1 and at most 16. Near the end of a range a
  // claim takes fewer, a share of what is left (take_range).
  static uint32_t ClaimSize(uint32_t count, uint32_t threads);

 private:
  void start(uint32_t threads, uint32_t count, const std::function<void(uint32_t)>& item, MakeClaims order);
  void helper_main(uint32_t place);
  bool join_phase(uint32_t* seen);
  void leave_phase();
  void wait_for_helpers();
  void take_items(uint32_t place, const std::function<void(uint32_t)>* caller_next);
  void take_range(uint32_t range, const std::function<void(uint32_t)>* caller_next);

  std::vector<std::unique_ptr<plat::Thread>> threads_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  // The phase's gate in one word, so that joining is one exchange: the phase's number (bits
  // 32-63), places still open to helpers (bits 16-31) and helpers inside (bits 0-15).
  std::atomic<uint64_t> gate_{0};
  std::atomic<uint32_t> sleepers_{0};      // helpers asleep, or about to be, on `wake_`
  std::atomic<bool> caller_waits_{false};  // the caller sleeps on `done_`
  std::atomic<bool> stopping_{false};
  std::atomic<uint32_t> holds_{0};
  // Read by every thread during a phase, written only between phases.
  const std::function<void(uint32_t)>* item_ = nullptr;
  uint32_t claim_ = 1;
  uint32_t tail_ = 2;  // a claim near a range's end takes at most 1/tail_ of what is left
  // The ranges of the phase (one in an in_order phase): each one's next item to claim and its
  // end, on lines of their own (every claim writes `next`), by padding rather than alignment.
  struct Range {
    char before[64];
    std::atomic<uint32_t> next;
    uint32_t end;
    char after[56];
  };
  std::unique_ptr<Range[]> ranges_;
  uint32_t range_room_ = 0, range_count_ = 0;
};

// Waits until `left` (a count of items still to finish, counted down with release order) is
// 0: watching for some tens of microseconds, then giving up the time slice between looks.
void MakeWaitFor(const std::atomic<uint32_t>& left);

// Where a step's items run: on a session's pool with up to `threads` threads, or, without a
// pool, one after another on the calling thread. Independent items are taken by range; items
// that wait for earlier ones need `claims` in_order.
struct MakeSpread {
  MakeWorkerPool* pool = nullptr;
  uint32_t threads = 1;
  MakeClaims claims = MakeClaims::by_range;
  void operator()(uint32_t count, const std::function<void(uint32_t)>& item) const {
    if (pool && threads > 1) {
      pool->run(threads, count, item, nullptr, claims);
    } else {
      for (uint32_t i = 0; i < count; ++i) item(i);
    }
  }
};
