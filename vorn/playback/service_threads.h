// Library-wide service threads: the read-ahead thread (every 16 ms) keeps each open movie's
// read ring filled, the sound thread (every 76 ms, below-normal priority) feeds each movie's
// sound drivers. Each wakes every period, asks its registered clients how urgently they want
// service and serves them, most urgent first, each under the client's own mutex.
//
// Lock order: a service thread holds its thread mutex for a whole pass and takes one client
// mutex at a time inside it. Every other thread takes only client mutexes (a movie's
// read-ahead mutex to reposition or read directly, its sound mutex to pause or switch sound,
// both for a resync), except registration, unregistration and parking, which wait for a
// thread mutex while holding no client mutex. Client mutexes are re-entrant: a service
// callback runs with its client's mutex held and may take it again.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kernel.h"

struct VornServiceClient;

using VornClientPriority = uint32_t (*)(VornServiceClient* client, uint32_t pass);
using VornClientService = void (*)(VornServiceClient* client, uint32_t pass);

struct VornServiceClient {
  VornServiceClient* next;      // in the thread's list
  plat::RecursiveMutex* mutex;  // created at registration, closed at unregistration
  VornServiceClient* sort_link;
  uint32_t priority;
  VornClientPriority priority_of;  // 0: no service wanted
  VornClientService service;
  void* owner;         // the movie
  uint32_t last_pass;  // the pass that last served this client
  uint32_t registered;
};

enum VornServiceState : uint32_t {
  VornServiceCreated = 0,  // not started yet
  VornServiceRunning = 1,
  VornServiceParked = 2,  // another thread holds its mutex
  VornServiceStopping = 3,
  VornServiceParking = 4,  // a pass in progress returns at its next step
};

constexpr uint32_t kVornServiceThreads = 8;
constexpr uint32_t kVornServiceWaitClients = 16;  // clients a pass waits on at once
constexpr int kVornReadAheadRate = 60;            // 16 ms
constexpr int kVornSoundRate = -13;               // 76 ms, below-normal priority

struct VornServiceThread {
  uint32_t in_use;
  uint32_t state;  // VornServiceState; atomic
  uint32_t period;
  plat::Event* stop_event;
  plat::Event* start_gate;  // opened when the thread leaves state 0
  std::unique_ptr<plat::Thread> thread;
  plat::RecursiveMutex* mutex;
  VornServiceClient* clients;
  uint32_t client_count;
  uint32_t pass;
};

// Takes a free slot of the eight and starts its thread, held at its start gate (state 0).
// The period is 1000 / |rate| ms; a negative rate lowers the thread's priority. Null when
// no slot is free or the thread cannot be created.
VornServiceThread* VornCreateServiceThread(int rate);
void VornServiceThreadMain(VornServiceThread* thread);
// One pass over the clients; runs with the thread mutex held.
void VornServicePass(VornServiceThread* thread);
void VornRequestServiceStop(VornServiceThread* thread);
void VornFreeServiceThread(VornServiceThread* thread);
void VornStopServiceThread(VornServiceThread* thread);
void VornStopServiceThreads(VornServiceThread* first, VornServiceThread* second);
void VornParkServiceThreads(VornServiceThread* first, VornServiceThread* second);

// The library's two threads, created on first use (null when that fails).
VornServiceThread* VornGetReadAheadThread();
VornServiceThread* VornGetSoundThread();
// The library's current threads without creating them.
VornServiceThread* VornReadAheadThread();
VornServiceThread* VornSoundThread();

// Links a client into a running thread's list (creating its mutex); false when the mutex
// cannot be had.
bool VornRegisterClient(VornServiceThread* thread, VornServiceClient* client, VornClientPriority priority,
                        VornClientService service, void* owner);

// Unregisters the given clients (either pair may be null or unregistered); a thread left
// without clients is stopped and forgotten by the library. Returns 1 when the read-ahead
// thread stopped, 2 the sound thread, 3 both, 0 none.
uint32_t VornUnregisterMovie(VornServiceThread* read_thread, VornServiceClient* read_client,
                             VornServiceThread* sound_thread, VornServiceClient* sound_client);

// True when the client's mutex was taken without waiting, or when there is no client or no
// mutex; false when another thread holds it.
bool VornTryLockClient(VornServiceClient* client);
void VornUnlockClient(VornServiceClient* client);
// Waits for a client's mutex (nothing without one).
void VornLockClient(VornServiceClient* client);
// Takes two client mutexes, whichever is free first and then the other; either may be null.
void VornWaitEither(VornServiceClient* first, VornServiceClient* second);

// Stops every service thread and forgets them (tests and exit).
void VornStopAllServiceThreads();
// Service threads in use, for tests.
uint32_t VornServiceThreadsInUse();
