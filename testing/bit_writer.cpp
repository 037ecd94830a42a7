/*
 * Packs bits into 32-bit words, starting a new zeroed word whenever the bit count reaches a
 * multiple of 32, and writes each word out low byte first.
 */
#include "testing/bit_writer.h"

#include <stdexcept>

namespace testing_support {

BitWriter& BitWriter::put(uint32_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    // align_word only advances the count, so the next put after it starts a fresh word here.
    if (bits_ % 32 == 0) words_.push_back(0);
    if ((v >> i) & 1) words_.back() |= 1u << (bits_ % 32);
    ++bits_;
  }
  return *this;
}

BitWriter& BitWriter::code(std::string_view s) {
  for (char c : s) {
    if (c == ' ') continue;
    if (c != '0' && c != '1') throw std::invalid_argument("a code is written with 0, 1 and spaces");
    put(c == '1' ? 1 : 0, 1);
  }
  return *this;
}

BitWriter& BitWriter::align_word() {
  if (bits_ % 32) bits_ += 32 - bits_ % 32;
  return *this;
}

std::vector<uint8_t> BitWriter::bytes() const {
  std::vector<uint8_t> out;
  out.reserve(words_.size() * 4);
  for (uint32_t w : words_)
    for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
  return out;
}

}  // namespace testing_support
