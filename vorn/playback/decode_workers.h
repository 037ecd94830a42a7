// Decoding the loaded frame of a movie into its plane sets and sound rings, whole or in two
// parts (luma; chroma, alpha and audio) on up to eight decode workers, each with a request
// ring and a done ring of fixed slots counted by a semaphore.
#pragma once

#include <cstdint>

#include "vorn/decode/plane_decoder.h"
#include "vorn/playback/movie.h"

constexpr uint32_t kVornMaxDecodeWorkers = 8;
constexpr uint32_t kVornJobSemaphoreMax = 16;
constexpr uint32_t kVornJobPending = 0x100;  // in a job-state word: not yet collected
constexpr uint32_t kVornJobQueued = 0x300;

// Byte accounting of the job rings: ring bytes and the size of one job word. The 32-bit build
// has smaller rings and words; the words are kept 8 bytes wide in memory in both.
struct VornJobRingRules {
  uint32_t bytes;
  uint32_t word;
};
constexpr VornJobRingRules kVornJobRing64{384, 8};
constexpr VornJobRingRules kVornJobRing32{256, 4};
#if defined(VORN_BUILD32)
constexpr VornJobRingRules kVornJobRingRules = kVornJobRing32;
#else
constexpr VornJobRingRules kVornJobRingRules = kVornJobRing64;
#endif

// A ring of job words: byte indices, items of one (request) or two (done) words wrapping at
// the end. One writer, one reader.
struct VornJobRing {
  VornJobRingRules rules;
  uint32_t read, write;  // byte indices, published with release
  uint64_t words[64];    // slot k holds the word at byte k x rules.word

  void reset(VornJobRingRules r);
  // Free bytes: read - write wrapped into 1 to ring bytes (an empty ring is all free).
  uint32_t free_bytes() const;
  // Posts an item of `count` words when the free bytes less one word hold it.
  bool post(const uint64_t* item, uint32_t count);
  // Takes an item of `count` words; false when the ring holds less.
  bool take(uint64_t* item, uint32_t count);
};

// The job word: movie address | part << 1 | pending-slot bit; 0 ends a worker.
inline uint64_t VornFrameJob(const VornMovie* movie, uint32_t part, uint32_t slot) {
  return uint64_t(reinterpret_cast<uintptr_t>(movie)) | (uint64_t(part) << 1) | slot;
}

// Runs between the audio and the video of a frame decode, when the movie decodes video.
using VornBeforeVideo = void (*)(VornMovie* movie);
// Decodes part 1, 2 or 3 of the movie's loaded frame; returns 1. The time `before_video`
// takes counts as video decoding.
uint32_t VornDecodeFrame(VornMovie* movie, uint32_t part, VornBeforeVideo before_video = nullptr);
// Decodes active track k's audio packet (its N bytes at `packet`, which lie inside the frame
// from `start` to `end`) block by block into the track's ring.
void VornDecodeTrackPacket(VornMovie* movie, uint32_t k, uint32_t n, const uint8_t* packet, const uint8_t* start,
                           const uint8_t* end);

// Starts worker n (0 to 7); 0 when n >= 8, it already runs, or a resource failed.
uint32_t VornLaunchDecodeWorker(uint32_t n);
bool VornDecodeWorkerRunning(uint32_t n);
// Ends every running worker (a 0 job each, then waits for its thread): for tests and exit.
void VornStopDecodeWorkers();

// Queues the decode of the loaded frame: part 1 to worker 0 and part 2 to `second_worker`
// when that is nonzero and running, else the whole frame to worker 0. 1 when a job was queued.
uint32_t VornQueueFrameDecode(VornMovie* movie, uint32_t second_worker);
// Collects the queued parts; 1 when the frame is complete (also when nothing was queued).
// The timeout is not used: the first wait has no limit.
uint32_t VornCollectFrameDecode(VornMovie* movie, uint32_t timeout);
// Waits for every queued part of the movie (installed for the close).
void VornWaitFrameJobs(VornMovie* movie);
using VornWaitHook = void (*)(VornMovie*);
// Installed by the first queued frame; the close calls it to drain queued jobs.
VornWaitHook VornAsyncWaitHook();

// Decodes the loaded frame whole on the calling thread: begins it, decodes it and ends it as
// a queued and collected frame would be. 0 when the frame was not begun.
uint32_t VornDecodeFrameHere(VornMovie* movie, VornBeforeVideo before_video = nullptr);
