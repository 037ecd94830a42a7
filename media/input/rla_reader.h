// The RLA still reader: Wavefront RLA pictures with the extended 740-byte header. Colour and
// matte become 32-bit pixels; the depth, texture-coordinate and normal channels are laid out
// as further panels to the right of the picture, within the same rows, so that one strip of
// (panels x width) pixels by height rows holds everything.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/qel_file.h"

constexpr uint32_t kRLAHeaderBytes = 740;
constexpr uint32_t kRLAMaxSide = 4096;
// Bytes of the text at offset 400 that may name the extra channels.
constexpr uint32_t kRLAChannelTextBytes = 64;

// The extra channels, by their letters in the channel text: each letter's position in
// kRLAChannelLetters is its bit in the channel flags, and kRLAChannelPlanes[bit] the byte
// planes it takes per scanline. In the file the channels follow each other in bit order.
constexpr char kRLAChannelLetters[] = "ZEOUNRCBIGTVWM";
constexpr uint32_t kRLAChannelCount = 14;
constexpr uint8_t kRLAChannelPlanes[kRLAChannelCount] = {4, 1, 2, 8, 4, 4, 1, 3, 2, 3, 3, 8, 3, 2};
constexpr uint32_t kRLADepth = 1u << 0;    // Z: one big-endian float per pixel
constexpr uint32_t kRLATexture = 1u << 3;  // U: two big-endian floats per pixel
constexpr uint32_t kRLANormal = 1u << 4;   // N: three 10-bit components in a 32-bit word

struct RLAReader {
  uint32_t strip_width;  // width x panels: the pixels of one row of the decoded strip
  uint32_t height;
  uint32_t has_matte;  // the file has at least one matte channel
  QELFile* file;
  uint64_t file_size;   // also the bytes of the picture's one frame
  uint32_t data_start;  // 740 + 4 x height: where the scanline data begins
  uint64_t data_size;   // file size - data start
  uint32_t width;
  uint32_t channel_flags;  // the letter bits of the extra channels
  // One offset per row relative to the data start, top row first; every one leaves room
  // for a plane's byte count inside the data.
  uint32_t* scanline_offsets;
  uint32_t matte_channels;  // planes after the colour; the first is the matte, the rest are passed over
};
static_assert(offsetof(RLAReader, strip_width) == 0 && offsetof(RLAReader, height) == 4,
              "the picture reader takes the strip's size from the first two numbers");

// Opens `name` and checks its header: null (and the file closed again) when the file cannot
// be opened or is not an RLA picture this reader takes.
RLAReader* RLAOpen(const char* name);

// Decodes the picture into `buffer`: height rows of strip width 32-bit pixels, `pitch` bytes
// apart (negative for rows that go up in memory, `buffer` pointing at the top row). Every
// row is cleared first and then filled from the file's bytes as far as they reach. False,
// with the buffer as it was, when the data cannot be held in memory.
bool RLARead(uint8_t* buffer, int32_t pitch, RLAReader* reader);

// Closes the file and frees the reader; null is ignored.
void RLAClose(RLAReader* reader);
