// Size arithmetic on values that come from outside: 64-bit, and overflow reported instead
// of wrapped.
#pragma once

#include <cstdint>

// The largest block any allocation of the suite may ask for.
constexpr uint64_t kMaxBlockBytes = 0xFFFFFFFFull - 64;

inline bool checked_add(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_add_overflow(a, b, out); }
inline bool checked_mul(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_mul_overflow(a, b, out); }

// Rounds up to a multiple of `m` (a power of two); false on overflow.
inline bool checked_round_up(uint64_t v, uint64_t m, uint64_t* out) {
  uint64_t t;
  if (!checked_add(v, m - 1, &t)) return false;
  *out = t & ~(m - 1);
  return true;
}

// a * b / c with a 128-bit intermediate; c must not be 0.
inline uint64_t muldiv_u64(uint64_t a, uint64_t b, uint64_t c) { return uint64_t((unsigned __int128)a * b / c); }
