/*
 * Decodes coded audio blocks and packets into 16-bit PCM. VornUnpackAudioBlock reads, for each
 * transform channel, two packed floats (coefficients 0 and 1), one 8-bit scale index per band and
 * run-coded coefficients, then inverse-transforms them and scales them to samples, interleaving
 * stereo. VornAudioDecodeBlock blends the first overlap samples with the previous block's kept
 * tail, keeps this block's last overlap samples as the next tail, and returns the block less the
 * overlap. Packets carry a 4-byte little-endian decoded length followed by blocks; the decoder,
 * its output, tail and transform tables come from one grouped allocation.
 */
#include "vorn/decode/audio_decoder.h"

#include <cmath>
#include <cstring>

#include "util/aligned_alloc.h"
#include "util/byte_order.h"
#include "vorn/decode/grouped_alloc.h"
#include "vorn/decode/vorn_format.h"

namespace {

// 2^(e - 23) for every 5-bit exponent; all exact in single precision.
constexpr float kPackedFloatScale[32] = {0x1p-23f, 0x1p-22f, 0x1p-21f, 0x1p-20f, 0x1p-19f, 0x1p-18f, 0x1p-17f, 0x1p-16f,
                                         0x1p-15f, 0x1p-14f, 0x1p-13f, 0x1p-12f, 0x1p-11f, 0x1p-10f, 0x1p-9f,  0x1p-8f,
                                         0x1p-7f,  0x1p-6f,  0x1p-5f,  0x1p-4f,  0x1p-3f,  0x1p-2f,  0x1p-1f,  0x1p0f,
                                         0x1p1f,   0x1p2f,   0x1p3f,   0x1p4f,   0x1p5f,   0x1p6f,   0x1p7f,   0x1p8f};

// 23 mantissa bits, a 5-bit exponent below them and a sign in bit 28.
constexpr unsigned kPackedFloatBits = 29;

}  // namespace

float VornUnpackFloat(uint32_t bits) {
  // Mantissa times 2^(e - 23): mantissa 2^22 with exponent 1 reads as 1.0.
  const float v = float((bits >> 5) & 0x7FFFFF) * kPackedFloatScale[bits & 31];
  return (bits >> 28) & 1 ? -v : v;
}

int16_t VornAudioSampleRounded(float p) { return int16_t(int32_t(std::nearbyint(VornAudioClamp(p)))); }

void VornReadAudioCoefficients(float* coefficients, uint32_t n, VornAudioBitReader& reader, const float* band_scales,
                               const uint32_t* start, uint32_t bands) {
  // Coefficients 0 and 1 come from the packed floats, so runs begin at index 2.
  uint32_t band = 0;  // the next band whose start has not been reached
  float scale = 0.0f;
  uint32_t c = 2;
  while (c < n) {
    uint32_t flag, r, w;
    if (!reader.read(1, &flag)) return;
    // A 0 flag means a run of 8; otherwise a 4-bit index picks a table entry times 8.
    uint32_t run = 8;
    if (flag != 0) {
      if (!reader.read(4, &r)) return;
      run = 8 * VornCoefficientRuns[r];
    }
    // The last run is cut at n, so it never writes past the channel's coefficients.
    const uint32_t end = run < n - c ? c + run : n;
    if (!reader.read(4, &w)) return;
    // Width 0 codes a run of zeros with no bits per value.
    if (w != 0) {
      for (uint32_t i = c; i < end; ++i) {
        // A while, not an if: one run may cross several band starts (and zero runs skip some).
        while (band < bands && i >= 2 * start[band]) scale = band_scales[band++];
        uint32_t a, sign;
        if (!reader.read(w, &a)) return;
        // A zero value carries no sign bit.
        if (a == 0) continue;
        if (!reader.read(1, &sign)) return;
        const float v = float(a) * scale;
        coefficients[i] = sign ? -v : v;
      }
    }
    c = end;
  }
}

