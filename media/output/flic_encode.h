// The chunk codings of the FLC writer. Each writes a chunk's data (what follows its 6-byte
// header) into `out` and fails, leaving the result unusable, when the data would take more
// than `limit` bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Chunk types the writer uses.
enum FlicOutChunkType : uint16_t {
  kFlicOutColor256 = 4,
  kFlicOutWordDelta = 7,
  kFlicOutLineDelta = 12,
  kFlicOutByteRun = 15,
  kFlicOutCopy = 16,
};

// Room the palette data can take: the packet count and one packet of all 256 entries, which
// is the most any set of packets takes.
constexpr size_t kFlicPaletteDataRoom = 2 + 256 * 3 + 2;

// Palette packets for the entries of `next` that differ from `current`, one packet per run
// of differing entries; `whole` codes all 256 entries as one packet. The data's size.
size_t FlicEncodePalette(const uint8_t current[768], const uint8_t next[768], bool whole, uint8_t* out);

// Frames are `width` x `height` bytes, rows one after another, top row first.
struct FlicFramePair {
  const uint8_t* previous;
  const uint8_t* next;
  uint32_t width, height;
};

// The line delta of 8-bit pixels (the coding of 320 x 200 animations).
bool FlicEncodeLineDelta(const FlicFramePair& frames, uint8_t* out, size_t limit, size_t* bytes);
// The line delta of pixel pairs; the width must be even.
bool FlicEncodeWordDelta(const FlicFramePair& frames, uint8_t* out, size_t limit, size_t* bytes);
// Byte runs of a whole frame (`frames.previous` is not used).
bool FlicEncodeByteRun(const FlicFramePair& frames, uint8_t* out, size_t limit, size_t* bytes);
