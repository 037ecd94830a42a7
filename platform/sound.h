// Sound output services, in two shapes:
// - a block queue (waveOut's role): blocks are written in order, each is marked done once it
//   has played, and the player polls those marks;
// - a looping ring buffer (DirectSound's role) with a play cursor and a write cursor, locked
//   in one or two parts, that can be lost and restored.
//
// Back ends: platform/headless/ (a device that consumes bytes at the format's rate on the
// kernel clock, the fake clock of tests included, and keeps what it played) and platform/sdl/
// (SDL2 audio). `Sound()` hands out the back end chosen for this process.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/display.h"

namespace plat {

struct WaveFormat {
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;  // 8 (unsigned) or 16 (signed, little-endian)
  uint32_t block_align() const { return uint32_t(bits / 8) * channels; }
  uint32_t bytes_per_second() const { return block_align() * rate; }
  bool operator==(const WaveFormat&) const = default;
};

// One block of the queue. The device sets kBlockDone when it has played the block; the
// flags may change on the device's own thread, hence the atomic.
constexpr uint32_t kBlockDone = 1;
constexpr uint32_t kBlockQueued = 2;
struct SoundBlock {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  std::atomic<uint32_t> flags{kBlockDone};
};

class BlockSoundDevice {
 public:
  virtual ~BlockSoundDevice() = default;
  // Queues a block behind those already queued; false when the device refused it (the block
  // is then not queued and its flags are unchanged).
  virtual bool Write(SoundBlock* block) = 0;
  virtual void Pause() = 0;
  virtual void Restart() = 0;
  // Stops and marks every queued block done.
  virtual void Reset() = 0;
  // Left level in the low 16 bits, right in the high 16 bits (0xFFFF: full).
  virtual void SetVolume(uint32_t levels) = 0;
  // Brings the done marks up to date (the headless device plays lazily, by the clock).
  virtual void Poll() {}
  // Resets and closes the device; the object is gone afterwards.
  virtual void Close() = 0;
};

enum class SoundResult : uint32_t { ok = 0, buffer_lost, failed };

struct RingBufferSpec {
  bool primary = false;  // the device's primary buffer (format and looping play only)
  uint32_t bytes = 0;    // secondary buffers
  WaveFormat format;
  uint32_t flags = 0;  // recorded
};

class RingSoundBuffer {
 public:
  virtual ~RingSoundBuffer() = default;
  virtual SoundResult SetFormat(const WaveFormat& format) = 0;  // primary buffers
  // Locks `bytes` from `offset`; a region that wraps comes back in two parts.
  virtual SoundResult Lock(uint32_t offset, uint32_t bytes, uint8_t** part1, uint32_t* bytes1, uint8_t** part2,
                           uint32_t* bytes2) = 0;
  virtual SoundResult Unlock(uint8_t* part1, uint32_t bytes1, uint8_t* part2, uint32_t bytes2) = 0;
  virtual SoundResult Restore() = 0;
  virtual SoundResult GetCurrentPosition(uint32_t* play, uint32_t* write) = 0;
  virtual SoundResult Play(bool looping) = 0;
  virtual SoundResult Stop() = 0;
  virtual bool IsPlaying() = 0;
  virtual SoundResult SetCurrentPosition(uint32_t offset) = 0;
  virtual SoundResult SetFrequency(uint32_t hz) = 0;
  virtual SoundResult SetPan(int32_t hundredths_db) = 0;     // -10000 (left) .. 10000 (right)
  virtual SoundResult SetVolume(int32_t hundredths_db) = 0;  // -10000 .. 0
  virtual void Release() = 0;
};

class RingSoundObject {
 public:
  virtual ~RingSoundObject() = default;
  virtual bool SetCooperativeLevel(WindowId window, uint32_t level) = 0;
  virtual RingSoundBuffer* CreateBuffer(const RingBufferSpec& spec) = 0;
  virtual void Release() = 0;
};

class SoundHost {
 public:
  virtual ~SoundHost() = default;
  virtual const char* name() const = 0;
  virtual BlockSoundDevice* OpenBlockDevice(const WaveFormat& format) = 0;
  // Whether the ring device's library can be loaded, then making its object.
  virtual bool LoadRingLibrary() = 0;
  virtual RingSoundObject* CreateRingObject() = 0;
};

// The sound host of this process: headless when VORN_HEADLESS=1 is set or no audio device
// opens, SDL2 audio otherwise.
SoundHost& Sound();
void UseSoundHost(SoundHost* host);

}  // namespace plat
