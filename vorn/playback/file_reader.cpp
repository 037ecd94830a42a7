/*
 * Reads a movie from a file: ReadAt reads straight from the file, while FetchFrame serves frames
 * from a ring of 128 KB slots that FillAhead fills one slot per call. FetchFrame copies from the
 * ring without the lock while it continues at the read position and the ring holds enough. A jump
 * or an empty ring makes it take the lock, skip or drop ring bytes and read the rest directly.
 * Both keep file_position minus read_position equal to filled. A short read sets a sticky error
 * that stops later fetches and fills, and Throttle stretches each file read to the simulated
 * speed.
 */
#include "vorn/playback/file_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel.h"
#include "vorn/decode/timer.h"
#include "vorn/playback/atomic_field.h"

namespace {

void lock(VornReaderState* r) {
  if (r->hooks.lock) r->hooks.lock(r);
}
bool try_lock(VornReaderState* r) { return r->hooks.try_lock ? r->hooks.try_lock(r) : true; }
void unlock(VornReaderState* r) {
  if (r->hooks.unlock) r->hooks.unlock(r);
}
void yield(VornReaderState* r) {
  if (r->hooks.yield)
    r->hooks.yield(r);
  else
    plat::Sleep(0);
}

// With a 0x60000 ring, 0x50000 + 0x20000 wraps to 0x10000; without a ring every offset is 0.
uint32_t wrap(const VornReaderState* r, uint64_t offset) { return r->ring_size ? uint32_t(offset % r->ring_size) : 0; }

// Reads from the file at a movie offset; every read positions the file itself, so a
// caller's descriptor may have been moved in between.
uint32_t read_file(VornReaderState* r, uint64_t position, void* destination, uint32_t bytes) {
  // A failed seek answers 0, which callers count as a short read and so as an error.
  if (bytes == 0) return 0;
  if (!plat::FileSeek(r->file, r->base + position)) return 0;
  return uint32_t(plat::FileRead(r->file, destination, bytes));
}

bool busy(const VornReaderState* r) { return r->busy && AtomicLoad(*r->busy, std::memory_order_relaxed) != 0; }

void set_error(VornReaderState* r) { AtomicStore(r->error, 1u); }

// With a 0x100000 movie, read position 0xF0000 and a 0x40000 ring, the target is 0x10000.
void update_fill_target(VornReaderState* r) {
  uint64_t left = r->movie_size > r->read_position ? r->movie_size - r->read_position : 0;
  AtomicStore(r->fill_target, uint32_t(std::min<uint64_t>(left, r->ring_size)), std::memory_order_relaxed);
}

// Copies n ring bytes from the read offset, wrapping at the ring end.
void copy_out(VornReaderState* r, uint32_t read, uint8_t* destination, uint32_t n) {
  // The caller keeps n within the filled bytes; with a 0x60000 ring, read 0x5F000 and n 0x3000,
  // 0x1000 bytes come from the end and 0x2000 from the start.
  uint32_t first = std::min(n, r->ring_size - read);
  std::memcpy(destination, r->ring + read, first);
  std::memcpy(destination + first, r->ring, n - first);
}

}  // namespace

// Clears the whole state first, hooks included, so lock hooks must be set after the open.
bool VornFileReaderOpen(VornReaderState* reader, const char* name, plat::FileHandle handle, bool handle_given) {
  *reader = VornReaderState{};
  reader->file = plat::kInvalidFile;
  if (handle_given) {
    uint64_t base = 0;
    // A given descriptor's current position becomes the base; an invalid descriptor, or one that
    // cannot tell its position, fails.
    if (handle == plat::kInvalidFile || !plat::FileTell(handle, &base)) return false;
    reader->file = handle;
    reader->handle_given = 1;
    reader->base = base;
  } else {
    reader->file = plat::FileOpen(name, plat::FileAccess::kRead);
    if (reader->file == plat::kInvalidFile) return false;
  }
  reader->routines = VornReader{VornFileReaderReadAt,       VornFileReaderFetchFrame, VornFileReaderBufferSize,
                                VornFileReaderAttachBuffer, VornFileReaderFillAhead,  VornFileReaderClose,
                                VornFileReaderControl};
  return true;
}

