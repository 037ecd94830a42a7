#include "vorn/decode/grouped_alloc.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/heap.h"
#include "util/aligned_alloc.h"

namespace {

// Registers parts of the given sizes behind a main record of `main_size` bytes and returns
// each part's start relative to the block.
std::vector<ptrdiff_t> layout(uint64_t main_size, const std::vector<uint64_t>& sizes) {
  std::vector<uint8_t*> parts(sizes.size(), nullptr);
  for (size_t i = 0; i < sizes.size(); ++i) VornGroupedAllocAdd(&parts[i], sizes[i]);
  auto* block = static_cast<uint8_t*>(VornGroupedAlloc(main_size));
  EXPECT_NE(block, nullptr);
  std::vector<ptrdiff_t> starts;
  for (uint8_t* p : parts) starts.push_back(p - block);
  AlignedFree(block);
  return starts;
}

TEST(GroupedAlloc, PartsAreStaggeredOverCacheLines) {
  struct Case {
    uint64_t main_size;
    std::vector<uint64_t> sizes;
    std::vector<ptrdiff_t> starts;
  } cases[] = {
      // Three 1-byte parts take slots of 32, 64 and 128 bytes; each start in 32-byte lines is
      // twice the previous one plus one.
      {0, {1, 1, 1, 1, 1}, {0, 32, 96, 224, 480}},
      // The first part starts after the main record rounded up to 32.
      {1, {1, 1}, {32, 64}},
      {33, {1}, {64}},
      // Parts already a multiple of 32, and a part of 0 bytes.
      {64, {32, 64, 0}, {64, 96, 160}},
      // A 128-byte part is padded so that the next one starts on line 2 * 0 + 1 (mod 32).
      {0, {100, 100}, {0, 1056}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout(c.main_size, c.sizes), c.starts) << "main " << c.main_size;
    EXPECT_EQ(VornGroupedAllocPending().count, 0u);
  }
}

TEST(GroupedAlloc, NothingQueuedAndNoBytesGivesNull) {
  EXPECT_EQ(VornGroupedAlloc(0), nullptr);
  void* one = VornGroupedAlloc(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 32, 0u);
  AlignedFree(one);
}

// Each thread keeps its own queue: a new thread starts with the lists in static storage.
template <class F>
void on_fresh_thread(F f) {
  std::thread(f).join();
}

TEST(GroupedAlloc, ListsGrowPastThirtyTwoParts) {
  on_fresh_thread([] {
    std::vector<uint8_t*> parts(70, nullptr);
    for (int i = 0; i < 32; ++i) VornGroupedAllocAdd(&parts[i], 8);
    EXPECT_EQ(VornGroupedAllocPending().capacity, 32u);
    VornGroupedAllocAdd(&parts[32], 8);
    EXPECT_EQ(VornGroupedAllocPending().capacity, 64u);
    for (int i = 33; i < 70; ++i) VornGroupedAllocAdd(&parts[i], 8);
    EXPECT_EQ(VornGroupedAllocPending().capacity, 128u);
    EXPECT_EQ(VornGroupedAllocPending().count, 70u);
    uint64_t queued = VornGroupedAllocPending().queued;
    auto* block = static_cast<uint8_t*>(VornGroupedAlloc(16));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 70; ++i) {
      ASSERT_NE(parts[i], nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(parts[i]) % 32, 0u);
      EXPECT_LE(parts[i] + 8, block + 32 + queued);
      if (i) {
        EXPECT_GT(parts[i], parts[i - 1]);
      }
    }
    parts.back()[7] = 1;  // the last part lies inside the block (the sanitizer build checks)
    AlignedFree(block);
  });
}

TEST(GroupedAlloc, FailureWritesNoDestinationAndForgetsTheQueue) {
  uint8_t* sentinel = reinterpret_cast<uint8_t*>(0x1234);
  uint8_t* part = sentinel;
  VornGroupedAllocAdd(&part, 100);
  plat::heap_faults().allocations_left = 0;
  EXPECT_EQ(VornGroupedAlloc(10), nullptr);
  plat::heap_faults().allocations_left = -1;
  EXPECT_EQ(part, sentinel);
  EXPECT_EQ(VornGroupedAllocPending().count, 0u);
  EXPECT_EQ(VornGroupedAllocPending().queued, 0u);
  // A fresh start works.
  void* b = VornGroupedAlloc(10);
  EXPECT_NE(b, nullptr);
  AlignedFree(b);
}

TEST(GroupedAlloc, SizesPastWhatABlockHoldsFailInsteadOfWrapping) {
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  // Sums that would wrap a 32-bit total.
  VornGroupedAllocAdd(&a, 0xFFFFFFF0u);
  VornGroupedAllocAdd(&b, 64);
  EXPECT_EQ(VornGroupedAlloc(32), nullptr);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  VornGroupedAllocAdd(&a, 0x80000000u);
  VornGroupedAllocAdd(&b, 0x80000000u);
  EXPECT_EQ(VornGroupedAlloc(0), nullptr);
  EXPECT_EQ(VornGroupedAlloc(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(VornGroupedAllocPending().count, 0u);
}

TEST(GroupedAlloc, ListsThatCannotGrowMakeTheNextAllocationFail) {
  // The lists keep the capacity an earlier object grew them to: fill whatever they hold.
  uint32_t capacity = VornGroupedAllocPending().capacity;
  std::vector<uint8_t*> parts(capacity + 1, nullptr);
  for (uint32_t i = 0; i < capacity; ++i) VornGroupedAllocAdd(&parts[i], 8);
  plat::heap_faults().allocations_left = 0;
  VornGroupedAllocAdd(&parts[capacity], 8);
  plat::heap_faults().allocations_left = -1;
  EXPECT_EQ(VornGroupedAlloc(8), nullptr);
  for (uint8_t* p : parts) EXPECT_EQ(p, nullptr);
  void* b = VornGroupedAlloc(8);
  EXPECT_NE(b, nullptr);
  AlignedFree(b);
}

}  // namespace
