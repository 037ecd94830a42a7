#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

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

TEST(Event, ManualResetReleasesEveryWaiter) {
  plat::Event e(true, false);
  std::atomic<int> woken{0};
  std::vector<std::unique_ptr<plat::Thread>> threads;
  for (int i = 0; i < 4; ++i)
    threads.push_back(plat::Thread::start([&] {
      if (e.wait(plat::kInfinite)) ++woken;
    }));
  e.set();
  for (auto& t : threads) t->join();
  EXPECT_EQ(woken.load(), 4);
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
