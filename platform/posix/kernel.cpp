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

std::atomic<FakeClock*> g_fake_clock{nullptr};
std::atomic<int> g_period_depth{0};
std::atomic<uint32_t> g_processor_override{0};

uint64_t clock_ns(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

template <class Lock, class Cv, class Pred>
bool wait_ms(Lock& lock, Cv& cv, uint32_t ms, Pred pred) {
  if (ms == kInfinite) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

}  // namespace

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
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    cv_.notify_one();
  }
}

void Event::set() {
  std::lock_guard<std::mutex> g(m_);
  set_ = true;
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void Event::reset() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

bool Event::wait(uint32_t ms) {
  std::unique_lock<std::mutex> l(m_);
  if (!wait_ms(l, cv_, ms, [&] { return set_; })) return false;
  if (!manual_) set_ = false;
  return true;
}

bool Semaphore::release(uint32_t n, uint32_t* previous) {
  std::lock_guard<std::mutex> g(m_);
  if (previous) *previous = count_;
  if (n == 0 || n > max_ - count_) return false;
  count_ += n;
  for (uint32_t i = 0; i < n; ++i) cv_.notify_one();
  return true;
}

bool Semaphore::wait(uint32_t ms) {
  std::unique_lock<std::mutex> l(m_);
  if (!wait_ms(l, cv_, ms, [&] { return count_ > 0; })) return false;
  --count_;
  return true;
}

uint32_t Semaphore::count() {
  std::lock_guard<std::mutex> g(m_);
  return count_;
}

struct Thread::Impl {
  pthread_t handle{};
  bool joinable = false;
  std::function<void()> routine;
  std::atomic<pid_t> tid{0};
};

namespace {
void* thread_main(void* arg) {
  auto* impl = static_cast<Thread::Impl*>(arg);
  impl->tid = pid_t(syscall(SYS_gettid));
  impl->routine();
  return nullptr;
}
}  // namespace

std::unique_ptr<Thread> Thread::start(std::function<void()> routine, uint32_t stack_bytes) {
  std::unique_ptr<Thread> t(new Thread());
  t->impl_ = std::make_unique<Impl>();
  t->impl_->routine = std::move(routine);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Small stacks as asked for are raised to a size that sanitizer builds survive.
  if (stack_bytes) pthread_attr_setstacksize(&attr, std::max<size_t>(stack_bytes, 1u << 20));
  int rc = pthread_create(&t->impl_->handle, &attr, thread_main, t->impl_.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return nullptr;
  t->impl_->joinable = true;
  return t;
}

Thread::~Thread() {
  if (impl_ && impl_->joinable) pthread_detach(impl_->handle);
}

void Thread::join() {
  if (impl_ && impl_->joinable) {
    pthread_join(impl_->handle, nullptr);
    impl_->joinable = false;
  }
}

bool Thread::joinable() const { return impl_ && impl_->joinable; }

void Thread::set_priority(int priority) {
  priority_ = priority;
  // Raising priority needs privileges; lowering is allowed. Map the Windows scale onto nice.
  pid_t tid = impl_ ? impl_->tid.load() : 0;
  if (tid > 0 && priority < 0) setpriority(PRIO_PROCESS, tid, std::min(19, -priority));
}

void Sleep(uint32_t ms) {
  if (FakeClock* f = g_fake_clock.load()) {
    f->advance(ms);
    return;
  }
  if (ms == 0) {
    sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Yield() { sched_yield(); }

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
  return clock_ns(CLOCK_MONOTONIC) / 100;
}

uint32_t GetTickCount() {
  if (FakeClock* f = g_fake_clock.load()) return f->ticks;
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
  if (uint32_t o = g_processor_override.load()) return o;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? uint32_t(n) : 1u;
}

void UseFakeClock(FakeClock* clock) { g_fake_clock.store(clock); }
FakeClock* CurrentFakeClock() { return g_fake_clock.load(); }
void SetProcessorCountOverride(uint32_t count) { g_processor_override.store(count); }

}  // namespace plat