uint32_t VornUnpackAudioBlock(const VornAudioGeometry& g, float output_scale, VornTransformTables* tables, int16_t* out,
                              const VornAudioData& data, size_t pos) {
  VornAudioBitReader reader(data, pos);
  if (g.dct) {
    // A DCT block with no data left returns 0 bytes and leaves the output buffer as it was.
    if (pos >= data.limit) return 0;
    uint32_t ignored;
    reader.read(2, &ignored);
  }

  const uint32_t n = g.length;
  if (uint64_t(n) * g.transform_channels > kVornMaxTransformLength) return 0;  // no such geometry
  // Values the data does not reach stay zero, not what an earlier block left behind.
  alignas(32) float coefficients[kVornMaxTransformLength];
  std::memset(coefficients, 0, sizeof(float) * n * g.transform_channels);
  float band_scales[kVornBandEdgeCount];
  for (uint32_t ch = 0; ch < g.transform_channels; ++ch) {
    float* a = coefficients + ch * n;
    uint32_t v;
    // If the data runs out, this channel and any after it keep the zeros set above.
    if (!reader.read(kPackedFloatBits, &v)) break;
    a[0] = VornUnpackFloat(v);
    if (!reader.read(kPackedFloatBits, &v)) break;
    a[1] = VornUnpackFloat(v);
    uint32_t k = 0;
    // Indexes at or past kVornBandScaleCount use scale 95.
    for (; k < g.bands && reader.read(8, &v); ++k) band_scales[k] = VornBandScales[v < kVornBandScaleCount ? v : 95];
    if (k < g.bands) break;
    VornReadAudioCoefficients(a, n, reader, band_scales, g.start, g.bands);
  }

  for (uint32_t ch = 0; ch < g.transform_channels; ++ch) {
    float* a = coefficients + ch * n;
    if (g.dct)
      VornDctInverse(tables, n, a);
    else
      VornRealDftInverse(tables, n, a);
  }

  if (g.transform_channels == 1) {
    // Mono goes straight out; stereo interleaves left and right samples.
    for (uint32_t i = 0; i < n; ++i) out[i] = VornAudioSample(output_scale * coefficients[i]);
  } else {
    const float* right = coefficients + n;
    for (uint32_t i = 0; i < n; ++i) {
      out[2 * i] = VornAudioSample(output_scale * coefficients[i]);
      out[2 * i + 1] = VornAudioSample(output_scale * right[i]);
    }
  }
  return uint32_t(reader.bytes_used());
}

VornAudioDecoder* VornAudioDecoderCreate(uint32_t rate, uint32_t channels, uint32_t kind) {
  if (channels != 1 && channels != 2) return nullptr;
  const VornAudioGeometry g = VornAudioGeometryFor(rate, channels, (kind & kVornAudioKindDct) != 0);
  const uint32_t table_floats = VornTransformTableFloats(g.length, g.dct);
  int16_t* output = nullptr;
  int16_t* tail = nullptr;
  float* table = nullptr;
  // Registers the output, tail and table buffers so the single allocation below carries them with
  // the decoder; on failure nothing is returned.
  VornGroupedAllocAdd(&output, g.block_bytes);
  VornGroupedAllocAdd(&tail, g.overlap_bytes);
  VornGroupedAllocAdd(&table, uint64_t(table_floats) * sizeof(float));
  auto* d = static_cast<VornAudioDecoder*>(VornGroupedAlloc(sizeof(VornAudioDecoder)));
  if (d == nullptr) return nullptr;
  d->geometry = g;
  // For a length of 2048 the scale is 2 / sqrt(2048), about 0.0442.
  d->output_scale = float(2.0 / std::sqrt(double(g.length)));
  // The first block has no earlier tail to blend with.
  d->first_block = true;
  // Cleared, because a DCT block with no data re-delivers what the buffer holds.
  d->output = output;
  d->tail = tail;
  std::memset(output, 0, g.block_bytes);
  std::memset(tail, 0, g.overlap_bytes);
  VornTransformTablesInit(&d->tables, table, table_floats);
  return d;
}

VornAudioDecoder* VornAudioDecoderCreateForTrack(uint32_t format) {
  if ((format & (VornTrackDct | VornTrackRdft)) == 0) return nullptr;
  const VornAudioGeometry g = VornAudioGeometryForTrack(format);
  return VornAudioDecoderCreate(g.rate, g.channels, g.dct ? kVornAudioKindDct : 0);
}

// Frees through the decoder pointer alone; VornAudioDecoderBytes counts the grouped buffers as
// part of the same total.
void VornAudioDecoderFree(VornAudioDecoder* decoder) { AlignedFree(decoder); }

