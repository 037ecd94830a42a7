/*
 * Runs a VornDisplay once it is open. Lock hands out a pointer and pitch for writing a frame,
 * Unlock releases them, and Present copies or keys the written rectangles onto the screen, scaled
 * to the target size. Three kinds are handled: a DIB with a memory DC, a surface written in place
 * on the primary, and overlay or off-screen surfaces shown through the shared primary in
 * g_vorn_display_metrics. TrackWindow and AlignPosition keep the on-screen position current and
 * aligned, and SetTargetSize checks scaling against the display's capability mask. The cursor
 * helpers hide the pointer over the video while a lock is held, and they probe, with a cached
 * answer, how a cursor reacts to direct writes.
 */
#include <algorithm>
#include <cstring>

#include "vorn/output/display_buffer.h"

namespace {

// Undoes the hides counted by HideCursorFully or VornHideCursorOverRect, with one ShowCursor(true)
// for each counted call.
void ShowCursorTimes(uint32_t times) {
  for (uint32_t i = 0; i < times; ++i) plat::Display().ShowCursor(true);
}

// ShowCursor(false) until the display count is negative; the number of calls.
uint32_t HideCursorFully() {
  // Starts at 1 for the call that drives the count negative and ends the loop. From a count of 0
  // one call is made and 1 is returned; from a count of 1 two calls are made and 2 is returned.
  uint32_t calls = 1;
  while (plat::Display().ShowCursor(false) >= 0) ++calls;
  return calls;
}

// The class of a target size against the movie size on one axis: no bit when equal.
uint32_t ScalingBit(uint32_t target, uint32_t movie, uint32_t up_exact, uint32_t down_exact, uint32_t up,
                    uint32_t down) {
  // An exact multiple is checked first in either direction. With a movie of 64, a target of 128
  // gives up_exact, 32 gives down_exact, 100 gives up and 50 gives down.
  if (target == movie) return 0;
  if (target % movie == 0) return up_exact;
  if (movie % target == 0) return down_exact;
  return target > movie ? up : down;
}

}  // namespace

// Returns 1 with pixels and pitch filled in, or 0. A DIB display always succeeds with its own bits
// and pitch, even while iconic.
int VornDisplayLock(VornDisplay* d) {
  if (d == nullptr) return 0;
  if (d->surface == nullptr) {
    d->pixels = d->dib_bits;
    d->pitch = d->dib_pitch;
    return 1;
  }
  // A minimised window is not written to; TrackWindow keeps iconic current.
  if (d->iconic) return 0;
  // The hide count is kept on the display, so that Unlock or the failure path below can show the
  // cursor the same number of times.
  if (d->cursor_needs_hiding)
    d->hide_count = VornHideCursorOverRect(d->video_screen_x, d->video_screen_y, int32_t(d->width), int32_t(d->height));
  plat::LockedSurface l;
  plat::DrawResult r = d->surface->Lock(&l);
  if (r != plat::DrawResult::ok) {
    // Any failed lock sets VornCopyEveryBlock, which Unlock clears. A lost surface gets one
    // Restore and one retry.
    d->surface_flags |= VornCopyEveryBlock;
    if (r == plat::DrawResult::surface_lost && d->surface->Restore() == plat::DrawResult::ok) r = d->surface->Lock(&l);
  }
  // The primary surface is written at the window's place: only a video wholly on the screen
  // can be written there.
  if (r == plat::DrawResult::ok && d->primary &&
      (d->video_screen_x < 0 || d->video_screen_y < 0 || int64_t(d->video_screen_x) + d->width > int64_t(l.width) ||
       int64_t(d->video_screen_y) + d->height > int64_t(l.height))) {
    // The surface locked but cannot be used, so it is unlocked again at once rather than left
    // held.
    d->surface->Unlock();
    d->surface_flags |= VornCopyEveryBlock;
    r = plat::DrawResult::failed;
  }
  if (r != plat::DrawResult::ok) {
    // The cursor hidden above is shown again here, because no lock is being kept.
    ShowCursorTimes(d->hide_count);
    d->hide_count = 0;
    return 0;
  }
  // locked_base keeps the surface start, while pixels may point further into it.
  d->locked_base = l.pixels;
  d->pitch = l.pitch;
  d->pixels = l.pixels;
  if (d->primary) {
    // On the primary, pixels points at the video's top-left screen position. With pitch 2560, 4
    // bytes per pixel and the video at (100, 50), the offset is 50 * 2560 + 100 * 4 = 128400
    // bytes.
    d->pixels = l.pixels + int64_t(d->video_screen_y) * l.pitch +
                int64_t(d->video_screen_x) * g_vorn_display_metrics.bytes_per_pixel_class;
  }
  return 1;
}

