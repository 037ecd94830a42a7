/*
 * Tests the service threads in two ways. In one, passes are run by hand on the test thread against
 * a record whose real thread never leaves its start gate; in the other, the library's two running
 * threads serve counting clients. Fake clients report scripted priorities and append their names
 * to the list g_served points at, so tests can compare the order of service. The movie read-ahead
 * and sound priorities are checked against a table, and a fake fill routine shows a reader served
 * again within one pass.
 */
#include "vorn/playback/service_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vorn/playback/atomic_field.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/movie_clients.h"

namespace {

// A client whose priority is scripted and whose service calls are recorded by name.
struct FakeClient {
  // Registered with the FakeClient as owner, so the callbacks recover their script from the
  // client.
  VornServiceClient client{};
  std::string name;
  uint32_t priority = 0;
  // When true, the client asks for nothing once it has been served in the current pass, which lets
  // the pass loop end.
  bool once_per_pass = true;
  // Runs inside the service call while the client's mutex is held, so a test can change state in
  // the middle of a pass.
  std::function<void()> on_service;
};

// Points at the current HeldThread's served list, and is null outside one.
std::vector<std::string>* g_served = nullptr;

uint32_t FakePriority(VornServiceClient* c, uint32_t pass) {
  auto* f = static_cast<FakeClient*>(c->owner);
  if (f->once_per_pass && c->last_pass == pass) return 0;
  return f->priority;
}

void FakeService(VornServiceClient* c, uint32_t pass) {
  auto* f = static_cast<FakeClient*>(c->owner);
  c->last_pass = pass;
  if (g_served) g_served->push_back(f->name);
  if (f->on_service) f->on_service();
}

// A thread record held at its start gate, so that passes can be run on the test thread.
struct HeldThread {
  // Never resumed, so its real thread stays at the start gate and only pass() serves clients.
  VornServiceThread* thread = VornCreateServiceThread(kVornReadAheadRate);
  std::vector<std::unique_ptr<FakeClient>> clients;
  std::vector<VornServiceClient*> others;  // registered by the test itself
  std::vector<std::string> served;

