// FLI and FLC files built from their parts, for tests and fuzz seeds, and the frames the
// suite's FLIC reader gives for a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct FlicChunkBytes {
  uint16_t type = 0;
  std::vector<uint8_t> data;
  // The size field; -1: 6 + the data's size.
  int64_t size = -1;
};

struct FlicFrameBytes {
  std::vector<FlicChunkBytes> chunks;
  // The size field; -1: 16 + the chunks' sizes.
  int64_t size = -1;
  // The chunk count field; -1: the number of chunks.
  int32_t count = -1;
};

struct FlicFileBytes {
  uint16_t magic = 0xAF12;
  uint16_t width = 0, height = 0, depth = 8;
  // 32 bits in an FLC; an FLI's 16-bit field gets the low half.
  uint32_t speed = 0;
  int32_t creator = 0;
  // The frame count field; -1: the number of frames.
  int32_t frame_count = -1;
  // The first frame's offset field (offset 80); -1: 128, where the frames start.
  int64_t first_frame = -1;
  std::vector<FlicFrameBytes> frames;
};

std::vector<uint8_t> FlicBytes(const FlicFileBytes& file);

// The data of a palette chunk: packets of a skip, a count (0 for 256) and their triples.
struct FlicPalettePacket {
  uint8_t skip = 0, count = 0;
  std::vector<uint8_t> rgb;
};
std::vector<uint8_t> FlicPaletteData(const std::vector<FlicPalettePacket>& packets);

// What the FLIC reader gives frame after frame: the pictures at width x height (padding
// dropped) and the palette after each frame.
struct FlicDecoded {
  uint32_t width = 0, height = 0, frame_count = 0;
  int32_t rate_code = 0;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<std::vector<uint8_t>> palettes;
};
// A run of frames made by small steps (edits, boxes, shifts, stripes, repeats, and with
// `noise` frames of random bytes), with palettes given now and then.
struct FlicAnimation {
  uint32_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::vector<uint8_t>> palettes;  // empty where no palette is given with the frame
  // The palette in force after each frame (all black until the first is given).
  std::vector<std::vector<uint8_t>> PalettesInForce() const;
};
FlicAnimation MakeFlicAnimation(uint32_t width, uint32_t height, uint32_t count, uint32_t seed, bool noise = true);
// Writes the animation through the FLC writer; the close's result, 0 when a call failed.
uint32_t WriteFlicAnimation(const std::string& path, const FlicAnimation& animation, int32_t rate_code);

// The chunk types of each frame of a file's bytes, as far as the sizes lead.
std::vector<std::vector<uint16_t>> FlicChunkTypes(const std::vector<uint8_t>& file);

// Reads `frames` frames (the header's frame count when 0); false when the file does not open.
bool FlicReadFrames(const std::string& path, FlicDecoded* out, uint32_t frames = 0);

}  // namespace testing_support
