#include "vorn/playback/decode_workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "platform/kernel.h"
#include "util/byte_order.h"
#include "vorn/decode/timer.h"
#include "vorn/decode/vorn_format.h"
#include "vorn/playback/engine_links.h"
#include "vorn/playback/frame_control.h"
#include "vorn/playback/sound_ring.h"

// --- Job rings ---------------------------------------------------------------------------

void VornJobRing::reset(VornJobRingRules r) {
  rules = r;
  read = write = 0;
  std::fill(std::begin(words), std::end(words), 0);
}

uint32_t VornJobRing::free_bytes() const {
  uint32_t r = std::atomic_ref<const uint32_t>(read).load(std::memory_order_acquire);
  uint32_t w = std::atomic_ref<const uint32_t>(write).load(std::memory_order_acquire);
  uint32_t free = r >= w ? r - w : rules.bytes - (w - r);
  return free ? free : rules.bytes;
}

bool VornJobRing::post(const uint64_t* item, uint32_t count) {
  uint32_t bytes = count * rules.word;
  if (free_bytes() < rules.word || free_bytes() - rules.word < bytes) return false;
  uint32_t w = write, slots = rules.bytes / rules.word;
  for (uint32_t i = 0; i < count; ++i) words[(w / rules.word + i) % slots] = item[i];
  w += bytes;
  if (w >= rules.bytes) w -= rules.bytes;
  std::atomic_ref<uint32_t>(write).store(w, std::memory_order_release);
  return true;
}

bool VornJobRing::take(uint64_t* item, uint32_t count) {
  uint32_t w = std::atomic_ref<const uint32_t>(write).load(std::memory_order_acquire);
  uint32_t r = read, slots = rules.bytes / rules.word;
  uint32_t used = w >= r ? w - r : rules.bytes - (r - w);
  if (used < count * rules.word) return false;
  for (uint32_t i = 0; i < count; ++i) item[i] = words[(r / rules.word + i) % slots];
  r += count * rules.word;
  if (r >= rules.bytes) r -= rules.bytes;
  std::atomic_ref<uint32_t>(read).store(r, std::memory_order_release);
  return true;
}

// --- Workers -----------------------------------------------------------------------------

namespace {

// How long a worker that has just decoded the last part of a frame keeps watching its request
// ring before it blocks. The player queues the next frame right after collecting this one; a
// worker still running takes it at once, on the processor it has, instead of being woken and
// placed again, which on a busy machine can put it behind the player's own copy of the frame.
constexpr std::chrono::microseconds kNextJobWatch{300};

struct Worker {
  VornJobRing requests, done;
  std::unique_ptr<plat::Semaphore> request_count, done_count;
  std::unique_ptr<plat::Thread> thread;
};

struct WorkerTable {
  std::atomic<uint32_t> running{0};
  std::atomic<bool> watch_for_next{false};  // only where another processor can queue meanwhile
  Worker workers[kVornMaxDecodeWorkers];
  std::atomic<VornWaitHook> wait_hook{nullptr};
};
WorkerTable g_workers;

VornMovie* JobMovie(uint64_t job) { return reinterpret_cast<VornMovie*>(uintptr_t(job & ~uint64_t(7))); }

void AddTotal(uint32_t& total, uint32_t v) { std::atomic_ref<uint32_t>(total).fetch_add(v, std::memory_order_relaxed); }

void RaiseMax(uint32_t& max, uint32_t v) {
  std::atomic_ref<uint32_t> m(max);
  uint32_t seen = m.load(std::memory_order_relaxed);
  while (v > seen && !m.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
  }
}

// Spins until the ring holds an item or the watch time is over.
void WatchRing(const VornJobRing& ring) {
  auto waiting = [&ring] {
    return std::atomic_ref<const uint32_t>(ring.write).load(std::memory_order_acquire) !=
           std::atomic_ref<const uint32_t>(ring.read).load(std::memory_order_relaxed);
  };
  const auto until = std::chrono::steady_clock::now() + kNextJobWatch;
  for (uint32_t i = 1; !waiting(); ++i) {
    plat::CpuRelax();
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() >= until) return;
      // A thread woken onto this processor (the player, say) gets it first.
      plat::Yield();
    }
  }
}

void WorkerLoop(uint32_t n) {
  Worker& w = g_workers.workers[n];
  // The launcher sets the running bit once the thread exists.
  while (!(g_workers.running.load(std::memory_order_acquire) & (1u << n))) plat::Yield();
  bool finished_frame = false;
  for (;;) {
    if (finished_frame && g_workers.watch_for_next.load(std::memory_order_relaxed)) WatchRing(w.requests);
    w.request_count->wait(plat::kInfinite);
    uint64_t job;
    if (!w.requests.take(&job, 1)) continue;
    if (!job) return;
    VornMovie* movie = JobMovie(job);
    uint64_t item[2] = {job & ~uint64_t(6), VornDecodeFrame(movie, uint32_t(job >> 1) & 3)};
    // The part that completes the frame is the one the player waits for before queueing more.
    finished_frame = std::atomic_ref<uint32_t>(movie->parts_in_work).fetch_sub(1, std::memory_order_acq_rel) == 1;
    // The done ring holds far more than the two parts a movie can have queued; a post that
    // found no room would leave the frame pending for ever, so it waits for room instead.
    while (!w.done.post(item, 2)) plat::Yield();
    while (!w.done_count->release()) plat::Yield();
  }
}