bool VornFileReaderBytesHeld(const VornReaderState* r, uint64_t* bytes) {
  uint64_t size = 0;
  if (r->file == plat::kInvalidFile || !plat::FileSize(r->file, &size)) return false;
  *bytes = size > r->base ? size - r->base : 0;
  return true;
}

uint32_t VornFileReaderReadAt(VornReaderState* r, uint32_t offset, void* destination, uint32_t bytes) {
  lock(r);
  // kVornReadOnward keeps the file position where the previous read ended.
  if (offset != kVornReadOnward && offset != r->file_position) r->file_position = offset;
  uint32_t got = read_file(r, r->file_position, destination, bytes);
  if (got < bytes) set_error(r);
  r->file_position += got;
  r->read_position = r->file_position;
  update_fill_target(r);
  unlock(r);
  return got;
}

uint32_t VornFileReaderBufferSize(VornReaderState*, uint32_t wanted) {
  // Rounds up to whole pieces in 64 bits, because 0xFFFFFFFF plus a piece would overflow 32. It
  // then adds 4 KB so that alignment cannot cost a piece: 0x40001 wanted gives 0x60000 + 0x1000 =
  // 0x61000. The 0x41000 floor also covers 0 wanted.
  uint64_t pieces = (uint64_t(wanted) + kVornReadPiece - 1) / kVornReadPiece * kVornReadPiece;
  uint64_t size = std::max<uint64_t>(pieces + kVornRingAlignment, kVornLeastReadBuffer);
  // The largest ring a 32-bit size can describe.
  return uint32_t(std::min<uint64_t>(size, 0xFFFE0000ull + kVornRingAlignment - kVornReadPiece));
}

void VornFileReaderAttachBuffer(VornReaderState* r, void* buffer, uint32_t size, uint64_t movie_size, uint32_t speed) {
  // The lock keeps a fill from writing while the ring changes; the ring starts empty, and both
  // positions keep their values.
  lock(r);
  uint8_t* start = nullptr;
  uint32_t ring = 0;
  if (buffer && size > 0) {
    uintptr_t p = reinterpret_cast<uintptr_t>(buffer);
    // A 0x61000 block one byte past a 4 KB boundary loses 0xFFF, leaving 0x60001, which trims to a
    // 0x60000 ring. A block smaller than a piece gives no ring.
    uintptr_t aligned = (p + kVornRingAlignment - 1) & ~uintptr_t(kVornRingAlignment - 1);
    uint64_t usable = size > aligned - p ? size - (aligned - p) : 0;
    ring = uint32_t(usable / kVornReadPiece * kVornReadPiece);
    start = ring ? reinterpret_cast<uint8_t*>(aligned) : nullptr;
  }
  r->ring = start;
  r->ring_size = ring;
  AtomicStore(r->read, 0u, std::memory_order_relaxed);
  AtomicStore(r->write, 0u, std::memory_order_relaxed);
  AtomicStore(r->free, ring);
  AtomicStore(r->filled, 0u);
  r->movie_size = movie_size;
  r->speed = speed;
  update_fill_target(r);
  unlock(r);
}

void VornFileReaderClose(VornReaderState* r) {
  lock(r);
  // A caller's descriptor stays open; the invalid mark makes a second close do nothing.
  if (!r->handle_given && r->file != plat::kInvalidFile) plat::FileClose(r->file);
  r->file = plat::kInvalidFile;
  unlock(r);
}