  HeldThread() { g_served = &served; }
  ~HeldThread() {
    for (auto& c : clients) others.push_back(&c->client);
    uint32_t stopped = 0;
    for (VornServiceClient* c : others) stopped |= VornUnregisterMovie(thread, c, nullptr, nullptr);
    // Unregistering the last client stops the thread and sets a bit; the thread is stopped
    // directly only when no unregistration did so, for example when there were no clients.
    if (!stopped) VornStopServiceThread(thread);
    g_served = nullptr;
  }
  FakeClient* add(const std::string& name, uint32_t priority, bool once = true) {
    clients.push_back(std::make_unique<FakeClient>());
    FakeClient* f = clients.back().get();
    f->name = name;
    f->priority = priority;
    f->once_per_pass = once;
    EXPECT_TRUE(VornRegisterClient(thread, &f->client, FakePriority, FakeService, f));
    return f;
  }
  void pass() {
    // VornServicePass returns at once unless the state is Running, and it runs with the caller
    // holding the thread mutex.
    AtomicStore(thread->state, uint32_t(VornServiceRunning));
    thread->mutex->lock();
    VornServicePass(thread);
    thread->mutex->unlock();
  }
};

TEST(ServiceThreads, PeriodsFromTheRateAndAtMostEightThreads) {
  const int depth = plat::TimePeriodDepth();
  std::vector<VornServiceThread*> threads;
  // Needs every slot free at the start. Eight creates fill the table, so the ninth returns null.
  for (int i = 0; i < 8; ++i) {
    threads.push_back(VornCreateServiceThread(i % 2 ? kVornSoundRate : kVornReadAheadRate));
    ASSERT_NE(threads.back(), nullptr);
    // 1000/60 truncates to 16 and 1000/13 to 76.
    EXPECT_EQ(threads.back()->period, i % 2 ? 76u : 16u);
    EXPECT_EQ(threads.back()->state, uint32_t(VornServiceCreated));
    EXPECT_EQ(threads.back()->pass, 1u);
  }
  EXPECT_EQ(VornCreateServiceThread(kVornReadAheadRate), nullptr);
  // Each create called TimeBeginPeriod(1) once.
  EXPECT_EQ(plat::TimePeriodDepth(), depth + 8);
  // Threads never started end at once when stopped.
  VornStopServiceThreads(threads[0], threads[1]);
  for (size_t i = 2; i < threads.size(); ++i) VornStopServiceThread(threads[i]);
  EXPECT_EQ(VornServiceThreadsInUse(), 0u);
  EXPECT_EQ(plat::TimePeriodDepth(), depth);
}

TEST(ServiceThreads, PassServesTheMostUrgentFirstAndTheEarlierRegisteredOnTies) {
  HeldThread t;
  ASSERT_NE(t.thread, nullptr);
  // The list becomes e d c b a and d asks for nothing, so the collected order is a b c e; c (9)
  // goes first and the three 5s keep that order.
  t.add("a", 5);
  t.add("b", 5);
  t.add("c", 9);
  t.add("d", 0);
  t.add("e", 5);
  t.pass();
  EXPECT_EQ(t.served, (std::vector<std::string>{"c", "a", "b", "e"}));
  EXPECT_EQ(t.thread->pass, 2u);
  t.served.clear();
  t.pass();
  // Each client served in pass 2 has last_pass 2, so in pass 3 all four ask again.
  EXPECT_EQ(t.served.size(), 4u);
  EXPECT_EQ(t.thread->pass, 3u);
}

TEST(ServiceThreads, PassReturnsAtItsNextStepOnceParkingBegins) {
  HeldThread t;
  FakeClient* a = t.add("a", 5);
  t.add("b", 4);
  // a (5) is served first; setting Parking in its service makes the pass return at its next loop,
  // before b.
  a->on_service = [&] { AtomicStore(t.thread->state, uint32_t(VornServiceParking)); };
  t.pass();
  EXPECT_EQ(t.served, (std::vector<std::string>{"a"}));
}

TEST(ServiceThreads, ClientWhoseMutexIsHeldIsPassedOverUntilItFrees) {
  HeldThread t;
  FakeClient* a = t.add("a", 9);
  t.add("b", 5);
  plat::Event held(true, false);
  std::thread holder([&] {
    a->client.mutex->lock();
    held.set();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    a->client.mutex->unlock();
  });
  held.wait(plat::kInfinite);
  // a's mutex is held for 30 ms, so the pass serves b; then, with only a asking, it waits on a's
  // mutex 1 ms at a time until the holder releases it.
  t.pass();
  holder.join();
  EXPECT_EQ(t.served, (std::vector<std::string>{"b", "a"}));
}

// The two real clients of a movie, on a record of their own.
struct ClientMovie {
  VornMovie movie{};
  ClientMovie() {
    movie.reader.owner = &movie;
    movie.read_client.owner = &movie;
    movie.sound_client.owner = &movie;
  }
};

TEST(ServiceThreads, ReadAheadAndSoundPriorities) {
  ClientMovie m;
  VornServiceClient* c = &m.movie.read_client;
  VornReaderState& r = m.movie.reader;
  struct Case {
    uint32_t filled, target, last, pass, error, suspended, priority;
  } cases[] = {
      {0, 0x60000, 0, 5, 0, 0, 0xFFFFFFFF},
      {0x10000, 0x60000, 7, 7, 0, 0, 0xFFFFFFFF - 16},
      {0x2FFFF, 0x60000, 7, 7, 0, 0, 0xFFFFFFFF - 49},
      {0x30000, 0x60000, 7, 7, 0, 0, 0},
      {0x30000, 0x60000, 3, 7, 0, 0, 0x80000000 - 3},
      {0x60000, 0x60000, 0, 1, 0, 0, 0x80000000},
      {0, 0x60000, 0, 5, 1, 0, 0},
      {0, 0x60000, 0, 5, 0, 1, 0},
      // A ring far larger than 42 MB: the fill percentage does not overflow.
      {0xF0000000, 0xF0000000, 2, 3, 0, 0, 0x80000000 - 2},
      {0x10000000, 0xF0000000, 2, 3, 0, 0, 0xFFFFFFFF - 6},
  };
  // Under half, the priority stays nonzero even when last_pass equals pass, and falls from
  // all-ones by the fill percentage: 0x10000 of 0x60000 is 16%, 0x2FFFF is 49%, and 0x10000000 of
  // 0xF0000000 is 6%. From half up the priority is 0 once served in this pass, and an error or a
  // suspended reader gives 0.
  for (const Case& k : cases) {
    r.filled = k.filled;
    r.fill_target = k.target;
    r.error = k.error;
    r.suspended = k.suspended;
    c->last_pass = k.last;
    EXPECT_EQ(VornReadAheadPriority(c, k.pass), k.priority) << k.filled << " of " << k.target;
  }
  VornServiceClient* s = &m.movie.sound_client;
  s->last_pass = 4;
  // Already served in pass 4, so the sound client asks for nothing until pass 5.
  EXPECT_EQ(VornSoundPriority(s, 4), 0u);
  EXPECT_EQ(VornSoundPriority(s, 5), 0xFFFFFFFFu - 4);
}

// A reader whose every fill adds a fifth of the target.
uint32_t FillAFifth(VornReaderState* r, uint32_t) {
  // With a target of 1000, each call adds 200.
  r->filled += r->fill_target / 5;
  return 1;
}

TEST(ServiceThreads, ReadAheadUnderHalfIsServedAgainWithinAPassSoundOnce) {
  HeldThread t;
  ClientMovie m;
  m.movie.reader.routines.FillAhead = FillAFifth;
  m.movie.reader.fill_target = 1000;
  ASSERT_TRUE(
      VornRegisterClient(t.thread, &m.movie.read_client, VornReadAheadPriority, VornReadAheadService, &m.movie));
  ASSERT_TRUE(VornRegisterClient(t.thread, &m.movie.sound_client, VornSoundPriority, VornSoundService, &m.movie));
  // Listed so that the HeldThread destructor unregisters them.
  t.others = {&m.movie.read_client, &m.movie.sound_client};
  t.pass();
  // 0 -> 200 -> 400 -> 600: served again and again while under half, then not in this pass.
  EXPECT_EQ(m.movie.reader.filled, 600u);
  EXPECT_EQ(m.movie.sound_client.last_pass, t.thread->pass);
  t.pass();
  // At 600 the reader is over half but not yet served in the new pass, so it is served once, to
  // 800, and then asks for nothing.
  EXPECT_EQ(m.movie.reader.filled, 800u);
}

// --- With running threads -------------------------------------------------------------

std::atomic<int> g_services{0};
// Asks once per pass, so each pass serves each counting client once.
uint32_t CountingPriority(VornServiceClient* c, uint32_t pass) { return c->last_pass == pass ? 0 : 1; }
void CountingService(VornServiceClient* c, uint32_t pass) {
  c->last_pass = pass;
  ++g_services;
}

void WaitForServices(int at_least) {
  // Polls for up to about 2000 ms, so a slow run fails the check that follows instead of hanging.
  for (int i = 0; i < 2000 && g_services.load() < at_least; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct RegisteredMovie {
  VornServiceClient read{}, sound{};
  // Both movies get the same library threads; the getters create them on first use and resume them
  // on each call.
  VornServiceThread* read_thread = VornGetReadAheadThread();
  VornServiceThread* sound_thread = VornGetSoundThread();
  RegisteredMovie() {
    EXPECT_TRUE(VornRegisterClient(read_thread, &read, CountingPriority, CountingService, this));
    EXPECT_TRUE(VornRegisterClient(sound_thread, &sound, CountingPriority, CountingService, this));
  }
  uint32_t close() { return VornUnregisterMovie(read_thread, &read, sound_thread, &sound); }
};

TEST(ServiceThreadsRunning, TwoMoviesShareBothThreadsUntilTheLastCloses) {
  const int depth = plat::TimePeriodDepth();
  // The second round checks that the threads are created again after the last close stopped and
  // forgot them.
  for (int round = 0; round < 2; ++round) {
    g_services = 0;
    RegisteredMovie first;
    RegisteredMovie second;
    EXPECT_EQ(first.read_thread, second.read_thread);
    EXPECT_EQ(first.sound_thread, second.sound_thread);
    EXPECT_EQ(first.read_thread->client_count, 2u);
    EXPECT_EQ(VornServiceThreadsInUse(), 2u);
    WaitForServices(4);
    EXPECT_GE(g_services.load(), 4);
    // 0, because the second movie still has a client on each thread.
    EXPECT_EQ(first.close(), 0u);
    EXPECT_EQ(VornReadAheadThread(), second.read_thread);
    EXPECT_EQ(second.read_thread->client_count, 1u);
    const int seen = g_services.load();
    WaitForServices(seen + 2);
    EXPECT_GE(g_services.load(), seen + 2);
    // 3, because both threads lose their last client and stop (1 | 2).
    EXPECT_EQ(second.close(), 3u);
    EXPECT_EQ(VornReadAheadThread(), nullptr);
    EXPECT_EQ(VornSoundThread(), nullptr);
    EXPECT_EQ(VornServiceThreadsInUse(), 0u);
    EXPECT_EQ(plat::TimePeriodDepth(), depth);
    // Closing again, or a client never registered, changes nothing.
    EXPECT_EQ(second.close(), 0u);
  }
}

TEST(ServiceThreadsRunning, UnregisteringWaitsForAServiceCallInProgress) {
  plat::Event entered(true, false);
  std::atomic<bool> finished{false};
  struct Slow {
    plat::Event* entered;
    std::atomic<bool>* finished;
  } slow{&entered, &finished};
  VornServiceClient client{};
  VornServiceThread* t = VornGetReadAheadThread();
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(VornRegisterClient(
      t, &client, [](VornServiceClient* c, uint32_t pass) { return c->last_pass == pass ? 0u : 1u; },
      [](VornServiceClient* c, uint32_t pass) {
        c->last_pass = pass;
        auto* s = static_cast<Slow*>(c->owner);
        s->entered->set();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s->finished->store(true);
      },
      &slow));
  // The service call is now running and holds the pass, and with it the thread mutex, for 30 ms.
  entered.wait(plat::kInfinite);
  // Unregistering parks the thread and waits for its mutex, so it returns only after the service
  // call ends; as the only client, its removal stops the thread, giving 1.
  EXPECT_EQ(VornUnregisterMovie(t, &client, nullptr, nullptr), 1u);
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(client.mutex, nullptr);
}

TEST(ServiceThreadsRunning, WaitEitherTakesBothMutexesWhicheverFreesFirst) {
  VornServiceClient a{}, b{};
  a.mutex = new plat::RecursiveMutex();
  b.mutex = new plat::RecursiveMutex();
  plat::Event held(true, false);
  std::thread holder([&] {
    b.mutex->lock();
    held.set();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.mutex->unlock();
  });
  held.wait(plat::kInfinite);
  VornWaitEither(&a, &b);
  holder.join();
  // The mutexes are re-entrant, so the check runs on another thread, where both try_locks must
  // fail.
  std::thread probe([&] {
    EXPECT_FALSE(a.mutex->try_lock());
    EXPECT_FALSE(b.mutex->try_lock());
  });
  probe.join();
  b.mutex->unlock();
  a.mutex->unlock();
  // With one side null, only a is locked, and only once.
  VornWaitEither(nullptr, &a);
  a.mutex->unlock();
  delete a.mutex;
  delete b.mutex;
}

}  // namespace
