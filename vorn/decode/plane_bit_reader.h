// The bit order of coded planes and audio blocks: 32-bit little-endian words, each read
// from its least significant bit. The reader has a hard end: past it every bit is zero, so
// damaged or cut-short data never makes it read outside the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/byte_order.h"

class VornPlaneBitReader {
 public:
  VornPlaneBitReader() = default;
  VornPlaneBitReader(const uint8_t* start, const uint8_t* end)
      : start_(start), next_(start), end_(end < start ? start : end) {}

  // Reads an n-bit field (1 <= n <= 32), least significant bit first.
  uint32_t get(unsigned n) {
    if (avail_ < n) refill();
    uint32_t v = uint32_t(cache_ & mask(n));
    cache_ >>= n;
    avail_ -= n;
    consumed_ += n;
    return v;
  }
  uint32_t get1() { return get(1); }

  // The next n bits (1 <= n <= 32) without taking them.
  uint32_t peek(unsigned n) {
    if (avail_ < n) refill();
    return uint32_t(cache_ & mask(n));
  }
  // Takes n bits already seen with peek.
  void skip(unsigned n) {
    if (avail_ < n) refill();
    cache_ >>= n;
    avail_ -= n;
    consumed_ += n;
  }

  // Bits taken so far.
  uint64_t bits_read() const { return consumed_; }
  // The first byte after the last word a strict word-by-word reader would have loaded:
  // where the next plane starts when planes are found by decoding.
  const uint8_t* next_word() const { return start_ + (consumed_ + 31) / 32 * 4; }
  // True once bits past the end have been taken.
  bool overrun() const { return consumed_ > uint64_t(end_ - start_) * 8; }

 private:
  static uint64_t mask(unsigned n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

  // Loads whole words until at least 32 bits are held.
  void refill() {
    while (avail_ <= 32) {
      uint32_t word;
      size_t left = size_t(end_ - next_);
      if (left >= 4) {
        word = load_le32(next_);
        next_ += 4;
      } else {
        uint8_t tail[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < left; ++i) tail[i] = next_[i];
        next_ = end_;
        word = load_le32(tail);
      }
      cache_ |= uint64_t(word) << avail_;
      avail_ += 32;
    }
  }

  const uint8_t* start_ = nullptr;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t cache_ = 0;
  unsigned avail_ = 0;
  uint64_t consumed_ = 0;
};
