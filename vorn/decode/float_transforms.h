// Single-precision transforms of the audio coder: a split-radix complex FFT with shared
// tables, and the real DFT and the DCT built on it. Every transform works in place on
// n floats, n a power of two from 4 to 4096; none allocates memory.
#pragma once

#include <cstdint>
#include <span>

#include "util/routine_list.h"

// The tables a set of transforms shares: the FFT table (nw floats, enough for transforms
// of up to 4 * nw values) followed by the rotation table (nc floats). They only grow: a
// transform longer than the tables cover rebuilds them for its own length, shorter ones
// use sub-tables and strided rotation indices. One set belongs to one thread at a time.
struct VornTransformTables {
  uint32_t nw = 0;        // floats of the FFT table built so far (0 before the first build)
  uint32_t nc = 0;        // floats of the rotation table built so far
  uint32_t capacity = 0;  // floats that `table` can hold
  float* table = nullptr;
};

// Floats of table a transform of n values needs: n/4 FFT floats plus n (DCT) or n/4
// (real DFT) rotation floats.
constexpr uint32_t VornTransformTableFloats(uint32_t n, bool dct) { return n / 4 + (dct ? n : n / 4); }
constexpr uint32_t kVornMaxTransformLength = 4096;

// Points the tables at `storage` (capacity floats), with nothing built yet.
void VornTransformTablesInit(VornTransformTables* tables, float* storage, uint32_t capacity);

// The four transforms. Each first checks the tables and builds what is missing; it returns
// false (and leaves `a` alone) when n is not a power of two in 4..4096 or the tables would
// need more than their capacity.
//
// Forward real DFT: R[k] = sum a[j] cos(2 pi jk/n) (0 <= k <= n/2), I[k] = sum a[j] sin(2 pi jk/n)
// (0 < k < n/2), stored as a[0] = R[0], a[1] = R[n/2], a[2k] = R[k], a[2k+1] = I[k].
bool VornRealDft(VornTransformTables* tables, uint32_t n, float* a);
// Inverse real DFT, unscaled: after VornRealDft it returns n/2 times the input.
bool VornRealDftInverse(VornTransformTables* tables, uint32_t n, float* a);
// Forward DCT-II, unscaled: Y[k] = sum a[j] cos(pi (j + 1/2) k / n).
bool VornDct(VornTransformTables* tables, uint32_t n, float* a);
// Inverse DCT (DCT-III without halving the first term): Y[k] = sum a[j] cos(pi j (k + 1/2) / n).
bool VornDctInverse(VornTransformTables* tables, uint32_t n, float* a);

// Building blocks. `n` counts floats (n/2 complex values for the complex FFT).
// Builds the FFT table for transforms of up to 4 * nw values into tables->table and sets
// nw, and nc to 1 so that the rotation table behind it is built again.
void VornFftTwiddleTable(uint32_t nw, VornTransformTables* tables);
// Builds a rotation table of nc floats (nc >= 2) at c.
void VornRotationTable(uint32_t nc, float* c);
// X[k] = sum x[j] e^(+2 pi i jk/(n/2)) over the n/2 complex values of a, unscaled, in
// natural order. The table w must have been built with nw >= n/4.
void VornComplexFft(uint32_t n, float* a, uint32_t nw, const float* w);
// The same with the kernel e^(-2 pi i jk/(n/2)).
void VornComplexFftInverse(uint32_t n, float* a, uint32_t nw, const float* w);

// The routines of the transforms' steps (util/routine_list.h), one entry holding a routine
// for each: the plain reference first, then AVX2 (compiled for it: call it only where the
// feature word has the AVX2 bit), which gives the same floats bit for bit. The steps above
// choose with the feature word, setting it up on first use.
using VornTransformRoutine = void (*)(uint32_t n, float* a, uint32_t nt, const float* t);
struct VornTransformEntry {
  const char* name;
  VornTransformRoutine fft;          // VornComplexFft
  VornTransformRoutine fft_inverse;  // VornComplexFftInverse
  VornTransformRoutine real_post;    // VornRealFftPost
  VornTransformRoutine real_pre;     // VornRealFftPre
  VornTransformRoutine dct_twiddle;  // VornDctTwiddle
  uint32_t needs;
};
std::span<const VornTransformEntry> VornTransformList();
const VornTransformEntry& VornTransformFor(uint32_t features);
void VornComplexFftPlain(uint32_t n, float* a, uint32_t nw, const float* w);
void VornComplexFftInversePlain(uint32_t n, float* a, uint32_t nw, const float* w);
void VornComplexFftAvx2(uint32_t n, float* a, uint32_t nw, const float* w);
void VornComplexFftInverseAvx2(uint32_t n, float* a, uint32_t nw, const float* w);
void VornRealFftPostAvx2(uint32_t n, float* a, uint32_t nc, const float* c);
void VornRealFftPreAvx2(uint32_t n, float* a, uint32_t nc, const float* c);
void VornDctTwiddleAvx2(uint32_t n, float* a, uint32_t nc, const float* c);
// Turns the complex FFT of n reals into their real DFT (bins 1 to n/4 - 1 and mirrors).
void VornRealFftPost(uint32_t n, float* a, uint32_t nc, const float* c);
// The inverse of VornRealFftPost, applied before the inverse complex FFT.
void VornRealFftPre(uint32_t n, float* a, uint32_t nc, const float* c);
// The rotation between a DCT of n values and a real DFT of n values.
void VornDctTwiddle(uint32_t n, float* a, uint32_t nc, const float* c);
