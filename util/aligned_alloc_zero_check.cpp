// The compressor's build of the allocator: a request of 0 bytes gives a valid block.
#include <gtest/gtest.h>

#include "util/aligned_alloc.h"

TEST(AlignedAllocCompressorBuild, ZeroBytesGiveABlockAllOnesDoNot) {
  void* p = AlignedAlloc(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
  EXPECT_GE(AlignedBlockHeader::distance(p), 33);
  AlignedFree(p);
  EXPECT_EQ(AlignedAlloc(0xFFFFFFFFu), nullptr);
}
