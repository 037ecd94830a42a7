#include "media/output/flic_encode.h"

#include <algorithm>
#include <cstring>

#include "util/byte_order.h"

namespace {

// The longest run or literal a signed count byte holds.
constexpr size_t kMaxPacket = 127;
// The longest pixel skip of a line delta packet, and of a word delta packet (whole pairs).
constexpr size_t kMaxLineSkip = 255;
constexpr size_t kMaxWordSkip = 254;
// Lines one skip word of the word delta can pass (the word holds minus their number and
// must keep its top two bits set).
constexpr uint32_t kMaxLinesSkipped = 0x4000;
// The packet count of a word delta line is a word with its top two bits clear.
constexpr uint32_t kMaxWordPackets = 0x3FFF;

// Writes chunk data up to a limit; once the data outgrows it the sink only counts.
class Sink {
 public:
  Sink(uint8_t* out, size_t limit) : out_(out), limit_(limit) {}
  bool ok() const { return pos_ <= limit_; }
  size_t size() const { return pos_; }
  void u8(uint8_t v) {
    if (room(1)) out_[pos_] = v;
    pos_ += 1;
  }
  void u16(uint16_t v) {
    if (room(2)) store_le16(out_ + pos_, v);
    pos_ += 2;
  }
  void bytes(const uint8_t* from, size_t n) {
    if (room(n)) std::memcpy(out_ + pos_, from, n);
    pos_ += n;
  }
  // Fills in a count written earlier, where it is still inside the data.
  void set8(size_t at, uint8_t v) {
    if (ok()) out_[at] = v;
  }
  void set16(size_t at, uint16_t v) {
    if (ok()) store_le16(out_ + at, v);
  }

 private:
  bool room(size_t n) const { return pos_ <= limit_ && limit_ - pos_ >= n; }

  uint8_t* out_;
  size_t limit_;
  size_t pos_ = 0;
};

// Equal bytes from `x` on, counted up to (not including) `end`.
size_t RunLength(const uint8_t* row, size_t x, size_t end) {
  size_t n = 1;
  while (x + n < end && row[x + n] == row[x]) ++n;
  return n;
}

// Bytes from `x` on that the two rows share, counted up to `end`.
size_t UnchangedLength(const uint8_t* a, const uint8_t* b, size_t x, size_t end) {
  size_t n = 0;
  while (x + n < end && a[x + n] == b[x + n]) ++n;
  return n;
}

uint8_t RunCount(size_t n) { return uint8_t(256 - n); }

}  // namespace

size_t FlicEncodePalette(const uint8_t current[768], const uint8_t next[768], bool whole, uint8_t* out) {
  auto same = [&](uint32_t i) { return std::memcmp(current + 3 * i, next + 3 * i, 3) == 0; };
  size_t pos = 2;
  uint16_t packets = 0;
  uint32_t end = 0;  // where the last packet ended
  for (uint32_t i = 0; i < 256;) {
    if (!whole)
      while (i < 256 && same(i)) ++i;
    if (i == 256) break;
    const uint32_t start = i;
    if (whole)
      i = 256;
    else
      while (i < 256 && !same(i)) ++i;
    out[pos++] = uint8_t(start - end);
    out[pos++] = uint8_t(i - start);  // 256 is written as 0
    std::memcpy(out + pos, next + 3 * start, 3 * size_t(i - start));
    pos += 3 * size_t(i - start);
    ++packets;
    end = i;
  }
  store_le16(out, packets);
  return pos;
}

bool FlicEncodeLineDelta(const FlicFramePair& f, uint8_t* out, size_t limit, size_t* bytes) {
  const size_t w = f.width;
  auto changed = [&](uint32_t y) { return std::memcmp(f.previous + y * w, f.next + y * w, w) != 0; };
  uint32_t first = 0, last = f.height;
  while (first < f.height && !changed(first)) ++first;
  while (last > first && !changed(last - 1)) --last;
  Sink s(out, limit);
  s.u16(uint16_t(first));
  s.u16(uint16_t(last - first));
  for (uint32_t y = first; y < last && s.ok(); ++y) {
    const uint8_t* a = f.previous + y * w;
    const uint8_t* b = f.next + y * w;
    const size_t count_at = s.size();
    s.u8(0);
    uint32_t packets = 0;
    size_t end = w;  // just past the line's last changed pixel
    while (end > 0 && a[end - 1] == b[end - 1]) --end;
    for (size_t x = 0; x < end; ++packets) {
      size_t skip = UnchangedLength(a, b, x, end);
      x += skip;
      // A longer stretch passes in packets of no pixels.
      for (; skip > kMaxLineSkip; skip -= kMaxLineSkip, ++packets) {
        s.u8(uint8_t(kMaxLineSkip));
        s.u8(0);
      }
      s.u8(uint8_t(skip));
      const size_t run = RunLength(b, x, std::min(end, x + kMaxPacket));
      if (run >= 4) {
        s.u8(RunCount(run));
        s.u8(b[x]);
        x += run;
        continue;
      }
      // Literal pixels up to a run of four or a stretch of three unchanged ones.
      const size_t start = x;
      do ++x;
      while (x < end && x - start < kMaxPacket && RunLength(b, x, std::min(end, x + 4)) < 4 &&
             UnchangedLength(a, b, x, std::min(end, x + 3)) < 3);
      s.u8(uint8_t(x - start));
      s.bytes(b + start, x - start);
    }
    if (packets > 255) return false;
    s.set8(count_at, uint8_t(packets));
  }
  *bytes = s.size();
  return s.ok();
}

