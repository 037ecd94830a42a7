// The marked block of our own executables: 512 bytes behind a fixed 16-byte marker, all '~'
// as shipped, which a packaging tool overwrites in a copy of the program with a command line
// (usually ":" and the offset of a movie appended to the copy). One search serves the player's
// packaging and the media library's appended-movie finder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace marked_block {

constexpr size_t kMarkerBytes = 16;
constexpr size_t kTextBytes = 512;
// The block lies in the program, before anything appended to it: a marker is looked for only
// where it starts within this many bytes.
constexpr uint64_t kSearchedBytes = 256ull << 20;

// The marker. It is kept scrambled in this library's data, so that a search of a program's
// bytes finds the block and not the searcher's own copy.
std::string Marker();

// Reads `bytes` at `position` of the searched bytes; false when they cannot all be read.
using ReadAt = std::function<bool(uint64_t position, uint8_t* out, size_t bytes)>;

// The position of the block's text in `size` bytes read through `read`: behind the first marker
// that is followed by 512 bytes without a zero (other copies of the marker's bytes, such as a
// program's debugging information keeps, are followed by other data). -1 when there is no
// block or a read fails.
int64_t Find(uint64_t size, const ReadAt& read);
// The same over bytes in memory.
int64_t Find(const uint8_t* data, size_t size);

}  // namespace marked_block
