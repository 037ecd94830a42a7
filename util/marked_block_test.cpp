/*
 * Tests the marked-block search over bytes in memory and over a reader callback. WithMarkers
 * builds filler bytes with markers, and VirtualBytes makes up the bytes of a very large virtual
 * size on demand. The cases cover which marker wins, blocks cut by the end, markers and blocks
 * across read windows, the starting-position limit, and failing reads.
 */
#include "util/marked_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// `size` bytes of 0x7F with the marker written at each of `markers`, followed by `block` bytes
// of '~' (fewer where the bytes end first).
Bytes WithMarkers(size_t size, const std::vector<size_t>& markers, size_t block = marked_block::kTextBytes) {
  // The filler 0x7F is neither zero nor part of the marker, so only the planted markers and blocks
  // matter.
  Bytes b(size, 0x7F);
  const std::string m = marked_block::Marker();
  for (size_t at : markers) {
    for (size_t i = 0; i < m.size() && at + i < size; ++i) b[at + i] = uint8_t(m[i]);
    for (size_t i = 0; i < block && at + m.size() + i < size; ++i) b[at + m.size() + i] = '~';
  }
  return b;
}

TEST(MarkedBlock, TheMarkerIsTheOnePackagedProgramsCarry) {
  // The scrambled copy must unscramble to exactly these 16 bytes.
  EXPECT_EQ(marked_block::Marker(), std::string("VornCommandLine\x1a", 16));
}

TEST(MarkedBlock, FoundBehindTheFirstMarkerThatAFullBlockWithoutZerosFollows) {
  constexpr size_t kM = marked_block::kMarkerBytes, kT = marked_block::kTextBytes;
  constexpr size_t kWindow = size_t(1) << 20;
  struct Case {
    const char* name;
    Bytes bytes;
    int64_t text;
  };
  Bytes zero_in_block = WithMarkers(4000, {100, 2000});
  // A zero 300 bytes into the first block disqualifies it, so the search goes on to the marker at
  // 2000.
  zero_in_block[100 + kM + 300] = 0;
  Bytes zero_after_marker = WithMarkers(4000, {10});
  zero_after_marker[10 + kM] = 0;
  const Case cases[] = {
      {"at the start", WithMarkers(kM + kT, {0}), int64_t(kM)},
      {"a copy with a zero inside its block comes first", zero_in_block, int64_t(2000 + kM)},
      {"the only marker is followed by a zero", zero_after_marker, -1},
      {"the block ends exactly at the end", WithMarkers(1000 + kM + kT, {1000}), int64_t(1000 + kM)},
      {"the block is cut by the end", WithMarkers(1000 + kM + kT - 1, {1000}), -1},
      {"a marker cut by the end", WithMarkers(1000 + 9, {1000}), -1},
      {"no marker", Bytes(5000, '~'), -1},
      {"empty", Bytes(), -1},
      {"the marker straddles two read windows", WithMarkers(kWindow + 2000, {kWindow - 7}), int64_t(kWindow - 7 + kM)},
      {"the block straddles two read windows", WithMarkers(kWindow + 2000, {kWindow - kM - 100}),
       int64_t(kWindow - 100)},
      {"in a later window", WithMarkers(3 * kWindow + 2000, {2 * kWindow + 5}), int64_t(2 * kWindow + 5 + kM)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marked_block::Find(c.bytes.data(), c.bytes.size()), c.text);
  }
}

// Bytes of a virtual size, 0x7F but for one marker and its block at `marker`, read through the
// search's reader; the reader fails from `fail_from` on.
struct VirtualBytes {
  // The position and size are limited only by the uint64 fields, so a limit of 256 MiB is tested
  // without allocating it.
  uint64_t size, marker, fail_from = UINT64_MAX;
  bool operator()(uint64_t position, uint8_t* out, size_t bytes) const {
    // A read fails when its end passes fail_from, even if it starts before it.
    if (position + bytes > size || position + bytes > fail_from) return false;
    std::memset(out, 0x7F, bytes);
    const std::string m = marked_block::Marker();
    for (uint64_t i = 0; i < marked_block::kMarkerBytes + marked_block::kTextBytes; ++i) {
      const uint64_t at = marker + i;
      if (at >= position && at < position + bytes) out[at - position] = uint8_t(i < m.size() ? m[i] : '~');
    }
    return true;
  }
};

TEST(MarkedBlock, OnlyMarkersStartingInTheSearchedBytesCountAndAFailedReadFindsNothing) {
  constexpr uint64_t kLimit = marked_block::kSearchedBytes, kM = marked_block::kMarkerBytes;
  struct Case {
    const char* name;
    VirtualBytes bytes;
    int64_t text;
  };
  const Case cases[] = {
      {"starts one byte before the limit", {kLimit + 4096, kLimit - 1}, int64_t(kLimit - 1 + kM)},
      {"starts at the limit", {kLimit + 4096, kLimit}, -1},
      {"the read fails before the block", {8 << 20, 5 << 20, 3 << 20}, -1},
      {"the read fails after the block", {8 << 20, 1 << 20, 3 << 20}, int64_t((1 << 20) + kM)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(marked_block::Find(c.bytes.size, c.bytes), c.text);
  }
}

}  // namespace
