// Writes Gorvel movies for tests: the video coded with the suite's Huffman encoder through a
// QELFile, palette chunks from given commands, and sound chunks of every kind (raw samples,
// delta-coded with byte trees, transform blocks of silence). Also puts hand-made pieces
// (header fields, tables, packed trees and frame bytes) together for cases no encoder makes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

struct GorvelAudio {
  std::vector<uint8_t> pcm;    // raw and delta tracks: the samples as the track delivers them
  bool present = true;         // delta tracks: false writes a chunk without sound for pcm.size() bytes
  uint32_t silent_blocks = 0;  // transform tracks: this many blocks of silence
};

struct GorvelFrame {
  // width x stored height palette indices; blocks equal to the previous frame's are skipped.
  // Empty: every block skipped.
  std::vector<uint8_t> picture;
  // Palette commands (the chunk without its length byte); no chunk when empty.
  std::vector<uint8_t> palette_commands;
  std::array<std::optional<GorvelAudio>, 7> audio;
  uint32_t padding = 0;  // zero bytes after the video data
};

struct GorvelMovieSpec {
  std::string signature = "GRV2";
  uint32_t width = 4, height = 4;  // stored height
  int32_t rate_code = 66;
  uint32_t flags = 0;
  std::array<uint32_t, 7> track_formats{};
  // Every stored frame; with the ring flag the last one is the ring frame.
  std::vector<GorvelFrame> frames;
  uint32_t prefix = 0;          // junk bytes before the movie's first byte
  uint32_t size_flag_bits = 0;  // put into the two low bits of every size entry
};

struct GorvelWritten {
  bool ok = false;
  uint64_t movie_start = 0;  // the prefix
  uint32_t packed_tree_bytes = 0;
  std::array<uint32_t, 4> tree_sizes{};
  std::vector<uint32_t> frame_sizes;   // without flag bits
  std::vector<uint64_t> frame_starts;  // file positions
  std::vector<uint64_t> video_starts;  // file positions of each frame's video data
};

GorvelWritten WriteGorvelMovie(const std::string& path, const GorvelMovieSpec& spec);

// A movie from hand-made pieces: the frame sizes and the packed-tree size come from the pieces.
struct GorvelRawMovie {
  std::string signature = "GRV2";
  uint32_t width = 4, height = 4, frames = 1;
  int32_t rate_code = 66;
  uint32_t flags = 0;
  std::array<uint32_t, 7> track_sizes{};
  std::array<uint32_t, 4> tree_sizes{12, 12, 12, 12};
  std::array<uint32_t, 7> track_formats{};
  std::vector<uint8_t> packed_trees;
  std::vector<uint8_t> types;                // one per stored frame
  std::vector<std::vector<uint8_t>> stored;  // the stored frames' bytes
};
std::vector<uint8_t> GorvelMovieBytes(const GorvelRawMovie& movie);

// A picture of mixed 4x4 blocks: solid, two-colour, full, 2x2 and row-pair blocks, and
// blocks kept from `previous` (when given), so that every block kind is coded.
std::vector<uint8_t> GorvelMixedPicture(std::mt19937& rng, uint32_t width, uint32_t height,
                                        const std::vector<uint8_t>* previous);

}  // namespace testing_support
