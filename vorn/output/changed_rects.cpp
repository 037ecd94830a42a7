/*
 * Decides what part of the frame to present: nothing for a missing movie, a direct surface or a
 * skipped copy not kept, else the whole shown frame. On the way it makes the first change mask
 * when neither mask buffer exists.
 */
#include "vorn/output/changed_rects.h"

#include <atomic>
#include <cstring>

#include "util/aligned_alloc.h"

uint32_t VornListChangedRects(VornMovie* m, uint32_t flags, VornPresentRect* list) {
  if (m == nullptr || (flags & VornDirectSurface)) return 0;
  bool keep_every_frame = ((flags | m->movie_flags) & VornOpenKeepEveryFrame) != 0;
  if (m->frame_state == VornFrameCopySkipped && !keep_every_frame) return 0;
  if (!m->mask_blocks[0] && !m->mask_blocks[1]) {
    const uint32_t bytes = m->mask_geometry.block_bytes();
    auto* mask = static_cast<uint8_t*>(AlignedAlloc(bytes));
    if (mask != nullptr) {
      std::memset(mask, 0, bytes);  // the byte after the mask included
      m->mask_blocks[0] = mask;
      m->allocated_bytes += bytes;
      // The change figures start at 100 with the new mask; running_change is stored through an
      // atomic reference because other threads may read it.
      m->change_percent = 100;
      std::atomic_ref<uint32_t>(m->running_change).store(100, std::memory_order_relaxed);
    }
  }
  list[0] = VornPresentRect{0, 0, int32_t(m->shown_width), int32_t(m->shown_height)};
  return 1;
}
