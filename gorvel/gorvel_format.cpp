/*
 * Reads the 104-byte header as 26 little-endian words, names its version and counts stored frames
 * with the ring frame.
 */
#include "gorvel/gorvel_format.h"

#include <cstring>

#include "util/byte_order.h"

GorvFileHeader GorvParseHeader(const uint8_t* bytes) {
  GorvFileHeader h{};
  std::memcpy(h.signature, bytes, 4);
  uint32_t words[26];
  // Word 0 is the signature, so fields start at word 1; each word's index times 4 is its offset,
  // as the static_asserts fix for words 13 and 18.
  for (size_t i = 0; i < 26; ++i) words[i] = load_le32(bytes + 4 * i);
  h.width = words[1];
  h.height = words[2];
  h.frames = words[3];
  h.frame_rate_code = int32_t(words[4]);
  h.flags = words[5];
  for (uint32_t t = 0; t < kGorvTrackCount; ++t) {
    h.track_sizes[t] = words[6 + t];
    h.track_formats[t] = words[18 + t];
  }
  h.packed_tree_bytes = words[13];
  for (size_t k = 0; k < 4; ++k) h.tree_sizes[k] = words[14 + k];
  h.reserved = words[25];
  return h;
}

uint32_t GorvHeaderVersion(const GorvFileHeader& header) {
  if (std::memcmp(header.signature, "GRV2", 4) == 0) return 2;
  if (std::memcmp(header.signature, "GRV4", 4) == 0) return 4;
  return 0;
}

uint64_t GorvStoredFrames(const GorvFileHeader& header) {
  return uint64_t(header.frames) + ((header.flags & GorvRingFrame) ? 1 : 0);
}
