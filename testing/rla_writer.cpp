/*
 * Builds RLA files for tests. WriteRla zero-fills a 740-byte header plus a table of 4-byte row
 * offsets, writes the spec's big-endian header fields, then appends each row's planes, each a
 * 2-byte count followed by packets from RlaRunCode or a hand-made replacement. It records where
 * each row and plane starts. AddWordPlanes and FloatWords turn 32-bit values into byte planes for
 * the spec.
 */
#include "testing/rla_writer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "util/byte_order.h"

namespace testing_support {

std::vector<uint8_t> RlaRunCode(const uint8_t* values, size_t count) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < count) {
    size_t run = 1;
    while (i + run < count && run < 128 && values[i + run] == values[i]) ++run;
    // E.g. 5 5 5 7 8 becomes the run 2, 5, then the literal 0xFE, 7, 8.
    if (run >= 2) {
      out.push_back(uint8_t(run - 1));
      out.push_back(values[i]);
      i += run;
      continue;
    }
    // A literal packet up to the next repeat.
    size_t n = 1;
    while (i + n < count && n < 128 && !(i + n + 1 < count && values[i + n] == values[i + n + 1])) ++n;
    // The negated count as a byte, e.g. 2 values give 0xFE.
    out.push_back(uint8_t(-int(n)));
    out.insert(out.end(), values + i, values + i + n);
    i += n;
  }
  return out;
}

void AddWordPlanes(const std::vector<uint32_t>& words, std::vector<std::vector<uint8_t>>* planes) {
  // Shifts 24, 16, 8 and 0 add the four planes most significant first.
  for (int shift = 24; shift >= 0; shift -= 8) {
    std::vector<uint8_t> plane(words.size());
    for (size_t i = 0; i < words.size(); ++i) plane[i] = uint8_t(words[i] >> shift);
    planes->push_back(std::move(plane));
  }
}

std::vector<uint32_t> FloatWords(const std::vector<float>& values) {
  std::vector<uint32_t> words(values.size());
  for (size_t i = 0; i < values.size(); ++i) words[i] = std::bit_cast<uint32_t>(values[i]);
  return words;
}

RlaWritten WriteRla(const RlaSpec& spec) {
  RlaWritten w;
  // E.g. left 0 and right 9 give width 10, in either order.
  w.width = uint32_t(std::abs(spec.right - spec.left)) + 1;
  w.height = uint32_t(std::abs(spec.bottom - spec.top)) + 1;
  std::vector<uint8_t>& b = w.bytes;
  b.assign(740 + 4 * size_t(w.height), 0);
  auto put16 = [&](size_t at, int v) { store_be16(&b[at], uint16_t(v)); };
  // The whole window and the active window are the same.
  for (size_t at : {size_t(0), size_t(8)}) {
    put16(at, spec.left);
    put16(at + 2, spec.right);
    put16(at + 4, spec.bottom);
    put16(at + 6, spec.top);
  }
  put16(20, spec.colour_channels);
  put16(22, spec.matte_channels);
  put16(26, spec.revision);
  // Text is truncated at 64 bytes and at the end of the header; the zero fill ends anything
  // shorter.
  std::memcpy(&b[400], spec.channel_text.data(), std::min<size_t>(spec.channel_text.size(), 64));
  std::memcpy(&b[464], spec.after_channel_text.data(), std::min<size_t>(spec.after_channel_text.size(), 740 - 464));
  std::memcpy(&b[580], "rgb", 3);
  put16(658, spec.colour_bits);
  put16(662, spec.matte_bits);

  const bool bottom_up = spec.bottom < spec.top;
  w.row_starts.assign(w.height, 0);
  w.plane_starts.assign(w.height, {});
  std::vector<uint8_t> values(w.width);
  for (uint32_t stored = 0; stored < w.height; ++stored) {
    // Maps the stored index to a top-counted row: with height 3 stored bottom-up, stored row 0 is
    // row 2.
    const uint32_t y = bottom_up ? w.height - 1 - stored : stored;
    w.row_starts[y] = uint32_t(b.size());
    // The table entry for each stored row is the current end of the file, where that row's first
    // plane begins.
    store_be32(&b[740 + 4 * size_t(stored)], uint32_t(b.size()));
    for (uint32_t p = 0; p < spec.planes.size(); ++p) {
      const std::vector<uint8_t>& plane = spec.planes[p];
      for (uint32_t x = 0; x < w.width; ++x) {
        const size_t at = size_t(y) * w.width + x;
        // A plane shorter than width x height supplies zeros for its missing values.
        values[x] = at < plane.size() ? plane[at] : 0;
      }
      std::vector<uint8_t> packets = RlaRunCode(values.data(), values.size());
      // A later matching entry replaces an earlier one.
      for (const RlaCodedPlane& c : spec.coded)
        if (c.row == y && c.plane == p) packets = c.packets;
      w.plane_starts[y].push_back(uint32_t(b.size()));
      const size_t at = b.size();
      b.resize(at + 2);
      store_be16(&b[at], uint16_t(packets.size()));
      b.insert(b.end(), packets.begin(), packets.end());
    }
  }
  return w;
}

}  // namespace testing_support
