// The walk over a row's pixels that both converter families share: a chroma sample serves a
// pair of pixels, the even x and the odd x after it.
#pragma once

#include <cstdint>

#include "vorn/present/frame_blit.h"

// Converts `n` pixels from absolute source x `x` through `put(d, y, cb, cr, a, x)`, kBytes
// destination bytes each (`a` is 0 without kAlpha): with n odd a lone pixel first, then pairs
// that share their chroma; advances the context's destination and sources past them. Callers
// choose n so that every pair starts at an even x.
template <uint32_t kBytes, bool kAlpha, class Put>
inline void VornWalkPixelPairs(VornBlitContext* ctx, uint32_t n, uint32_t x, Put put) {
  uint8_t* d = ctx->destination;
  const uint8_t* y = ctx->luma;
  const uint8_t* cb = ctx->cb;
  const uint8_t* cr = ctx->cr;
  const uint8_t* a = kAlpha ? ctx->alpha : nullptr;
  if (n & 1) {
    put(d, y[0], cb[0], cr[0], kAlpha ? a[0] : uint8_t(0), x);
    d += kBytes, y += 1, cb += 1, cr += 1, x += 1;
    if (kAlpha) a += 1;
  }
  for (uint32_t i = 0; i < n / 2; ++i) {
    put(d, y[0], cb[0], cr[0], kAlpha ? a[0] : uint8_t(0), x);
    put(d + kBytes, y[1], cb[0], cr[0], kAlpha ? a[1] : uint8_t(0), x + 1);
    d += 2 * kBytes, y += 2, cb += 1, cr += 1, x += 2;
    if (kAlpha) a += 2;
  }
  ctx->destination = d;
  ctx->luma = y;
  ctx->cb = cb;
  ctx->cr = cr;
  if (kAlpha) ctx->alpha = a;
}
