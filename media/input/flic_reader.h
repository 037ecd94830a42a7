// The FLIC reader: FLI and FLC animations of 8-bit palette frames, read frame by frame into
// a caller's buffer of pitch x padded height bytes. The exported routines are declared in
// qelutil.h; this header holds the reader's record, which the media input reads directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelutil.h"
#include "util/qel_file.h"

constexpr uint16_t kFliMagic = 0xAF11;
constexpr uint16_t kFlcMagic = 0xAF12;
constexpr uint32_t kFlicHeaderBytes = 128;
constexpr uint32_t kFlicFrameHeaderBytes = 16;
// The largest width and height the reader takes.
constexpr uint32_t kFlicMaxSide = 8192;
// Where an FLI's first frame starts.
constexpr uint32_t kFliFirstFrame = 128;

struct QELFlic {
  uint32_t file_size;      // as the header states it
  uint32_t pitch;          // width rounded up to a multiple of 4
  uint32_t padded_height;  // height rounded up to a multiple of 4
  uint32_t frame_count;    // from the header, the ring frame not counted
  int32_t rate_code;       // minus the frame time in units of 10 microseconds
  uint32_t width, height;
  QELFile* file;             // buffer 4096, read mode
  uint32_t frames_read;      // decoded since the last restart; 0 before the first frame
  uint32_t last_frame_size;  // data bytes of the last frame chunk (its size less the 16-byte header)
  uint32_t first_frame_offset;
  uint8_t palette[768];  // 256 red, green, blue triples with 8-bit channels
};
// The fields callers read stand where they did in the reader's 32-bit record.
static_assert(offsetof(QELFlic, pitch) == 4 && offsetof(QELFlic, frame_count) == 12 &&
              offsetof(QELFlic, rate_code) == 16 && offsetof(QELFlic, width) == 20 && offsetof(QELFlic, height) == 24);

// The rate code of a header's speed: an FLI counts seventieths of a second, an FLC
// milliseconds; a creator field that holds a rate code matching the speed gives the exact time.
int32_t FlicRateCode(uint16_t magic, uint32_t speed, int32_t creator);
