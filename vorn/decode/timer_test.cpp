#include "vorn/decode/timer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace {

class TimerOnFakeClock : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.counter = 123456789;
    fake_.ticks = 5000;
    fake_.multimedia = 777;
    plat::UseFakeClock(&fake_);
    VornTimerResetForTest();
  }
  void TearDown() override {
    plat::UseFakeClock(nullptr);
    VornTimerResetForTest();
  }
  void counter_ms(int64_t ms) { fake_.counter += uint64_t(ms * int64_t(fake_.frequency) / 1000); }

  plat::FakeClock fake_;
};

TEST_F(TimerOnFakeClock, FollowsTheCounterAndRebasesOnDriftOver200ms) {
  struct Step {
    int64_t counter_ms;  // how far the counter moves
    uint32_t ticks_ms;   // how far the tick count moves
    uint32_t expect;
  } steps[] = {
      {0, 0, 0},     // first call
      {10, 10, 10},  // together
      {5, 0, 15},    // 5 ms apart: the counter rules
      {0, 200, 15},  // a drift of exactly 200 ms is not rebased
      {0, 0, 15},
  };
  for (const Step& s : steps) {
    counter_ms(s.counter_ms);
    fake_.ticks += s.ticks_ms;
    EXPECT_EQ(QELTimerRead(), s.expect);
  }
  // One more millisecond of ticks than counter makes the drift 201 from the last read.
  fake_.ticks += 201;
  EXPECT_EQ(QELTimerRead(), 15u + 201u);
  // From then on the counter rules again, from the new base.
  counter_ms(7);
  fake_.ticks += 7;
  EXPECT_EQ(QELTimerRead(), 15u + 201u + 7u);
}

TEST_F(TimerOnFakeClock, CounterRunningAheadIsPulledBackToTheTicks) {
  EXPECT_EQ(QELTimerRead(), 0u);
  counter_ms(1000);
  fake_.ticks += 500;
  // drift = 500 - 1000: the value follows the tick count.
  EXPECT_EQ(QELTimerRead(), 500u);
  counter_ms(10);
  fake_.ticks += 10;
  EXPECT_EQ(QELTimerRead(), 510u);
}

TEST_F(TimerOnFakeClock, NeverStepsBack) {
  EXPECT_EQ(QELTimerRead(), 0u);
  counter_ms(100);
  fake_.ticks += 100;
  EXPECT_EQ(QELTimerRead(), 100u);
  counter_ms(-5);  // the counter moves back
  EXPECT_EQ(QELTimerRead(), 100u);
  counter_ms(10);
  fake_.ticks += 5;
  EXPECT_EQ(QELTimerRead(), 105u);
}

TEST_F(TimerOnFakeClock, WrapsAfterTwoToThe32Milliseconds) {
  EXPECT_EQ(QELTimerRead(), 0u);
  uint32_t last = 0;
  // 49.7 days in steps the drift rule accepts.
  for (int i = 0; i < 16; ++i) {
    fake_.advance(0x0FFFFFFF);
    last = QELTimerRead();
  }
  EXPECT_EQ(last, 0xFFFFFFF0u);
  fake_.advance(0x20);
  uint32_t after = QELTimerRead();
  EXPECT_EQ(after, 0x10u);  // wrapped, and not taken for a step back
  EXPECT_EQ(uint32_t(after - last), 0x20u);
}

TEST_F(TimerOnFakeClock, WithoutACounterTheMultimediaClockIsUsed) {
  fake_.has_counter = false;
  EXPECT_EQ(QELTimerRead(), 777u);
  fake_.multimedia += 33;
  EXPECT_EQ(QELTimerRead(), 810u);
}

TEST(Timer, ConcurrentReadersNeverSeeItStepBack) {
  VornTimerResetForTest();
  std::vector<std::thread> threads;
  std::vector<int> backwards(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      uint32_t last = QELTimerRead();
      for (int i = 0; i < 20000; ++i) {
        uint32_t now = QELTimerRead();
        if (int32_t(now - last) < 0) ++backwards[t];
        last = now;
      }
    });
  for (auto& th : threads) th.join();
  for (int b : backwards) EXPECT_EQ(b, 0);
}

}  // namespace
