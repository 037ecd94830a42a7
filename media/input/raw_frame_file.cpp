/*
 * Checks and decodes the fixed 20-byte header of a raw frame file, and reads one frame's run of
 * tags per call from an open QELFile. RawFrameReadHeader reads the header bytes and hands them to
 * RawFrameParseHeader, which turns the rate code into a reduced fraction through RawFrameRate.
 * RawFrameReadFrame then continues from wherever the file position was left, by the header read or
 * by the previous frame.
 */
#include "media/input/raw_frame_file.h"

#include <cstring>

#include "util/byte_order.h"

namespace {

constexpr uint32_t kStillRate = 15;

bool SideFits(uint32_t side) { return side >= 1 && side <= kRawFrameMaxSide; }

}  // namespace

// Worked example: code 4000 gives 100000/4000, reduced to 25/1; code -40 gives 1000/40, also
// reduced to 25/1.
void RawFrameRate(int32_t code, uint32_t* numerator, uint32_t* denominator) {
  if (code == 0) {
    *numerator = kStillRate;
    *denominator = 1;
    return;
  }
  if (code > 0) {
    *numerator = 100000;
    *denominator = uint32_t(code);
  } else {
    *numerator = 1000;
    *denominator = uint32_t(-int64_t(code));
  }
  GCDNums(numerator, denominator);
}

bool RawFrameParseHeader(const uint8_t* bytes, size_t size, RawFrameHeader* header) {
  // The size test comes first, so memcmp never reads past a short buffer.
  if (size < kRawFrameHeaderBytes || std::memcmp(bytes, kRawFrameSignature, 4) != 0) return false;
  // The fields go into a local first, so *header is left untouched when any check fails.
  RawFrameHeader h;
  h.frame_count = load_le32(bytes + 4);
  h.width = load_le32(bytes + 8);
  h.height = load_le32(bytes + 12);
  h.rate_code = int32_t(load_le32(bytes + 16));
  if (h.frame_count == 0 || !SideFits(h.width) || !SideFits(h.height)) return false;
  RawFrameRate(h.rate_code, &h.rate_numerator, &h.rate_denominator);
  *header = h;
  return true;
}

bool RawFrameReadHeader(QELFile* file, RawFrameHeader* header) {
  uint8_t bytes[kRawFrameHeaderBytes];
  if (QELFileGetNB(file, bytes, sizeof bytes) != sizeof bytes) return false;
  return RawFrameParseHeader(bytes, sizeof bytes, header);
}

RawFrameTags RawFrameReadFrame(QELFile* file, uint32_t width, uint32_t height, uint8_t* pixels, uint32_t pitch,
                               uint8_t* palette) {
  RawFrameTags read;
  for (;;) {
    uint8_t tag_bytes[4];
    if (QELFileGetNB(file, tag_bytes, 4) != 4) return read;
    const uint32_t tag = load_le32(tag_bytes);
    if (tag == kRawFrameTagPalette) {
      uint8_t colours[kRawFramePaletteBytes];
      // The caller's palette is only overwritten once all 768 bytes have arrived; after that the
      // loop reads the next tag.
      if (QELFileGetNB(file, colours, sizeof colours) != sizeof colours) return read;
      std::memcpy(palette, colours, sizeof colours);
      read.palette = true;
      continue;
    }
    if (tag == kRawFrameTagPixels) {
      // This is set before the rows are read, so a frame the file ends inside still reports
      // pixels. A short row stops the rest, and later rows keep their old bytes.
      read.pixels = true;
      for (uint32_t row = 0; row < height; ++row)
        if (QELFileGetNB(file, pixels + size_t(row) * pitch, width) != width) break;
    }
    return read;
  }
}
