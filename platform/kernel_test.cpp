#include "platform/kernel.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Polls (for up to five seconds) until `done` holds; false when it never did.
template <class Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// The calling thread's nice value.
int OwnNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, 0);
}

TEST(Semaphore, ReleaseNeverPassesTheMaximum) {
  plat::Semaphore s(0, 16);
  uint32_t previous = 99;
  EXPECT_TRUE(s.release(10, &previous));
  EXPECT_EQ(previous, 0u);
  EXPECT_FALSE(s.release(7));  // 17 would pass the maximum: nothing changes
  EXPECT_EQ(s.count(), 10u);
  EXPECT_TRUE(s.release(6));
  EXPECT_FALSE(s.release(1));
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(s.wait(0)) << i;
  EXPECT_FALSE(s.wait(0));
  EXPECT_FALSE(s.wait(5));
}

TEST(Semaphore, RefusesAnInitialCountAboveTheMaximum) {
  EXPECT_EQ(plat::Semaphore::create(17, 16), nullptr);
  EXPECT_EQ(plat::Semaphore::create(0, 0), nullptr);
  auto full = plat::Semaphore::create(16, 16);
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(full->release());
  EXPECT_EQ(full->count(), 16u);

  // Constructed directly with such counts, it takes no release and gives no wait.
  plat::Semaphore refused(17, 16);
  EXPECT_FALSE(refused.valid());
  EXPECT_FALSE(refused.release(1));
  EXPECT_LE(refused.count(), 16u);
  EXPECT_FALSE(refused.wait(0));
  EXPECT_TRUE(plat::Semaphore(0, 16).valid());
}

TEST(Semaphore, WakesAWaiterOnAnotherThread) {
  plat::Semaphore s(0, 16);
  std::atomic<bool> got{false};
  auto t = plat::Thread::start([&] { got = s.wait(plat::kInfinite); });
  ASSERT_TRUE(t);
  EXPECT_TRUE(s.release());
  t->join();
  EXPECT_TRUE(got);
  EXPECT_EQ(s.count(), 0u);
}

TEST(Event, AutoResetClearsOnWaitManualResetStays) {
  plat::Event autoreset(false, true);
  EXPECT_TRUE(autoreset.wait(0));
  EXPECT_FALSE(autoreset.wait(0));
  autoreset.set();
  autoreset.set();
  EXPECT_TRUE(autoreset.wait(0));
  EXPECT_FALSE(autoreset.wait(1));

  plat::Event manual(true, false);
  EXPECT_FALSE(manual.wait(0));
  manual.set();
  EXPECT_TRUE(manual.wait(0));
  EXPECT_TRUE(manual.wait(0));
  manual.reset();
  EXPECT_FALSE(manual.wait(0));
}

// Four threads wait; each row signals them and says how many are released and whether the
// event is left set. Waiters give up after five seconds, so that a fault cannot hang the test.
TEST(Event, ReleasesAsManyWaitersAsItWasSetFor) {
  struct Row {
    const char* what;
    bool manual;
    int sets;
    bool reset_after;
    int released;
    bool left_set;
  } rows[] = {
      {"manual set", true, 1, false, 4, true},
      {"manual set then reset at once", true, 1, true, 4, false},
      {"auto-reset, one set per waiter", false, 4, false, 4, false},
      {"auto-reset, two sets", false, 2, false, 2, false},
      {"auto-reset, a set more than waiters", false, 5, false, 4, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    plat::Event e(row.manual, false);
    std::atomic<int> woken{0};
    std::vector<std::unique_ptr<plat::Thread>> threads;
    for (int i = 0; i < 4; ++i)
      threads.push_back(plat::Thread::start([&] {
        if (e.wait(5000)) ++woken;
      }));
    ASSERT_TRUE(Eventually([&] { return e.waiting() == 4; }));
    for (int i = 0; i < row.sets; ++i) e.set();
    if (row.reset_after) e.reset();
    // Once the released ones have counted themselves, the others still wait.
    EXPECT_TRUE(Eventually([&] { return woken.load() == row.released; }));
    EXPECT_EQ(e.waiting(), uint32_t(4 - row.released));
    EXPECT_EQ(e.wait(0), row.left_set);
    // Let the rest go.
    for (int i = 0; i < 4; ++i) e.set();
    for (auto& t : threads) t->join();
  }
}

TEST(RecursiveMutex, OwnerTakesItAgainOthersWait) {
  plat::RecursiveMutex m;
  m.lock();
  EXPECT_TRUE(m.try_lock());  // the owner may take it again
  std::atomic<int> other{-1};
  auto probe = [&] {
    auto t = plat::Thread::start([&] {
      bool got = m.lock_for(5);
      other = got;
      if (got) m.unlock();
    });
    t->join();
    return other.load();
  };
  EXPECT_EQ(probe(), 0);
  // Only the owner can release it.
  auto intruder = plat::Thread::start([&] { m.unlock(); });
  intruder->join();
  EXPECT_EQ(probe(), 0);
  m.unlock();
  EXPECT_EQ(probe(), 0);  // still held once
  m.unlock();
  EXPECT_EQ(probe(), 1);
}

TEST(Thread, RunsItsRoutineAndJoins) {
  int ran = 0;
  auto t = plat::Thread::start([&] { ran = 42; }, 32 * 1024);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->joinable());
  t->join();
  EXPECT_FALSE(t->joinable());
  EXPECT_EQ(ran, 42);
}

