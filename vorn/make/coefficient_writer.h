// The coefficient data of transform blocks (coefficients 1 to 63; the DC travels in its own
// stream), written bit plane by bit plane over the same coding list the decoder's reader
// scans, and its size in bits for pricing a quantiser without writing.
#pragma once

#include <cstdint>

#include "vorn/decode/plane_bit_writer.h"

// `quantised` is a block in raster order (entry v * 8 + u).
uint32_t CoefficientBits(const int16_t* quantised);
void WriteCoefficients(const int16_t* quantised, VornBitList& out);
