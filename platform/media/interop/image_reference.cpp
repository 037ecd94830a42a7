/*
 * Decodes image files into one Rgb form (top-down pixels of three bytes, plus an optional alpha
 * plane) in two ways: through outside tools (identify and convert, a Pillow script, djpeg) and
 * through the kit's loader. Compare and Psnr then judge two such decodes. The tool decoders
 * collect a tool's stdout with RunCapture, and the RGBA ones share SplitRgba to split interleaved
 * bytes into planes. KitDecode instead reads kit rows through ImageRowTopDown and reverses each
 * pixel's bytes. TestColour defines one synthetic picture, which TestPicturePpm writes as a P6
 * file and TestPictureImage writes into a kit descriptor, so either side can encode what the other
 * decodes.
 */
#include "platform/media/interop/image_reference.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "testing/outside_tools.h"

namespace interop {

using testing_support::RunCapture;
using testing_support::ShellQuote;

namespace {

// Asks identify for the first frame's size; the [0] suffix selects frame 0. Gives false if the
// tool fails or its output does not begin with two unsigned numbers.
bool SizeOf(const std::string& file, uint32_t* w, uint32_t* h) {
  std::vector<uint8_t> out;
  if (!RunCapture("identify -format '%w %h\\n' " + ShellQuote(file + "[0]"), &out)) return false;
  std::string text(out.begin(), out.end());
  return std::sscanf(text.c_str(), "%u %u", w, h) == 2;
}

// Requires exactly w*h*4 bytes, else returns false with out untouched. For example, 2x1 needs 8
// bytes and yields 6 rgb bytes and 2 alpha bytes in the same pixel order.
bool SplitRgba(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, Rgb* out) {
  if (rgba.size() != size_t(w) * h * 4) return false;
  out->width = w;
  out->height = h;
  out->rgb.resize(size_t(w) * h * 3);
  out->alpha.resize(size_t(w) * h);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    std::memcpy(&out->rgb[3 * i], &rgba[4 * i], 3);
    out->alpha[i] = rgba[4 * i + 3];
  }
  return true;
}

}  // namespace

// Only the result of the command matters, since all of its output is discarded.
bool HavePillow() { return testing_support::RunCommand(std::string(kPython) + " -c 'import PIL' >/dev/null 2>&1"); }

// The size comes from identify because raw rgba:- output has no header. The && chain stops at the
// first failing step, and -depth 8 makes each sample one byte, as SplitRgba's four-bytes-per-pixel
// check expects.
bool MagickDecode(const std::string& file, Rgb* out) {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  return SizeOf(file, &w, &h) &&
         RunCapture("convert " + ShellQuote(file + "[0]") + " -auto-orient -depth 8 rgba:-", &rgba) &&
         SplitRgba(rgba, w, h, out);
}

bool PillowDecode(const std::string& file, Rgb* out) {
  // The script prints "width height" and a newline, then the raw RGBA bytes of frame 0.
  const char* script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.seek(0)\nim = im.convert('RGBA')\n"
      "sys.stdout.buffer.write(b'%d %d\\n' % im.size)\nsys.stdout.buffer.write(im.tobytes())\n";
  std::vector<uint8_t> raw;
  if (!RunCapture(std::string(kPython) + " -c " + ShellQuote(script) + " " + ShellQuote(file), &raw)) return false;
  // The first newline ends the text header, since the header is only digits and a space; after it,
  // every byte is pixel data, even bytes equal to '\n'.
  const auto nl = std::find(raw.begin(), raw.end(), uint8_t('\n'));
  if (nl == raw.end()) return false;
  uint32_t w = 0, h = 0;
  if (std::sscanf(std::string(raw.begin(), nl).c_str(), "%u %u", &w, &h) != 2) return false;
  return SplitRgba(std::vector<uint8_t>(nl + 1, raw.end()), w, h, out);
}

