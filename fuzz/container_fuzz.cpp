// Arbitrary bytes as a Vorn movie: the header goes through the header check; a header that
// passes has its frame index followed, as an opener would, and every packet the index
// points at is walked; a header that fails hands its track count, however hostile, straight
// to the packet walk over the rest of the bytes. What the checks accept must keep the limits
// the rest of the decoder relies on, and every piece the walk reports must lie inside its packet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/byte_order.h"
#include "vorn/decode/vorn_format.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Walks a packet copied into a block of exactly its size, so that any read past it is caught,
// and checks that the reported pieces follow one another inside the packet.
void WalkPacket(const uint8_t* bytes, uint32_t size, uint32_t tracks) {
  std::vector<uint8_t> packet(bytes, bytes + size);
  const uint8_t* start = packet.empty() ? nullptr : packet.data();
  // Very large track counts are walked without a piece table, as callers may do.
  std::vector<VornPacketPiece> pieces(tracks <= 1024 ? tracks : 0);
  VornPacketPiece* audio = tracks <= 1024 ? pieces.data() : nullptr;
  VornPacketLayout layout{};
  const uint32_t walked = VornWalkFramePacket(start, size, tracks, audio, &layout);
  Require(walked <= tracks);
  // The pieces of the tracks walked follow one another; the tracks not reached have none.
  uint64_t next = 0;  // first byte after the previous piece
  for (uint32_t t = 0; t < pieces.size(); ++t) {
    const VornPacketPiece& p = pieces[t];
    if (t >= walked) {
      Require(p.bytes == 0);
      continue;
    }
    Require(p.offset == next + 4);
    Require(uint64_t(p.offset) + p.bytes <= size);
    Require(load_le32(start + p.offset - 4) == p.bytes);
    next = uint64_t(p.offset) + p.bytes;
  }
  if (walked < tracks) return;
  Require(layout.video_offset <= size);
  Require(uint64_t(layout.video_offset) >= 4ull * tracks);
  if (audio) Require(layout.video_offset == next);
}

// The limits an accepted header keeps.
void CheckAccepted(const VornFileHeader& h) {
  Require(VornRevisionOf(h) != 0);
  Require(h.frames >= 1 && h.frames <= h.index_entries && h.index_entries <= kVornMaxIndexEntries);
  Require(h.tracks <= kVornMaxTracks);
  Require(h.width <= kVornMaxDimension && h.height <= kVornMaxDimension);
  Require(h.rate_numerator != 0 && h.rate_denominator != 0);
  Require(h.largest_frame <= h.size);
  Require(uint64_t(h.size) >= (uint64_t(h.tracks) + 1) * h.index_entries * 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kVornHeaderBytes || size > 0x7FFFFFFF) return 0;
  const VornFileHeader h = VornParseHeader(data);
  uint8_t again[kVornHeaderBytes];
  VornStoreHeader(h, again);
  Require(std::memcmp(again, data, kVornHeaderBytes) == 0);

  if (VornCheckHeader(h) != VornHeaderCheck::kOk) {
    WalkPacket(data + kVornHeaderBytes, uint32_t(size - kVornHeaderBytes), h.tracks);
    return 0;
  }
  CheckAccepted(h);

  // The frame index as far as the bytes reach; packets run from one index word to the next.
  const uint64_t index_at = VornFrameIndexOffset(h.tracks);
  if (index_at > size) return 0;
  const uint64_t words = std::min<uint64_t>(uint64_t(h.index_entries) + 1, (size - index_at) / 4);
  for (uint64_t n = 0; n + 1 < words && n < h.frames; ++n) {
    const uint32_t from = VornIndexOffset(load_le32(data + index_at + 4 * n));
    const uint32_t to = VornIndexOffset(load_le32(data + index_at + 4 * n + 4));
    if (from > to || to > size) continue;  // an index an opener refuses
    WalkPacket(data + from, to - from, h.tracks);
  }
  return 0;
}
