#include "vorn/make/make_workers.h"

#include "platform/kernel.h"

MakeWorkerPool::MakeWorkerPool() = default;

MakeWorkerPool::~MakeWorkerPool() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t->join();
}

void MakeWorkerPool::take_items(const std::function<void(uint32_t)>* caller_next) {
  for (;;) {
    uint32_t b = next_.fetch_add(1, std::memory_order_relaxed);
    if (b >= count_) return;
    if (caller_next) (*caller_next)(b);
    (*item_)(b);
  }
}

void MakeWorkerPool::helper_main() {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    wake_.wait(g, [&] { return stopping_ || (phase_ != seen && joined_ < wanted_); });
    if (stopping_) return;
    seen = phase_;
    ++joined_;
    ++busy_;
    g.unlock();
    take_items(nullptr);
    g.lock();
    if (--busy_ == 0) done_.notify_all();
  }
}

void MakeWorkerPool::start(uint32_t threads, uint32_t count, const std::function<void(uint32_t)>& item) {
  uint32_t helpers_wanted = threads > 1 ? threads - 1 : 0;
  if (helpers_wanted > count - 1) helpers_wanted = count - 1;
  while (threads_.size() < helpers_wanted) {
    std::unique_ptr<plat::Thread> t = plat::Thread::start([this] { helper_main(); });
    if (!t) break;
    threads_.push_back(std::move(t));
  }
  if (helpers_wanted > threads_.size()) helpers_wanted = uint32_t(threads_.size());
  {
    std::lock_guard<std::mutex> g(lock_);
    item_ = &item;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    wanted_ = helpers_wanted;
    joined_ = 0;
    ++phase_;
  }
  if (helpers_wanted) wake_.notify_all();
}

void MakeWorkerPool::finish(const std::function<void(uint32_t)>* caller_next) {
  if (!item_) return;
  take_items(caller_next);
  std::unique_lock<std::mutex> g(lock_);
  // Helpers that have not joined yet may no longer join: every item is taken.
  wanted_ = joined_;
  done_.wait(g, [&] { return busy_ == 0; });
  item_ = nullptr;
}

void MakeWorkerPool::begin(uint32_t threads, uint32_t count, const std::function<void(uint32_t)>& item) {
  if (count) start(threads, count, item);
}

void MakeWorkerPool::run(uint32_t threads, uint32_t count, const std::function<void(uint32_t)>& item,
                         const std::function<void(uint32_t)>* caller_next) {
  if (count == 0) return;
  start(threads, count, item);
  finish(caller_next);
}
