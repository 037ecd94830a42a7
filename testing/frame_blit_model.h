// Test-side frames and surfaces for the frame copy: random planes, guarded surfaces and an
// independent per-pixel model of what a copy must write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vorn/decode/movie.h"

namespace blit_test {

struct Frame {
  uint32_t width = 0, height = 0;
  uint32_t luma_pitch = 0, chroma_pitch = 0;
  std::vector<uint8_t> luma, cr, cb, alpha;
  bool has_alpha = false;
  VornPlaneSlot slots[4] = {};

  Frame(uint32_t w, uint32_t h, bool with_alpha, uint32_t seed);
  uint8_t luma_at(uint32_t x, uint32_t y) const { return luma[y * luma_pitch + x]; }
  uint8_t alpha_at(uint32_t x, uint32_t y) const { return alpha[y * luma_pitch + x]; }
  uint8_t cr_at(uint32_t x, uint32_t y) const { return cr[y * chroma_pitch + x]; }
  uint8_t cb_at(uint32_t x, uint32_t y) const { return cb[y * chroma_pitch + x]; }
};

// One copy to make and check.
struct Case {
  uint32_t type = 0, mode = 0;
  uint32_t x = 0, y = 0, w = 0, rows = 0;
  uint32_t flags = 0;  // besides type and mode: gray, swapped, with-alpha
  bool changed_only = false;
  bool plain = false;      // the plain-integer family (feature bit 0 clear)
  bool no_avx2 = false;    // the SSE2 kernels even where the processor has AVX2
  bool bottom_up = false;  // negative pitch
  std::string describe() const;
};

constexpr uint32_t kGuard = 64;

// A surface of the shown size with guard bytes around it, all filled with a known pattern.
struct Surface {
  uint32_t shown_width = 0, shown_height = 0, bytes_per_pixel = 0;
  ptrdiff_t pitch = 0;    // positive: memory pitch
  size_t body_bytes = 0;  // luma rows plus, for YV12, the two chroma planes
  std::vector<uint8_t> memory;
  // A pitch of 0 leaves room after each row (an even pitch); any other is used as it is.
  Surface(uint32_t type, uint32_t mode, uint32_t frame_width, uint32_t frame_height, ptrdiff_t memory_pitch = 0);
  uint8_t* body() { return memory.data() + kGuard; }
  // Byte of picture row r (top = 0) in memory, for a surface stored top-down or bottom-up.
  size_t row_offset(uint32_t r, bool bottom_up) const {
    return kGuard + size_t(bottom_up ? shown_height - 1 - r : r) * size_t(pitch);
  }
};

// A change mask with the frame's geometry, every block marked with probability 1/2.
struct Mask {
  VornChangeMaskGeometry geometry{};
  std::vector<uint8_t> bytes;
  Mask(uint32_t frame_width, uint32_t shown_height, uint32_t seed);
  bool changed(uint32_t x, uint32_t y) const { return bytes[(y / 16) * geometry.pitch + x / 16] != 0; }
};

// What the copy must leave in the surface's memory, guards included.
std::vector<uint8_t> ExpectedSurface(const Case& c, const Frame& f, const Mask& m, const Surface& s);
// Runs the copy through the library into `s` (state reset first).
void RunCopy(const Case& c, const Frame& f, const Mask& m, Surface& s);
// Runs the copy into a fresh surface and compares it with the model: a description of the
// first byte that differs (guards included), or an empty string.
std::string FirstDifference(const Case& c, const Frame& f, const Mask& m, Surface& s);
// The destination pointer the copy gets: the rectangle at its own place.
uint8_t* DestinationFor(const Case& c, Surface& s);

}  // namespace blit_test
