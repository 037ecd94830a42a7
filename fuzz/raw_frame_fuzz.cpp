// Arbitrary bytes as a raw frame file: a header that is accepted has sides of 1 to 8192 and
// a rate with both halves nonzero, and every frame's tags are read into a buffer of exactly
// the frame's padded size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/input/raw_frame_file.h"
#include "qelutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("raw", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  QELFile* file = QELFileOpen(4096, path, 250);
  RawFrameHeader h;
  if (file && RawFrameReadHeader(file, &h)) {
    if (h.width < 1 || h.width > kRawFrameMaxSide || h.height < 1 || h.height > kRawFrameMaxSide) std::abort();
    if (!h.rate_numerator || !h.rate_denominator) std::abort();
    const uint32_t pitch = RawFramePitch(h.width);
    // Frames a small input cannot fill are not worth a buffer of their size.
    if (uint64_t(pitch) * h.height <= (uint64_t(1) << 22)) {
      std::vector<uint8_t> frame(size_t(pitch) * h.height);
      uint8_t palette[kRawFramePaletteBytes];
      for (uint32_t i = 0; i < h.frame_count && i < 64; ++i)
        RawFrameReadFrame(file, h.width, h.height, frame.data(), pitch, palette);
    }
  }
  QELFileClose(file);
  close(fd);
  return 0;
}
