/*
 * Decodes one delta-coded sound chunk: the kind bits and byte trees come first, then the raw first
 * samples, then one coded difference per byte of each later sample frame, with each frame written
 * low byte first and left before right.
 */
#include "gorvel/gorvel_audio.h"

#include <algorithm>
#include <cstring>

#include "gorvel/gorvel_trees.h"

size_t GorvDecodeAudioChunk(const uint8_t* data, size_t size, uint32_t decoded, uint8_t* out, size_t capacity,
                            bool sixteen_bit_track) {
  // Both limits bound every write below, and a size of 0 returns before any bit is read.
  const size_t n = std::min<size_t>(decoded, capacity);
  if (n == 0) return 0;
  GorvBitReader bits(data, data + size);
  const uint32_t present = bits.get1();
  const bool stereo = bits.get1() != 0;
  const bool sixteen = bits.get1() != 0;
  const uint32_t channels = stereo ? 2 : 1, bytes = sixteen ? 2 : 1;
  const uint32_t tree_count = channels * bytes;
  GorvByteTree trees[4];
  bool ok = present && !bits.overrun();
  for (uint32_t k = 0; ok && k < tree_count; ++k) {
    bits.get1();  // the tree's own presence bit: a tree always follows
    ok = GorvReadByteTree(bits, &trees[k]);
  }
  uint32_t sample[2] = {0, 0};
  // The first samples: right before left, high byte before low byte.
  for (uint32_t c = channels; ok && c-- > 0;) {
    sample[c] = bits.get(8);
    if (sixteen) sample[c] = sample[c] << 8 | bits.get(8);
  }
  // Any failure before the codes yields all n bytes as silence, chosen by the track's width rather
  // than the chunk's own 16-bit bit.
  if (!ok || bits.overrun()) {
    std::memset(out, sixteen_bit_track ? 0 : 0x80, n);
    return n;
  }
  const uint32_t frame_bytes = channels * bytes;
  uint8_t frame[4];
  size_t written = 0;
  for (;;) {
    for (uint32_t c = 0; c < channels; ++c) {
      frame[c * bytes] = uint8_t(sample[c]);
      if (sixteen) frame[c * bytes + 1] = uint8_t(sample[c] >> 8);
    }
    // A size that is no whole frame ends in part of one: stereo 8-bit with first samples left 10,
    // right 20 and size 5 writes 10, 20, 11, 22, 12.
    const size_t take = std::min<size_t>(frame_bytes, n - written);
    std::memcpy(out + written, frame, take);
    written += take;
    if (written >= n) break;
    if (bits.overrun()) continue;  // codes ran out: hold the last frame
    uint32_t next[2] = {sample[0], sample[1]};
    for (uint32_t c = 0; c < channels; ++c) {
      if (sixteen) {
        const uint32_t low = GorvDecodeByte(trees[2 * c], bits);
        const uint32_t high = GorvDecodeByte(trees[2 * c + 1], bits);
        next[c] = (sample[c] + low + (high << 8)) & 0xFFFF;
      } else {
        next[c] = (sample[c] + GorvDecodeByte(trees[c], bits)) & 0xFF;
      }
    }
    // A frame whose codes ran out midway is dropped, so both channels keep their last whole frame.
    if (!bits.overrun()) std::memcpy(sample, next, sizeof sample);
  }
  return written;
}