// Dropping the handle is legal while the thread runs: the routine (and what it captured)
// stays alive until the thread ends.
TEST(Thread, HandleMayBeDroppedWhileTheThreadRuns) {
  plat::Event go(true, false), done(true, false);
  std::atomic<size_t> seen{0};
  std::string payload(100, 'x');
  auto t = plat::Thread::start([&go, &done, &seen, payload] {
    go.wait(plat::kInfinite);
    seen = payload.size();
    done.set();
  });
  ASSERT_TRUE(t);
  t.reset();
  go.set();
  EXPECT_TRUE(done.wait(5000));
  EXPECT_EQ(seen.load(), 100u);
}

// A priority set at any moment reaches the thread: right after a start (before the thread
// has begun), and before a suspended thread is resumed.
TEST(Thread, PriorityTakesEffectWheneverItIsSet) {
  int base = OwnNice();
  int lost = 0;
  for (int i = 0; i < 20; ++i) {
    plat::Event go(true, false);
    std::atomic<int> nice{-100};
    auto t = plat::Thread::start([&] {
      go.wait(plat::kInfinite);
      nice = OwnNice();
    });
    ASSERT_TRUE(t);
    t->set_priority(-3);
    go.set();
    t->join();
    // Lowering to nice 3 is always allowed; a process already lower stays where it is.
    if (nice != std::max(base, 3)) ++lost;
  }
  EXPECT_EQ(lost, 0);

  std::atomic<int> first_nice{-100};
  std::atomic<bool> ran{false};
  auto t = plat::Thread::start_suspended([&] {
    first_nice = OwnNice();
    ran = true;
  });
  ASSERT_TRUE(t);
  EXPECT_FALSE(ran.load());  // held at its gate
  t->set_priority(-5);
  EXPECT_EQ(t->priority(), -5);
  t->resume();
  t->join();
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(first_nice.load(), std::max(base, 5));
}

// A suspended thread whose handle goes without a resume ends without running its routine.
TEST(Thread, DroppedWhileSuspendedNeverRuns) {
  std::atomic<bool> ran{false};
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  auto t = plat::Thread::start_suspended([&ran, token] { ran = true; });
  ASSERT_TRUE(t);
  token.reset();
  t.reset();
  // The routine (and the token it holds) goes when the thread ends.
  EXPECT_TRUE(Eventually([&] { return watch.expired(); }));
  EXPECT_FALSE(ran.load());
}

TEST(Thread, CreationFailsOnRequest) {
  plat::thread_faults().starts_left = 1;
  auto first = plat::Thread::start([] {});
  EXPECT_TRUE(first);
  EXPECT_EQ(plat::Thread::start([] {}), nullptr);
  EXPECT_EQ(plat::Thread::start_suspended([] {}), nullptr);
  plat::ResetThreadFaults();
  auto again = plat::Thread::start([] {});
  EXPECT_TRUE(again);
  first->join();
  again->join();
}

TEST(Clock, RealCounterRunsAtTenMegahertzAndNeverGoesBack) {
  uint64_t f = 0;
  ASSERT_TRUE(plat::QueryPerformanceFrequency(&f));
  EXPECT_EQ(f, 10'000'000u);
  uint64_t a = plat::QueryPerformanceCounter();
  uint32_t ta = plat::TimeGetTime();
  plat::Sleep(3);
  uint64_t b = plat::QueryPerformanceCounter();
  EXPECT_GE(b - a, 3 * f / 1000);
  EXPECT_GE(uint32_t(plat::TimeGetTime() - ta), 3u);
}

TEST(Clock, FakeClockIsDrivenBySleepAndCanLackACounter) {
  plat::FakeClock fake;
  fake.counter = 1000;
  fake.ticks = 0xFFFFFFF0u;
  plat::UseFakeClock(&fake);
  plat::Sleep(20);
  EXPECT_EQ(plat::QueryPerformanceCounter(), 1000u + 200000u);
  EXPECT_EQ(plat::GetTickCount(), 4u);  // wrapped
  EXPECT_EQ(plat::TimeGetTime(), 20u);
  fake.has_counter = false;
  uint64_t f = 1;
  EXPECT_FALSE(plat::QueryPerformanceFrequency(&f));
  plat::UseFakeClock(nullptr);
  EXPECT_TRUE(plat::QueryPerformanceFrequency(&f));
}

// Threads sleep on the fake clock at once and read it while it moves: every advance counts.
TEST(Clock, FakeClockIsSharedByThreads) {
  plat::FakeClock fake;
  plat::UseFakeClock(&fake);
  plat::Sleep(0);
  EXPECT_EQ(plat::GetTickCount(), 0u);  // Sleep(0) only yields
  std::vector<std::unique_ptr<plat::Thread>> threads;
  std::atomic<bool> went_back{false};
  for (int i = 0; i < 4; ++i)
    threads.push_back(plat::Thread::start([&] {
      uint64_t last = 0;
      for (int n = 0; n < 500; ++n) {
        plat::Sleep(1);
        uint64_t now = plat::QueryPerformanceCounter();
        if (now < last) went_back = true;
        last = now;
      }
    }));
  for (auto& t : threads) t->join();
  plat::UseFakeClock(nullptr);
  EXPECT_FALSE(went_back.load());
  EXPECT_EQ(fake.ticks, 2000u);
  EXPECT_EQ(fake.multimedia, 2000u);
  EXPECT_EQ(fake.counter, 2000u * 10000u);
}

TEST(Kernel, TimerPeriodAndProcessorCount) {
  int depth = plat::TimePeriodDepth();
  plat::TimeBeginPeriod(1);
  EXPECT_EQ(plat::TimePeriodDepth(), depth + 1);
  plat::TimeEndPeriod(1);
  EXPECT_EQ(plat::TimePeriodDepth(), depth);

  EXPECT_GE(plat::ProcessorCount(), 1u);
  plat::SetProcessorCountOverride(1);
  EXPECT_EQ(plat::ProcessorCount(), 1u);
  plat::SetProcessorCountOverride(0);
}

}  // namespace
