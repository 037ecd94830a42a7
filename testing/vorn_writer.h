// Builds small Vorn movies in memory for tests: header, track tables, frame index and
// packets of given bytes. Every header field can be forced to a wrong value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vorn/decode/vorn_format.h"

namespace testing_support {

struct VornTestTrack {
  uint32_t largest_decoded = 0;  // size table entry
  uint32_t format = 0;           // format table entry
  uint32_t id = 0;               // id table entry
};

struct VornTestFrame {
  bool key = true;
  // Per track the N bytes of its audio packet (decoded-count word and coded blocks); an
  // empty entry, or a missing one, is written as N = 0.
  std::vector<std::vector<uint8_t>> audio;
  std::vector<uint8_t> video;
};

struct VornTestFile {
  char revision = 'i';
  uint32_t width = 16, height = 16;
  uint32_t rate_numerator = 25, rate_denominator = 1;
  uint32_t flags = 0;
  std::vector<VornTestTrack> tracks;
  std::vector<VornTestFrame> frames;
  // Index words reserved for frames still to come.
  uint32_t spare_index_entries = 0;

  // Values written in place of the computed ones.
  std::optional<std::string> signature;
  std::optional<uint32_t> size, frame_count, largest_frame, index_entries, track_count;
  // Last chance to change the index words (index entries + 1 of them) before they are written.
  std::function<void(std::vector<uint32_t>&)> edit_index;

  // The movie's bytes.
  std::vector<uint8_t> build() const;
  // The header that build() writes.
  VornFileHeader header() const;
};

// Appends a little-endian 32-bit word.
void PutLe32(std::vector<uint8_t>& out, uint32_t v);

// The bytes of one frame packet as build() lays it out (audio pieces, then the video data).
std::vector<uint8_t> VornTestPacket(const VornTestFrame& frame, size_t tracks);

}  // namespace testing_support
