// Kernel services: threads, locks, events, semaphores, sleep, clocks, timer period,
// processor count. The rest of the tree reaches the operating system only through here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

// An event that is either auto-reset (a successful wait clears it) or manual-reset.
class Event {
 public:
  Event(bool manual_reset, bool initially_set) : manual_(manual_reset), set_(initially_set) {}
  void set();
  void reset();
  // True when the event was signalled within `ms` milliseconds (kInfinite: no limit).
  bool wait(uint32_t ms);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool manual_;
  bool set_;
};

// A counting semaphore with a maximum count; a release that would pass the maximum fails
// and changes nothing.
class Semaphore {
 public:
  Semaphore(uint32_t initial, uint32_t maximum) : count_(initial), max_(maximum) {}
  bool release(uint32_t n = 1, uint32_t* previous = nullptr);
  bool wait(uint32_t ms);
  uint32_t count();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint32_t count_;
  uint32_t max_;
};

// A thread running one routine. The thread starts when created; `join` waits for its end.
class Thread {
 public:
  static std::unique_ptr<Thread> start(std::function<void()> routine, uint32_t stack_bytes = 0);
  ~Thread();
  void join();
  bool joinable() const;
  // Priority as a hint, in the Windows scale (-15 .. 15); recorded, applied where allowed.
  void set_priority(int priority);
  int priority() const { return priority_; }

  struct Impl;

 private:
  Thread() = default;
  std::unique_ptr<Impl> impl_;
  int priority_ = 0;
};

// Sleeps the calling thread; on the fake clock the clock advances instead.
void Sleep(uint32_t ms);
// Gives up the rest of the time slice.
void Yield();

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
// advances it.
struct FakeClock {
  bool has_counter = true;          // false: the frequency query fails
  uint64_t frequency = 10'000'000;  // counts per second
  uint64_t counter = 0;
  uint32_t ticks = 0;       // GetTickCount
  uint32_t multimedia = 0;  // TimeGetTime

  // Moves every clock on by `ms` milliseconds.
  void advance(uint32_t ms) {
    counter += uint64_t(ms) * frequency / 1000;
    ticks += ms;
    multimedia += ms;
  }
};

// Installs a fake clock (null: back to the real clock). Not thread-safe against clock reads
// in progress; tests install it before starting threads.
void UseFakeClock(FakeClock* clock);
FakeClock* CurrentFakeClock();

// Overrides the processor count (0: the real count).
void SetProcessorCountOverride(uint32_t count);

}  // namespace plat