uint64_t VornAudioDecoderBytes(const VornAudioDecoder* d) {
  if (!d) return 0;
  const VornAudioGeometry& g = d->geometry;
  return sizeof(VornAudioDecoder) + g.block_bytes + g.overlap_bytes +
         uint64_t(VornTransformTableFloats(g.length, g.dct)) * sizeof(float);
}

VornAudioBlockOutput VornAudioDecodeBlock(VornAudioDecoder* d, const VornAudioData& data, size_t pos) {
  const VornAudioGeometry& g = d->geometry;
  const uint32_t used = VornUnpackAudioBlock(g, d->output_scale, &d->tables, d->output, data, pos);
  // Overlap samples: 512 overlap bytes give n = 256.
  const uint32_t n = g.overlap_bytes / 2;
  int16_t* out = d->output;
  if (d->first_block) {
    d->first_block = false;
  } else {
    // The weighted mean in 32-bit unsigned arithmetic: n is a power of two, so the
    // unsigned division is a logical shift, and its low 16 bits are the floor of the mean.
    for (uint32_t i = 0; i < n; ++i) {
      // The tail's weight falls from n to 1 while the new block's rises from 0: at i = 64 of 256
      // it is 192 / 256 tail and 64 / 256 new.
      const uint32_t sum = uint32_t(int32_t(d->tail[i])) * (n - i) + uint32_t(int32_t(out[i])) * i;
      out[i] = int16_t(uint16_t(sum / n));
    }
  }
  // The last overlap samples, kept before the next block overwrites the output.
  std::memcpy(d->tail, out + (g.block_bytes - g.overlap_bytes) / 2, g.overlap_bytes);
  return {out, g.block_bytes - g.overlap_bytes, pos + used};
}

namespace {

// Decodes blocks of the packet until its count or `capacity` decoded bytes are delivered,
// handing each block's share to put(samples, bytes, written so far), which returns the bytes
// it wrote.
template <class Put>
VornAudioPacketOutput DecodePacket(VornAudioDecoder* d, const uint8_t* packet, size_t packet_bytes, size_t capacity,
                                   Put put) {
  VornAudioPacketOutput result{0, 0};
  // Fewer than 4 bytes carry no length, so nothing is decoded.
  if (packet_bytes < 4) return result;
  result.decoded_bytes = load_le32(packet);
  // The limit lies 4 bytes past the packet; those bytes are not ours and read as zero.
  const VornAudioData data{packet + 4, packet_bytes - 4, packet_bytes};
  // Decodes no more than the caller's capacity even when the packet announces more.
  size_t remaining = result.decoded_bytes < capacity ? result.decoded_bytes : capacity;
  size_t pos = 0;
  while (remaining > 0) {
    const VornAudioBlockOutput block = VornAudioDecodeBlock(d, data, pos);
    const size_t take = block.bytes < remaining ? block.bytes : remaining;
    result.written_bytes += put(block.samples, take, result.written_bytes);
    remaining -= take;
    pos = block.next;
  }
  return result;
}

}  // namespace

VornAudioPacketOutput VornAudioDecodePacket(VornAudioDecoder* d, const uint8_t* packet, size_t packet_bytes,
                                            uint8_t* out, size_t capacity) {
  // 16-bit output: every byte taken is written.
  return DecodePacket(d, packet, packet_bytes, capacity, [out](const int16_t* samples, size_t bytes, size_t at) {
    std::memcpy(out + at, samples, bytes);
    return bytes;
  });
}

VornAudioPacketOutput VornAudioDecodePacketTo8Bit(VornAudioDecoder* d, const uint8_t* packet, size_t packet_bytes,
                                                  uint8_t* out, size_t capacity) {
  // 8-bit output writes one byte per sample, half the bytes taken.
  return DecodePacket(d, packet, packet_bytes, capacity, [out](const int16_t* samples, size_t bytes, size_t at) {
    VornAudioSamplesTo8Bit(samples, bytes / 2, out + at);
    return bytes / 2;
  });
}

void VornAudioSamplesTo8Bit(const int16_t* samples, size_t count, uint8_t* out) {
  // Keeps the high byte and flips its top bit to make it unsigned: -32768 becomes 0, 0 becomes
  // 0x80.
  for (size_t i = 0; i < count; ++i) out[i] = uint8_t((uint16_t(samples[i]) >> 8) ^ 0x80);
}
