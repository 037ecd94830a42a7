/*
 * Runs a fixed table of periodic worker threads, each of which wakes every period, takes its own
 * thread mutex and serves its registered clients in descending order of the priority each reports.
 * Slots are claimed and freed under one library-wide lock, while the rest of a thread record is
 * reached through its atomic state and its thread mutex. A new thread waits at its start gate in
 * the Created state until resume or a stop request lets it go. Parking sets Parking so that a pass
 * in progress returns, then holds the thread mutex so that no new pass starts. Stopping sets the
 * stop event and the state, opens the gate and joins the thread, and only then frees the slot's
 * objects.
 */
#include "vorn/playback/service_threads.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "vorn/playback/atomic_field.h"

namespace {

struct ServiceLibrary {
  std::mutex table_lock;  // guards the slots' in-use flags
  // A slot is free while in_use is 0, so at most kVornServiceThreads threads exist at once.
  VornServiceThread slots[kVornServiceThreads];
  // Set by get_thread on first use and cleared by forget when that thread stops, so the next get
  // creates a new thread.
  VornServiceThread* read_thread = nullptr;
  VornServiceThread* sound_thread = nullptr;
};

ServiceLibrary& library() {
  static ServiceLibrary lib;
  return lib;
}

uint32_t state_of(const VornServiceThread* t) { return AtomicLoad(t->state); }
void set_state(VornServiceThread* t, uint32_t s) { AtomicStore(t->state, s); }

// The thread must have ended or never started, because it waits on these events and this mutex.
void release_slot(VornServiceThread* t) {
  delete t->stop_event;
  delete t->start_gate;
  delete t->mutex;
  t->stop_event = nullptr;
  t->start_gate = nullptr;
  t->mutex = nullptr;
  t->thread.reset();
  t->clients = nullptr;
  t->client_count = 0;
  // in_use is cleared last and under the lock, so a creator claiming this slot finds its fields
  // already reset.
  std::lock_guard<std::mutex> g(library().table_lock);
  t->in_use = 0;
}

// Brings a thread to running: a new one is let through its start gate, a parked one gets
// its mutex back.
void resume(VornServiceThread* t) {
  uint32_t s = state_of(t);
  if (s == VornServiceCreated) {
    set_state(t, VornServiceRunning);
    t->start_gate->set();
  } else if (s == VornServiceParked) {
    set_state(t, VornServiceRunning);
    // Releases the lock taken by VornParkServiceThreads, so the thread blocked in
    // VornServiceThreadMain's mutex->lock() goes on.
    t->mutex->unlock();
  }
}

// Resumes on every call, so getting a parked or never-started thread lets it run; if creation
// fails the pointer stays null and the next call tries again.
VornServiceThread* get_thread(VornServiceThread*& pointer, int rate) {
  if (!pointer) pointer = VornCreateServiceThread(rate);
  if (pointer) resume(pointer);
  return pointer;
}

void forget(VornServiceThread* t) {
  ServiceLibrary& lib = library();
  if (lib.read_thread == t) lib.read_thread = nullptr;
  if (lib.sound_thread == t) lib.sound_thread = nullptr;
}

// Walks through the address of each link, so the head and inner nodes unlink the same way;
// client_count drops only when the client was found.
bool unlink(VornServiceThread* t, VornServiceClient* c) {
  for (VornServiceClient** p = &t->clients; *p; p = &(*p)->next) {
    if (*p == c) {
      *p = c->next;
      c->next = nullptr;
      --t->client_count;
      return true;
    }
  }
  return false;
}

}  // namespace

VornServiceThread* VornCreateServiceThread(int rate) {
  // Zero would divide by zero in the period below.
  if (rate == 0) return nullptr;
  ServiceLibrary& lib = library();
  VornServiceThread* t = nullptr;
  {
    std::lock_guard<std::mutex> g(lib.table_lock);
    for (VornServiceThread& s : lib.slots) {
      if (!s.in_use) {
        t = &s;
        t->in_use = 1;
        break;
      }
    }
  }
  if (!t) return nullptr;
  AtomicStore(t->state, uint32_t(VornServiceCreated));
  t->clients = nullptr;
  t->client_count = 0;
  t->pass = 1;
  // Integer division truncates: rate 60 gives 1000/60 = 16 ms, and rate -13 gives 1000/13 = 76 ms.
  t->period = 1000u / uint32_t(std::abs(rate));
  t->mutex = new plat::RecursiveMutex();
  t->stop_event = new plat::Event(false, false);
  t->start_gate = new plat::Event(true, false);
  plat::Event* gate = t->start_gate;
  t->thread = plat::Thread::start(
      [t, gate] {
        // Nothing runs until the record is fully set up and returned, because the thread first
        // waits here for the gate.
        gate->wait(plat::kInfinite);
        VornServiceThreadMain(t);
      },
      32 * 1024);
  if (!t->thread) {
    release_slot(t);
    return nullptr;
  }
  if (rate < 0) t->thread->set_priority(-1);
  // Called once per thread created; VornStopServiceThreads calls TimeEndPeriod(1) once for each
  // thread it stops.
  plat::TimeBeginPeriod(1);
  return t;
}