// Releases what Lock took. Both kinds clear pixels, pitch and VornCopyEveryBlock.
int VornDisplayUnlock(VornDisplay* d) {
  if (d == nullptr) return 0;
  if (d->surface != nullptr) {
    d->surface->Unlock();
    ShowCursorTimes(d->hide_count);
    d->hide_count = 0;
    d->pixels = nullptr;
    d->pitch = 0;
    d->locked_base = nullptr;
    // Mode 2 sets an overlay's shown state when it can be placed; for non-overlay displays
    // ShowOverlay returns at once.
    VornDisplayShowOverlay(d, 2);
  } else {
    d->pixels = nullptr;
    d->pitch = 0;
  }
  d->surface_flags &= ~VornCopyEveryBlock;
  return 1;
}

void VornDisplayPresent(VornDisplay* d, const VornPresentRect* list, uint32_t count) {
  // A primary display was written straight to the screen by Lock, so there is nothing to copy.
  if (d == nullptr || count == 0 || d->primary) return;
  const VornPresentRect whole{0, 0, int32_t(d->width), int32_t(d->height)};
  // A null list presents the whole movie as one rectangle.
  if (list == nullptr) list = &whole, count = 1;
  const int64_t w = d->width, h = d->height, tw = d->target_width, th = d->target_height;
  // Movie pixels to target pixels; edges are mapped on their own, so neighbouring rectangles
  // meet without a seam at any scale.
  auto sx = [&](int64_t x) { return int32_t(x * tw / w); };
  auto sy = [&](int64_t y) { return int32_t(y * th / h); };
  plat::DisplayHost& host = plat::Display();
  plat::DrawSurface* primary = g_vorn_display_metrics.primary;
  // Present does not copy overlay pixels. It only fills the colour key on the primary where the
  // rectangles land, inside the display's clipper.
  if (d->overlay) {
    primary->SetClipper(d->clipper);
    for (uint32_t i = 0; i < count; ++i) {
      const VornPresentRect& e = list[i];
      plat::Rect r{d->video_screen_x + sx(e.x), d->video_screen_y + sy(e.y), d->video_screen_x + sx(e.x + e.width),
                   d->video_screen_y + sy(e.y + e.height)};
      primary->FillRect(&r, g_vorn_display_metrics.overlay_colour_key);
    }
    // The clipper is removed again because the primary is shared by every display.
    primary->SetClipper(nullptr);
  } else if (d->offscreen) {
    primary->SetClipper(d->clipper);
    for (uint32_t i = 0; i < count; ++i) {
      const VornPresentRect& e = list[i];
      plat::Rect src{e.x, e.y, e.x + e.width, e.y + e.height};
      plat::Rect dst{d->video_screen_x + sx(e.x), d->video_screen_y + sy(e.y), d->video_screen_x + sx(e.x + e.width),
                     d->video_screen_y + sy(e.y + e.height)};
      // Source rectangles are in movie pixels and destinations in screen pixels, so the blit does
      // the scaling.
      primary->StretchFrom(&dst, d->surface, &src);
    }
    primary->SetClipper(nullptr);
  } else {
    // The DIB path draws through the window's DC in client coordinates, offset by offset_x and
    // offset_y, which TrackWindow sets.
    plat::DcId dc = host.GetDC(d->window);
    for (uint32_t i = 0; i < count; ++i) {
      const VornPresentRect& e = list[i];
      int32_t left = sx(e.x), top = sy(e.y);
      // Width and height come from the mapped edges rather than a scaled size, which keeps the
      // joins without seams.
      host.StretchBlt(dc, d->offset_x + left, d->offset_y + top, sx(e.x + e.width) - left, sy(e.y + e.height) - top,
                      d->memory_dc, e.x, e.y, e.width, e.height);
    }
    host.ReleaseDC(d->window, dc);
  }
}

