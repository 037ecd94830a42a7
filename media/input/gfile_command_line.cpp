// GFileCommandLine: the switches of a front end's command line as the argument values of
// GFileOpen and GFileGet.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "media/input/gfile_record.h"
#include "qelutil.h"
#include "util/text_routines.h"

namespace {

constexpr int32_t kDefaultBrightness = 100;

int32_t ClampToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// "/(" and "/)": a positive fraction is a size in pixels; a negative one a scale, as the open's
// requests below -1000 take it (-0.5 gives -1500, half size); -1 keeps the aspect ratio.
int32_t SizeRequest(int32_t a, uint32_t b) {
  // An absent switch (fallbacks 0, 0) or a zero value is no request, and this keeps the divisions
  // below from dividing by zero.
  if (a == 0 || b == 0) return 0;
  // Any negative except exactly -1 (b equal to -a) is a scale, computed in 64 bits and clamped to
  // int32: -2/1 gives -3000 and -1000 gives -1001000. Positive sizes truncate, so 3/2 gives 1.
  if (a < 0 && int64_t(a) + int64_t(b) != 0) return ClampToInt32(int64_t(a) * 1000 / int64_t(b) - 1000);
  return ClampToInt32(int64_t(a) / int64_t(b));
}

// "/F" and "/A": frames per second, or, negative, a frame time: in 10-microsecond units below
// -1500, else in milliseconds.
void FixedRate(int32_t a, uint32_t b, uint32_t* numerator, uint32_t* denominator) {
  // With b zero nothing below runs and a and b are stored as they are, which is 0/0 for an absent
  // switch.
  uint64_t n = uint64_t(uint32_t(a)), d = b;
  if (b != 0 && a < 0) {
    const uint64_t time = uint64_t(-int64_t(a));
    // A frame time under a millisecond (-1 < a / b < 0) is still a frame time, never a
    // negative rate.
    n = uint64_t(b) * (int64_t(a) / int64_t(b) < -1500 ? 100000 : 1000);
    d = time;
  }
  if (b != 0) {
    if (n && d) {
      const uint64_t g = std::gcd(n, d);
      n /= g;
      d /= g;
    }
    // b times 100000 can pass 32 bits. Halving both keeps the ratio approximately, and a
    // denominator halved to 0 becomes 1.
    while (n > UINT32_MAX || d > UINT32_MAX) {
      n >>= 1;
      d >>= 1;
    }
    if (!d) d = 1;
  }
  *numerator = uint32_t(n);
  *denominator = uint32_t(d);
  if (b != 0) GCDNums(numerator, denominator);
}

uint32_t FlagsFromZ(int32_t z) {
  uint32_t flags = 0;
  // /Z packs decimal fields: ten-thousands set GFileCommandLineMark, thousands the alpha handling,
  // hundreds the filter and the rest the output mode. 12001 gives the mark, keep-alpha with
  // premultiply, and mode 1.
  if (z >= 10000) {
    z %= 10000;
    flags |= GFileCommandLineMark;
  }
  if (z >= 1000) {
    flags |= GFileKeepAlpha;
    // 1 keeps alpha, 2 adds premultiply, and 3 to 9 set premultiply and unpremultiply.
    const int32_t thousands = z / 1000;
    if (thousands == 2) flags |= GFilePremultiply;
    if (thousands >= 3) flags |= GFilePremultiply | GFileUnpremultiply;
  }
  z %= 1000;
  // 200 and up picks the box filter and keeps z modulo 200, so 250 leaves 50. 100 to 199 picks the
  // triangle filter, so 105 leaves 5.
  if (z >= 200) {
    flags |= GFileBoxFilter;
    z %= 200;
  } else if (z >= 100) {
    flags |= GFileTriangleFilter;
    z -= 100;
  }
  // Only bits of GFileOutputModeMask survive; the test expects 50 to become 2.
  return flags | (uint32_t(z) & GFileOutputModeMask);
}

uint32_t FlagsFromDeinterlace(int32_t d) {
  uint32_t flags = 0;
  // Low bits 1 and 2 choose a field and other values none (3 gives nothing). Bit 8 adds blending,
  // so 9 is even with blend.
  if ((d & 7) == 1) flags |= GFileDeinterlaceEven;
  if ((d & 7) == 2) flags |= GFileDeinterlaceOdd;
  if (d & 8) flags |= GFileDeinterlaceBlend;
  return flags;
}

}  // namespace

