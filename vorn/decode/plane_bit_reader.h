// The bit order of coded planes and audio blocks: 32-bit little-endian words, each read
// from its least significant bit, which is the same as reading the bytes in order, each from
// its least significant bit. The reader has a hard end: past it every bit is zero, so
// damaged or cut-short data never makes it read outside the bytes it was given.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/byte_order.h"

static_assert(std::endian::native == std::endian::little, "the cache is loaded with little-endian words");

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
  }

  // Makes at least 56 bits available to peek_held and skip_held.
  void fill() {
    if (avail_ < 56) refill();
  }
  // The held bits, the next one lowest; only the low held() of them are the stream's. For
  // loops that fill once and then take several fields without a check each.
  uint64_t peek_held() const { return cache_; }
  void skip_held(unsigned n) {
    cache_ >>= n;
    avail_ -= n;
  }
  unsigned held() const { return avail_; }

  // Bits taken so far.
  uint64_t bits_read() const { return loaded_ - avail_; }
  // The first byte after the last word a strict word-by-word reader would have loaded:
  // where the next plane starts when planes are found by decoding.
  const uint8_t* next_word() const { return start_ + (bits_read() + 31) / 32 * 4; }
  // True once bits past the end have been taken.
  bool overrun() const { return bits_read() > uint64_t(end_ - start_) * 8; }

 private:
  static uint64_t mask(unsigned n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

  // Tops the cache up to at least 56 bits with whole bytes. The bits above avail_ may already
  // hold the stream's next bits from the load before; or-ing the same bits in again keeps them.
  void refill() {
    unsigned bytes = (63 - avail_) >> 3;
    uint64_t word;
    if (end_ - next_ >= 8) {
      // Only reached with eight bytes left; the compiler may still warn about readers over
      // shorter arrays, whose calls never take this branch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
      std::memcpy(&word, next_, 8);
#pragma GCC diagnostic pop
      next_ += bytes;
    } else {
      word = tail();
      size_t left = size_t(end_ - next_);
      next_ += bytes < left ? bytes : left;
    }
    cache_ |= word << avail_;
    avail_ += 8 * bytes;
    loaded_ += 8 * bytes;
  }
  // The last bytes, fewer than eight, with zeros after them.
  [[gnu::noinline]] uint64_t tail() const {
    uint64_t word = 0;
    for (size_t i = 0; next_ + i < end_; ++i) word |= uint64_t(next_[i]) << (8 * i);
    return word;
  }

  const uint8_t* start_ = nullptr;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t cache_ = 0;
  unsigned avail_ = 0;
  uint64_t loaded_ = 0;  // bits moved into the cache, the zeros past the end included
};