// Each axis is set only if its scaling class is in capability_mask. A refused axis keeps its old
// target while the other may still change, and 0 is returned if either axis was refused.
int VornDisplaySetTargetSize(VornDisplay* d, uint32_t tw, uint32_t th) {
  if (d == nullptr) return 0;
  // A zero size asks for the screen size, and a negative screen metric counts as 0.
  if (tw == 0) tw = uint32_t(std::max(0, g_vorn_display_metrics.screen_width));
  if (th == 0) th = uint32_t(std::max(0, g_vorn_display_metrics.screen_height));
  int accepted = 1;
  // A size that is still 0 (no screen size known) is refused rather than divided by.
  uint32_t wbit = tw == 0 ? ~0u
                          : ScalingBit(tw, d->width, VornDisplayWidthUpExact, VornDisplayWidthDownExact,
                                       VornDisplayWidthUp, VornDisplayWidthDown);
  // An equal size has class 0, which every mask contains, so it is always accepted. A movie width
  // of 64 with a target of 128 needs VornDisplayWidthUpExact in the mask.
  if (wbit != ~0u && (d->capability_mask & wbit) == wbit) {
    d->target_width = tw;
  } else {
    accepted = 0;
  }
  uint32_t hbit = th == 0 ? ~0u
                          : ScalingBit(th, d->height, VornDisplayHeightUpExact, VornDisplayHeightDownExact,
                                       VornDisplayHeightUp, VornDisplayHeightDown);
  if (hbit != ~0u && (d->capability_mask & hbit) == hbit) {
    d->target_height = th;
  } else {
    accepted = 0;
  }
  // The window size is recomputed from whichever targets now stand, plus the frame's extra size.
  d->window_width = uint32_t(int32_t(d->target_width) + d->frame_extra_width);
  d->window_height = uint32_t(int32_t(d->target_height) + d->frame_extra_height);
  return accepted;
}

// Fills width by height pixels of a surface of the given type with black; pitch is in bytes and
// may be wider than a row.
void VornFillSurfaceBlack(uint8_t* pixels, uint32_t type, int32_t pitch, uint32_t width, uint32_t height) {
  auto row = [&](uint32_t y) { return pixels + int64_t(y) * pitch; };
  // Types before FmtYuy2 are packed RGB and are zeroed row by row, with kSurfaceBytesPerPixel
  // bytes per pixel.
  if (type < FmtYuy2) {
    for (uint32_t y = 0; y < height; ++y) std::memset(row(y), 0, size_t(width) * kSurfaceBytesPerPixel[type]);
    return;
  }
  if (type == FmtYuy2 || type == FmtUyvy) {
    // Each 4-byte group holds two pixels. The patterns put 0 in the luma bytes and 0x80 in the
    // chroma bytes, in YUY2 or UYVY order.
    const uint8_t luma_first[4] = {0x00, 0x80, 0x00, 0x80}, chroma_first[4] = {0x80, 0x00, 0x80, 0x00};
    const uint8_t* pair = type == FmtYuy2 ? luma_first : chroma_first;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* p = row(y);
      for (uint32_t x = 0; x + 1 < width; x += 2) std::memcpy(p + 2 * x, pair, 4);
      // An odd last pixel gets the first 2 bytes of the pattern.
      if (width & 1) std::memcpy(p + 2 * (width - 1), pair, 2);
    }
    return;
  }
  // YV12: the luma rows, then the V and the U plane at half the pitch.
  for (uint32_t y = 0; y < height; ++y) std::memset(row(y), 16, width);
  // Any other type is filled as YV12. Its chroma planes start right after the height full-pitch
  // luma rows and follow each other, each of height / 2 rows of width / 2 bytes, so the buffer
  // must reach that far.
  uint8_t* chroma = row(height);
  for (uint32_t plane = 0; plane < 2; ++plane) {
    for (uint32_t y = 0; y < height / 2; ++y) {
      std::memset(chroma, 128, width / 2);
      chroma += pitch / 2;
    }
  }
}

// Returns 0 without writing when the lock fails; otherwise it blanks the whole movie area and
// unlocks.
int VornDisplayClear(VornDisplay* d) {
  if (!VornDisplayLock(d)) return 0;
  VornFillSurfaceBlack(d->pixels, VornSurfaceTypeOfFlags(d->surface_flags), d->pitch, d->width, d->height);
  VornDisplayUnlock(d);
  return 1;
}

