/*
 * Converts the 44-byte container header between file bytes and a struct, and sorts a header by
 * signature and range checks. It also walks a frame packet's length-prefixed audio pieces to find
 * where the video starts. VornCheckHeader starts from VornRevisionOf, so an unknown signature is
 * reported as not Vorn before any other rule.
 */
#include "vorn/decode/vorn_format.h"

#include <algorithm>

#include <cstring>

#include "util/byte_order.h"

VornFileHeader VornParseHeader(const uint8_t* bytes) {
  VornFileHeader h;
  std::memcpy(h.signature, bytes, 4);
  uint32_t* fields[] = {&h.size,   &h.frames,         &h.largest_frame,    &h.index_entries, &h.width,
                        &h.height, &h.rate_numerator, &h.rate_denominator, &h.flags,         &h.tracks};
  // Field i sits at byte 4 + 4i, so this list's order must match the header's field order.
  for (size_t i = 0; i < 10; ++i) *fields[i] = load_le32(bytes + 4 + 4 * i);
  return h;
}

void VornStoreHeader(const VornFileHeader& h, uint8_t* bytes) {
  std::memcpy(bytes, h.signature, 4);
  const uint32_t fields[] = {h.size,   h.frames,         h.largest_frame,    h.index_entries, h.width,
                             h.height, h.rate_numerator, h.rate_denominator, h.flags,         h.tracks};
  for (size_t i = 0; i < 10; ++i) store_le32(bytes + 4 + 4 * i, fields[i]);
}

char VornRevisionOf(const VornFileHeader& h) {
  // Only the lowercase letters f to i after "VRN" count; anything else gives 0.
  if (std::memcmp(h.signature, "VRN", 3) != 0) return 0;
  char r = h.signature[3];
  return (r == 'f' || r == 'g' || r == 'h' || r == 'i') ? r : 0;
}

uint32_t VornRevisionFlags(char revision) {
  switch (revision) {
    case 'f':
    case 'g': return VornOldLumaLayout | VornSwappedChroma;
    case 'h': return VornOldLumaLayout;
    default: return 0;
  }
}

VornHeaderCheck VornCheckHeader(const VornFileHeader& h) {
  if (!VornRevisionOf(h)) return VornHeaderCheck::kNotVorn;
  if (h.frames == 0) return VornHeaderCheck::kNoFrames;
  // This is computed in 64 bits before tracks and entries are bounded, so unchecked values cannot
  // wrap it; with 2 tracks and 5 entries it is 60.
  uint64_t least_size = (uint64_t(h.tracks) + 1) * h.index_entries * 4;
  // A picture of no pixels cannot be shown: its copy would divide by its size.
  if (h.index_entries < h.frames || h.index_entries > kVornMaxIndexEntries || h.largest_frame > h.size ||
      h.tracks > kVornMaxTracks || h.size < least_size || h.width > kVornMaxDimension || h.height > kVornMaxDimension ||
      h.width == 0 || h.height == 0 || h.rate_numerator == 0 || h.rate_denominator == 0)
    return VornHeaderCheck::kCorrupt;
  return VornHeaderCheck::kOk;
}

uint32_t VornWalkFramePacket(const uint8_t* packet, uint32_t size, uint32_t tracks, VornPacketPiece* audio,
                             VornPacketLayout* layout) {
  // Cleared first, so tracks past an early return still read as 0 bytes.
  if (audio) std::fill(audio, audio + tracks, VornPacketPiece{0, 0});
  ByteCursor c(packet, size);
  for (uint32_t t = 0; t < tracks; ++t) {
    uint32_t n;
    if (!c.le32(&n)) return t;
    // The offset points past the length word, and a zero length leaves the piece at {offset, 0}.
    VornPacketPiece piece{uint32_t(c.position()), 0};
    // N counts the decoded-count word and the coded bytes, not the length word itself.
    if (n != 0) {
      if (!c.skip(n)) return t;
      piece.bytes = n;
    }
    if (audio) audio[t] = piece;
  }
  if (layout) layout->video_offset = uint32_t(c.position());
  return tracks;
}
