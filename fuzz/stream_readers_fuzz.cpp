// Arbitrary bytes as the tree choices and segments of the Huffman-coded symbol streams: the
// folded segment readers must leave the same values, positions and bits taken as the plain
// ones, and neither may read outside the bytes. Input: a byte choosing the stream (low three
// bits) and the plane width (the next two), 96 bytes of tree choices, then the segments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "testing/stream_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kTreeBytes = 96;
  if (size < 1 + kTreeBytes) return 0;
  constexpr uint32_t kWidths[] = {8, 64, 200, 1280};
  const auto streams = std::span(testing_support::kCheckedStreams);
  const testing_support::CheckedStream stream = streams[(data[0] & 7) % streams.size()];
  const uint32_t width = kWidths[(data[0] >> 3) & 3];
  // Each part in a block of exactly its size, so that a read past it is caught.
  std::vector<uint8_t> trees(data + 1, data + 1 + kTreeBytes), segments(data + 1 + kTreeBytes, data + size);
  std::string why = testing_support::CompareStreamReaders(stream, width, trees, segments, 4);
  if (!why.empty()) {
    std::fprintf(stderr, "folded and plain stream readers differ: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
