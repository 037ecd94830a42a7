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

namespace {
// The test seams' answer to a request for a block: refused when it is larger than the
// largest allowed, or when the allowed allocations are used up (which uses one up).
bool SeamsRefuse(size_t bytes) {
  const long long largest = g_faults.largest_block;
  if (largest >= 0 && bytes > uint64_t(largest)) return true;
  return g_faults.allocations_left.take(1) == 0;
}
}  // namespace

void* HeapAlloc(Heap*, size_t bytes) {
  if (SeamsRefuse(bytes)) return nullptr;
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
uintptr_t RoundUpToLargePage(uintptr_t n) { return (n + kLargePage - 1) / kLargePage * kLargePage; }
}  // namespace

void* MapZeroedBlock(size_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX / 2 || SeamsRefuse(bytes)) return nullptr;
  // A mapping one large page longer, trimmed at both ends to the aligned block.
  const size_t size = RoundUpToLargePage(bytes), over = size + kLargePage;
  void* raw = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUpToLargePage(start);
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
  munmap(block, RoundUpToLargePage(bytes));
}

}  // namespace plat
