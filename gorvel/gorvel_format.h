// The Gorvel movie layout: a 104-byte header, the frame size and type tables, the packed
// Huffman trees and the stored frames. Each stored frame holds an optional palette chunk,
// one audio chunk per flagged track and the video data to the frame's end. All numbers are
// little-endian; every bit stream is read from the lowest bit of each byte upward.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kGorvHeaderBytes = 104;
constexpr uint32_t kGorvTrackCount = 7;

// GorvHeaderFlags
constexpr uint32_t GorvRingFrame = 0x1;
constexpr uint32_t GorvGapLines = 0x2;
constexpr uint32_t GorvDoubleLines = 0x4;

// GorvTrackFormat; a word of 0 means the track does not exist.
constexpr uint32_t kGorvTrackRateMask = 0x00FFFFFF;  // 24 bits, unlike a Vorn track's 16
constexpr uint32_t GorvTrackStereo = 0x10000000;
constexpr uint32_t GorvTrack16Bit = 0x20000000;
constexpr uint32_t GorvTrackCompressed = 0x80000000;
constexpr uint32_t GorvTrackTransform = 0x0C000000;  // either bit, with GorvTrackCompressed
constexpr uint32_t GorvTrackDct = 0x04000000;

// GorvFrameType
constexpr uint8_t GorvFramePalette = 0x01;
constexpr uint8_t GorvFrameAudio(uint32_t track) { return uint8_t(0x02u << track); }

// The two low bits of a size entry are flags; the rest is the stored frame's byte size.
constexpr uint32_t GorvFrameBytes(uint32_t size_entry) { return size_entry & ~3u; }

struct GorvFileHeader {
  char signature[4];  // "GRV2" or "GRV4"
  uint32_t width;
  uint32_t height;  // stored rows; doubled in the movie record when a line mode applies
  uint32_t frames;  // without the ring frame
  int32_t frame_rate_code;
  uint32_t flags;
  uint32_t track_sizes[kGorvTrackCount];
  uint32_t packed_tree_bytes;
  uint32_t tree_sizes[4];  // mono map, mono colour, full, type
  uint32_t track_formats[kGorvTrackCount];
  uint32_t reserved;
};
static_assert(sizeof(GorvFileHeader) == kGorvHeaderBytes);
static_assert(offsetof(GorvFileHeader, packed_tree_bytes) == 52);
static_assert(offsetof(GorvFileHeader, track_formats) == 72);

// Reads the 104 header bytes field by field (the record's layout is not trusted to match).
GorvFileHeader GorvParseHeader(const uint8_t* bytes);
// 4 for "GRV4", 2 for "GRV2", 0 for anything else.
uint32_t GorvHeaderVersion(const GorvFileHeader& header);
// Stored frames: the frame count, plus one with the ring frame.
uint64_t GorvStoredFrames(const GorvFileHeader& header);