// Returns 1 or 0 for a cursor over the primary and caches the answer, keyed by cursor, surface
// address and bit depth. A repeat call with the same three then costs only one lock.
uint32_t VornTestCursorKind(plat::DrawSurface* primary, plat::CursorId cursor) {
  plat::DisplayHost& host = plat::Display();
  VornDisplayMetrics& m = g_vorn_display_metrics;
  if (primary == nullptr || !host.Metrics().mouse_present) return 0;
  plat::LockedSurface l;
  plat::DrawResult r = primary->Lock(&l);
  if (r == plat::DrawResult::surface_lost && primary->Restore() == plat::DrawResult::ok) r = primary->Lock(&l);
  // This lock only reads the surface address for the cache key, and it is released at once.
  if (r != plat::DrawResult::ok) return 0;
  primary->Unlock();
  uint32_t bits = primary->PixelFormat().rgb_bit_count;
  if (m.cursor_cache_valid && m.cursor_cache_cursor == cursor && m.cursor_cache_address == l.pixels &&
      m.cursor_cache_bits == bits)
    return m.cursor_cache_result;

  plat::Point at = host.GetCursorPos();
  // A 32-by-32 topmost window without a frame, centred on the pointer and showing the tested
  // cursor, so that the pointer takes that cursor's shape.
  plat::WindowSpec spec;
  spec.x = at.x - 16;
  spec.y = at.y - 16;
  spec.client_width = spec.client_height = 32;
  spec.framed = false;
  spec.topmost = true;
  spec.cursor = cursor;
  plat::WindowId probe = host.CreateWindow(spec);
  host.PumpEvents();
  int net = 0;  // what this test did to the cursor's display count
  // The pixel under the pointer is read with the cursor fully hidden.
  uint32_t hidden = HideCursorFully();
  net -= int(hidden);
  uint32_t first = host.GetPixel(at.x, at.y);
  plat::CursorId previous = host.SetCursor(cursor);
  while (host.ShowCursor(true) < 0) ++net;
  // Counts the last ShowCursor(true), the one that ended the loop.
  ++net;
  uint32_t result = 0;
  // A cursor off the primary surface (another monitor) cannot be probed by a write into it.
  bool inside = at.x >= 0 && at.y >= 0 && uint32_t(at.x) < l.width && uint32_t(at.y) < l.height;
  if (inside && primary->Lock(&l) == plat::DrawResult::ok) {
    // Writes one contrasting byte at the pointer: 0 if the sampled pixel was non-zero, else 255.
    // The cursor is then hidden again before the pixel is read back.
    l.pixels[int64_t(at.y) * l.pitch + int64_t(at.x) * (bits / 8)] = first != 0 ? 0 : 255;
    primary->Unlock();
    net -= int(HideCursorFully());
    uint32_t second = host.GetPixel(at.x, at.y);
    // If the written value is still seen, the write stayed on screen, so it is undone with
    // SetPixel and the result is 0. If the old pixel is back, hiding the cursor put back what lay
    // beneath it, and the result is 1.
    if (second != first) {
      host.SetPixel(at.x, at.y, first);
      result = 0;
    } else {
      result = 1;
    }
  }
  if (probe != 0) host.DestroyWindow(probe);
  // net is brought back to 0, so the cursor's display count ends where it started.
  for (; net < 0; ++net) host.ShowCursor(true);
  for (; net > 0; --net) host.ShowCursor(false);
  host.SetCursor(previous);
  // A pointer off the surface is cached as 0 as well.
  m.cursor_cache_valid = true;
  m.cursor_cache_cursor = cursor;
  m.cursor_cache_address = l.pixels;
  m.cursor_cache_bits = bits;
  m.cursor_cache_result = result;
  return result;
}

// Returns how many hide calls it made, or 0 when the cursor's box misses the rectangle. The cursor
// size is read from the host once and kept in the metrics.
uint32_t VornHideCursorOverRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  plat::DisplayHost& host = plat::Display();
  VornDisplayMetrics& m = g_vorn_display_metrics;
  plat::Point c = host.GetCursorPos();
  if (!m.cursor_size_known) {
    plat::ScreenMetrics s = host.Metrics();
    m.cursor_width = s.cursor_width;
    m.cursor_height = s.cursor_height;
    m.cursor_size_known = true;
  }
  // Boxes that only touch do not overlap. With x 100 and w 64, a 32-wide cursor at 164 or at 68 is
  // left alone.
  if (c.x + m.cursor_width <= x || c.x >= x + w || c.y + m.cursor_height <= y || c.y >= y + h) return 0;
  return HideCursorFully();
}

