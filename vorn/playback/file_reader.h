// The default reader of a movie that does not lie in memory: the header, tables and index
// are read with ReadAt; frames are fetched through a read-ahead ring of 128 KB slots that
// stay aligned to the movie's 128 KB blocks, filled by the read-ahead service thread or by
// the player thread while it waits. A simulated device speed can slow every read down.
//
// Threads: FetchFrame runs on the player thread and copies from the ring without the lock
// while the ring holds data; FillAhead runs on whichever thread holds the lock (try-lock).
// `filled` and `free` change with atomic adds on both sides; the filler publishes a slot
// (release) only after its bytes are in place, the consumer frees bytes only after it copied
// them.
#pragma once

#include <cstdint>

#include "platform/file.h"

struct VornReaderState;

// The seven input routines at the head of a reader's state.
struct VornReader {
  // Reads `bytes` at movie `offset` (kVornReadOnward: where the last read ended) straight
  // into `destination`; returns the bytes read (fewer sets the error flag).
  uint32_t (*ReadAt)(VornReaderState* reader, uint32_t offset, void* destination, uint32_t bytes);
  // Delivers `bytes` of the movie from `offset`, from the ring or the file. `frame` is not used.
  uint32_t (*FetchFrame)(VornReaderState* reader, uint32_t frame, uint32_t offset, void* destination, uint32_t bytes);
  // Bytes to allocate for a ring that holds at least `wanted` bytes.
  uint32_t (*ChooseBufferSize)(VornReaderState* reader, uint32_t wanted);
  // Gives the reader its ring (null and 0: no ring, as for a preload), the movie size and
  // the simulated speed.
  void (*AttachBuffer)(VornReaderState* reader, void* buffer, uint32_t size, uint64_t movie_size, uint32_t speed);
  // Reads one piece into the ring: the bytes read, 0 when nothing was read, kVornReaderBusy
  // when another thread holds the lock.
  uint32_t (*FillAhead)(VornReaderState* reader, uint32_t pass);
  // Closes the file unless the caller gave it.
  void (*CloseInput)(VornReaderState* reader);
  // Suspends (bit 0) or resumes (bit 1) the read-ahead; bit 31 waits for a fill in
  // progress, or fills at once on resume. Returns the suspended state.
  uint32_t (*ControlFill)(VornReaderState* reader, uint32_t bits);
};

constexpr uint32_t kVornReadOnward = 0xFFFFFFFF;
constexpr uint32_t kVornReaderBusy = 0xFFFFFFFF;
constexpr uint32_t kVornReadPiece = 0x20000;        // one slot of the ring: 128 KB
constexpr uint32_t kVornRingAlignment = 4096;       // the ring starts on a 4 KB boundary
constexpr uint32_t kVornLeastReadBuffer = 0x41000;  // two pieces and the alignment room

constexpr uint32_t kVornControlSuspend = 1;
constexpr uint32_t kVornControlResume = 2;
constexpr uint32_t kVornControlWait = 0x80000000;

// Lock hooks given by the open; null hooks lock nothing and a null try-lock succeeds.
struct VornReaderHooks {
  void (*lock)(VornReaderState* reader);
  bool (*try_lock)(VornReaderState* reader);
  void (*unlock)(VornReaderState* reader);
  void (*yield)(VornReaderState* reader);
};

struct VornReaderState {
  VornReader routines;
  void* owner;  // the movie

  // Flags; read and written across threads through std::atomic_ref.
  uint32_t error;        // a short or failed read: never cleared
  uint32_t filling;      // a FillAhead read is in progress
  uint32_t suspended;    // ControlFill bit 0
  const uint32_t* busy;  // the movie's flag, set while a frame operation works; may be null

  // Statistics (milliseconds of QELTimerRead, bytes).
  uint64_t bytes_read;
  uint32_t read_time;        // every read from the file
  uint32_t fetch_time;       // time spent in FetchFrame (foreground)
  uint32_t idle_time;        // read-ahead while no frame operation ran
  uint32_t background_time;  // read-ahead during frame operations
  uint32_t highest_fill;

  // Ring. Offsets count from `ring`; `read` belongs to the consumer (and to the filler only
  // while the ring is empty under the lock), `write` to the filler.
  uint8_t* ring;
  uint32_t ring_size;  // a multiple of kVornReadPiece
  uint32_t read;
  uint32_t write;
  uint32_t free;         // atomic
  uint32_t filled;       // atomic
  uint32_t fill_target;  // atomic

  // File. Positions are movie offsets; the base is the file position of the movie's first byte.
  plat::FileHandle file;
  uint32_t handle_given;
  uint64_t base;
  uint64_t file_position;  // movie offset of the next byte read from the file
  uint64_t read_position;  // movie offset of the next byte handed to the movie
  uint64_t movie_size;     // header size field + 8

  uint32_t speed;  // simulated bytes per second, 0 = none
  int64_t debt;    // milliseconds the simulated device is still owed

  VornReaderHooks hooks;
};

// Fills the seven routines for a named file, or for a caller's descriptor (`handle_given`)
// whose current position is the movie's first byte. False when the file cannot be opened.
bool VornFileReaderOpen(VornReaderState* reader, const char* name, plat::FileHandle handle, bool handle_given);

// The bytes the file holds from the movie's first byte on; false when the file cannot tell.
bool VornFileReaderBytesHeld(const VornReaderState* reader, uint64_t* bytes);

uint32_t VornFileReaderReadAt(VornReaderState* reader, uint32_t offset, void* destination, uint32_t bytes);
uint32_t VornFileReaderFetchFrame(VornReaderState* reader, uint32_t frame, uint32_t offset, void* destination,
                                  uint32_t bytes);
uint32_t VornFileReaderBufferSize(VornReaderState* reader, uint32_t wanted);
void VornFileReaderAttachBuffer(VornReaderState* reader, void* buffer, uint32_t size, uint64_t movie_size,
                                uint32_t speed);
uint32_t VornFileReaderFillAhead(VornReaderState* reader, uint32_t pass);
void VornFileReaderClose(VornReaderState* reader);
uint32_t VornFileReaderControl(VornReaderState* reader, uint32_t bits);
// Waits until `bytes` read since `start` have taken as long as the simulated speed asks,
// carrying the debt (or a small credit) to the next read.
void VornFileReaderThrottle(VornReaderState* reader, uint64_t bytes, uint32_t start);

// Bytes in the ring and the ring's fill target, as the service threads and the frame
// operations read them.
uint32_t VornReaderFilled(const VornReaderState* reader);
uint32_t VornReaderFillTarget(const VornReaderState* reader);
bool VornReaderFailed(const VornReaderState* reader);
// Fails the reader as a short read does (for a read that cannot be done whole).
void VornReaderSetFailed(VornReaderState* reader);
bool VornReaderSuspended(const VornReaderState* reader);
bool VornReaderFilling(const VornReaderState* reader);
