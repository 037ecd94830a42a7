// The audio encoder: turns 16-bit PCM into the transform blocks of Vorn audio packets, one
// block at a time. Each block is transformed (a DCT per channel, or one real DFT over the
// interleaved channels), a psychoacoustic model estimates how much quantisation noise each
// band can hide, a step per band is searched to keep the noise below it, and the quantised
// coefficients are written as the audio decoder reads them.
//
// Use: open one encoder per track; for each block ask VornAudioEncoderInput where to put
// the next PCM and how much, fill it, and call EncodeAudioPacket with the bytes delivered
// and a buffer of at least VornAudioEncoderCodedBound bytes. Blocks form one continuous
// sequence: each later block reuses the end of the previous block's input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn/decode/audio_tables.h"
#include "vorn/decode/float_transforms.h"

// One track's encoder: one aligned block holding the record and every buffer, so that no
// memory is allocated per block. Used by one thread at a time.
struct VornAudioEncoder {
  VornAudioGeometry geometry;  // the block layout the decoder derives from the track format
  uint32_t length;             // N
  uint32_t block_bytes;        // input bytes per block: block size x channels x 2
  uint32_t overlap_bytes;      // block bytes / 16, kept from one block for the next
  uint32_t transform_channels;
  uint32_t transform_kind;                 // bit 0 set: DCT
  float coefficient_scale;                 // 1 / sqrt(N)
  float base_masking_offset;               // 12 (DCT) or 12 x channels (real DFT), in dB
  uint8_t* input;                          // block bytes of interleaved 16-bit PCM
  uint8_t* output;                         // VornAudioEncoderCodedBound bytes: the last block coded into it
  bool first_block;                        // set until the first block has been encoded
  uint32_t bands;                          // K
  uint64_t bytes_consumed;                 // source bytes the blocks so far stand for
  uint64_t bytes_received;                 // source bytes delivered so far
  uint32_t start[kVornBandEdgeCount + 1];  // band starts in bins; band 0 starts at bin 0
  VornTransformTables rdft_tables;         // the model's real DFT (and the coding one of real-DFT tracks)
  VornTransformTables dct_tables;          // the coding DCT of DCT tracks
  float* history;                          // per transform channel and bin: r1, r2, phase1, phase2
  float* absolute_threshold;               // per coefficient, as a power (10^(T/10))
  float* band_threshold_db;                // per band: the smallest threshold of its coefficients, in dB
  float* spectrum;                         // work: the model's spectrum of one channel
  float* coefficients;                     // work: the coded coefficients of every transform channel
};

// An encoder for `rate` Hz (1 to 65535) with 1 or 2 channels, the DCT when `dct` is set,
// else one real DFT over the interleaved channels. Null for other parameters and when
// memory cannot be had.
VornAudioEncoder* OpenAudioEncoder(uint32_t rate, uint32_t channels, bool dct);
// Null is ignored.
void CloseAudioEncoder(VornAudioEncoder* encoder);

// Where the next block's PCM goes and how many bytes it takes: block bytes at the start of
// the input buffer for the first block, block bytes - overlap bytes after the kept overlap
// for every later one.
struct VornAudioInputArea {
  uint8_t* bytes;
  uint32_t size;
};
VornAudioInputArea VornAudioEncoderInput(VornAudioEncoder* encoder);

// The largest coded block the encoder can write (a multiple of 4): the size a caller's
// buffer must have so that EncodeAudioPacket cannot fail for want of room.
uint32_t VornAudioEncoderCodedBound(const VornAudioEncoder* encoder);

struct VornAudioCodedBlock {
  uint32_t coded_bytes;     // bytes written to the caller's buffer: whole 32-bit words
  uint32_t consumed_bytes;  // source bytes the block stands for
};

// Encodes one block from the input area. `delivered` is what the caller placed there (more
// than the area's size counts as its size; a short delivery repeats the last sample, and a
// channel with no sample is silence). `level` is the track's level, 0 the finest: each unit
// allows 2 dB more noise and raises the hearing threshold of the upper bands by 10 dB.
// Writes to `out`, which must hold VornAudioEncoderCodedBound bytes: false, with nothing
// changed or consumed, when `capacity` is less.
bool EncodeAudioPacket(VornAudioEncoder* encoder, uint32_t delivered, uint32_t level, uint8_t* out, size_t capacity,
                       VornAudioCodedBlock* block);

// The same into the encoder's own output buffer, which holds the block until the next call:
// returns that buffer, with the coded and consumed bytes.
const uint8_t* EncodeAudioPacket(VornAudioEncoder* encoder, uint32_t delivered, uint32_t level, uint32_t* coded_bytes,
                                 uint32_t* consumed_bytes);

// The 29-bit packed float of x: bits 0-4 the exponent e (the bit length of the integer part
// of |x|), bits 5-27 the mantissa |x| x 2^(23 - e) rounded to nearest, bit 28 the sign. A
// mantissa that rounds up to 2^23 is stored as 2^22 with e + 1, the same value.
uint32_t VornPackedFloat(float x);