bool DjpegDecode(const std::string& file, Rgb* out) {
  std::vector<uint8_t> pnm;
  if (!RunCapture("djpeg -pnm " + ShellQuote(file), &pnm)) return false;
  // P5 or P6, width, height, 255, one blank, samples.
  size_t pos = 0;
  std::string fields[4];
  for (auto& f : fields) {
    while (pos < pnm.size() && std::isspace(pnm[pos])) ++pos;
    while (pos < pnm.size() && !std::isspace(pnm[pos])) f += char(pnm[pos++]);
  }
  // Skips the single byte that ends the header; skipping more could consume sample bytes whose
  // values look like whitespace.
  ++pos;
  const bool gray = fields[0] == "P5";
  out->width = uint32_t(std::stoul(fields[1]));
  out->height = uint32_t(std::stoul(fields[2]));
  const size_t n = size_t(out->width) * out->height;
  // For example, a 4x2 P6 must leave exactly 24 sample bytes and a P5 exactly 8; any other count
  // is refused. Gray samples are then copied into all three channels, and alpha is not touched.
  if (pnm.size() - pos != n * (gray ? 1 : 3)) return false;
  out->rgb.resize(n * 3);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) out->rgb[3 * i + c] = gray ? pnm[pos + i] : pnm[pos + 3 * i + c];
  return true;
}

// Loads into a 24-bit descriptor, plus an 8-bit mask in the same call when alpha is asked for. For
// files of 8 bits per pixel or less, it loads again into an 8-bit descriptor and checks each
// pixel's palette entry against the 24-bit result, so the kit's two load paths must agree. why
// names the stage that failed.
bool KitDecode(kit::KitFormat format, const std::string& file, bool alpha, Rgb* out, std::string* why) {
  kit::KitImageInfo info;
  if (!kit::KitInfo(format, file.c_str(), &info)) {
    *why = "no information";
    return false;
  }
  const uint32_t w = info.width, h = info.height;
  out->width = w;
  out->height = h;
  // Zero-filled first, so after a failed load rgb has the right size but holds zeros.
  out->rgb.assign(size_t(w) * h * 3, 0);
  kit::KitImageDescriptor colour, indexed, mask;
  // One column more than the picture, as the still reader allocates it.
  if (!kit::allocimage(&colour, w + 1, h, 24)) {
    *why = "no image";
    return false;
  }
  if (alpha && !kit::allocimage(&mask, w, h, 8)) {
    *why = "no alpha image";
    return false;
  }
  // A null mask pointer asks the loader for colour only.
  const bool loaded = kit::KitLoad(format, file.c_str(), &colour, alpha ? &mask : nullptr);
  bool ok = loaded;
  if (!loaded) *why = "load failed";
  // Reading with 2-c reverses the stored byte order; for example, stored bytes (10,20,30) become
  // rgb (30,20,10).
  for (uint32_t y = 0; ok && y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        out->rgb[(size_t(y) * w + x) * 3 + c] = kit::ImageRowTopDown(colour, y)[3 * x + 2 - c];
  if (ok && alpha) {
    out->alpha.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y) std::memcpy(&out->alpha[size_t(y) * w], kit::ImageRowTopDown(mask, y), w);
  }
  if (ok && info.bits_per_pixel <= 8) {
    ok = kit::allocimage(&indexed, w, h, 8) && kit::KitLoad(format, file.c_str(), &indexed, nullptr);
    if (!ok) *why = "8-bit load failed";
    for (uint32_t y = 0; ok && y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Palette entries are four bytes, with the first three in the same reversed order as
        // 24-bit pixels, so entry byte 2 is compared with red.
        const uint8_t* e = &indexed.colours[size_t(kit::ImageRowTopDown(indexed, y)[x]) * 4];
        const uint8_t* got = &out->rgb[(size_t(y) * w + x) * 3];
        if (got[0] != e[2] || got[1] != e[1] || got[2] != e[0]) {
          ok = false;
          *why = "8-bit and 24-bit loads differ";
        }
      }
  }
  kit::freeimage(&colour);
  kit::freeimage(&indexed);
  kit::freeimage(&mask);
  return ok;
}

