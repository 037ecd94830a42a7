#include "platform/heap.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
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

namespace {
constexpr size_t kLargePage = size_t(2) << 20;
size_t MappedBytes(size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }
}  // namespace

void* MapZeroedBlock(size_t bytes) {
  const long long largest = g_faults.largest_block;
  if (largest >= 0 && bytes > uint64_t(largest)) return nullptr;
  if (bytes == 0 || bytes > SIZE_MAX / 2) return nullptr;
  if (g_faults.allocations_left.take(1) == 0) return nullptr;
  // A mapping one large page longer, trimmed at both ends to the aligned block.
  const size_t size = MappedBytes(bytes), over = size + kLargePage;
  void* raw = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
  if (aligned > start) munmap(raw, aligned - start);
  if (aligned + size < start + over) munmap(reinterpret_cast<void*>(aligned + size), start + over - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(block, size, MADV_HUGEPAGE);  // a hint: without it the block has small pages
#endif
  ++g_live;
  return block;
}

void UnmapBlock(void* block, size_t bytes) {
  if (!block) return;
  --g_live;
  munmap(block, MappedBytes(bytes));
}

}  // namespace plat