// Reports the background as already erased for message 0x0014 only; every other message gets 0.
int64_t VornCursorProbeWndProc(plat::WindowId, uint32_t message, uint64_t, int64_t) {
  constexpr uint32_t kEraseBackground = 0x0014;
  return message == kEraseBackground ? 1 : 0;
}

// Mode 1 marks the overlay hidden, mode 2 marks it shown, and any other value keeps the stored
// state. A hidden window, or a placement that clips to nothing, hides the overlay without changing
// that state.
void VornDisplayShowOverlay(VornDisplay* d, int mode) {
  if (d == nullptr || !d->overlay) return;
  plat::DrawSurface* primary = g_vorn_display_metrics.primary;
  int32_t sw = g_vorn_display_metrics.screen_width, sh = g_vorn_display_metrics.screen_height;
  plat::Rect dst{d->video_screen_x, d->video_screen_y, d->video_screen_x + int32_t(d->target_width),
                 d->video_screen_y + int32_t(d->target_height)};
  plat::Rect src{0, 0, int32_t(d->width), int32_t(d->height)};
  // Cut at the screen's edges; the source loses as many (screen) pixels as the destination.
  if (dst.left <= 0) src.left = -dst.left, dst.left = 0;
  if (dst.top <= 0) src.top = -dst.top, dst.top = 0;
  if (dst.right > sw) src.right -= dst.right - sw, dst.right = sw;
  if (dst.bottom > sh) src.bottom -= dst.bottom - sh, dst.bottom = sh;
  bool inverted = src.right <= src.left || src.bottom <= src.top || dst.right <= dst.left || dst.bottom <= dst.top;
  if (!plat::Display().IsWindowVisible(d->window) || inverted) {
    d->surface->UpdateOverlay(nullptr, primary, nullptr, false, 0);
    return;
  }
  if (mode == 1) d->overlay_shown = 0;
  if (mode == 2) d->overlay_shown = 1;
  d->surface->UpdateOverlay(&src, primary, &dst, d->overlay_shown != 0, g_vorn_display_metrics.overlay_colour_key);
}

// Records whether the window is minimised. If it is not, it moves the video's screen position to
// the client origin plus (dx, dy), sets VornCopyEveryBlock and re-places any overlay with its
// shown state unchanged.
int VornDisplayTrackWindow(VornDisplay* d, int32_t dx, int32_t dy) {
  if (d == nullptr) return 0;
  plat::DisplayHost& host = plat::Display();
  d->iconic = host.IsIconic(d->window);
  if (d->iconic) return 1;
  d->surface_flags |= VornCopyEveryBlock;
  plat::Point p;
  host.ClientToScreen(d->window, &p);
  d->video_screen_x = p.x + dx;
  d->video_screen_y = p.y + dy;
  d->offset_x = dx;
  d->offset_y = dy;
  VornDisplayShowOverlay(d, 0);
  return 1;
}

// Moves x to a screen column whose byte offset is a multiple of 8. The step is 2 pixels at 4
// bytes, 8 pixels at 3 bytes and otherwise 4 pixels, which at 4, 3 and 2 bytes per pixel is 8, 24
// and 8 bytes. y is only clamped, and only on the primary.
void VornDisplayAlignPosition(const VornDisplay* d, int32_t* x, int32_t* y) {
  if (d == nullptr) return;
  const VornDisplayMetrics& m = g_vorn_display_metrics;
  if (x != nullptr) {
    int64_t sx = int64_t(*x) + d->client_offset_x;
    int64_t right_most = int64_t(m.screen_width) - d->width;
    // On the primary the picture is clamped to lie wholly on screen, matching the check in Lock.
    if (d->primary) sx = std::max<int64_t>(0, std::min(sx, right_most));
    uint32_t c = m.bytes_per_pixel_class;
    int64_t step = c == 4 ? 2 : c == 3 ? 8 : 4;
    // Rounds toward larger x: with step 4, 13 becomes 16 and -13 becomes -12.
    int64_t up = (sx + step - 1) / step * step;
    if (sx < 0) up = -((-sx) / step * step);
    // On the primary surface, rounding up must not push the picture past the right edge.
    if (d->primary && up > right_most) up = sx / step * step;
    *x = int32_t(up - d->client_offset_x);
  }
  if (y != nullptr) {
    int64_t sy = int64_t(*y) + d->client_offset_y;
    if (d->primary) sy = std::max<int64_t>(0, std::min(sy, int64_t(m.screen_height) - d->height));
    *y = int32_t(sy - d->client_offset_y);
  }
}
