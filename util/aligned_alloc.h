// 32-byte aligned blocks from a private heap. The bytes just below a block record how far
// back the heap's block starts (byte -1, 33 to 64) and where the block came from (byte -2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn_api.h"

// Bytes in front of each block: the header and the room for aligning.
constexpr size_t kAlignedRoom = 64;
constexpr uint8_t kAlignedSourceHeap = 0;

struct AlignedBlockHeader {
  // Reads the header of a block returned by AlignedAlloc.
  static uint8_t distance(const void* block) { return static_cast<const uint8_t*>(block)[-1]; }
  static uint8_t source(const void* block) { return static_cast<const uint8_t*>(block)[-2]; }
};

// Null for 0 bytes (except in the compressor's build) and for 0xFFFFFFFF or more bytes
// than the heap can address.
void* AlignedAlloc(size_t bytes);
// Null is ignored.
void AlignedFree(void* block);

// Heaps created by this module (one at most), for tests.
bool AlignedHeapExists();

extern "C" {
VORN_API void* utilmalloc(uint32_t bytes);
VORN_API void utilfree(void* block);
}
