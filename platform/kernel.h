// Kernel services: threads, locks, events, semaphores, sleep, clocks, timer period,
// processor count. The rest of the tree reaches the operating system only through here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/shared_value.h"

namespace plat {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A mutex that its owner may take again; try-lock by the owner succeeds.
class RecursiveMutex {
 public:
  void lock() { lock_for(kInfinite); }
  bool try_lock() { return lock_for(0); }
  // Waits at most `ms` milliseconds (kInfinite: no limit).
  bool lock_for(uint32_t ms);
  // Only the owner unlocks; the mutex is free once every lock is matched.
  void unlock();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::thread::id owner_;
  uint32_t depth_ = 0;
};

// An event that is either auto-reset or manual-reset. A set of a manual-reset event
// releases every thread waiting at that moment, even when a reset follows at once; a set of
// an auto-reset event releases one waiting thread and leaves the event clear, or, with no
// thread waiting that is not already released, leaves the event set for the next wait.
class Event {
 public:
  Event(bool manual_reset, bool initially_set) : manual_(manual_reset), set_(initially_set) {}
  void set();
  void reset();
  // True when the event was signalled within `ms` milliseconds (kInfinite: no limit).
  bool wait(uint32_t ms);
  // Threads inside `wait` now, for tests that must know their waiters are in place.
  uint32_t waiting();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool manual_;
  bool set_;
  uint32_t waiters_ = 0;
  // Auto-reset: waiters already released by a set, not yet out of `wait`.
  uint32_t handed_ = 0;
  // Manual-reset: counts sets, so that a waiter sees a set that a reset took back.
  uint64_t generation_ = 0;
};

// A counting semaphore with a maximum count; a release that would pass the maximum fails
// and changes nothing. A maximum of 0 or an initial count above the maximum is refused:
// `create` gives null, and a semaphore constructed so is invalid and refuses every release
// and wait.
class Semaphore {
 public:
  Semaphore(uint32_t initial, uint32_t maximum);
  static std::unique_ptr<Semaphore> create(uint32_t initial, uint32_t maximum);
  bool valid() const { return max_ != 0; }
  bool release(uint32_t n = 1, uint32_t* previous = nullptr);
  bool wait(uint32_t ms);
  uint32_t count();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint32_t count_;
  uint32_t max_;
};

// A thread running one routine. `start` runs it at once; `start_suspended` creates the
// thread held at a start gate until `resume`, so that its creator can set it up (its
// priority, say) before it runs. The handle may be dropped at any time, also while the thread
// runs: the thread keeps what it needs until it ends. A handle dropped while the thread is
// still held at its gate lets the thread end without running the routine. `join` waits for
// the end (and first opens the gate of a suspended thread). Null when the thread cannot be
// created.
class Thread {
 public:
  static std::unique_ptr<Thread> start(std::function<void()> routine, uint32_t stack_bytes = 0);
  static std::unique_ptr<Thread> start_suspended(std::function<void()> routine, uint32_t stack_bytes = 0);
  ~Thread();
  // Opens the start gate; does nothing for a thread already running.
  void resume();
  void join();
  bool joinable() const;
  // Priority as a hint, in the Windows scale (-15 .. 15); recorded, and applied where the
  // system allows (lowering always is) whenever it is called: before the thread runs, the
  // thread applies it itself as it starts.
  void set_priority(int priority);
  int priority() const { return priority_; }

  struct Impl;

 private:
  Thread() = default;
  static std::unique_ptr<Thread> create(std::function<void()> routine, uint32_t stack_bytes, bool suspended);
  std::shared_ptr<Impl> impl_;
  int priority_ = 0;
};

// Sleeps the calling thread; on the fake clock the clock advances instead and the thread
// gives up the rest of its time slice (so Sleep(0) yields on either clock).
void Sleep(uint32_t ms);
// Gives up the rest of the time slice.
void Yield();
// One round of a spin-wait: the processor's pause hint, which lets the other thread of the
// core run and eases the exit from the loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// High-resolution counter and its frequency. The frequency query can fail (then there is
// no counter). The real counter runs at 10 MHz, so that counts times 1000 stay far from
// the 64-bit limit.
bool QueryPerformanceFrequency(uint64_t* frequency);
uint64_t QueryPerformanceCounter();
// Milliseconds since boot (suspend included), wrapping at 2^32.
uint32_t GetTickCount();
// Milliseconds of the multimedia clock, wrapping at 2^32.
uint32_t TimeGetTime();

// Timer resolution requests; each begin is matched by an end with the same period.
void TimeBeginPeriod(uint32_t ms);
void TimeEndPeriod(uint32_t ms);
// The number of begin calls not yet ended, for tests.
int TimePeriodDepth();

uint32_t ProcessorCount();

// --- Test seams -------------------------------------------------------------------------

// A clock that tests drive. While installed, every clock read comes from it and Sleep
// advances it. Any thread may read or advance it while others do.
struct FakeClock {
  SharedValue<bool> has_counter = true;          // false: the frequency query fails
  SharedValue<uint64_t> frequency = 10'000'000;  // counts per second
  SharedValue<uint64_t> counter = 0;
  SharedValue<uint32_t> ticks = 0;       // GetTickCount
  SharedValue<uint32_t> multimedia = 0;  // TimeGetTime

  // Moves every clock on by `ms` milliseconds.
  void advance(uint32_t ms) {
    counter += uint64_t(ms) * frequency / 1000;
    ticks += ms;
    multimedia += ms;
  }
};

// Installs a fake clock (null: back to the real clock). Tests install it before starting
// threads and take it away after they end.
void UseFakeClock(FakeClock* clock);
FakeClock* CurrentFakeClock();

// Failures on request for thread creation.
struct ThreadFaults {
  // Thread creations that still succeed before every further one fails; -1: no limit. At 0
  // every `Thread::start` gives null, so that tests reach the single-thread paths.
  SharedValue<long> starts_left = -1;
};
ThreadFaults& thread_faults();
void ResetThreadFaults();

// Overrides the processor count (0: the real count).
void SetProcessorCountOverride(uint32_t count);

}  // namespace plat
