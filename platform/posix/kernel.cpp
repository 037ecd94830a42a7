/*
 * Provides the process's threading, waiting and timing primitives on POSIX: a recursive mutex, an
 * event with manual or automatic reset, a counting semaphore, threads that may start held, and
 * clock readings. Every timed wait goes through wait_ms, where kInfinite waits with no limit and
 * any other value is a limit in milliseconds. A thread and its handle share a reference-counted
 * record, so either may end first; the handle side sets the gate and the priority, and the thread
 * stores its id and then waits at the gate. While a FakeClock is installed, clock readings come
 * from it instead of the system clocks; the processor count override works the same way.
 */
#include "platform/kernel.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace plat {
namespace {

// Read on every clock call; while it is non-null, Sleep advances it instead of sleeping and the
// counters report its fields.
std::atomic<FakeClock*> g_fake_clock{nullptr};
// Only counts begin and end calls; it does not change any timer.
std::atomic<int> g_period_depth{0};
// Zero means no override.
std::atomic<uint32_t> g_processor_override{0};

// Nanoseconds from the given clock; e.g. 3 s and 250 ns give 3000000000250.
uint64_t clock_ns(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

// Returns whether pred held when the wait ended; with kInfinite it waits until pred holds, so the
// result is always true.
template <class Lock, class Cv, class Pred>
bool wait_ms(Lock& lock, Cv& cv, uint32_t ms, Pred pred) {
  if (ms == kInfinite) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

}  // namespace

// A thread that already owns the mutex only deepens the count. Any other thread waits up to ms for
// depth_ to reach zero; on timeout it returns false and leaves the mutex as it was.
bool RecursiveMutex::lock_for(uint32_t ms) {
  std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(m_);
  if (depth_ != 0 && owner_ == me) {
    ++depth_;
    return true;
  }
  if (!wait_ms(l, cv_, ms, [&] { return depth_ == 0; })) return false;
  owner_ = me;
  depth_ = 1;
  return true;
}

void RecursiveMutex::unlock() {
  std::lock_guard<std::mutex> g(m_);
  // An unlock from a thread that does not hold the mutex is ignored; only the last of nested
  // unlocks frees it and wakes one waiter.
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    cv_.notify_one();
  }
}

// With manual reset the flag stays set, and the generation bump releases every current waiter even
// if reset follows before they run. With automatic reset each set releases at most one waiter by
// handing it a token, or leaves the flag set for the next wait when every waiter already has one.
void Event::set() {
  std::lock_guard<std::mutex> g(m_);
  if (manual_) {
    set_ = true;
    ++generation_;
    cv_.notify_all();
    return;
  }
  // e.g. three waiters with one token already handed: handed_ becomes 2, all three wake, the first
  // two to pass take the tokens and the third sleeps again.
  if (waiters_ > handed_) {
    // A waiter takes this set for itself; the event stays clear.
    ++handed_;
    cv_.notify_all();
  } else {
    set_ = true;
  }
}

void Event::reset() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

// Counts itself as a waiter so that set can hand it a token; the saved generation lets a manual
// set that is reset at once still release it.
bool Event::wait(uint32_t ms) {
  std::unique_lock<std::mutex> l(m_);
  ++waiters_;
  uint64_t generation = generation_;
  bool signalled = wait_ms(l, cv_, ms, [&] { return set_ || handed_ > 0 || generation_ != generation; });
  --waiters_;
  if (!signalled) return false;
  // An automatic event uses up whatever released the waiter, a handed token first and otherwise
  // the flag; a manual event stays set.
  if (!manual_) {
    if (handed_ > 0)
      --handed_;
    else
      set_ = false;
  }
  return true;
}

uint32_t Event::waiting() {
  std::lock_guard<std::mutex> g(m_);
  return waiters_;
}

// An initial count above the maximum leaves both the count and the maximum at zero.
Semaphore::Semaphore(uint32_t initial, uint32_t maximum)
    : count_(initial <= maximum ? initial : 0), max_(initial <= maximum ? maximum : 0) {}

std::unique_ptr<Semaphore> Semaphore::create(uint32_t initial, uint32_t maximum) {
  // A zero maximum or an initial count above it gives null.
  if (maximum == 0 || initial > maximum) return nullptr;
  return std::make_unique<Semaphore>(initial, maximum);
}

// previous receives the count from before the call, even when the release is refused. A release of
// zero, or one that would pass the maximum, changes nothing; e.g. with maximum 5 and count 3, n of
// 2 succeeds and n of 3 fails.
bool Semaphore::release(uint32_t n, uint32_t* previous) {
  std::lock_guard<std::mutex> g(m_);
  if (previous) *previous = count_;
  if (n == 0 || n > max_ - count_) return false;
  count_ += n;
  // One notification per unit, so up to n waiters wake.
  for (uint32_t i = 0; i < n; ++i) cv_.notify_one();
  return true;
}

// Each successful wait takes one unit; a timeout takes none.
bool Semaphore::wait(uint32_t ms) {
  if (!valid()) return false;
  std::unique_lock<std::mutex> l(m_);
  if (!wait_ms(l, cv_, ms, [&] { return count_ > 0; })) return false;
  --count_;
  return true;
}

uint32_t Semaphore::count() {
  std::lock_guard<std::mutex> g(m_);
  return count_;
}

// What a thread and its handles share; the thread holds one reference until it ends, so
// the record outlives every handle that is dropped early.
struct Thread::Impl {
  // kHeld keeps a started thread from running its routine, kOpen lets it run, and kAbandoned makes
  // it end without running.
  enum class Gate { kHeld, kOpen, kAbandoned };

