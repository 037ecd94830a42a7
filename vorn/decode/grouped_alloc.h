// Lays out an object and all its variable-size parts in one 32-byte aligned block: register
// each part first, then allocate the main record with every registered part behind it.
#pragma once

#include <cstdint>

// Registers a part of `size` bytes whose address is to be stored at `destination`.
void VornGroupedAllocAdd(void** destination, uint64_t size);

template <class T>
inline void VornGroupedAllocAdd(T** destination, uint64_t size) {
  VornGroupedAllocAdd(reinterpret_cast<void**>(destination), size);
}

// Allocates `size` bytes followed by every registered part, fills the destinations and
// forgets the registrations (also on failure, when no destination is written). Freed with
// AlignedFree.
void* VornGroupedAlloc(uint64_t size);

// Parts registered and not yet allocated, the bytes they take and the list capacity, for
// tests.
struct VornGroupedAllocQueue {
  uint32_t count;
  uint64_t queued;
  uint32_t capacity;
};
VornGroupedAllocQueue VornGroupedAllocPending();
