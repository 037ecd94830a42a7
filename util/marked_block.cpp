#include "util/marked_block.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace marked_block {
namespace {

constexpr uint8_t kScramble = 0x5A;
struct Scrambled {
  uint8_t bytes[kMarkerBytes];
};
constexpr Scrambled Scramble(const char (&plain)[kMarkerBytes + 1]) {
  Scrambled s{};
  for (size_t i = 0; i < kMarkerBytes; ++i) s.bytes[i] = uint8_t(uint8_t(plain[i]) ^ kScramble);
  return s;
}
// Read through a volatile view so that the plain bytes are never worked out at build time.
volatile const Scrambled kScrambledMarker = Scramble("VornCommandLine\x1a");

// The searched bytes are read in windows of this size, each with room for a marker that starts
// in it and its block.
constexpr size_t kWindow = size_t(1) << 20;

}  // namespace

std::string Marker() {
  std::string m(kMarkerBytes, 0);
  for (size_t i = 0; i < kMarkerBytes; ++i) m[i] = char(kScrambledMarker.bytes[i] ^ kScramble);
  return m;
}

int64_t Find(uint64_t size, const ReadAt& read) {
  const std::string marker = Marker();
  const uint64_t starts_end = std::min(size, kSearchedBytes);
  std::vector<uint8_t> window(size_t(std::min<uint64_t>(kWindow + kMarkerBytes + kTextBytes, size)));
  for (uint64_t at = 0; at < starts_end; at += kWindow) {
    const size_t n = size_t(std::min<uint64_t>(window.size(), size - at));
    if (!read(at, window.data(), n)) return -1;
    const uint8_t* b = window.data();
    // Markers that start in this window, and before the searched limit.
    const size_t starts = size_t(std::min<uint64_t>(kWindow, starts_end - at));
    const uint8_t* search_end = b + std::min(n, starts + kMarkerBytes - 1);
    for (const uint8_t* p = b;; ++p) {
      p = std::search(p, search_end, marker.begin(), marker.end());
      if (p == search_end) break;
      const uint8_t* text = p + kMarkerBytes;
      // A marker too near the end of the bytes for its block: the bytes end here.
      if (size_t(text - b) + kTextBytes > n) return -1;
      if (std::find(text, text + kTextBytes, 0) == text + kTextBytes) return int64_t(at + uint64_t(text - b));
    }
  }
  return -1;
}

int64_t Find(const uint8_t* data, size_t size) {
  return Find(uint64_t(size), [data, size](uint64_t position, uint8_t* out, size_t bytes) {
    if (position > size || bytes > size - position) return false;
    if (bytes != 0) std::memcpy(out, data + position, bytes);
    return true;
  });
}

}  // namespace marked_block
