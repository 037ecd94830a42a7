/*
 * Models a file that is read and written by bytes and by bits, with no buffer. data_ holds the
 * bytes, cursor_ the next whole byte, and bits_ with partial_ the bits of a byte still in
 * progress. A reader has already taken its partial byte, so its position is one less than cursor_;
 * a writer has not yet written its partial byte. Reads go through ToReading and writes through
 * ToWriting, which pad or drop those bits when the direction changes. Size and AtEnd use a size
 * measured once from data_, raised only when SetPos leaves a position past it.
 */
#include "testing/qel_file_model.h"

#include <algorithm>
#include <cstring>

namespace testing_support {

QelFileModel QelFileModel::Opened(std::vector<uint8_t> contents) {
  QelFileModel m;
  m.data_ = std::move(contents);
  return m;
}

QelFileModel QelFileModel::Created() {
  QelFileModel m;
  m.writing_ = true;
  return m;
}

QelFileModel QelFileModel::Resumed(std::vector<uint8_t> contents, uint64_t position, bool writing,
                                   uint64_t cached_size) {
  QelFileModel m;
  m.data_ = std::move(contents);
  m.cursor_ = position;
  m.writing_ = writing;
  // All ones means no size was measured; any other value is taken as the measured size.
  m.measured_ = cached_size != ~0ull;
  m.cached_ = m.measured_ ? cached_size : 0;
  return m;
}

// A reader that has taken 3 bits of byte 4 has cursor_ 5 but reports position 4.
uint64_t QelFileModel::GetPos() const { return cursor_ - (!writing_ && bits_ ? 1 : 0); }

void QelFileModel::Measure() {
  if (!measured_) cached_ = data_.size();
  measured_ = true;
}

// Returns the position before the move. Seeking to where it already stands keeps pending bits; any
// other target first writes out a writer's partial byte and drops a reader's.
uint64_t QelFileModel::SetPos(uint64_t target) {
  uint64_t current = GetPos();
  if (target == current) return current;
  if (measured_ && current > cached_) cached_ = current;
  Pad();
  cursor_ = target;
  bits_ = partial_ = 0;
  return current;
}

uint64_t QelFileModel::Size() {
  Measure();
  return std::max(cached_, GetPos());
}

bool QelFileModel::AtEnd() {
  Measure();
  return GetPos() >= cached_;
}

// A writer's pending bits go out as one byte whose unset high bits are zero. A reader's pending
// bits are simply dropped, since that byte is already behind cursor_.
void QelFileModel::Pad() {
  if (writing_ && bits_) {
    uint8_t last = uint8_t(partial_);
    bits_ = partial_ = 0;
    PutNB(&last, 1);
  }
  bits_ = partial_ = 0;
}

void QelFileModel::Flush() { Pad(); }
void QelFileModel::ByteAlign() { Pad(); }

// E.g. a writer at byte 5 with bits pending: Pad writes byte 5 and moves cursor_ to 6, and SetPos
// brings reading back to 5, the padded byte.
void QelFileModel::ToReading() {
  if (!writing_) return;
  uint64_t position = GetPos();
  Pad();
  writing_ = false;
  SetPos(position);
}

// A reader in the middle of byte 4 (cursor_ 5) resumes writing at byte 4, over that byte, and its
// pending bits are lost.
void QelFileModel::ToWriting() {
  if (writing_) return;
  uint64_t position = GetPos();
  bits_ = partial_ = 0;
  writing_ = true;
  cursor_ = position;
}

// E.g. position 5 and n 4 give target 8; with Size 6 it seeks to 6 and writes two zero bytes, and
// with Size 8 or more it only seeks.
void QelFileModel::Align(uint32_t n) {
  Pad();
  if (n <= 1) return;
  uint64_t position = GetPos();
  uint64_t r = position % n;
  if (r == 0) return;
  uint64_t target = position + (n - r);
  uint64_t size = Size();
  if (target <= size) {
    SetPos(target);
    return;
  }
  SetPos(size);
  std::vector<uint8_t> zeros(target - size, 0);
  Put(zeros.data(), uint32_t(zeros.size()));
}

// Copies raw whole bytes from cursor_, fewer at the end of data_, without regard to pending bits.
uint32_t QelFileModel::GetNB(uint8_t* destination, uint32_t n) {
  if (n == 0) return 0;
  ToReading();
  uint64_t available = cursor_ < data_.size() ? data_.size() - cursor_ : 0;
  uint32_t got = uint32_t(std::min<uint64_t>(n, available));
  if (got) std::memcpy(destination, data_.data() + cursor_, got);
  cursor_ += got;
  return got;
}

uint32_t QelFileModel::Get(uint8_t* destination, uint32_t n) {
  if (n == 0) return 0;
  ToReading();
  uint32_t got = GetNB(destination, n);
  if (bits_ == 0) return got;
  // Each delivered byte is the rest of the partial byte followed by the low bits of the next.
  for (uint32_t i = 0; i < got; ++i) {
    // partial_ is the last byte taken. With bits_ 3, its top 5 bits fill the low part of each
    // output byte and the next byte's low 3 bits fill the top; bits_ stays the same.
    uint32_t in = destination[i];
    destination[i] = uint8_t((partial_ >> bits_) | (in << (8 - bits_)));
    partial_ = in;
  }
  return got;
}

uint32_t QelFileModel::GetValue(uint32_t bytes) {
  uint8_t b[4] = {0, 0, 0, 0};
  Get(b, bytes);
  // A short read leaves the missing high bytes zero.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// k is below 8 here. E.g. bits_ 6 and k 5 take the 2 unused bits of partial_ and the low 3 bits of
// the next byte, leaving bits_ at 3. bits_ wrapping to 0 means the partial byte is used up. At end
// of file the bits on hand are returned and the bit phase is dropped.
uint32_t QelFileModel::GetFewBits(uint32_t k) {
  // The unused bits of the partial byte, then, when they are too few, the next byte.
  uint32_t available = bits_ ? 8 - bits_ : 0;
  uint32_t value = bits_ ? partial_ >> bits_ : 0;
  if (available < k) {
    uint8_t next;
    if (GetNB(&next, 1) == 0) {
      bits_ = partial_ = 0;
      return value & ((1u << k) - 1);
    }
    partial_ = next;
    value |= uint32_t(next) << available;
  }
  bits_ = (bits_ + k) % 8;
  return value & ((1u << k) - 1);
}

uint32_t QelFileModel::GetBits(uint32_t count) {
  if (count == 0) return 0;
  ToReading();
  // Counts above 32 wrap, so 33 reads 1 bit. E.g. 12 bits are one whole byte through GetValue,
  // then 4 bits placed above it.
  count = (count - 1) % 32 + 1;
  uint32_t whole = count == 32 ? 4 : count / 8;
  uint32_t low = whole ? GetValue(whole) : 0;
  uint32_t rest = count - whole * 8;
  return rest ? low | GetFewBits(rest) << (whole * 8) : low;
}

// Grows data_ with zeros when writing past its end, e.g. after a seek beyond it.
uint32_t QelFileModel::PutNB(const uint8_t* data, uint32_t n) {
  if (n == 0) return 0;
  ToWriting();
  if (data_.size() < cursor_ + n) data_.resize(cursor_ + n, 0);
  std::memcpy(data_.data() + cursor_, data, n);
  cursor_ += n;
  return n;
}

// With bits pending, each byte is shifted up by bits_ above them and its top bits are carried on:
// bits_ 3, partial_ 5 and byte 0xFF write 0xFD and keep 7.
uint32_t QelFileModel::Put(const uint8_t* data, uint32_t n) {
  if (n == 0) return 0;
  ToWriting();
  if (bits_ == 0) return PutNB(data, n);
  std::vector<uint8_t> merged(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t out = (uint32_t(data[i]) << bits_) | partial_;
    merged[i] = uint8_t(out);
    partial_ = out >> 8;
  }
  return PutNB(merged.data(), n);
}

void QelFileModel::PutValue(uint32_t value, uint32_t bytes) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  Put(b, bytes);
}

// Whole bytes go through PutValue, and the remaining k bits go above the pending ones. E.g. bits_
// 6 and 4 more bits make 10, so one byte is written and 2 bits stay pending.
void QelFileModel::PutBits(uint32_t value, uint32_t count) {
  if (count == 0) return;
  ToWriting();
  count = (count - 1) % 32 + 1;
  uint32_t whole = count == 32 ? 4 : count / 8;
  if (whole) PutValue(value, whole);
  uint32_t k = count - whole * 8;
  if (k == 0) return;
  uint32_t acc = partial_ | ((value >> (whole * 8)) & ((1u << k) - 1)) << bits_;
  bits_ += k;
  if (bits_ >= 8) {
    uint8_t full = uint8_t(acc);
    bits_ -= 8;
    partial_ = acc >> 8;
    PutNB(&full, 1);
  } else {
    partial_ = acc;
  }
}

// Reads at most size - 1 bytes, stopping after a newline or at the measured end, then strips
// trailing newlines and carriage returns. Size 0 gives an empty string.
std::string QelFileModel::GetLine(uint32_t size) {
  std::string line;
  if (size == 0) return line;
  while (line.size() < size - 1 && !AtEnd()) {
    uint8_t c;
    if (Get(&c, 1) == 0) break;
    line.push_back(char(c));
    if (c == '\n') break;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace testing_support
