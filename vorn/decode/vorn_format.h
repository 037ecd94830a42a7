// The Vorn container: header, per-track tables, frame index and the frame packet's layout.
// Every number is a little-endian unsigned 32-bit word; every offset counts from the
// movie's first byte.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kVornHeaderBytes = 44;

// Header flags.
constexpr uint32_t VornHeaderGray = 0x20000;    // no chroma planes are stored
constexpr uint32_t VornHeaderAlpha = 0x100000;  // every frame carries an alpha plane
constexpr uint32_t kVornHeaderScaleShift = 28;  // bits 28-31: the scaling mode asked for
constexpr uint32_t kVornHeaderScaleMask = 0xF0000000;

// Movie flags that the revision letter sets.
constexpr uint32_t VornOldLumaLayout = 0x8000;
constexpr uint32_t VornSwappedChroma = 0x10000;

// Track format word.
constexpr uint32_t kVornTrackRateMask = 0xFFFF;
constexpr uint32_t VornTrackDct = 0x10000000;
constexpr uint32_t VornTrackStereo = 0x20000000;
constexpr uint32_t VornTrack16Bit = 0x40000000;
constexpr uint32_t VornTrackRdft = 0x80000000;

// Limits a header must keep.
constexpr uint32_t kVornMaxIndexEntries = 1000000;
constexpr uint32_t kVornMaxTracks = 256;
constexpr uint32_t kVornMaxDimension = 32767;

// The 44-byte header as it lies in the file.
struct VornFileHeader {
  char signature[4];  // "VRN" and the revision letter f, g, h or i
  uint32_t size;      // movie bytes minus 8
  uint32_t frames;
  uint32_t largest_frame;
  uint32_t index_entries;
  uint32_t width;
  uint32_t height;
  uint32_t rate_numerator;
  uint32_t rate_denominator;
  uint32_t flags;
  uint32_t tracks;
};
static_assert(sizeof(VornFileHeader) == kVornHeaderBytes);
static_assert(offsetof(VornFileHeader, size) == 4);
static_assert(offsetof(VornFileHeader, frames) == 8);
static_assert(offsetof(VornFileHeader, largest_frame) == 12);
static_assert(offsetof(VornFileHeader, index_entries) == 16);
static_assert(offsetof(VornFileHeader, width) == 20);
static_assert(offsetof(VornFileHeader, height) == 24);
static_assert(offsetof(VornFileHeader, rate_numerator) == 28);
static_assert(offsetof(VornFileHeader, rate_denominator) == 32);
static_assert(offsetof(VornFileHeader, flags) == 36);
static_assert(offsetof(VornFileHeader, tracks) == 40);

// Reads a header from 44 bytes (any alignment).
VornFileHeader VornParseHeader(const uint8_t* bytes);
// Writes a header as 44 bytes.
void VornStoreHeader(const VornFileHeader& header, uint8_t* bytes);

// The revision letter, or 0 when the signature is not a Vorn signature.
char VornRevisionOf(const VornFileHeader& header);
// The movie flags a revision sets (0x18000 for f and g, 0x8000 for h, 0 for i).
uint32_t VornRevisionFlags(char revision);

// Outcome of the header checks, in the order they are made.
enum class VornHeaderCheck { kOk, kNotVorn, kNoFrames, kCorrupt };
VornHeaderCheck VornCheckHeader(const VornFileHeader& header);

// Offsets of the tables behind the header, for T tracks.
constexpr uint64_t VornTrackSizeTableOffset(uint32_t) { return kVornHeaderBytes; }
constexpr uint64_t VornTrackFormatTableOffset(uint32_t tracks) { return kVornHeaderBytes + 4ull * tracks; }
constexpr uint64_t VornTrackIdTableOffset(uint32_t tracks) { return kVornHeaderBytes + 8ull * tracks; }
constexpr uint64_t VornFrameIndexOffset(uint32_t tracks) { return kVornHeaderBytes + 12ull * tracks; }
// Bytes of the three tables and the index (index entries + 1 words).
constexpr uint64_t VornTablesBytes(uint32_t tracks, uint32_t index_entries) {
  return 12ull * tracks + 4ull * (uint64_t(index_entries) + 1);
}

// Frame index words: bits 1-31 the packet offset, bit 0 the key-frame mark.
constexpr uint32_t VornIndexOffset(uint32_t word) { return word & ~1u; }
constexpr bool VornIndexIsKey(uint32_t word) { return (word & 1u) != 0; }

// Where the pieces of one frame packet lie, as offsets into the packet.
struct VornPacketPiece {
  uint32_t offset;  // first byte after the piece's length word
  uint32_t bytes;   // N: the decoded-count word and the coded blocks; 0 when the track is silent
};
struct VornPacketLayout {
  uint32_t video_offset;  // the video data runs from here to the end of the packet
};
// Walks a packet of `size` bytes with T tracks; `audio` (T entries, may be null) receives
// each track's piece (bytes 0 when the track has no audio in the frame, and for every track
// the walk did not reach). Returns the tracks walked: T when the video data was reached (its
// offset is then in `layout`), fewer when a length word or an audio packet runs past the end.
uint32_t VornWalkFramePacket(const uint8_t* packet, uint32_t size, uint32_t tracks, VornPacketPiece* audio,
                             VornPacketLayout* layout);
