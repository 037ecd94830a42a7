/*
 * Turns a source's description and the caller's open arguments into the numbers an open stores:
 * the frame range, the scaled size, where the picture sits on the canvas along each axis, and the
 * rates with the count of delivered frames. Every function is stateless. GFileScaledSize first
 * resolves each side through RequestedSide, then lets a -1 side follow the other side.
 * GFileChooseRates calls GFileOutputFramesOf twice: once to test a requested rate, and once to
 * count frames. Products are widened to 128 bits and then capped, so huge multiples saturate
 * instead of wrapping.
 */
#include "media/input/gfile_geometry.h"

#include <algorithm>

#include "qelutil.h"
#include "util/fraction.h"

namespace {

using u128 = unsigned __int128;

// Saturates instead of truncating, so an oversized product becomes UINT32_MAX and the final clamp
// cuts it to kGFileMaxSide.
uint32_t Cap32(u128 v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); }

// A request that sets a side by itself (every rule but -1, which needs the other side).
uint32_t RequestedSide(int32_t request, uint32_t source) {
  // Widened first, so negating INT32_MIN cannot overflow.
  const int64_t r = request;
  if (r > 0) return uint32_t(r);
  if (r == 0 || r == -1) return source;
  const uint64_t magnitude = uint64_t(-r);
  // For example, -2 on a side of 640 gives 1280.
  if (magnitude <= 1000) return Cap32(u128(source) * magnitude);
  // For example, -1500 on 640 gives 640 x 500 / 1000 = 320, and -1999 on 1 gives 0, which the
  // clamp raises to 1.
  return Cap32(u128(source) * (magnitude - 1000) / 1000);
}

GFileRate Reduced(GFileRate r) {
  fraction::Reduce(&r.numerator, &r.denominator);
  return r;
}

bool BothTerms(GFileRate r) { return r.numerator != 0 && r.denominator != 0; }

}  // namespace

GFileFrameRange GFileChooseFrameRange(uint32_t start, uint32_t end, uint32_t source_frames) {
  if (start == 0) start = 1;
  if (end == 0) end = kGFileLastFrame;
  start = std::min(start, source_frames);
  end = std::max(std::min(end, source_frames), start);
  return {start - 1, end - start + 1};
}

GFileSize GFileScaledSize(int32_t width_request, int32_t height_request, GFileSize source, uint32_t flags) {
  uint32_t w = RequestedSide(width_request, source.width);
  uint32_t h = RequestedSide(height_request, source.height);
  // A side asked to keep the aspect follows the other, already resolved side.
  if (width_request == -1 && height_request != -1 && source.height) w = Cap32(u128(source.width) * h / source.height);
  // The width is already resolved here. For example, 320 x -1 on 640 x 480 gives 480 x 320 / 640 =
  // 240. A source side of 0 leaves the source side unchanged and avoids a division by zero.
  if (height_request == -1 && width_request != -1 && source.width) h = Cap32(u128(source.height) * w / source.width);
  // Halving comes after aspect following and before the clamp, so 641 becomes 320 and 1 becomes 0
  // and then 1.
  if (flags & GFileHalveWidth) w >>= 1;
  if (flags & GFileHalveHeight) h >>= 1;
  return {std::clamp<uint32_t>(w, 1, kGFileMaxSide), std::clamp<uint32_t>(h, 1, kGFileMaxSide)};
}

GFileAxisPlacement GFilePlaceAxis(int32_t position, uint32_t canvas, uint32_t scaled) {
  GFileAxisPlacement p{0, 0, 0, 0};
  // Computed in 64 bits, so a large position plus canvas cannot wrap.
  const int64_t end = int64_t(position) + canvas;
  if (position >= 0) {
    p.effective = uint32_t(position);
    if (end > int64_t(scaled)) {
      if (uint32_t(position) > scaled) {
        p.margin = scaled;
      } else {
        // For example, position 500, canvas 200 and picture 640 give an end of 700, a margin of 60
        // and 140 visible pixels.
        p.margin = uint32_t(end - scaled);
        p.visible = scaled - uint32_t(position);
      }
    } else {
      p.visible = canvas;
    }
    return p;
  }
  p.offset = position;
  if (end < 0) {
    // The canvas lies wholly before the picture, so nothing is visible and the offset becomes
    // minus the picture's size.
    p.offset = -int32_t(std::min<uint32_t>(scaled, INT32_MAX));
  } else if (end > int64_t(scaled)) {
    p.margin = uint32_t(end - scaled);
    p.visible = scaled;
  } else {
    // For example, position -100 with canvas 200 gives 100 visible pixels.
    p.visible = uint32_t(end);
  }
  return p;
}

GFileRate GFileRateOfSpeed(int32_t speed) {
  if (speed == 0) return {kGFileStillRate, 1};
  // The negation is done in 64 bits, so INT32_MIN becomes 2147483648, which fits in 32 bits.
  if (speed < 0) return Reduced({100000, uint32_t(-int64_t(speed))});
  return Reduced({1000, uint32_t(speed)});
}

uint64_t GFileOutputFramesOf(uint64_t frames, GFileRate source, GFileRate output) {
  // Needs a nonzero source numerator and output denominator. For example, 10 frames from 30/1 to
  // 15/1 give 10 x 15 / 30 = 5.
  const u128 v = u128(frames) * output.numerator * source.denominator / (u128(source.numerator) * output.denominator);
  return v > UINT64_MAX ? UINT64_MAX : uint64_t(v);
}

uint64_t GFileSourceFramesOf(uint64_t delivered, GFileRate source, GFileRate output) {
  const u128 v =
      u128(delivered) * source.numerator * output.denominator / (u128(source.denominator) * output.numerator);
  return v > UINT64_MAX ? UINT64_MAX : uint64_t(v);
}

GFileRates GFileChooseRates(GFileRate native, GFileRate source_override, GFileRate output_request,
                            uint32_t frame_count) {
  GFileRates r{};
  r.native = BothTerms(native) ? Reduced(native) : GFileRate{kGFileStillRate, 1};
  r.source = BothTerms(source_override) ? Reduced(source_override) : r.native;
  r.output = r.source;
  if (BothTerms(output_request)) {
    const GFileRate asked = Reduced(output_request);
    // A request that yields 0 frames is dropped. For example, 10 frames at 30/1 asked for 1/100
    // give 10 / 3000 = 0, so the output stays at the source rate.
    if (GFileOutputFramesOf(frame_count, r.source, asked) != 0) r.output = asked;
  }
  // This is a frame time in 10-microsecond units: 30/1 gives 3333, so the code is -3333.
  const uint64_t frame_time = uint64_t(100000) * r.output.denominator / r.output.numerator;
  r.rate_code = -int32_t(std::min<uint64_t>(frame_time, INT32_MAX));
  r.output_frame_count =
      uint32_t(std::clamp<uint64_t>(GFileOutputFramesOf(frame_count, r.source, r.output), 1, UINT32_MAX));
  return r;
}
