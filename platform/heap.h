// A private heap: created once, grows without limit, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/shared_value.h"

namespace plat {

struct Heap;

Heap* HeapCreate();
// Null when the heap cannot supply the block.
void* HeapAlloc(Heap* heap, size_t bytes);
void HeapFree(Heap* heap, void* block);

// Large blocks of zero bytes straight from the system, for buffers that live long: aligned to
// 2 MiB and, where the system allows, backed by 2 MiB pages as they are first touched, so that
// touching them takes a few faults instead of one every 4 KiB. Null when the system cannot
// supply the block (the seams below apply as to HeapAlloc); `bytes` is given back to free it.
void* MapZeroedBlock(size_t bytes);
void UnmapBlock(void* block, size_t bytes);

// --- Test seams -------------------------------------------------------------------------
// Any thread may change and read these while others allocate.
struct HeapFaults {
  SharedValue<bool> fail_create = false;
  // Number of allocations that still succeed before every further one fails; -1: no limit.
  SharedValue<long> allocations_left = -1;
  // Blocks of more bytes than this fail, as on a machine with that much memory; -1: no limit.
  SharedValue<long long> largest_block = -1;
};
HeapFaults& heap_faults();
// Blocks allocated and not yet freed, over every heap of the process.
long HeapLiveBlocks();
// Heaps created so far.
long HeapCreateCount();

}  // namespace plat
