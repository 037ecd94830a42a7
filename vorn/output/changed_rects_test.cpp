/*
 * Checks the rectangle count for five mixes of frame state, surface flags and movie flags on a 320
 * by 176 movie. When one rectangle comes back, it also checks that rectangle, the first mask and
 * its bookkeeping.
 */
#include "vorn/output/changed_rects.h"

#include <gtest/gtest.h>

#include "util/aligned_alloc.h"

namespace {

TEST(ChangedRects, WholeFrameUnlessDirectOrSkippedAndTheFirstMaskIsMade) {
  struct Case {
    const char* what;
    uint32_t frame_state, surface_flags, movie_flags;
    uint32_t count;
  } cases[] = {
      {"a copied frame", VornFrameCopyAllowed, FmtRgb32, 0, 1},
      {"a display that shows its surface", VornFrameCopyAllowed, FmtYuy2 | VornDirectSurface, 0, 0},
      {"a skipped copy", VornFrameCopySkipped, FmtRgb32, 0, 0},
      {"a skipped copy kept by the flags", VornFrameCopySkipped, FmtRgb32 | VornOpenKeepEveryFrame, 0, 1},
      {"a skipped copy kept by the movie", VornFrameCopySkipped, FmtRgb32, VornOpenKeepEveryFrame, 1},
  };
  for (const Case& c : cases) {
    VornMovie movie{};
    movie.shown_width = 320;
    movie.shown_height = 176;
    movie.mask_geometry = VornChangeMaskGeometryFor(320, 176);
    movie.frame_state = c.frame_state;
    movie.movie_flags = c.movie_flags;
    // Every field starts at -1, so the values checked below can only have come from the call.
    VornPresentRect list[1] = {{-1, -1, -1, -1}};
    EXPECT_EQ(VornListChangedRects(&movie, c.surface_flags, list), c.count) << c.what;
    if (c.count == 1) {
      EXPECT_EQ(list[0].x, 0);
      EXPECT_EQ(list[0].y, 0);
      EXPECT_EQ(list[0].width, 320);
      EXPECT_EQ(list[0].height, 176);
      ASSERT_NE(movie.mask_blocks[0], nullptr) << c.what;
      EXPECT_EQ(movie.allocated_bytes, movie.mask_geometry.block_bytes());
      // The mask is cleared one byte past its size, and that extra byte must read zero.
      EXPECT_EQ(movie.mask_blocks[0][movie.mask_geometry.size], 0) << "the byte after the mask";
      EXPECT_EQ(movie.change_percent, 100u);
      EXPECT_EQ(movie.running_change, 100u);
      uint8_t* first = movie.mask_blocks[0];
      // A second call with the mask already made must reuse it and must not count its bytes again.
      VornListChangedRects(&movie, c.surface_flags, list);
      EXPECT_EQ(movie.mask_blocks[0], first) << "made once";
      EXPECT_EQ(movie.allocated_bytes, movie.mask_geometry.block_bytes());
      // The mask comes from AlignedAlloc inside the call, so the test frees it with the matching
      // call.
      AlignedFree(movie.mask_blocks[0]);
    } else {
      // A call that returns 0 leaves before the mask step, so no mask may appear.
      EXPECT_EQ(movie.mask_blocks[0], nullptr) << c.what;
    }
  }
  // A null movie returns 0 before the list is touched, so a null list is accepted.
  EXPECT_EQ(VornListChangedRects(nullptr, 0, nullptr), 0u);
}

}  // namespace