// Index k in the active list of file track t, or -1.
int ActiveIndex(const VornMovie* movie, uint32_t t) {
  for (uint32_t k = 0; k < movie->active_track_count; ++k)
    if (movie->active_tracks[k] == t) return int(k);
  return -1;
}

}  // namespace

bool VornDecodeWorkerRunning(uint32_t n) {
  return n < kVornMaxDecodeWorkers && (g_workers.running.load(std::memory_order_acquire) & (1u << n));
}

uint32_t VornLaunchDecodeWorker(uint32_t n) {
  if (n >= kVornMaxDecodeWorkers || VornDecodeWorkerRunning(n)) return 0;
  Worker& w = g_workers.workers[n];
  w.request_count = std::make_unique<plat::Semaphore>(0, kVornJobSemaphoreMax);
  w.requests.reset(kVornJobRingRules);
  w.done_count = std::make_unique<plat::Semaphore>(0, kVornJobSemaphoreMax);
  w.done.reset(kVornJobRingRules);
  g_workers.watch_for_next.store(plat::ProcessorCount() > 1, std::memory_order_relaxed);
  plat::TimeBeginPeriod(1);
  w.thread = plat::Thread::start([n] { WorkerLoop(n); });
  if (!w.thread) {
    plat::TimeEndPeriod(1);
    w.request_count.reset();
    w.done_count.reset();
    return 0;
  }
  g_workers.running.fetch_or(1u << n, std::memory_order_release);
  return 1;
}

void VornStopDecodeWorkers() {
  for (uint32_t n = 0; n < kVornMaxDecodeWorkers; ++n) {
    if (!VornDecodeWorkerRunning(n)) continue;
    Worker& w = g_workers.workers[n];
    uint64_t stop = 0;
    while (!w.requests.post(&stop, 1)) plat::Yield();
    while (!w.request_count->release()) plat::Yield();
    w.thread->join();
    w.thread.reset();
    g_workers.running.fetch_and(~(1u << n), std::memory_order_release);
    w.request_count.reset();
    w.done_count.reset();
    plat::TimeEndPeriod(1);
  }
  g_workers.wait_hook.store(nullptr);
}

VornWaitHook VornAsyncWaitHook() { return g_workers.wait_hook.load(); }

// --- Decoding a frame --------------------------------------------------------------------

void VornDecodeTrackPacket(VornMovie* movie, uint32_t k, uint32_t n, const uint8_t* packet, const uint8_t* start,
                           const uint8_t* end) {
  const VornEngineLinks* links = movie->links;
  if (!links || !links->track_ring || !links->track_decoder || n < 4) return;
  if (packet < start || packet > end || uint64_t(end - packet) < n) return;
  VornSoundRing* ring = links->track_ring(movie, k);
  VornAudioDecoder* decoder = links->track_decoder(movie, k);
  if (!ring || !decoder || !ring->bytes) return;
  uint32_t track = movie->active_tracks[k];
  // A damaged count decodes no more than the track's largest packet, and only whole sample
  // frames, so that the ring's channels stay in step.
  uint32_t frame_bytes = 2 * decoder->geometry.channels;
  uint64_t remaining = std::min<uint64_t>(load_le32(packet), movie->track_sizes ? movie->track_sizes[track] : 0);
  remaining -= remaining % frame_bytes;
  // Blocks are read from this packet alone, with a limit 4 bytes past its end.
  const VornAudioData data{packet + 4, n - 4, n};
  size_t pos = 0;
  while (remaining > 0) {
    VornAudioBlockOutput block = VornAudioDecodeBlock(decoder, data, pos);
    if (!block.bytes) break;
    uint32_t take = uint32_t(std::min<uint64_t>(remaining, block.bytes));
    remaining -= take;
    // What does not fit is dropped.
    uint32_t room = VornSoundRingRoom(*ring);
    VornSoundRingPut(ring, reinterpret_cast<const uint8_t*>(block.samples), std::min(take, room - room % frame_bytes));
    pos = block.next;
  }
}

