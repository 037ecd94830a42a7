// The output row converters: one row of the finished frame's visible window, from the frame
// as the pipeline left it into the output buffer as 32-bit pixels or 8-bit palette indices.
#pragma once

#include <cstdint>

#include "media/input/colour_match.h"

// What the converters read besides the source row. Each converter needs only its own entry:
// 32-bit output of palette sources the source palette; 8-bit output of palette sources the
// remap table; 8-bit output of deeper sources the cache, the output palette and the range.
struct OutputRowTables {
  const uint8_t* source_palette = nullptr;  // kSourcePaletteBytes
  const uint8_t* remap = nullptr;           // kColourRemapBytes
  uint16_t* cache = nullptr;                // kColourKeyCount entries
  const uint8_t* output_palette = nullptr;  // 768 bytes of red-green-blue triples
  PaletteRange range;
};

// Converts `count` pixels of `source` into `dest` (4 or 1 bytes a pixel). Reads exactly the
// row's bytes: 3 a pixel at 24 bits, half a byte a pixel (the low nibble first) at 4 bits.
using OutputRowConverter = void (*)(uint8_t* dest, const uint8_t* source, uint32_t count,
                                    const OutputRowTables& tables);

struct OutputRowChoice {
  bool output_32 = false;    // 32-bit output, else 8-bit palette indices
  uint32_t source_bits = 0;  // the frame's depth: 4, 8, 16, 24 or 32
  bool keep_alpha = false;   // 32-bit output of 32-bit frames keeps their alpha byte
  // 8-bit output of a palette frame whose indices are used unchanged (its palette is the
  // output palette as it is).
  bool indices_unchanged = false;
};

// The converter for a frame, or null when the depth is not one the converters read or when
// `tables` lacks what that converter needs (an invalid range counts as lacking).
OutputRowConverter ChooseOutputRowConverter(const OutputRowChoice& choice, const OutputRowTables& tables);
