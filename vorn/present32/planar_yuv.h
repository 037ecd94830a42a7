// YV12 output: the decoded planes are already planar 4:2:0, so rows are copied, not converted.
#pragma once

#include <cstdint>

struct VornBlitContext;

// Accepts surface type 15, whatever the processor.
uint32_t VornSelectPlanarYuv(uint32_t copy_flags, uint32_t alpha_present);
// Converter-shaped; both return 0 (nothing left).
uint32_t VornPlanarRowCopy(VornBlitContext* ctx, uint32_t count, uint32_t x);
uint32_t VornPlanarRowCopyDouble(VornBlitContext* ctx, uint32_t count, uint32_t x);
// Writes each of `count` source bytes twice.
void VornByteDouble(uint8_t* destination, const uint8_t* source, uint32_t count);
