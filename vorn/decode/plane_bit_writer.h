// Writes bit fields the way VornPlaneBitReader takes them: least significant bit first,
// packed into 32-bit little-endian words. The writer is bounded: a field that would pass the
// end of its buffer is not written, the writer is marked overflowed and writes nothing more,
// so a coded plane that does not fit fails instead of running past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/byte_order.h"

class VornPlaneBitWriter {
 public:
  VornPlaneBitWriter() = default;
  // Writes into `capacity` bytes at `out` (whole words only are used).
  VornPlaneBitWriter(uint8_t* out, size_t capacity) : out_(out), capacity_words_(capacity / 4) {}

  // Appends the low n bits of v (0 <= n <= 32).
  void put(uint32_t v, unsigned n) {
    if (n == 0 || overflowed_) return;
    uint64_t field = n == 32 ? v : v & ((1ull << n) - 1);
    cache_ |= field << held_;
    held_ += n;
    bits_ += n;
    if (held_ >= 32) {
      store(uint32_t(cache_));
      cache_ >>= 32;
      held_ -= 32;
    }
  }
  // Completes the current word with zero bits.
  void align_word() {
    if (held_ > 0) put(0, 32 - held_);
  }

  uint64_t bit_count() const { return bits_; }
  bool overflowed() const { return overflowed_; }
  // Whole bytes written so far (after align_word: the plane's size).
  size_t bytes_written() const { return words_ * 4; }

 private:
  void store(uint32_t word) {
    if (words_ >= capacity_words_) {
      overflowed_ = true;
      return;
    }
    store_le32(out_ + 4 * words_, word);
    ++words_;
  }

  uint8_t* out_ = nullptr;
  size_t capacity_words_ = 0;
  size_t words_ = 0;
  uint64_t cache_ = 0;
  unsigned held_ = 0;
  uint64_t bits_ = 0;
  bool overflowed_ = false;
};

// A growable run of bits in the plane writer's order (block data, or a part of a plane coded
// apart, kept for later), gathered in a word and kept 32 bits at a time, and appended to a
// plane writer (or any writer with the same put) later in one piece.
class VornBitList {
 public:
  // Appends the low n bits of v (0 <= n <= 32). Inlined into every caller: a symbol's bits
  // take a few instructions, next to a call's cost.
  [[gnu::always_inline]] void put(uint32_t v, unsigned n) {
    cache_ |= (v & ((uint64_t(1) << n) - 1)) << held_;
    held_ += n;
    if (held_ >= 32) {
      words_.push_back(uint32_t(cache_));
      cache_ >>= 32;
      held_ -= 32;
    }
  }
  void clear() {
    words_.clear();
    cache_ = 0;
    held_ = 0;
  }
  uint64_t bit_count() const { return uint64_t(words_.size()) * 32 + held_; }
  template <class Writer>
  void append_to(Writer& out) const {
    for (uint32_t w : words_) out.put(w, 32);
    out.put(uint32_t(cache_), held_);
  }

 private:
  std::vector<uint32_t> words_;
  uint64_t cache_ = 0;
  unsigned held_ = 0;
};
