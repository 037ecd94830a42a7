// Arbitrary frames, palettes, ranges and modes through the palette reduction: the frames'
// pixels are counted without a read outside their rows, and nothing is written into the
// palette outside the range and the static colours' slots.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/input/palette_reduction.h"

namespace {

struct Frames {
  PaletteFrameView view;
  uint32_t left = 0, handed = 0;
};

// Bytes of the input taken in turn, zeros once it is used up.
struct Bytes {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  static constexpr uint32_t kDepths[] = {4, 8, 16, 24, 32};
  const uint32_t bits = kDepths[in.next() % 5];
  const uint32_t width = in.next() % 48, height = in.next() % 48;
  const uint32_t margin_x = in.next() % 8, margin_y = in.next() % 8;
  const uint32_t first = in.next(), count_byte = in.next();
  const uint32_t count = count_byte ? count_byte : 256;
  const uint32_t static_mode = in.next() % 4, palette_mode = in.next() % 4;
  const uint32_t frames = 1 + in.next() % 4;
  const uint8_t layout = in.next();
  const uint32_t screen_width = in.next() % 40, screen_height = in.next() % 40;

  std::vector<uint8_t> source_palette(768);
  for (uint8_t& b : source_palette) b = in.next();
  std::vector<uint8_t> palette(768);
  for (uint8_t& b : palette) b = in.next();
  const size_t row_bytes = (size_t(width) * bits + 7) / 8, pitch = row_bytes + (layout & 3);
  // Exactly the bytes the rows span, so that a read past them shows.
  std::vector<uint8_t> pixels(height ? pitch * (height - 1) + row_bytes : 0);
  for (uint8_t& b : pixels) b = in.next();
  std::vector<uint8_t> screen(size_t(screen_width) * screen_height);
  for (uint8_t& b : screen) b = in.next();

  Frames source;
  PaletteFrameView& v = source.view;
  const bool bottom_up = layout & 4;
  PixelFrame& w = v.window;
  w.top = pixels.empty() ? nullptr : pixels.data() + (bottom_up ? pitch * (height - 1) : 0);
  w.pitch = bottom_up ? -ptrdiff_t(pitch) : ptrdiff_t(pitch);
  w.width = width, w.height = height, w.bits = bits, w.palette = source_palette.data();
  v.canvas_width = width + margin_x, v.canvas_height = height + margin_y;
  source.left = frames;

  const std::vector<uint8_t> before = palette;
  PaletteAnalysisRequest q;
  q.palette = palette.data();
  q.first = first, q.count = count;
  q.static_colour_mode = static_mode, q.palette_mode = palette_mode;
  q.frames_to_analyse = frames;
  q.screen = {screen.data(), screen_width, screen_height, ptrdiff_t(screen_width)};
  q.frames.context = &source;
  q.frames.next = [](void* c, PaletteFrameView* view, bool* changed, bool* ended) {
    auto* s = static_cast<Frames*>(c);
    if (!s->left) return false;
    *view = s->view;
    *changed = s->handed++ % 2 == 1;
    *ended = --s->left == 0;
    return true;
  };
  const PaletteAnalysisResult r = BestPaletteFromFrames(q);

  const PaletteSlots slots = ReservePaletteSlots(first, count, static_mode);
  if (r.colours > slots.colours()) std::abort();
  for (uint32_t k = 0; k < 256; ++k) {
    const bool in_range = k >= first && k < first + slots.count;
    const bool fixed = static_mode != kStaticColoursNever && (k < 10 || k >= 246);
    if (!in_range && !fixed && std::memcmp(&palette[3 * k], &before[3 * k], 3) != 0) std::abort();
  }
  return 0;
}