uint32_t VornFileReaderFetchFrame(VornReaderState* r, uint32_t, uint32_t offset, void* destination, uint32_t bytes) {
  if (AtomicLoad(r->error)) return 0;
  const uint32_t t0 = QELTimerRead();
  bool locked = false;
  // Only a jump takes the lock, so the filler cannot move the ring meanwhile; continuing at the
  // read position copies without it.
  if (offset != kVornReadOnward && offset != r->read_position) {
    lock(r);
    locked = true;
    // A target within bytes already read from the file is reached by dropping the ring bytes
    // before it. Any other jump empties the ring and restarts the file there.
    if (r->read_position < offset && offset <= r->file_position) {
      // The bytes up to the offset are already in the ring: drop them.
      uint32_t skipped = uint32_t(offset - r->read_position);
      r->read_position = offset;
      AtomicStore(r->read, wrap(r, uint64_t(AtomicLoad(r->read, std::memory_order_relaxed)) + skipped),
                  std::memory_order_relaxed);
      AtomicSub(r->filled, skipped);
      AtomicAdd(r->free, skipped);
    } else {
      r->file_position = r->read_position = offset;
      AtomicStore(r->read, 0u, std::memory_order_relaxed);
      AtomicStore(r->write, 0u, std::memory_order_relaxed);
      AtomicStore(r->filled, 0u);
      AtomicStore(r->free, r->ring_size);
    }
  }

  auto* out = static_cast<uint8_t*>(destination);
  uint32_t done = 0;
  // At most two passes. The first copies without the lock; if bytes are missing, it locks and
  // copies what the filler added meanwhile, then reads the rest straight from the file.
  for (;;) {
    uint32_t filled = AtomicLoad(r->filled);
    if (filled > 0 && done < bytes) {
      uint32_t n = std::min(filled, bytes - done);
      uint32_t read = AtomicLoad(r->read, std::memory_order_relaxed);
      copy_out(r, read, out + done, n);
      AtomicStore(r->read, wrap(r, uint64_t(read) + n), std::memory_order_relaxed);
      r->read_position += n;
      done += n;
      AtomicSub(r->filled, n);
      AtomicAdd(r->free, n);
    }
    if (done == bytes) {
      RelaxedAdd(r->fetch_time, QELTimerRead() - t0);
      break;
    }
    if (locked) {
      // The ring is empty and the lock is ours: the file position is the read position.
      const uint32_t t = QELTimerRead();
      uint32_t want = bytes - done;
      // Missing bytes here mean the ring was drained, so both positions advance together and agree
      // with the empty ring.
      uint32_t got = read_file(r, r->file_position, out + done, want);
      if (got < want) set_error(r);
      r->file_position += got;
      r->read_position += got;
      done += got;
      RelaxedAdd(r->bytes_read, uint64_t(got));
      VornFileReaderThrottle(r, got, t);
      const uint32_t now = QELTimerRead();
      RelaxedAdd(r->read_time, now - t);
      RelaxedAdd(r->fetch_time, now - t0);
      break;
    }
    // The read-ahead may have added bytes meanwhile.
    lock(r);
    locked = true;
  }

  update_fill_target(r);
  uint32_t filled = AtomicLoad(r->filled);
  // A fill within a piece of the target counts as full: with a target of 0x40000, 0x20001 filled
  // gives 0x40001, and the target drops to 0x20001.
  if (uint64_t(filled) + kVornReadPiece > AtomicLoad(r->fill_target, std::memory_order_relaxed))
    AtomicStore(r->fill_target, filled, std::memory_order_relaxed);
  if (locked) unlock(r);
  return done;
}

