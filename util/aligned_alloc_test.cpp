/*
 * Checks the allocator's limits, the alignment and header of its blocks, that the C and C++ entry
 * points share one heap, that a failing heap gives null, and that racing first calls make one
 * heap.
 */
#include "util/aligned_alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/heap.h"

namespace {

TEST(AlignedAlloc, RefusesZeroAndAllOnes) {
  EXPECT_EQ(AlignedAlloc(0), nullptr);
  EXPECT_EQ(AlignedAlloc(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(AlignedAlloc(~size_t(0)), nullptr);
  EXPECT_EQ(utilmalloc(0), nullptr);
  AlignedFree(nullptr);
  utilfree(nullptr);
}

TEST(AlignedAlloc, BlocksAreAlignedWithTheirHeader) {
  // The sizes sit on both sides of the 32-byte alignment, plus a large block.
  for (size_t n : {size_t(1), size_t(31), size_t(32), size_t(33), size_t(4096), size_t(1) << 20}) {
    std::vector<void*> blocks;
    // Several blocks, so that raw addresses with different remainders are seen.
    for (int i = 0; i < 16; ++i) {
      auto* b = static_cast<uint8_t*>(AlignedAlloc(n));
      ASSERT_NE(b, nullptr) << n;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u) << n;
      EXPECT_GE(AlignedBlockHeader::distance(b), 33) << n;
      EXPECT_LE(AlignedBlockHeader::distance(b), 64) << n;
      EXPECT_EQ(AlignedBlockHeader::source(b), kAlignedSourceHeap);
      std::memset(b, 0xA5, n);  // the whole block is usable (the sanitizer build checks)
      blocks.push_back(b);
    }
    for (void* b : blocks) AlignedFree(b);
  }
}

TEST(AlignedAlloc, ExportedPairIsTheSameAllocator) {
  long live = plat::HeapLiveBlocks();
  void* p = utilmalloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
  // Each request takes exactly one block from the heap, and freeing it through AlignedFree returns
  // it.
  EXPECT_EQ(plat::HeapLiveBlocks(), live + 1);
  AlignedFree(p);
  EXPECT_EQ(plat::HeapLiveBlocks(), live);
}

TEST(AlignedAlloc, HeapFailureGivesNull) {
  // With no allocations left the heap refuses, and AlignedAlloc passes that on as null; after the
  // reset, allocation succeeds again.
  plat::heap_faults().allocations_left = 0;
  EXPECT_EQ(AlignedAlloc(10), nullptr);
  plat::heap_faults().allocations_left = -1;
  void* p = AlignedAlloc(10);
  EXPECT_NE(p, nullptr);
  AlignedFree(p);
}

TEST(AlignedAlloc, ConcurrentFirstUseMakesOneHeap) {
  std::vector<std::thread> threads;
  std::vector<void*> got(8);
  // Each thread writes only its own slot of got.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = AlignedAlloc(64); });
  for (auto& t : threads) t.join();
  for (void* p : got) {
    EXPECT_NE(p, nullptr);
    AlignedFree(p);
  }
  EXPECT_TRUE(AlignedHeapExists());
  // call_once in heap() allows a single creation, even if an earlier test was the first caller.
  EXPECT_EQ(plat::HeapCreateCount(), 1);
}

}  // namespace