uint32_t VornDecodeFrame(VornMovie* movie, uint32_t part, VornBeforeVideo before_video) {
  uint32_t t0 = QELTimerRead();
  const uint8_t* start = movie->frame_data;
  const uint8_t* end = start ? start + movie->frame_size : nullptr;
  uint32_t tracks = movie->tracks;
  VornPacketPiece pieces[kVornMaxTracks];
  VornPacketLayout layout{0};
  uint32_t walked =
      start ? VornWalkFramePacket(start, movie->frame_size, std::min(tracks, kVornMaxTracks), pieces, &layout) : 0;
  if (part & VornFramePartRest)
    for (uint32_t t = 0; t < walked; ++t) {
      int k = pieces[t].bytes ? ActiveIndex(movie, t) : -1;
      if (k >= 0) VornDecodeTrackPacket(movie, uint32_t(k), pieces[t].bytes, start + pieces[t].offset, start, end);
    }
  uint32_t t1 = QELTimerRead();
  AddTotal(movie->audio_decode_total, t1 - t0);

  if (before_video && movie->video_decoding && movie->planes) before_video(movie);
  uint32_t flags;
  // Decode-only bits a caller may have passed among the open flags never reach the decoder.
  uint32_t movie_flags = movie->movie_flags & ~(VornVideoKeepSet | VornVideoSkipLuma);
  if (movie->video_decoding && movie->planes && start && walked == tracks &&
      VornVideoFlagsForPart(movie_flags, part, &flags)) {
    uint32_t percent =
        VornDecodeVideo(movie->planes, movie->decode_mask, movie->mask_geometry.pitch, start + layout.video_offset,
                        movie->frame_key, end, movie->capacities, flags, movie->header_flags);
    RaiseMax(movie->running_change, percent);
  }
  AddTotal(movie->video_decode_total, QELTimerRead() - t1);
  return 1;
}

// --- Queue and collect -------------------------------------------------------------------

namespace {

// The frame operations' side of a decode: the second change mask, then the begin.
bool BeginDecode(VornMovie* movie) {
  VornEnsureDecodeMask(movie);
  return VornBeginFrame(movie, QELTimerRead()) != nullptr;
}

}  // namespace

uint32_t VornQueueFrameDecode(VornMovie* movie, uint32_t second_worker) {
  if (!movie || movie->jobs[0] || movie->jobs[1]) return 0;
  if (reinterpret_cast<uintptr_t>(movie) & 7) return 0;
  if (!BeginDecode(movie)) return 0;
  g_workers.wait_hook.store(VornWaitFrameJobs);
  bool split = second_worker != 0;
  // Every earlier part is collected, so no worker still counts this movie's parts down.
  std::atomic_ref<uint32_t> in_work(movie->parts_in_work);
  in_work.store(0, std::memory_order_relaxed);
  auto post = [&](uint32_t n, uint32_t part, uint32_t slot) {
    Worker& w = g_workers.workers[n];
    uint64_t job = VornFrameJob(movie, part, slot);
    in_work.fetch_add(1, std::memory_order_relaxed);
    if (!w.requests.post(&job, 1)) {
      in_work.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    movie->jobs[slot] = n | kVornJobQueued;
    w.request_count->release();
  };
  if (VornDecodeWorkerRunning(0)) post(0, split ? VornFramePartLuma : VornFramePartWhole, 0);
  if (split && VornDecodeWorkerRunning(second_worker)) post(second_worker, VornFramePartRest, 1);
  return (movie->jobs[0] || movie->jobs[1]) ? 1 : 0;
}

uint32_t VornCollectFrameDecode(VornMovie* movie, uint32_t timeout) {
  (void)timeout;
  if (!movie) return 1;
  if (!movie->jobs[0] && !movie->jobs[1]) return 1;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    bool first = true;
    while (movie->jobs[slot] & kVornJobPending) {
      uint32_t n = movie->jobs[slot] & 0xFF;
      if (!VornDecodeWorkerRunning(n)) break;
      Worker& w = g_workers.workers[n];
      if (!w.done_count->wait(first ? plat::kInfinite : 0)) break;
      first = false;
      uint64_t item[2];
      if (!w.done.take(item, 2)) break;
      // The item may belong to another movie sharing the worker.
      JobMovie(item[0])->jobs[item[0] & 1] &= ~kVornJobPending;
    }
  }
  if ((movie->jobs[0] & kVornJobPending) || (movie->jobs[1] & kVornJobPending)) return 0;
  movie->jobs[0] = movie->jobs[1] = 0;
  VornFinishFrameDecode(movie);
  return 1;
}

void VornWaitFrameJobs(VornMovie* movie) {
  while (!VornCollectFrameDecode(movie, plat::kInfinite)) {
    // A part whose worker stopped can never be collected: drop it.
    for (uint32_t slot = 0; slot < 2; ++slot)
      if ((movie->jobs[slot] & kVornJobPending) && !VornDecodeWorkerRunning(movie->jobs[slot] & 0xFF))
        movie->jobs[slot] &= ~kVornJobPending;
  }
}

uint32_t VornDecodeFrameHere(VornMovie* movie, VornBeforeVideo before_video) {
  if (!movie || movie->jobs[0] || movie->jobs[1] || !BeginDecode(movie)) return 0;
  VornDecodeFrame(movie, VornFramePartWhole, before_video);
  VornFinishFrameDecode(movie);
  return 1;
}
