// A track's ring of decoded 16-bit samples: one writer (the decode of the frame's audio)
// moves only the write position, after the bytes are in place; one reader (the sound service)
// moves only the read position. The writer always leaves a gap of at least 16 bytes, so that
// a full ring never reads as empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct VornSoundRing {
  uint8_t* bytes;
  uint32_t size;  // a multiple of 16
  uint32_t read;  // offsets into bytes
  uint32_t write;
};

inline uint32_t VornSoundRingLoad(const uint32_t& position) {
  return std::atomic_ref<const uint32_t>(position).load(std::memory_order_acquire);
}
inline void VornSoundRingStore(uint32_t& position, uint32_t value) {
  std::atomic_ref<uint32_t>(position).store(value, std::memory_order_release);
}

// Bytes between the read and the write position.
uint32_t VornSoundRingUsed(const VornSoundRing& ring);
// Bytes the writer may add: the free space rounded down to 16, less the 16-byte gap.
uint32_t VornSoundRingRoom(const VornSoundRing& ring);
// Copies up to `bytes` bytes to the write position, wrapping at the ring's end, and publishes
// the new write position; returns the bytes written (at most the room).
uint32_t VornSoundRingPut(VornSoundRing* ring, const uint8_t* data, uint32_t bytes);
