// Raw frame files (".raw"): the signature "QFRX", then little-endian 32-bit frame count,
// width, height and a signed rate code; then per frame a run of 32-bit tags: tag 0 is
// followed by a 768-byte palette of red, green, blue triples and another tag, tag 1 by the
// frame's width x height 8-bit pixels (rows of `width` bytes, top row first), any other tag
// ends the frame with nothing more read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelutil.h"

constexpr uint8_t kRawFrameSignature[4] = {'Q', 'F', 'R', 'X'};
constexpr uint32_t kRawFrameHeaderBytes = 20;
constexpr uint32_t kRawFrameTagPalette = 0;
constexpr uint32_t kRawFrameTagPixels = 1;
constexpr uint32_t kRawFramePaletteBytes = 768;
// The sides a raw frame file may have, as for still images.
constexpr uint32_t kRawFrameMaxSide = 8192;

struct RawFrameHeader {
  uint32_t frame_count = 0, width = 0, height = 0;
  int32_t rate_code = 0;
  uint32_t rate_numerator = 0, rate_denominator = 0;  // reduced
};

// The rate of a rate code: above 0 a frame time in 1/100000 s (100000 / code), else a frame
// time in milliseconds negated (1000 / -code); a code of 0 tells no time and gives 15/1, as
// for still images.
void RawFrameRate(int32_t code, uint32_t* numerator, uint32_t* denominator);

// False when the bytes are no raw frame file header, or one that declares no frames or a side
// outside 1 to 8192.
bool RawFrameParseHeader(const uint8_t* bytes, size_t size, RawFrameHeader* header);
// The header read from the file's position (its start).
bool RawFrameReadHeader(QELFile* file, RawFrameHeader* header);

// The row step of a frame in memory.
constexpr uint32_t RawFramePitch(uint32_t width) { return (width + 3) & ~3u; }

struct RawFrameTags {
  bool palette = false;  // a palette was read into the caller's
  bool pixels = false;   // the frame's pixels were read (all that the file held of them)
};
// Reads the next frame's tags from the file: each whole palette into `palette` (768 bytes),
// the pixels into `height` rows of `pitch` bytes from `pixels` (at least `width`; the padding
// bytes are left alone). A tag or palette the file ends inside ends the frame; pixels read
// before the end are kept.
RawFrameTags RawFrameReadFrame(QELFile* file, uint32_t width, uint32_t height, uint8_t* pixels, uint32_t pitch,
                               uint8_t* palette);
