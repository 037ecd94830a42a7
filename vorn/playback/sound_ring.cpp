/*
 * Counts, bounds and performs writes into a one-writer, one-reader ring: Used and Room read both
 * offsets with acquire loads, and Put copies the bytes before storing the new write offset with
 * release.
 */
#include "vorn/playback/sound_ring.h"

#include <algorithm>
#include <cstring>

uint32_t VornSoundRingUsed(const VornSoundRing& ring) {
  if (!ring.size) return 0;
  uint32_t read = VornSoundRingLoad(ring.read), write = VornSoundRingLoad(ring.write);
  // With read 40 and write 8 in a 64-byte ring, 64 - 32 = 32 bytes are used.
  return write >= read ? write - read : ring.size - (read - write);
}

uint32_t VornSoundRingRoom(const VornSoundRing& ring) {
  uint32_t free = (ring.size - VornSoundRingUsed(ring)) & ~15u;
  // Exactly 16 free bytes leave no room: writing them would bring write onto read.
  return free >= 16 ? free - 16 : 0;
}

uint32_t VornSoundRingPut(VornSoundRing* ring, const uint8_t* data, uint32_t bytes) {
  uint32_t put = std::min(bytes, VornSoundRingRoom(*ring));
  if (!put) return 0;
  uint32_t write = ring->write;  // only this writer moves it
  uint32_t first = std::min(put, ring->size - write);
  std::memcpy(ring->bytes + write, data, first);
  std::memcpy(ring->bytes, data + first, put - first);
  write += put;
  if (write >= ring->size) write -= ring->size;
  VornSoundRingStore(ring->write, write);
  return put;
}