void VornServiceThreadMain(VornServiceThread* t) {
  // A true result means the stop event was set. The first pass comes one period after the gate
  // opens.
  if (t->stop_event->wait(t->period)) return;
  for (;;) {
    // Blocks while another thread parks this one or is linking or unlinking a client, since those
    // callers hold this mutex.
    t->mutex->lock();
    uint32_t s = state_of(t);
    if (s == VornServiceRunning && t->clients) VornServicePass(t);
    // Checking both before and after the pass lets a stop requested during the pass end the loop
    // without another wait.
    if (s == VornServiceStopping || state_of(t) == VornServiceStopping) {
      t->mutex->unlock();
      return;
    }
    t->mutex->unlock();
    if (t->stop_event->wait(t->period)) return;
  }
}

void VornServicePass(VornServiceThread* t) {
  // Creation sets 1, so the first pass is numbered 2. Priority callbacks receive this number and
  // can use it to ask once per pass.
  const uint32_t pass = ++t->pass;
  thread_local std::vector<VornServiceClient*> order;
  // Repeats until no client reports a nonzero priority or the state leaves Running, so a client
  // that keeps asking is served again within the same pass.
  for (;;) {
    if (state_of(t) != VornServiceRunning) return;
    // Ask every client; list order is kept for ties, where the later client goes first.
    uint32_t n = 0;
    VornServiceClient* wanting = nullptr;
    // Registration prepends, so the list runs newest first, and reversing it through sort_link
    // restores registration order. For example, a to e registered with 5, 5, 9, 0, 5 give the list
    // e d c b a, the collected order a b c e, and after the stable sort c a b e.
    for (VornServiceClient* c = t->clients; c; c = c->next) {
      c->priority = c->priority_of ? c->priority_of(c, pass) : 0;
      if (c->priority == 0) continue;
      c->sort_link = wanting;  // reversed: later clients come first
      wanting = c;
      ++n;
    }
    if (n == 0) return;
    order.clear();
    for (VornServiceClient* c = wanting; c; c = c->sort_link) order.push_back(c);
    const uint32_t count = uint32_t(order.size());
    std::stable_sort(order.begin(), order.end(),
                     [](const VornServiceClient* a, const VornServiceClient* b) { return a->priority > b->priority; });
    const uint32_t waited = std::min(count, kVornServiceWaitClients);

    // The most urgent client whose mutex is free; when none is, wait a millisecond.
    VornServiceClient* chosen = nullptr;
    for (uint32_t i = 0; i < waited && !chosen; ++i)
      if (!order[i]->mutex || order[i]->mutex->try_lock()) chosen = order[i];
    // Reached only when every tried client's mutex is held elsewhere, so order[0] has a mutex. The
    // 1 ms timed wait keeps the loop from spinning.
    if (!chosen && order[0]->mutex->lock_for(1)) chosen = order[0];
    // Still busy: priorities are asked again, and the state is checked again.
    if (!chosen) continue;
    chosen->service(chosen, pass);
    if (chosen->mutex) chosen->mutex->unlock();
  }
}

void VornRequestServiceStop(VornServiceThread* t) {
  if (!t) return;
  // Read before Stopping is stored, to know whether a parker's lock must be released.
  const uint32_t s = state_of(t);
  t->stop_event->set();
  set_state(t, VornServiceStopping);
  t->thread->set_priority(15);
  // A thread still at its start gate goes through it and ends at once.
  t->start_gate->set();
  // A parked thread is blocked on its mutex, and releasing the parker's lock lets it see Stopping
  // and return.
  if (s == VornServiceParked) t->mutex->unlock();
}

void VornFreeServiceThread(VornServiceThread* t) {
  if (t) release_slot(t);
}

void VornStopServiceThread(VornServiceThread* t) { VornStopServiceThreads(t, nullptr); }

void VornStopServiceThreads(VornServiceThread* first, VornServiceThread* second) {
  if (first == second) second = nullptr;
  VornServiceThread* both[2] = {first, second};
  // Every stop is requested before any join, so both threads wind down together.
  for (VornServiceThread* t : both) VornRequestServiceStop(t);
  for (VornServiceThread* t : both) {
    if (!t) continue;
    // The thread must end before release_slot deletes the events and mutex it uses.
    t->thread->join();
    forget(t);
    VornFreeServiceThread(t);
    plat::TimeEndPeriod(1);
  }
}

void VornParkServiceThreads(VornServiceThread* first, VornServiceThread* second) {
  if (first == second) second = nullptr;
  // Both are marked before either lock is taken, so both passes return together; each lock then
  // waits for its pass to finish.
  for (VornServiceThread* t : {first, second})
    if (t) set_state(t, VornServiceParking);
  for (VornServiceThread* t : {first, second})
    if (t) t->mutex->lock();
  for (VornServiceThread* t : {first, second})
    if (t) set_state(t, VornServiceParked);
}

