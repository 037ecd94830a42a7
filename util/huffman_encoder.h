// The Huffman encoder's record (the exported routines are declared in qelutil.h).
#pragma once

#include <cstdint>

#include "qelutil.h"

struct HuffEncoder {
  uint32_t symbols_encoded;  // 1 per symbol written, 2 for a 16-bit encoder
  uint32_t bit_count;        // code bits written since the last description
  QELFile* output;
  HuffEncoder* low;    // the 8-bit encoders of a 16-bit encoder's low and high bytes; null
  HuffEncoder* high;   // for an 8-bit encoder
  uint32_t recent[3];  // the most recent symbols, most recent first
  uint32_t escape[3];  // how often a recent value repeated; after the description, its symbol
  uint32_t* codes;     // counts while symbols are added; then codes, first branch in bit 0
  uint8_t* lengths;    // code lengths; 0 for a lone leaf, 0xFF for an escape without a leaf
  uint8_t has_data;
  uint8_t too_deep;          // a code would pass 30 bits: stays set for the encoder's life
  uint8_t escape_usable[3];  // an escape that found no spare symbol value is never written
  uint32_t symbol_count;     // 256 or 65536
};

// The longest code the encoder writes.
inline constexpr uint32_t kHuffMaxCodeLength = 30;
