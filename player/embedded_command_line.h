// The command line carried inside the player's executable: a block of 512 '~' behind a fixed
// marker, which a packaging tool overwrites in a copy of the program with a command line (the
// unused tail stays '~'), usually ":" and the offset of a movie appended to that copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/marked_block.h"

namespace player {

constexpr size_t kEmbeddedMarkerBytes = marked_block::kMarkerBytes;
constexpr size_t kEmbeddedTextBytes = marked_block::kTextBytes;
// A command line read from the block holds at most this many characters.
constexpr size_t kEmbeddedTextLimit = 510;

// The marker that precedes the block's text.
std::string EmbeddedMarker();
// This program's embedded command line, cut at its first '~'.
std::string EmbeddedCommandLine();

// The offset of the block's text in an executable's bytes, or -1 when there is no block.
int64_t FindEmbeddedBlock(const std::vector<uint8_t>& bytes);
// The embedded command line of an executable's bytes; empty without a block.
std::string ReadEmbeddedCommandLine(const std::vector<uint8_t>& bytes);
// Writes `text` into the block, the rest '~'; false without a block, or when the text is longer
// than kEmbeddedTextLimit or holds a '~'.
bool WriteEmbeddedCommandLine(std::vector<uint8_t>& bytes, const std::string& text);

}  // namespace player
