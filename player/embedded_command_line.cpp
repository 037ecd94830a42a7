/*
 * Holds the player's own command-line block, a fixed marker followed by kEmbeddedTextBytes of '~',
 * and reads or rewrites it. It works either in this program's memory or in an executable's bytes
 * located through marked_block::Find. Reading stops at the first '~' or zero byte, and after
 * kEmbeddedTextLimit characters at most.
 */
#include "player/embedded_command_line.h"

#include "util/marked_block.h"

namespace player {
namespace {

constexpr char kMarkerPlain[kEmbeddedMarkerBytes + 1] = "VornCommandLine\x1a";

struct Block {
  char marker[kEmbeddedMarkerBytes];
  char text[kEmbeddedTextBytes];
};
// Built at compile time, so that the marker sits right before the text in the program's data,
// where a search of the file's bytes finds it.
constexpr Block MakeBlock() {
  Block b{};
  for (size_t i = 0; i < kEmbeddedMarkerBytes; ++i) b.marker[i] = kMarkerPlain[i];
  for (size_t i = 0; i < kEmbeddedTextBytes; ++i) b.text[i] = '~';
  return b;
}

}  // namespace

// The block as shipped. Writable data, read through a volatile view, so that no read of it is
// worked out at build time: its bytes change in packaged copies.
extern Block kVornEmbeddedCommandLine;
constinit Block kVornEmbeddedCommandLine = MakeBlock();

std::string EmbeddedMarker() { return marked_block::Marker(); }

std::string EmbeddedCommandLine() {
  // Through the volatile view every byte is a real load, so a packaged copy's rewritten text is
  // what gets read.
  const volatile char* text = kVornEmbeddedCommandLine.text;
  std::string out;
  for (size_t i = 0; i < kEmbeddedTextLimit; ++i) {
    char c = text[i];
    if (c == '~' || c == 0) break;
    out += c;
  }
  return out;
}

int64_t FindEmbeddedBlock(const std::vector<uint8_t>& bytes) { return marked_block::Find(bytes.data(), bytes.size()); }

std::string ReadEmbeddedCommandLine(const std::vector<uint8_t>& bytes) {
  int64_t at = FindEmbeddedBlock(bytes);
  std::string out;
  if (at < 0) return out;
  for (size_t i = 0; i < kEmbeddedTextLimit; ++i) {
    char c = char(bytes[size_t(at) + i]);
    if (c == '~' || c == 0) break;
    out += c;
  }
  return out;
}

bool WriteEmbeddedCommandLine(std::vector<uint8_t>& bytes, const std::string& text) {
  int64_t at = FindEmbeddedBlock(bytes);
  // A '~' in the text is refused because reading would stop there. Every byte of the block after
  // the text, including those past kEmbeddedTextLimit, is then set to '~'.
  if (at < 0 || text.size() > kEmbeddedTextLimit || text.find('~') != std::string::npos) return false;
  for (size_t i = 0; i < kEmbeddedTextBytes; ++i) bytes[size_t(at) + i] = uint8_t(i < text.size() ? text[i] : '~');
  return true;
}

}  // namespace player
