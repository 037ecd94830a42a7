// Fractions of unsigned terms: reducing by the greatest common divisor, and fitting terms
// computed in wide arithmetic into narrower fields with their ratio kept as nearly as the
// fields allow.
#pragma once

#include <cstdint>

namespace fraction {

template <class T>
T Gcd(T a, T b) {
  while (b) {
    T t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Divides both terms by their greatest common divisor when both are nonzero.
template <class T>
void Reduce(T* a, T* b) {
  if (*a && *b) {
    T g = Gcd(*a, *b);
    *a /= g;
    *b /= g;
  }
}

// Reduces the fraction, then brings the numerator to at most `max_numerator` and the
// denominator to at most `max_denominator`: a value larger than `max_numerator` becomes
// `max_numerator` over 1; otherwise both terms are halved until they fit. The denominator
// comes out at least 1.
template <class T>
void Fit(T* numerator, T* denominator, T max_numerator, T max_denominator) {
  Reduce(numerator, denominator);
  if (!*denominator) *denominator = 1;
  if (*numerator / *denominator > max_numerator) {
    *numerator = max_numerator;
    *denominator = 1;
  }
  while (*numerator > max_numerator || *denominator > max_denominator) {
    *numerator >>= 1;
    *denominator >>= 1;
  }
  if (!*denominator) *denominator = 1;
}

// A rate or any other fraction of 64-bit terms in two 32-bit fields.
inline void FitTo32(uint64_t numerator, uint64_t denominator, uint32_t* out_numerator, uint32_t* out_denominator) {
  Fit<uint64_t>(&numerator, &denominator, UINT32_MAX, UINT32_MAX);
  *out_numerator = uint32_t(numerator);
  *out_denominator = uint32_t(denominator);
}

}  // namespace fraction
