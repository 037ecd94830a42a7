#include "platform/heap.h"

#include <atomic>
#include <cstdlib>

namespace plat {
namespace {
std::atomic<long> g_live{0};
std::atomic<long> g_created{0};
HeapFaults g_faults;
// Distinct objects, so that a heap handle is never null.
struct HeapTag {
  int unused;
};
}  // namespace

struct Heap {
  HeapTag tag;
};

HeapFaults& heap_faults() { return g_faults; }
long HeapLiveBlocks() { return g_live.load(); }
long HeapCreateCount() { return g_created.load(); }

Heap* HeapCreate() {
  if (g_faults.fail_create) return nullptr;
  ++g_created;
  return new Heap{};
}

void* HeapAlloc(Heap*, size_t bytes) {
  const long long largest = g_faults.largest_block;
  if (largest >= 0 && bytes > uint64_t(largest)) return nullptr;
  if (g_faults.allocations_left.take(1) == 0) return nullptr;
  void* p = std::malloc(bytes ? bytes : 1);
  if (p) ++g_live;
  return p;
}

void HeapFree(Heap*, void* block) {
  if (!block) return;
  --g_live;
  std::free(block);
}

}  // namespace plat
