#include "player/embedded_command_line.h"

#include <algorithm>
#include <cstring>

namespace player {
namespace {

// The marker is kept scrambled everywhere but in the block itself, so that a search of the
// program's bytes finds the block and nothing else.
constexpr uint8_t kScramble = 0x5A;
constexpr char kMarkerPlain[kEmbeddedMarkerBytes + 1] = "VornCommandLine\x1a";
struct ScrambledMarker {
  uint8_t bytes[kEmbeddedMarkerBytes];
};
constexpr ScrambledMarker Scrambled() {
  ScrambledMarker m{};
  for (size_t i = 0; i < kEmbeddedMarkerBytes; ++i) m.bytes[i] = uint8_t(uint8_t(kMarkerPlain[i]) ^ kScramble);
  return m;
}
// Only the scrambled form is kept as data.
volatile const ScrambledMarker kScrambledMarker = Scrambled();

struct Block {
  char marker[kEmbeddedMarkerBytes];
  char text[kEmbeddedTextBytes];
};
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

std::string EmbeddedMarker() {
  std::string m(kEmbeddedMarkerBytes, 0);
  for (size_t i = 0; i < kEmbeddedMarkerBytes; ++i) m[i] = char(kScrambledMarker.bytes[i] ^ kScramble);
  return m;
}

std::string EmbeddedCommandLine() {
  const volatile char* text = kVornEmbeddedCommandLine.text;
  std::string out;
  for (size_t i = 0; i < kEmbeddedTextLimit; ++i) {
    char c = text[i];
    if (c == '~' || c == 0) break;
    out += c;
  }
  return out;
}

int64_t FindEmbeddedBlock(const std::vector<uint8_t>& bytes) {
  // The block's text holds no zero byte; other copies of the marker's bytes (the program's
  // debugging information keeps one) are followed by other data.
  const std::string marker = EmbeddedMarker();
  for (auto at = bytes.begin();; ++at) {
    at = std::search(at, bytes.end(), marker.begin(), marker.end());
    if (at == bytes.end()) return -1;
    size_t text = size_t(at - bytes.begin()) + kEmbeddedMarkerBytes;
    if (text + kEmbeddedTextBytes > bytes.size()) return -1;
    if (std::find(bytes.begin() + ptrdiff_t(text), bytes.begin() + ptrdiff_t(text + kEmbeddedTextBytes), 0) ==
        bytes.begin() + ptrdiff_t(text + kEmbeddedTextBytes))
      return int64_t(text);
  }
}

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
  if (at < 0 || text.size() > kEmbeddedTextLimit || text.find('~') != std::string::npos) return false;
  for (size_t i = 0; i < kEmbeddedTextBytes; ++i) bytes[size_t(at) + i] = uint8_t(i < text.size() ? text[i] : '~');
  return true;
}

}  // namespace player
