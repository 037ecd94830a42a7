// The chunks of one FLIC frame: palette packets, the line and word deltas, black, byte runs
// and raw copies, decoded from the frame's bytes into an 8-bit picture. Every read stays
// inside the frame's bytes and every write inside the picture's width and height.
#pragma once

#include <cstddef>
#include <cstdint>

// Sub-chunk types the reader decodes; any other type is passed over.
enum FlicChunkType : uint16_t {
  kFlicColor256 = 4,   // palette packets, 8-bit channels
  kFlicWordDelta = 7,  // line delta in pixel pairs
  kFlicColor64 = 11,   // palette packets, 6-bit channels
  kFlicLineDelta = 12,
  kFlicBlack = 13,
  kFlicByteRun = 15,
  kFlicCopy = 16,
};

constexpr size_t kFlicChunkHeaderBytes = 6;

// Where the frame is drawn: `width` x `height` pixels at `pitch` bytes per row. The bytes of
// a row past `width` are never written.
struct FlicCanvas {
  uint8_t* pixels;
  size_t pitch;
  uint32_t width, height;
};

// Walks the first `chunks` sub-chunks of a frame's data (what follows the 16-byte frame
// header). The walk ends at a sub-chunk whose header or stated size goes past the data, or
// whose size is below its own header. True when a palette chunk was met.
bool FlicDecodeFrameData(const uint8_t* data, size_t size, uint32_t chunks, const FlicCanvas& canvas,
                         uint8_t palette[768]);