uint32_t VornFileReaderFillAhead(VornReaderState* r, uint32_t) {
  if (AtomicLoad(r->error) || AtomicLoad(r->suspended)) return 0;
  if (!try_lock(r)) {
    yield(r);
    return kVornReaderBusy;
  }
  uint64_t left = r->movie_size > r->file_position ? r->movie_size - r->file_position : 0;
  // With less than a piece free or nothing left to read, the target becomes the fill, so the ring
  // reads as full.
  if (AtomicLoad(r->free) < kVornReadPiece || left == 0) {
    AtomicStore(r->fill_target, AtomicLoad(r->filled), std::memory_order_relaxed);
    unlock(r);
    return 0;
  }
  uint32_t n = uint32_t(std::min<uint64_t>(left, kVornReadPiece));
  const uint32_t t = QELTimerRead();
  // After a direct read that stops at movie offset 10, skip is 10 and this piece fills only the
  // last 0x20000 - 10 bytes of its slot. The movie's final piece (n == left) lands at the slot's
  // start.
  uint32_t skip = uint32_t(r->file_position % kVornReadPiece);
  if (skip > n || n == left) skip = 0;
  uint32_t write = AtomicLoad(r->write, std::memory_order_relaxed);
  // A fill that starts inside a block lands at the block's place in its slot; the ring is
  // empty then (first fill after a reposition or a direct read).
  if (skip) AtomicStore(r->read, wrap(r, uint64_t(write) + skip), std::memory_order_relaxed);

  const bool busy_before = busy(r);
  AtomicStore(r->filling, 1u, std::memory_order_relaxed);
  // write is always a whole number of pieces into a ring of whole pieces, so write + n never
  // passes the ring's end.
  uint32_t got = read_file(r, r->file_position, r->ring + write + skip, n - skip);
  AtomicStore(r->filling, 0u, std::memory_order_relaxed);
  if (got < n - skip) set_error(r);
  if (got > 0) {
    RelaxedAdd(r->bytes_read, uint64_t(got));
    r->file_position += got;
    // write advances a whole slot even for a short final piece, which keeps the slots on piece
    // boundaries.
    AtomicStore(r->write, wrap(r, uint64_t(write) + kVornReadPiece), std::memory_order_relaxed);
    AtomicSub(r->free, got);
    uint32_t filled = AtomicAdd(r->filled, got) + got;
    AtomicMax(r->highest_fill, filled);
    VornFileReaderThrottle(r, got, t);
    const uint32_t dt = QELTimerRead() - t;
    RelaxedAdd(r->read_time, dt);
    const bool busy_after = busy(r);
    // The read counts as idle only when no frame operation ran at either end of it.
    if (!busy_before && !busy_after)
      RelaxedAdd(r->idle_time, dt);
    else
      RelaxedAdd(r->background_time, dt);
  }
  unlock(r);
  return got;
}

uint32_t VornFileReaderControl(VornReaderState* r, uint32_t bits) {
  if (bits & kVornControlSuspend) {
    if (!AtomicLoad(r->suspended)) AtomicStore(r->suspended, 1u);
    // Taking and dropping the lock waits out a fill already under way.
    if (bits & kVornControlWait) {
      lock(r);
      unlock(r);
    }
  }
  if (bits & kVornControlResume) {
    // Only a value of 1 is cleared.
    if (AtomicLoad(r->suspended) == 1) AtomicStore(r->suspended, 0u);
    if (bits & kVornControlWait) VornFileReaderFillAhead(r, 0);
  }
  return AtomicLoad(r->suspended);
}

void VornFileReaderThrottle(VornReaderState* r, uint64_t bytes, uint32_t start) {
  if (r->speed == 0) return;
  // Computed in 64 bits: 0x20000 bytes at 100000 B/s make 1310 ms, less the time the read already
  // took.
  const int64_t due = int64_t(bytes * 1000 / r->speed);
  const uint32_t last = QELTimerRead();
  r->debt += due - int64_t(uint32_t(last - start));
  // Sleeping on the clock (rather than spinning) lets the debt run out on a fake clock too.
  while (r->debt > 0) {
    int64_t waited = int64_t(uint32_t(QELTimerRead() - last));
    // Overshoot stays as negative debt, a credit for the next read.
    if (waited >= r->debt) {
      r->debt -= waited;
      break;
    }
    plat::Sleep(uint32_t(std::min<int64_t>(r->debt - waited, 0x7FFFFFFF)));
  }
}

uint32_t VornReaderFilled(const VornReaderState* r) { return AtomicLoad(r->filled); }
uint32_t VornReaderFillTarget(const VornReaderState* r) {
  return AtomicLoad(r->fill_target, std::memory_order_relaxed);
}
bool VornReaderFailed(const VornReaderState* r) { return AtomicLoad(r->error) != 0; }
void VornReaderSetFailed(VornReaderState* r) { set_error(r); }
bool VornReaderSuspended(const VornReaderState* r) { return AtomicLoad(r->suspended) != 0; }
bool VornReaderFilling(const VornReaderState* r) { return AtomicLoad(r->filling, std::memory_order_relaxed) != 0; }