  std::mutex m;
  std::condition_variable cv;
  Gate gate = Gate::kOpen;
  pid_t tid = 0;  // the running thread's id, 0 before it starts and after it ends
  bool has_priority = false;
  int priority = 0;  // the last priority asked for
  std::function<void()> routine;
  pthread_t handle{};
  bool joinable = false;  // used by the handle's side only
};

namespace {

ThreadFaults g_thread_faults;

// Lowering is always allowed; raising needs privileges, so a refusal is ignored.
void apply_priority(pid_t tid, int priority) {
  // Only negative priorities act, as the nice value -priority capped at 19: -3 gives 3 and -40
  // gives 19. Zero, positive values and an unset tid do nothing, and the call's result is not
  // checked.
  if (tid > 0 && priority < 0) setpriority(PRIO_PROCESS, id_t(tid), std::min(19, -priority));
}

void* thread_main(void* arg) {
  // Adopt the reference the creator handed over.
  std::shared_ptr<Thread::Impl> impl(*static_cast<std::shared_ptr<Thread::Impl>*>(arg));
  // The heap-allocated handover is freed once its reference has been copied, so from here the
  // record lives through impl.
  delete static_cast<std::shared_ptr<Thread::Impl>*>(arg);
  std::function<void()> routine;
  {
    std::unique_lock<std::mutex> l(impl->m);
    // Stored under the lock, so set_priority either sees this id or has already set has_priority
    // for the check below.
    impl->tid = pid_t(syscall(SYS_gettid));
    if (impl->has_priority) apply_priority(impl->tid, impl->priority);
    // A held thread blocks here until resume, join or the handle's destructor changes the gate.
    impl->cv.wait(l, [&] { return impl->gate != Thread::Impl::Gate::kHeld; });
    if (impl->gate == Thread::Impl::Gate::kAbandoned) return nullptr;
    // Moved out so that the routine runs without the record's lock held.
    routine = std::move(impl->routine);
  }
  routine();
  // An ended thread's id may be reused by another thread: priorities no longer reach it.
  std::lock_guard<std::mutex> g(impl->m);
  impl->tid = 0;
  return nullptr;
}

}  // namespace

ThreadFaults& thread_faults() { return g_thread_faults; }
void ResetThreadFaults() { g_thread_faults = ThreadFaults{}; }

std::unique_ptr<Thread> Thread::create(std::function<void()> routine, uint32_t stack_bytes, bool suspended) {
  // Each call uses one of the fault seam's starts; when none are left it returns null and starts
  // nothing.
  if (g_thread_faults.starts_left.take(1) == 0) return nullptr;
  std::unique_ptr<Thread> t(new Thread());
  t->impl_ = std::make_shared<Impl>();
  t->impl_->routine = std::move(routine);
  t->impl_->gate = suspended ? Impl::Gate::kHeld : Impl::Gate::kOpen;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Small stacks as asked for are raised to a size that sanitizer builds survive.
  if (stack_bytes) pthread_attr_setstacksize(&attr, std::max<size_t>(stack_bytes, 1u << 20));
  auto* handover = new std::shared_ptr<Impl>(t->impl_);
  int rc = pthread_create(&t->impl_->handle, &attr, thread_main, handover);
  pthread_attr_destroy(&attr);
  // The thread never received its reference, so that copy is deleted here.
  if (rc != 0) {
    delete handover;
    return nullptr;
  }
  t->impl_->joinable = true;
  return t;
}

std::unique_ptr<Thread> Thread::start(std::function<void()> routine, uint32_t stack_bytes) {
  return create(std::move(routine), stack_bytes, false);
}

std::unique_ptr<Thread> Thread::start_suspended(std::function<void()> routine, uint32_t stack_bytes) {
  return create(std::move(routine), stack_bytes, true);
}

// A handle dropped while its thread is held abandons the thread, so the thread ends without
// running; a thread that was never joined is detached so that its resources are freed when it
// ends.
Thread::~Thread() {
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    if (impl_->gate == Impl::Gate::kHeld) {
      impl_->gate = Impl::Gate::kAbandoned;
      impl_->cv.notify_all();
    }
  }
  if (impl_->joinable) pthread_detach(impl_->handle);
}

