/*
 * Computes the format's exact 8x8 inverse transform in three output forms. Each entry first checks
 * for a flat block, whose 64 pixels all take the rounded dequantised DC. Any other block goes to a
 * core that dequantises, runs the shared butterfly over columns then rows, and rounds. A block
 * writer then copies, doubles or adds the 64 aligned stack pixels into the destination. The core
 * is either passed in or looked up from CpuFeatures() on every call.
 */
#include "vorn/decode/idct.h"

#include <cstring>

#include "util/cpu_features.h"
#include "vorn/decode/block_put.h"
#include "vorn/decode/idct_routines.h"
#include "vorn/decode/plane_tables.h"

namespace {

// One lane of 32-bit arithmetic that wraps, as the format defines it.
struct Lane {
  // Unsigned, so that sums, differences and products wrap modulo 2^32 as the format requires.
  uint32_t v;
};
inline Lane operator+(Lane a, Lane b) { return {a.v + b.v}; }
inline Lane operator-(Lane a, Lane b) { return {a.v - b.v}; }
// (a * c) >> 11, the product cut to 32 bits, the shift arithmetic.
inline Lane MulShift(Lane a, int32_t c) { return {uint32_t(int32_t(a.v * uint32_t(c)) >> 11)}; }

// Adds 127, shifts right 8 as a signed value and keeps the low 8 bits: 65504 gives 256, stored as
// 0; -256 gives -1, stored as 255.
inline uint8_t OutputPixel(Lane y) { return uint8_t(int32_t(y.v + 127u) >> 8); }

// A block whose coefficients other than the DC are all zero is flat.
bool OnlyDc(const int16_t* coefficients, uint8_t* value, const uint32_t* factors) {
  // Four coefficients at a time, the DC masked off the first four.
  uint64_t any = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 64; i += 4) {
    uint64_t word;
    std::memcpy(&word, coefficients + i, sizeof word);
    // Clearing the first word's low 16 bits (coefficient 0 in little-endian order) leaves any set
    // bit of coefficients 1 to 63 in `any`.
    any |= i ? word : word & ~uint64_t(0xffff);
  }
  if (any) return false;
  // With only x[0] nonzero, both butterfly passes copy it to all eight outputs: every even term is
  // x[0] and every odd one 0. So each pixel is this value rounded, which is exactly what the core
  // would give.
  Lane x0 = {uint32_t(int32_t(uint32_t(int32_t(coefficients[0])) * factors[0]) >> 11)};
  *value = OutputPixel(x0);
  return true;
}

// The block's 64 pixels into `pixels`, by `core` unless the block is flat.
const uint8_t* Transform(VornIdctCore core, const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels) {
  uint8_t flat;
  if (OnlyDc(coefficients, &flat, factors)) {
    std::memset(pixels, flat, 64);
  } else {
    core(coefficients, factors, pixels);
  }
  return pixels;
}

}  // namespace

void VornIdctCorePlain(const int16_t* coefficients, const uint32_t* factors, uint8_t* pixels) {
  // Column u's outputs go to work at 8 * v + u, so the second pass reads each row contiguously.
  Lane work[64];
  for (int u = 0; u < 8; ++u) {
    Lane x[8], y[8];
    for (int v = 0; v < 8; ++v)
      x[v].v = uint32_t(int32_t(uint32_t(int32_t(coefficients[8 * v + u])) * factors[8 * v + u]) >> 11);
    VornIdctButterfly(x, y);
    for (int v = 0; v < 8; ++v) work[8 * v + u] = y[v];
  }
  for (int r = 0; r < 8; ++r) {
    Lane y[8];
    VornIdctButterfly(work + 8 * r, y);
    for (int j = 0; j < 8; ++j) pixels[8 * r + j] = OutputPixel(y[j]);
  }
}

namespace {
constexpr VornIdctCoreEntry kCores[] = {
    {"plain", VornIdctCorePlain, 0},
    {"sse2", VornIdctCoreSse2, kCpuSse2},
    {"avx2", VornIdctCoreAvx2, kCpuSse2 | kCpuAvx2},
};
}  // namespace

std::span<const VornIdctCoreEntry> VornIdctCoreList() { return kCores; }

VornIdctCore VornIdctCoreFor(uint32_t features) {
  return VornChooseRoutine(std::span<const VornIdctCoreEntry>(kCores), features).routine;
}

void VornIdctPut(VornIdctCore core, uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients,
                 const uint32_t* factors) {
  alignas(16) uint8_t pixels[64];
  VornPutBlock8(dst, pitch, Transform(core, coefficients, factors, pixels));
}

void VornIdctPutScaled(VornIdctCore core, uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients,
                       const uint32_t* factors) {
  alignas(16) uint8_t pixels[64];
  VornPutBlockDoubled(dst, pitch, Transform(core, coefficients, factors, pixels));
}

void VornIdctAdd(VornIdctCore core, uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, unsigned q,
                 const uint8_t* src, ptrdiff_t src_pitch) {
  alignas(16) uint8_t pixels[64];
  // q & 15 keeps the row within 0 to 15, so q = 19 uses row 3.
  VornAddBlock8(dst, pitch, src, src_pitch, Transform(core, coefficients, VornInterDequant[q & 15].data(), pixels));
}

void VornIdctPut(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors) {
  VornIdctPut(VornIdctCoreFor(CpuFeatures()), dst, pitch, coefficients, factors);
}

void VornIdctPutScaled(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, const uint32_t* factors) {
  VornIdctPutScaled(VornIdctCoreFor(CpuFeatures()), dst, pitch, coefficients, factors);
}

void VornIdctAdd(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefficients, unsigned q, const uint8_t* src,
                 ptrdiff_t src_pitch) {
  VornIdctAdd(VornIdctCoreFor(CpuFeatures()), dst, pitch, coefficients, q, src, src_pitch);
}