// A switch is read only when its pointer, or either pointer of a rate pair, is non-null. The tests
// show a read switch is cut out of t in place, while an unread one stays.
extern "C" void GFileCommandLine(char* t, uint32_t* flags, uint32_t* source_rate_numerator,
                                 uint32_t* source_rate_denominator, uint32_t* output_rate_numerator,
                                 uint32_t* output_rate_denominator, uint32_t* median, uint32_t* shrink,
                                 uint32_t* levels, int32_t* brightness, float* gamma, uint32_t* threshold,
                                 int32_t* width_request, int32_t* height_request, int32_t* x, int32_t* y,
                                 uint32_t* canvas_width, uint32_t* canvas_height, uint32_t* start_frame,
                                 uint32_t* end_frame, uint32_t* frames_to_analyse, uint32_t* palette_first,
                                 uint32_t* palette_count, uint32_t* palette_shift, uint8_t* static_colour_mode,
                                 uint8_t* smoothing_mode, char* palette_file) {
  // A null line is read as an empty writable one, so every given output still gets its fallback.
  char no_text[1] = "";
  if (!t) t = no_text;
  auto number = [t](char letter, int32_t fallback) { return GetSwitchNum(t, letter, fallback); };

  if (start_frame) *start_frame = uint32_t(number('S', 0));
  if (end_frame) *end_frame = uint32_t(number('E', 0));
  if (x) *x = number('X', 0);
  if (y) *y = number('Y', 0);
  if (canvas_width) *canvas_width = uint32_t(number('W', 0));
  if (canvas_height) *canvas_height = uint32_t(number('H', 0));
  int32_t a;
  uint32_t b;
  if (width_request) {
    GetSwitchFractional(t, '(', &a, &b, 0, 0);
    *width_request = SizeRequest(a, b);
  }
  if (height_request) {
    GetSwitchFractional(t, ')', &a, &b, 0, 0);
    *height_request = SizeRequest(a, b);
  }
  if (shrink) *shrink = uint32_t(number(':', 0));
  if (levels) *levels = uint32_t(number('{', 0));
  if (threshold) *threshold = uint32_t(number('}', 0));
  if (brightness) *brightness = number('[', kDefaultBrightness);
  if (median) *median = uint32_t(number('~', 0));
  if (gamma) {
    // Fallbacks 1/1 give gamma 1 when the switch is absent. The stored value is the reciprocal, so
    // /]2.2 stores 5/11 and /]0.5 stores 2.
    GetSwitchFractional(t, ']', &a, &b, 1, 1);
    // "/]0" asks for no power at all: the picture stays as it is.
    *gamma = a ? float(double(b) / double(a)) : 1.0f;
  }
  if (flags) {
    *flags = FlagsFromZ(number('Z', 0));
    *flags |= FlagsFromDeinterlace(number(';', 0));
  }
  if (palette_count) {
    // Zero, negatives (which wrap to huge unsigned values) and anything above kGFilePaletteEntries
    // all give the full palette.
    uint32_t count = uint32_t(number('Q', int32_t(kGFilePaletteEntries)));
    if (count == 0 || count > kGFilePaletteEntries) count = kGFilePaletteEntries;
    *palette_count = count;
    if (palette_first) {
      // The default centres the range: with 256 entries, /Q100 gives 78. The 64-bit sum also
      // catches a wrapped negative, and an overflowing first moves to the last place that fits,
      // 240 for count 16.
      uint32_t first = uint32_t(number('I', int32_t((kGFilePaletteEntries - count) / 2)));
      if (uint64_t(first) + count > kGFilePaletteEntries) first = kGFilePaletteEntries - count;
      *palette_first = first;
    }
  }
  if (frames_to_analyse) {
    // As with /Q, zero, negatives and values above the default all give the default.
    const uint32_t frames = uint32_t(number('U', int32_t(kGFileDefaultFramesToAnalyse)));
    *frames_to_analyse = frames == 0 || frames > kGFileDefaultFramesToAnalyse ? kGFileDefaultFramesToAnalyse : frames;
  }
  uint32_t n, d;
  if (source_rate_numerator || source_rate_denominator) {
    GetSwitchFractional(t, 'F', &a, &b, 0, 0);
    FixedRate(a, b, &n, &d);
    if (source_rate_numerator) *source_rate_numerator = n;
    if (source_rate_denominator) *source_rate_denominator = d;
  }
  if (output_rate_numerator || output_rate_denominator) {
    GetSwitchFractional(t, 'A', &a, &b, 0, 0);
    FixedRate(a, b, &n, &d);
    if (output_rate_numerator) *output_rate_numerator = n;
    if (output_rate_denominator) *output_rate_denominator = d;
  }
  if (palette_shift) *palette_shift = uint32_t(number('$', 0));
  // Narrowing keeps the low byte, so /T257 stores 1.
  if (smoothing_mode) *smoothing_mode = uint8_t(number('T', 0));
  if (static_colour_mode) *static_colour_mode = uint8_t(number('D', 0));
  // The test shows a 1100-character name cut to 1023 characters with nothing past 1024 bytes
  // written.
  if (palette_file) text::TakeSwitchString(t, '&', palette_file, kGFileNameRoom, "");
}
