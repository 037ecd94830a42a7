// One bin of the rotation steps of the float transforms, shared by their plain routines and
// by the AVX2 routines for the bins left over from their rounds. Everything here has internal
// linkage, so that the copy compiled for AVX2 stays in its object file.
#pragma once

#include <cstdint>

namespace {

// Bin i (0 < i < n/4) of the step between the complex FFT of n reals and their real DFT,
// with its mirror n/2 - i; S = -1 is the inverse step. ks is the rotation table's stride.
template <int S>
inline void RealFftRotateBin(uint32_t n, float* a, uint32_t nc, const float* c, uint32_t ks, uint32_t i) {
  const uint32_t j = 2 * i, k = n - j, kk = ks * i;
  const float wkr = 0.5f - c[nc - kk];
  const float wki = float(S) * c[kk];
  const float xr = a[j] - a[k];
  const float xi = a[j + 1] + a[k + 1];
  const float yr = wkr * xr - wki * xi;
  const float yi = wkr * xi + wki * xr;
  a[j] -= yr;
  a[j + 1] -= yi;
  a[k] += yr;
  a[k + 1] -= yi;
}

// Value j (0 < j < n/2) of the rotation between a DCT of n values and a real DFT, with its
// mirror n - j.
inline void DctTwiddleBin(uint32_t n, float* a, uint32_t nc, const float* c, uint32_t ks, uint32_t j) {
  const uint32_t k = n - j, kk = ks * j;
  const float wkr = c[kk] - c[nc - kk];
  const float wki = c[kk] + c[nc - kk];
  const float xr = wki * a[j] - wkr * a[k];
  a[j] = wkr * a[j] + wki * a[k];
  a[k] = xr;
}

}  // namespace
