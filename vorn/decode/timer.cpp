/*
 * Serves a millisecond clock through QELTimerRead. The first call fixes the performance counter's
 * origin and returns 0, and later calls add the counter's elapsed milliseconds to an offset. When
 * the tick count disagrees by more than 200 ms, the drift shifts that offset. One mutex guards all
 * the shared state, including the reset.
 */
#include "vorn/decode/timer.h"

#include <mutex>

#include "platform/kernel.h"

namespace {

struct TimerState {
  std::mutex lock;
  bool first_call = true;
  uint64_t frequency = 0;
  uint64_t first_counter = 0;
  uint32_t offset = 0;
  uint32_t last_value = 0;
  uint32_t last_tick = 0;
};

TimerState g_timer;

// Counter difference in milliseconds without overflowing 64 bits for any counter rate.
uint32_t counter_ms(uint64_t delta, uint64_t frequency) {
  // Whole seconds and the remainder are scaled apart; for example, delta 2500 at frequency 1000
  // gives 2000 + 500.
  uint64_t ms = delta / frequency * 1000 + (delta % frequency) * 1000 / frequency;
  return uint32_t(ms);
}

}  // namespace

void VornTimerResetForTest() {
  std::lock_guard<std::mutex> g(g_timer.lock);
  g_timer.first_call = true;
  g_timer.frequency = 0;
  g_timer.first_counter = 0;
  g_timer.offset = 0;
  g_timer.last_value = 0;
  g_timer.last_tick = 0;
}

extern "C" uint32_t QELTimerRead(void) {
  TimerState& t = g_timer;
  std::lock_guard<std::mutex> g(t.lock);
  if (t.first_call) {
    t.first_call = false;
    uint64_t frequency = 0;
    if (plat::QueryPerformanceFrequency(&frequency) && frequency != 0) {
      t.frequency = frequency;
      t.first_counter = plat::QueryPerformanceCounter();
      t.last_value = 0;
      t.last_tick = plat::GetTickCount();
      return 0;
    }
    t.frequency = 0;
  }
  if (t.frequency == 0) return plat::TimeGetTime();

  uint32_t now = t.offset + counter_ms(plat::QueryPerformanceCounter() - t.first_counter, t.frequency);
  uint32_t ticks = plat::GetTickCount();
  // This is ticks moved minus clock moved since the last accepted read; a counter 1000 ms ahead of
  // 500 ms of ticks gives -500, which pulls now back to the tick pace.
  int32_t drift = int32_t((ticks - t.last_tick) - (now - t.last_value));
  uint32_t offset = t.offset;
  if (drift > 200 || drift < -200) {
    now += uint32_t(drift);
    offset += uint32_t(drift);
  }
  // A difference this large means the clock would step back.
  if (now - t.last_value > 0xC0000000u) return t.last_value;
  t.offset = offset;
  t.last_tick = ticks;
  t.last_value = now;
  return now;
}
