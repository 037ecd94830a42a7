// The analysis threads of a session: a pool kept from the first parallel phase to the close.
// A phase hands out work items 0 .. count - 1 through one shared counter; the calling thread
// takes items too, and the phase ends only when every item is done and every helper has let
// go of the phase. Each item must write only its own results, so the outcome is the same
// whatever the number of threads and whichever thread takes which item.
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
           const std::function<void(uint32_t)>* caller_next = nullptr);

  // The same in two calls, so that the caller can do other work while the helpers take
  // items: begin hands the items to the helpers; finish (which must follow, before `item`
  // ends) has the caller take what is left and returns when every item is done. The other
  // work must not use this pool.
  void begin(uint32_t threads, uint32_t count, const std::function<void(uint32_t)>& item);
  void finish(const std::function<void(uint32_t)>* caller_next = nullptr);

  // Helpers started so far.
  uint32_t helpers() const { return uint32_t(threads_.size()); }

 private:
  void start(uint32_t threads, uint32_t count, const std::function<void(uint32_t)>& item);
  void helper_main();
  void take_items(const std::function<void(uint32_t)>* caller_next);

  std::vector<std::unique_ptr<plat::Thread>> threads_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  uint64_t phase_ = 0;   // counts phases; a helper joins each phase once
  uint32_t wanted_ = 0;  // helpers the current phase may use
  uint32_t joined_ = 0;  // helpers that joined the current phase
  uint32_t busy_ = 0;    // helpers still inside the current phase
  bool stopping_ = false;
  const std::function<void(uint32_t)>* item_ = nullptr;
  uint32_t count_ = 0;
  std::atomic<uint32_t> next_{0};
};

// Where a step's independent items run: on a session's pool with up to `threads` threads, or,
// without a pool, one after another on the calling thread.
struct MakeSpread {
  MakeWorkerPool* pool = nullptr;
  uint32_t threads = 1;
  void operator()(uint32_t count, const std::function<void(uint32_t)>& item) const {
    if (pool && threads > 1) {
      pool->run(threads, count, item);
    } else {
      for (uint32_t i = 0; i < count; ++i) item(i);
    }
  }
};
