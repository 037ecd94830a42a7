// Writes bit fields the way the plane bit reader takes them: least significant bit first,
// packed into 32-bit little-endian words. Test fixtures build coded planes and audio
// blocks with it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace testing_support {

class BitWriter {
 public:
  // Appends the low n bits of v (0 <= n <= 32), least significant first.
  BitWriter& put(uint32_t v, unsigned n);
  // Appends a code given as a string of '0' and '1' in reading order (leftmost read first);
  // spaces may group the bits, anything else is refused.
  BitWriter& code(std::string_view bits);
  // Pads with zero bits to the end of the current 32-bit word.
  BitWriter& align_word();

  uint64_t bit_count() const { return bits_; }
  // The words so far; a partial last word is padded with zero bits.
  std::vector<uint8_t> bytes() const;

 private:
  std::vector<uint32_t> words_;
  uint64_t bits_ = 0;
};

}  // namespace testing_support
