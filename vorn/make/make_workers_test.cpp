#include "vorn/make/make_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace {

// One phase's record: how often each item ran, and which items the caller announced and ran.
struct Phase {
  explicit Phase(uint32_t items) : runs(new std::atomic<uint32_t>[items]), count(items) {
    for (uint32_t i = 0; i < items; ++i) runs[i] = 0;
  }
  std::unique_ptr<std::atomic<uint32_t>[]> runs;
  uint32_t count;
  std::thread::id caller = std::this_thread::get_id();
  std::vector<uint32_t> announced, caller_ran;
  bool announced_before_run = true;

  std::function<void(uint32_t)> item() {
    return [this](uint32_t i) {
      runs[i].fetch_add(1);
      if (std::this_thread::get_id() == caller) caller_ran.push_back(i);
    };
  }
  std::function<void(uint32_t)> next() {
    return [this](uint32_t i) {
      if (runs[i].load() != 0) announced_before_run = false;
      announced.push_back(i);
    };
  }
  void check() const {
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1u) << "item " << i;
    EXPECT_TRUE(announced_before_run);
    EXPECT_EQ(announced, caller_ran) << "the caller announces exactly the items it takes";
    for (size_t k = 1; k < announced.size(); ++k) ASSERT_LT(announced[k - 1], announced[k]);
  }
};

constexpr MakeClaims kClaims[] = {MakeClaims::in_order, MakeClaims::by_range};

TEST(MakeWorkerPool, EveryItemRunsOnceAndTheCallerAnnouncesItsOwnInOrder) {
  const uint32_t counts[] = {1, 2, 3, 17, 33, 1000, 21600};
  for (MakeClaims claims : kClaims)
    for (uint32_t threads : {1u, 2u, 3u, 8u}) {
      MakeWorkerPool pool;
      for (uint32_t count : counts) {
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " items, " +
                     (claims == MakeClaims::by_range ? "by range" : "in order"));
        Phase p(count);
        const std::function<void(uint32_t)> item = p.item(), next = p.next();
        pool.run(threads, count, item, &next, claims);
        p.check();
        EXPECT_LE(pool.helpers(), threads - 1);
      }
    }
}

TEST(MakeWorkerPool, ByRangeEveryThreadStartsAtTheFrontOfARangeOfItsOwn) {
  // Each thread's first item waits until every thread of the phase has taken one (or a while
  // has passed), so that none can reach another's range before that one has started.
  for (uint32_t threads : {2u, 3u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    MakeWorkerPool pool;
    const uint32_t count = 60 * threads;
    pool.run(threads, count, [](uint32_t) {});  // starts every helper
    for (int round = 0; round < 10; ++round) {
      std::mutex lock;
      std::map<std::thread::id, uint32_t> first;
      std::atomic<uint32_t> begun{0};
      pool.run(
          threads, count,
          [&](uint32_t i) {
            {
              std::lock_guard<std::mutex> g(lock);
              if (!first.emplace(std::this_thread::get_id(), i).second) return;
            }
            begun.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (begun.load() < threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
          },
          nullptr, MakeClaims::by_range);
      std::set<uint32_t> starts;
      for (uint32_t k = 0; k < threads; ++k) starts.insert(count * k / threads);
      if (first.size() < threads) continue;  // a helper came too late to tell
      std::set<uint32_t> firsts;
      for (const auto& [id, i] : first) firsts.insert(i);
      EXPECT_EQ(firsts, starts);
      EXPECT_EQ(first[std::this_thread::get_id()], 0u);
    }
  }
}

TEST(MakeWorkerPool, BeginLeavesTheCallerFreeAndFinishEndsOnlyWhenEveryItemIsDone) {
  MakeWorkerPool pool;
  for (uint32_t count : {1u, 5u, 4000u}) {
    SCOPED_TRACE(std::to_string(count) + " items");
    Phase p(count);
    const std::function<void(uint32_t)> item = p.item(), next = p.next();
    pool.begin(4, count, item);
    // Work of the caller's own meanwhile, touching nothing the items write.
    uint64_t own = 0;
    for (uint32_t i = 0; i < 100000; ++i) own += i;
    EXPECT_EQ(own, 99999ull * 100000 / 2);
    pool.finish(&next);
    p.check();
  }
  // A begin of nothing leaves nothing for finish.
  pool.begin(4, 0, [](uint32_t) { ADD_FAILURE(); });
  pool.finish();
}

TEST(MakeWorkerPool, ManyPhasesInARowOfAnySizeHeldOrNotLoseNoItemAndNoHelper) {
  // Phases of every size follow each other, some too small for every helper, so that helpers
  // sit phases out, join late or find nothing left; a lost wake-up would hang here.
  // The pool is held for the middle third, where helpers watch long between phases instead of
  // sleeping, and let go again for the last.
  MakeWorkerPool pool;
  std::vector<std::atomic<uint32_t>> sums(61);
  std::vector<uint32_t> want(61);
  std::unique_ptr<MakeWorkerPool::Hold> hold;
  for (uint32_t round = 0; round < 3000; ++round) {
    if (round == 1000) hold = std::make_unique<MakeWorkerPool::Hold>(pool);
    if (round == 2000) hold.reset();
    const uint32_t count = 1 + round % 61, threads = 1 + round % 8;
    pool.run(threads, count, [&](uint32_t i) { sums[i].fetch_add(1); });
    for (uint32_t i = 0; i < count; ++i) ++want[i];
    // Now and then a longer stretch of the caller's own, after which the helpers are most
    // likely asleep and must be woken.
    if (round % 100 == 0) {
      volatile uint64_t own = 0;
      for (uint32_t i = 0; i < 300000; ++i) own = own + i;
    }
  }
  for (uint32_t i = 0; i < 61; ++i) EXPECT_EQ(sums[i].load(), want[i]) << "item " << i;
}

TEST(MakeWorkerPool, WithoutHelpersTheCallerRunsEveryItemItself) {
  plat::thread_faults().starts_left = 0;
  {
    MakeWorkerPool pool;
    Phase p(500);
    const std::function<void(uint32_t)> item = p.item(), next = p.next();
    pool.run(8, 500, item, &next);
    p.check();
    EXPECT_EQ(pool.helpers(), 0u);
    EXPECT_EQ(p.caller_ran.size(), 500u);
  }
  plat::ResetThreadFaults();
}

TEST(MakeWorkerPool, ThePoolEndsWhileItsHelpersWaitForWork) {
  for (int k = 0; k < 20; ++k) {
    MakeWorkerPool pool;
    // Every other pool is held to its end, its helpers watching rather than asleep.
    std::unique_ptr<MakeWorkerPool::Hold> hold;
    if (k % 2) hold = std::make_unique<MakeWorkerPool::Hold>(pool);
    std::atomic<uint32_t> done{0};
    pool.run(8, 64, [&](uint32_t) { done.fetch_add(1); });
    EXPECT_EQ(done.load(), 64u);
  }
}

}  // namespace