bool FlicEncodeWordDelta(const FlicFramePair& f, uint8_t* out, size_t limit, size_t* bytes) {
  const size_t w = f.width, pairs = w / 2;
  Sink s(out, limit);
  s.u16(0);
  uint32_t lines = 0, unchanged_lines = 0;
  for (uint32_t y = 0; y < f.height && s.ok(); ++y) {
    const uint8_t* a = f.previous + y * w;
    const uint8_t* b = f.next + y * w;
    if (std::memcmp(a, b, w) == 0) {
      ++unchanged_lines;
      continue;
    }
    while (unchanged_lines) {
      const uint32_t n = std::min(unchanged_lines, kMaxLinesSkipped);
      s.u16(uint16_t(0x10000 - n));
      unchanged_lines -= n;
    }
    auto same = [&](size_t p) { return a[2 * p] == b[2 * p] && a[2 * p + 1] == b[2 * p + 1]; };
    // Equal pairs of the new line from p on, counted up to `stop`.
    auto pair_run = [&](size_t p, size_t stop) {
      size_t n = 1;
      while (p + n < stop && b[2 * (p + n)] == b[2 * p] && b[2 * (p + n) + 1] == b[2 * p + 1]) ++n;
      return n;
    };
    const size_t count_at = s.size();
    s.u16(0);
    uint32_t packets = 0;
    size_t end = pairs;  // just past the line's last changed pair
    while (end > 0 && same(end - 1)) --end;
    for (size_t p = 0; p < end; ++packets) {
      const size_t start_skip = p;
      while (same(p)) ++p;
      size_t skip = 2 * (p - start_skip);
      for (; skip > kMaxWordSkip; skip -= kMaxWordSkip, ++packets) {
        s.u8(uint8_t(kMaxWordSkip));
        s.u8(0);
      }
      s.u8(uint8_t(skip));
      const size_t run = pair_run(p, std::min(end, p + kMaxPacket));
      if (run >= 2) {
        s.u8(RunCount(run));
        s.u8(b[2 * p]);
        s.u8(b[2 * p + 1]);
        p += run;
        continue;
      }
      // Literal pairs up to a run of three equal pairs or an unchanged pair.
      const size_t start = p;
      do ++p;
      while (p < end && p - start < kMaxPacket && pair_run(p, std::min(end, p + 3)) < 3 && !same(p));
      s.u8(uint8_t(p - start));
      s.bytes(b + 2 * start, 2 * (p - start));
    }
    if (packets > kMaxWordPackets) return false;
    s.set16(count_at, uint16_t(packets));
    ++lines;
  }
  s.set16(0, uint16_t(lines));
  *bytes = s.size();
  return s.ok();
}

bool FlicEncodeByteRun(const FlicFramePair& f, uint8_t* out, size_t limit, size_t* bytes) {
  const size_t w = f.width;
  Sink s(out, limit);
  for (uint32_t y = 0; y < f.height && s.ok(); ++y) {
    const uint8_t* b = f.next + y * w;
    const size_t count_at = s.size();
    s.u8(0);
    uint32_t packets = 0;
    for (size_t x = 0; x < w; ++packets) {
      const size_t run = RunLength(b, x, std::min(w, x + kMaxPacket));
      if (run >= 2) {
        s.u8(uint8_t(run));
        s.u8(b[x]);
        x += run;
        continue;
      }
      // Literal bytes up to a run of three.
      const size_t start = x;
      do ++x;
      while (x < w && x - start < kMaxPacket && RunLength(b, x, std::min(w, x + 3)) < 3);
      s.u8(RunCount(x - start));
      s.bytes(b + start, x - start);
    }
    // Readers pass over the leading byte; old ones take it as the line's packet count, which
    // it holds where it fits.
    s.set8(count_at, packets <= 255 ? uint8_t(packets) : 0);
  }
  *bytes = s.size();
  return s.ok();
}
