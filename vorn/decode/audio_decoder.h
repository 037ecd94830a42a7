// The audio packet decoder: a packet is a 32-bit count of decoded bytes followed by
// word-aligned transform blocks. Each block holds per transform channel two packed floats
// (coefficients 0 and 1), one 8-bit scale index per band and runs of quantised
// coefficients; the decoder scales them, runs the inverse DCT or inverse real DFT, turns
// the result into 16-bit samples (channels interleaved) and cross-fades the start of each
// block into the end held back from the block before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/decode/audio_tables.h"
#include "vorn/decode/float_transforms.h"
#include "vorn/decode/plane_bit_reader.h"

// Bit 0 of the transform kind given to VornAudioDecoderCreate.
constexpr uint32_t kVornAudioKindDct = 1;

// Where a block is read from. Nothing at or past bytes + size is touched (bits there read
// as zero); no word that starts at or past `limit` is loaded. Both count from `bytes`;
// `limit` may lie beyond `size` (a track's packet is read with a limit 4 bytes past its end).
struct VornAudioData {
  const uint8_t* bytes;
  size_t size;
  size_t limit;
};

// One track's decoder: the block layout, the held-back tail and the transform tables. It
// is one aligned block (free it with VornAudioDecoderFree or AlignedFree) and belongs to
// one thread at a time.
struct VornAudioDecoder {
  VornAudioGeometry geometry;
  float output_scale;  // 2 / sqrt(N)
  bool first_block;    // set until the first block has been decoded: it is not cross-faded
  int16_t* output;     // block_bytes / 2 samples of the last block
  int16_t* tail;       // overlap_bytes / 2 samples held back for the next cross-fade
  VornTransformTables tables;
};

// A decoder for `rate` Hz with 1 or 2 channels and the DCT when bit 0 of `kind` is set,
// else the real DFT. Null when the channel count is not 1 or 2 or memory cannot be had.
VornAudioDecoder* VornAudioDecoderCreate(uint32_t rate, uint32_t channels, uint32_t kind);
// The decoder for a track format word; null also for a track with neither transform bit,
// which is never played.
VornAudioDecoder* VornAudioDecoderCreateForTrack(uint32_t format);
void VornAudioDecoderFree(VornAudioDecoder* decoder);
// The bytes a decoder's block holds: the record, its output buffer, its tail and its tables.
uint64_t VornAudioDecoderBytes(const VornAudioDecoder* decoder);

struct VornAudioBlockOutput {
  const int16_t* samples;  // the decoder's output buffer
  uint32_t bytes;          // bytes to take from its start: block bytes - overlap bytes
  size_t next;             // where the next block starts
};
// Decodes the block at data.bytes + pos, cross-fades it and keeps its tail.
VornAudioBlockOutput VornAudioDecodeBlock(VornAudioDecoder* decoder, const VornAudioData& data, size_t pos);

// Decodes one block into block_bytes / 2 samples at `out` and returns the bytes it took (a
// multiple of 4). A DCT block that starts at or past the limit takes nothing and leaves
// `out` alone. Values the data does not reach are zero.
uint32_t VornUnpackAudioBlock(const VornAudioGeometry& geometry, float output_scale, VornTransformTables* tables,
                              int16_t* out, const VornAudioData& data, size_t pos);

// The plane bit reader with the limit of audio data: a field is read only when every word
// it needs starts before the limit; once one cannot be, reading stops.
class VornAudioBitReader {
 public:
  VornAudioBitReader(const VornAudioData& data, size_t pos)
      : bits_(data.bytes + (pos < data.size ? pos : data.size), data.bytes + data.size),
        limit_(data.limit > pos ? data.limit - pos : 0) {}

  bool can_read(unsigned n) const {
    const uint64_t words = (bits_.bits_read() + n + 31) / 32;
    return words == 0 || 4 * (words - 1) < limit_;
  }
  // Reads n bits (1..32) into *v; false, reading nothing, when they lie past the limit.
  bool read(unsigned n, uint32_t* v) {
    if (!can_read(n)) return false;
    *v = bits_.get(n);
    return true;
  }
  // Bytes from the start to the next word a word-by-word reader would load.
  uint64_t bytes_used() const { return (bits_.bits_read() + 31) / 32 * 4; }

 private:
  VornPlaneBitReader bits_;
  uint64_t limit_;
};

// The coefficient runs of one channel: fills coefficients 2 to n - 1 of `coefficients`
// (which the caller has zeroed), each band's values times band_scales[band].
void VornReadAudioCoefficients(float* coefficients, uint32_t n, VornAudioBitReader& reader, const float* band_scales,
                               const uint32_t* start, uint32_t bands);

// The value of a 29-bit packed float: bits 0-4 exponent e, 5-27 mantissa m, bit 28 sign;
// m * 2^(e - 23), exact for every e.
float VornUnpackFloat(uint32_t bits);

// A scaled transform output as a sample: clamped to -32768..32767 before it becomes an
// integer (so a large positive value never wraps to -32768), NaN as 0; then truncated
// toward zero, or rounded to nearest-even as the 32-bit player does.
inline float VornAudioClamp(float p) {
  p = p == p ? p : 0.0f;
  p = p > -32768.0f ? p : -32768.0f;
  return p < 32767.0f ? p : 32767.0f;
}
inline int16_t VornAudioSampleTruncated(float p) { return int16_t(int32_t(VornAudioClamp(p))); }
int16_t VornAudioSampleRounded(float p);
inline int16_t VornAudioSample(float p) {
#if defined(VORN_BUILD32)
  return VornAudioSampleRounded(p);
#else
  return VornAudioSampleTruncated(p);
#endif
}

struct VornAudioPacketOutput {
  uint32_t decoded_bytes;  // the packet's own count of decoded bytes
  size_t written_bytes;    // bytes written to the output: the count, at most the capacity
};
// Decodes a whole packet (`packet_bytes` bytes, starting with its count of decoded bytes)
// into `out` as 16-bit samples, channels interleaved. Blocks are decoded until that count
// is delivered or `capacity` bytes are written, whichever comes first; give the track's
// largest decoded packet as capacity, so that a damaged count cannot make one packet
// decode for seconds. The surplus of the last block is dropped; its tail still fades into
// the next packet.
VornAudioPacketOutput VornAudioDecodePacket(VornAudioDecoder* decoder, const uint8_t* packet, size_t packet_bytes,
                                            uint8_t* out, size_t capacity);
// The same decode with every 16-bit sample written as the unsigned 8-bit sample of tracks
// without 16-bit output (VornAudioSamplesTo8Bit): `capacity` still counts decoded bytes, and
// `written_bytes` counts the bytes written, one per sample.
VornAudioPacketOutput VornAudioDecodePacketTo8Bit(VornAudioDecoder* decoder, const uint8_t* packet, size_t packet_bytes,
                                                  uint8_t* out, size_t capacity);

// 16-bit samples as the unsigned 8-bit samples of tracks without 16-bit output: the high
// byte with its top bit flipped.
void VornAudioSamplesTo8Bit(const int16_t* samples, size_t count, uint8_t* out);
