/*
 * Hands out 32-byte aligned blocks from one private heap, made on first use. Each request is
 * padded by kAlignedRoom, and the block starts at the next aligned address that leaves at least 33
 * bytes in front. The step taken is stored in the byte just below the block, so AlignedFree can
 * get back the heap's own pointer. utilmalloc and utilfree are C entry points onto the same two
 * functions.
 */
#include "util/aligned_alloc.h"

#include <mutex>

#include "platform/heap.h"

// The compressor's build hands out a valid block for a request of 0 bytes.
#ifndef VORN_ALLOC_ACCEPTS_ZERO
#define VORN_ALLOC_ACCEPTS_ZERO 0
#endif

namespace {
plat::Heap* g_heap = nullptr;
std::once_flag g_heap_once;

plat::Heap* heap() {
  // call_once runs HeapCreate once, even when the first calls race; if it returns null, g_heap
  // stays null and every later request gives null.
  std::call_once(g_heap_once, [] { g_heap = plat::HeapCreate(); });
  return g_heap;
}
}  // namespace

void* AlignedAlloc(size_t bytes) {
  // The upper limit also keeps bytes + kAlignedRoom from wrapping.
  if ((!VORN_ALLOC_ACCEPTS_ZERO && bytes == 0) || bytes >= 0xFFFFFFFFu) return nullptr;
  plat::Heap* h = heap();
  if (!h) return nullptr;
  auto* raw = static_cast<uint8_t*>(plat::HeapAlloc(h, bytes + kAlignedRoom));
  if (!raw) return nullptr;
  // A remainder of 0 gives 64 and a remainder of 31 gives 33, so the block is aligned, has room
  // for its header, and still ends within the padding.
  uint8_t distance = uint8_t(64 - reinterpret_cast<uintptr_t>(raw) % 32);
  uint8_t* block = raw + distance;
  block[-1] = distance;
  block[-2] = kAlignedSourceHeap;
  return block;
}

void AlignedFree(void* block) {
  if (!block) return;
  auto* b = static_cast<uint8_t*>(block);
  // Uses g_heap directly: a block from AlignedAlloc means the heap already exists.
  plat::HeapFree(g_heap, b - b[-1]);
}

bool AlignedHeapExists() { return g_heap != nullptr; }

extern "C" {
void* utilmalloc(uint32_t bytes) { return AlignedAlloc(bytes); }
void utilfree(void* block) { AlignedFree(block); }
}
