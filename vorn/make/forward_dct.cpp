/*
 * Computes the compressor's forward 8x8 transform in exact 64-bit scalar arithmetic, quantises
 * coefficients by per-entry reciprocals, and lists these plain routines beside the AVX2 and
 * AVX-512 ones. The shared butterfly runs once over the rows and once over the columns. The
 * quantisers take one table row chosen by the quantiser index.
 */
#include "vorn/make/forward_dct.h"

#include "util/cpu_features.h"
#include "vorn/decode/plane_tables.h"
#include "vorn/make/forward_dct_routines.h"

namespace {

// One lane of 64-bit arithmetic: every product whole.
struct Wide {
  int64_t v;
};
inline Wide operator+(Wide a, Wide b) { return {a.v + b.v}; }
inline Wide operator-(Wide a, Wide b) { return {a.v - b.v}; }
// The whole 64-bit product is shifted, so nothing is lost before the constant's 11 fractional bits
// are dropped.
inline Wide MulShift(Wide a, int32_t c) { return {(a.v * c) >> 11}; }

template <class T>
void Transform(const T* in, ptrdiff_t pitch, int32_t* coefficients) {
  Wide rows[64];
  for (int r = 0; r < 8; ++r) {
    Wide x[8];
    // Widening before scaling by 256 keeps int8 differences signed; a pixel of 255 becomes 65280.
    for (int j = 0; j < 8; ++j) x[j] = {int64_t(in[r * pitch + j]) * 256};
    MakeFdctButterfly(x, rows + 8 * r);
  }
  for (int u = 0; u < 8; ++u) {
    Wide x[8], y[8];
    // Gathers frequency u from every row's output, so the second butterfly runs down column u; the
    // result lands at entry 8 v + u.
    for (int v = 0; v < 8; ++v) x[v] = rows[8 * v + u];
    MakeFdctButterfly(x, y);
    for (int v = 0; v < 8; ++v) coefficients[8 * v + u] = int32_t(y[v].v);
  }
}

template <MakeForwardDctRoutine transform, MakeForwardDctSignedRoutine signed_transform>
void OneThenTheOther(const uint8_t* pixels, ptrdiff_t pitch, const int8_t* differences, ptrdiff_t difference_pitch,
                     int32_t* coefficients, int32_t* difference_coefficients) {
  transform(pixels, pitch, coefficients);
  signed_transform(differences, difference_pitch, difference_coefficients);
}

// The avx512 entry keeps the AVX2 single-block routines and replaces only the pair routine; the
// other pairs just call both transforms in turn.
constexpr MakeForwardDctEntry kForwardDcts[] = {
    {"plain", ForwardDct, ForwardDctSigned, OneThenTheOther<ForwardDct, ForwardDctSigned>, 0},
    {"avx2", ForwardDctAvx2, ForwardDctSignedAvx2, OneThenTheOther<ForwardDctAvx2, ForwardDctSignedAvx2>,
     kCpuSse2 | kCpuAvx2},
    {"avx512", ForwardDctAvx2, ForwardDctSignedAvx2, ForwardDctPairAvx512, kCpuSse2 | kCpuAvx2 | kCpuAvx512},
};
constexpr MakeQuantiseEntry kQuantisers[] = {
    {"plain", QuantisePlain, 0},
    {"avx2", QuantiseAvx2, kCpuSse2 | kCpuAvx2},
};

}  // namespace

void ForwardDct(const uint8_t* pixels, ptrdiff_t pitch, int32_t* coefficients) {
  Transform(pixels, pitch, coefficients);
}

void ForwardDctSigned(const int8_t* differences, ptrdiff_t pitch, int32_t* coefficients) {
  Transform(differences, pitch, coefficients);
}

// Just under one half, then an arithmetic shift: exact halves round down for both signs.
void QuantisePlain(const uint32_t* reciprocal, const int32_t* coefficients, int16_t* quantised) {
  // With reciprocal 2^19, coefficient 1024 gives 2^29 + 0x1fffffff = 2^30 - 1, so 0; -1024 gives
  // -1, so -1; 1025 gives 1.
  for (int i = 0; i < 64; ++i)
    quantised[i] = int16_t((int64_t(coefficients[i]) * int64_t(reciprocal[i]) + 0x1fffffff) >> 30);
}

void QuantiseIntra(unsigned q, const int32_t* coefficients, int16_t* quantised) {
  // Only the low four bits of q pick the row, so q = 17 takes row 1.
  QuantisePlain(VornIntraReciprocal[q & 15].data(), coefficients, quantised);
}

void QuantiseInter(unsigned q, const int32_t* coefficients, int16_t* quantised) {
  QuantisePlain(VornInterReciprocal[q & 15].data(), coefficients, quantised);
}

std::span<const MakeForwardDctEntry> MakeForwardDctList() { return kForwardDcts; }
const MakeForwardDctEntry& MakeForwardDctFor(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeForwardDctEntry>(kForwardDcts), features);
}
std::span<const MakeQuantiseEntry> MakeQuantiseList() { return kQuantisers; }
MakeQuantiseRoutine MakeQuantiseFor(uint32_t features) {
  return VornChooseRoutine(std::span<const MakeQuantiseEntry>(kQuantisers), features).routine;
}

bool AcAllZero(const int16_t* quantised) {
  // A block whose only nonzero value is its DC still returns true.
  for (int i = 1; i < 64; ++i)
    if (quantised[i]) return false;
  return true;
}