// Reports a size mismatch on its own. Otherwise it counts every RGB sample beyond tolerance but
// describes only the first. For example, with width 37, i=120 is pixel 40, reported as (3,1)
// channel 0. Alpha, when asked for, is compared exactly over the shorter plane and adds to the
// same count.
std::string Compare(const Rgb& ours, const Rgb& theirs, bool alpha, int tolerance) {
  std::ostringstream s;
  if (ours.width != theirs.width || ours.height != theirs.height) {
    s << "size " << ours.width << "x" << ours.height << " against " << theirs.width << "x" << theirs.height;
    return s.str();
  }
  size_t differ = 0;
  std::string first;
  for (size_t i = 0; i < ours.rgb.size(); ++i) {
    if (std::abs(int(ours.rgb[i]) - int(theirs.rgb[i])) > tolerance) {
      if (differ++ == 0) {
        const size_t p = i / 3;
        s << "pixel (" << p % ours.width << "," << p / ours.width << ") channel " << i % 3 << ": " << int(ours.rgb[i])
          << " against " << int(theirs.rgb[i]);
      }
    }
  }
  if (alpha) {
    for (size_t i = 0; i < ours.alpha.size() && i < theirs.alpha.size(); ++i)
      if (ours.alpha[i] != theirs.alpha[i] && differ++ == 0)
        s << "alpha of pixel " << i << ": " << int(ours.alpha[i]) << " against " << int(theirs.alpha[i]);
  }
  if (differ) s << " (" << differ << " samples differ)";
  return s.str();
}

double Psnr(const Rgb& a, const Rgb& b) {
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i) {
    const double d = double(a.rgb[i]) - double(b.rgb[i]);
    sum += d * d;
  }
  const double mse = sum / double(a.rgb.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

namespace {

// The top quarter of rows holds four vertical bands chosen by x*4/w; with w=37, x 0–9 is red and x
// 10–18 is green. Below that, red rises with x, green with y and blue with x+y, each reaching 255
// at the far edge.
void TestColour(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t* rgb) {
  if (y < h / 4) {  // a flat band of four colours
    static const uint8_t flat[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    std::memcpy(rgb, flat[x * 4 / w], 3);
    return;
  }
  rgb[0] = uint8_t(x * 255 / (w - 1));
  rgb[1] = uint8_t(y * 255 / (h - 1));
  rgb[2] = uint8_t((x + y) * 255 / (w + h - 2));
}

}  // namespace

// Binary P6 with maxval 255; the top-down rows follow directly after the newline that ends the
// header.
std::vector<uint8_t> TestPicturePpm(uint32_t width, uint32_t height) {
  std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> ppm(head.begin(), head.end());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t rgb[3];
      TestColour(x, y, width, height, rgb);
      ppm.insert(ppm.end(), rgb, rgb + 3);
    }
  return ppm;
}

// Stores row y at height-1-y times pitch, and 24-bit pixels in blue-green-red order, which is the
// layout KitDecode reverses. 8-bit indices pack 3 bits of red, 3 of green and 2 of blue; for
// example, (255,255,255) gives 0xFF.
void TestPictureImage(kit::KitImageDescriptor* image, uint32_t bits, uint32_t width, uint32_t height) {
  kit::allocimage(image, width, height, bits);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = image->pixels + size_t(height - 1 - y) * image->pitch;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t rgb[3];
      TestColour(x, y, width, height, rgb);
      if (bits == 24) {
        row[3 * x] = rgb[2];
        row[3 * x + 1] = rgb[1];
        row[3 * x + 2] = rgb[0];
      } else {
        // 3-3-2 colour cube indices.
        row[x] = uint8_t((rgb[0] & 0xE0) | ((rgb[1] >> 3) & 0x1C) | (rgb[2] >> 6));
      }
    }
  }
  if (bits == 8) {
    // Entry i maps back to its cube levels scaled to 0–255, blue in byte 0 and red in byte 2, so
    // index 0xFF is white and index 0 is black.
    for (uint32_t i = 0; i < 256; ++i) {
      image->colours[4 * i + 2] = uint8_t((i >> 5) * 255 / 7);
      image->colours[4 * i + 1] = uint8_t(((i >> 2) & 7) * 255 / 7);
      image->colours[4 * i] = uint8_t((i & 3) * 255 / 3);
    }
    image->colour_count = 256;
  }
}

}  // namespace interop
