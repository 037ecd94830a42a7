// Arbitrary text as a front end's command line, with the first byte choosing which pointers
// GFileCommandLine gets: the text only ever loses switches, the palette file name stays in its
// room, and the palette range stays inside the palette.
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qelutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::bitset<32> missing(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                uint32_t(data[3]) << 24);
  std::vector<char> text(data + 4, data + size);
  text.push_back(0);
  const size_t before = std::strlen(text.data());
  uint32_t u[20] = {};
  int32_t s[6] = {};
  float gamma = 0;
  uint8_t modes[2] = {};
  char palette[1024 + 16];
  std::memset(palette, 'x', sizeof palette);
  int next = 0;
  auto p = [&](auto* field) { return missing[size_t(next++)] ? nullptr : field; };
  uint32_t* flags = p(&u[0]);
  uint32_t *srn = p(&u[1]), *srd = p(&u[2]), *orn = p(&u[3]), *ord = p(&u[4]);
  uint32_t *median = p(&u[5]), *shrink = p(&u[6]), *levels = p(&u[7]);
  int32_t* brightness = p(&s[0]);
  float* g = p(&gamma);
  uint32_t* threshold = p(&u[8]);
  int32_t *wr = p(&s[1]), *hr = p(&s[2]), *x = p(&s[3]), *y = p(&s[4]);
  uint32_t *cw = p(&u[9]), *ch = p(&u[10]), *start = p(&u[11]), *end = p(&u[12]), *frames = p(&u[13]);
  uint32_t *first = p(&u[14]), *count = p(&u[15]), *shift = p(&u[16]);
  uint8_t *static_mode = p(&modes[0]), *smoothing = p(&modes[1]);
  char* pal = p(palette);
  GFileCommandLine(text.data(), flags, srn, srd, orn, ord, median, shrink, levels, brightness, g, threshold, wr, hr, x,
                   y, cw, ch, start, end, frames, first, count, shift, static_mode, smoothing, pal);
  if (std::strlen(text.data()) > before) std::abort();
  for (size_t i = 1024; i < sizeof palette; ++i)
    if (palette[i] != 'x') std::abort();
  if (count && (*count == 0 || *count > 256)) std::abort();
  if (count && first && *first + *count > 256) std::abort();
  if (frames && (*frames == 0 || *frames > 65536)) std::abort();
  return 0;
}
