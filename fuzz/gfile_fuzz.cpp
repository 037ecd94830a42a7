// Arbitrary bytes as an input file that GFileOpen probes and GFileGet reads: the first byte
// picks the file's extension (and so the probes tried), the next four the open flags, the
// geometry, the palette analysis and the filters; the rest is the file. Every frame is read
// into the output canvas, then again after GFileReset.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qelutil.h"

namespace {

const char* const kExtensions[] = {".raw", ".flc", ".grv", ".vrn", ".rla", ".bmp", ".pcx", ".tga",
                                   ".gif", ".tif", ".jpg", ".png", ".avi", ".wav", ".fli", ""};
constexpr uint32_t kFramesRead = 6;

const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/gfile_fuzz_XXXXXX";
    return std::string(mkdtemp(name) ? name : "/tmp");
  }();
  return folder;
}

bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void CheckCanvas(const GFile* f) {
  if (!f->output_buffer || f->canvas_width == 0 || f->canvas_height == 0) std::abort();
  if (f->visible_width > f->canvas_width || f->visible_height > f->canvas_height) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t kind = data[0], flag_byte = data[1], geometry = data[2], palette = data[3], filters = data[4];
  const std::string path = Folder() + "/input" + kExtensions[kind % 16];
  if (!WriteInput(path, data + 5, size - 5)) return 0;

  // Output mode 0 (32-bit) or 1 to 3 (8-bit palettes); keep alpha, halving, deinterlace and
  // the filter kind from the high bits.
  const uint32_t flags = (flag_byte & 3) | (flag_byte & 4 ? 0x100 : 0) | (flag_byte & 8 ? 0x200 : 0) |
                         (flag_byte & 16 ? 0x800 : 0) | (flag_byte & 32 ? 0x2000 : 0) | (flag_byte & 64 ? 0x4000 : 0) |
                         (flag_byte & 128 ? 0x10000 : 0);
  static const int32_t kRequests[] = {0, -1, -2, -1500, 3, 17, 0, -1};
  const int32_t width_request = kRequests[geometry & 7], height_request = kRequests[(geometry >> 3) & 7];
  const int32_t x = (geometry & 64) ? -3 : 1, y = (geometry & 128) ? 2 : -1;
  const uint32_t canvas = (geometry & 192) == 192 ? 9 : 0;
  const uint32_t frames_to_analyse = palette & 3, shift = (palette & 4) ? 40 : 0;
  const uint32_t static_mode = (palette >> 3) & 3, smoothing = (palette >> 5) & 3;
  const uint32_t start = (palette & 128) ? 2 : 0;

  GFile* f =
      GFileOpen(path.c_str(), flags, 0, 0, (filters & 1) ? 30 : 0, 1, width_request, height_request, x, y, canvas,
                canvas, start, 0, frames_to_analyse, 0, 256, shift, static_mode, smoothing, nullptr, nullptr, nullptr);
  if (f) {
    const uint32_t median = filters & 2, levels = (filters & 4) ? 20 : 0, threshold = (filters & 8) ? 9 : 0;
    const uint32_t shrink = (filters & 16) ? 0x0C800C80 : 0;
    const float gamma = (filters & 32) ? 2.0f : 1.0f;
    const int32_t brightness = (filters & 64) ? 150 : 100;
    for (uint32_t n = 0; n < kFramesRead; ++n) {
      if (!GFileGet(f, median, shrink, levels, brightness, gamma, threshold)) break;
      CheckCanvas(f);
      if (f->end_reached) break;
    }
    GFileReset(f);
    if (GFileGet(f, 0, 0, 0, 100, 1.0f, 0)) CheckCanvas(f);
    GFileClose(f);
  }
  unlink(path.c_str());
  return 0;
}