void Thread::resume() {
  if (!impl_) return;
  std::lock_guard<std::mutex> g(impl_->m);
  if (impl_->gate == Impl::Gate::kHeld) {
    impl_->gate = Impl::Gate::kOpen;
    impl_->cv.notify_all();
  }
}

void Thread::join() {
  if (impl_ && impl_->joinable) {
    // Resumes first, because a held thread would never end and the join would block forever.
    resume();
    pthread_join(impl_->handle, nullptr);
    impl_->joinable = false;
  }
}

bool Thread::joinable() const { return impl_ && impl_->joinable; }

void Thread::set_priority(int priority) {
  // Kept on the handle even when there is no record.
  priority_ = priority;
  if (!impl_) return;
  // Under the record's lock: either the thread has stored its id and the priority is applied
  // here, or it has not and applies the recorded one itself as it starts.
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->has_priority = true;
  impl_->priority = priority;
  apply_priority(impl_->tid, priority);
}

void Sleep(uint32_t ms) {
  // With a fake clock the time passes at once by advancing the clock, and the yield gives other
  // threads a turn; zero milliseconds only yields.
  if (FakeClock* f = g_fake_clock.load()) {
    f->advance(ms);
    sched_yield();
    return;
  }
  if (ms == 0) {
    sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Yield() { sched_yield(); }

// The counter counts 100 ns units, hence 10 MHz; a fake clock may report having no counter.
bool QueryPerformanceFrequency(uint64_t* frequency) {
  if (FakeClock* f = g_fake_clock.load()) {
    if (!f->has_counter) return false;
    *frequency = f->frequency;
    return true;
  }
  *frequency = 10'000'000;
  return true;
}

uint64_t QueryPerformanceCounter() {
  if (FakeClock* f = g_fake_clock.load()) return f->counter;
  // e.g. 1.5 s of monotonic time reads as 15000000.
  return clock_ns(CLOCK_MONOTONIC) / 100;
}

uint32_t GetTickCount() {
  if (FakeClock* f = g_fake_clock.load()) return f->ticks;
  // Boot-time milliseconds include time spent suspended and are cut to 32 bits, so the value wraps
  // after about 49.7 days.
  return uint32_t(clock_ns(CLOCK_BOOTTIME) / 1'000'000);
}

uint32_t TimeGetTime() {
  if (FakeClock* f = g_fake_clock.load()) return f->multimedia;
  return uint32_t(clock_ns(CLOCK_MONOTONIC) / 1'000'000);
}

void TimeBeginPeriod(uint32_t) { ++g_period_depth; }
void TimeEndPeriod(uint32_t) { --g_period_depth; }
int TimePeriodDepth() { return g_period_depth.load(); }

uint32_t ProcessorCount() {
  // A nonzero override wins; a failed sysconf reports one processor.
  if (uint32_t o = g_processor_override.load()) return o;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? uint32_t(n) : 1u;
}

void UseFakeClock(FakeClock* clock) { g_fake_clock.store(clock); }
FakeClock* CurrentFakeClock() { return g_fake_clock.load(); }
void SetProcessorCountOverride(uint32_t count) { g_processor_override.store(count); }

}  // namespace plat