VornServiceThread* VornGetReadAheadThread() { return get_thread(library().read_thread, kVornReadAheadRate); }
VornServiceThread* VornGetSoundThread() { return get_thread(library().sound_thread, kVornSoundRate); }
VornServiceThread* VornReadAheadThread() { return library().read_thread; }
VornServiceThread* VornSoundThread() { return library().sound_thread; }

bool VornRegisterClient(VornServiceThread* t, VornServiceClient* c, VornClientPriority priority,
                        VornClientService service, void* owner) {
  if (!t || !c) return false;
  c->priority_of = priority;
  c->service = service;
  c->owner = owner;
  c->last_pass = 0;
  c->mutex = new plat::RecursiveMutex();
  // While this is held no pass walks the list, because a pass runs under this mutex.
  t->mutex->lock();
  c->next = t->clients;
  t->clients = c;
  ++t->client_count;
  c->registered = 1;
  t->mutex->unlock();
  return true;
}

uint32_t VornUnregisterMovie(VornServiceThread* read_thread, VornServiceClient* read_client,
                             VornServiceThread* sound_thread, VornServiceClient* sound_client) {
  uint32_t stopped = 0;
  struct Pair {
    VornServiceThread* thread;
    VornServiceClient* client;
    uint32_t bit;
  } pairs[2] = {{read_thread, read_client, 1}, {sound_thread, sound_client, 2}};
  for (Pair& p : pairs) {
    if (!p.thread || !p.client || !p.client->registered) continue;
    // Park the thread first, so that no pass walks the list while the client leaves it and
    // none can still be serving the client afterwards.
    const uint32_t before = state_of(p.thread);
    // A pass in progress returns at its next step; the lock then waits until that pass ends,
    // including any service call.
    set_state(p.thread, VornServiceParking);
    p.thread->mutex->lock();
    unlink(p.thread, p.client);
    p.client->registered = 0;
    const bool keep = p.thread->client_count > 0;
    // A Parking state left by another caller is turned into Running; any other state is restored
    // as found.
    set_state(p.thread, before == VornServiceParking ? uint32_t(VornServiceRunning) : before);
    p.thread->mutex->unlock();
    // The stop comes after the unlock because joining needs the thread to take this mutex and see
    // Stopping.
    if (!keep) {
      VornStopServiceThread(p.thread);
      stopped |= p.bit;
    }
  }
  // Client mutexes are deleted only after both threads are done. A client unregistered by an
  // earlier call has a null mutex here.
  for (Pair& p : pairs) {
    if (!p.client || p.client->registered) continue;
    delete p.client->mutex;
    p.client->mutex = nullptr;
  }
  return stopped;
}

bool VornTryLockClient(VornServiceClient* c) { return !c || !c->mutex || c->mutex->try_lock(); }
void VornUnlockClient(VornServiceClient* c) {
  if (c && c->mutex) c->mutex->unlock();
}
void VornLockClient(VornServiceClient* c) {
  if (c && c->mutex) c->mutex->lock();
}

void VornWaitEither(VornServiceClient* first, VornServiceClient* second) {
  plat::RecursiveMutex* a = first ? first->mutex : nullptr;
  plat::RecursiveMutex* b = second ? second->mutex : nullptr;
  // With one mutex, or the same one passed twice, plain locks are enough, and a shared mutex is
  // locked only once.
  if (!a || !b || a == b) {
    if (a) a->lock();
    if (b && b != a) b->lock();
    return;
  }
  // Whichever is free first, then the other; never hold one while blocking on the other.
  for (;;) {
    // Each round gives one side a 1 ms timed wait and the other side only a try, releasing the
    // first side when the try fails, then swaps sides; it returns holding both.
    if (a->lock_for(1)) {
      if (b->try_lock()) return;
      a->unlock();
    }
    if (b->lock_for(1)) {
      if (a->try_lock()) return;
      b->unlock();
    }
  }
}

void VornStopAllServiceThreads() {
  ServiceLibrary& lib = library();
  for (VornServiceThread& t : lib.slots) {
    bool used;
    {
      // Released before stopping, because release_slot takes table_lock again and std::mutex is
      // not re-entrant.
      std::lock_guard<std::mutex> g(lib.table_lock);
      used = t.in_use != 0;
    }
    if (used && t.thread) VornStopServiceThread(&t);
  }
  lib.read_thread = nullptr;
  lib.sound_thread = nullptr;
}

uint32_t VornServiceThreadsInUse() {
  ServiceLibrary& lib = library();
  std::lock_guard<std::mutex> g(lib.table_lock);
  uint32_t n = 0;
  // in_use is 0 or 1, so the sum is the number of claimed slots.
  for (const VornServiceThread& t : lib.slots) n += t.in_use;
  return n;
}
