// Writes RLA pictures for tests: the 740-byte big-endian header, the scanline table and the
// rows, every plane of a row run-length coded, with any set of planes after the colour and
// matte. Single planes can be given as hand-made packets for the cases no coder makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A plane of one row as hand-made packets in place of the coded values; its byte count is
// their size.
struct RlaCodedPlane {
  uint32_t row = 0;    // counted from the top
  uint32_t plane = 0;  // in stored order
  std::vector<uint8_t> packets;
};

struct RlaSpec {
  // The active window; the picture is |right - left| + 1 by |bottom - top| + 1, stored
  // bottom row first when bottom < top.
  int16_t left = 0, right = 0, bottom = 0, top = 0;
  uint16_t colour_channels = 3, matte_channels = 1, revision = 0xFFFE;
  uint16_t colour_bits = 8, matte_bits = 8;
  // Copied to offset 400: up to 64 bytes, unterminated when it fills them.
  std::string channel_text;
  // Text copied over the header from offset 464 on (the field after the channel text).
  std::string after_channel_text;
  // Every plane of a row in stored order (red, green, blue, the matte channels, then each
  // extra channel's byte planes in letter order), each width x height values, top row first.
  // An empty plane holds zeros.
  std::vector<std::vector<uint8_t>> planes;
  std::vector<RlaCodedPlane> coded;
};

struct RlaWritten {
  std::vector<uint8_t> bytes;
  uint32_t width = 0, height = 0;
  // File offset of each row's first plane, top row first, and of every plane's byte count.
  std::vector<uint32_t> row_starts;
  std::vector<std::vector<uint32_t>> plane_starts;
  uint32_t table_start = 740;  // the scanline table, in stored row order
};

RlaWritten WriteRla(const RlaSpec& spec);

// Run-length codes values: repeats of two or more as run packets, everything else as literal
// packets, each packet at most 128 values.
std::vector<uint8_t> RlaRunCode(const uint8_t* values, size_t count);

// Adds the four byte planes of 32-bit values, most significant byte first, to `planes`.
void AddWordPlanes(const std::vector<uint32_t>& words, std::vector<std::vector<uint8_t>>* planes);
std::vector<uint32_t> FloatWords(const std::vector<float>& values);

}  // namespace testing_support
