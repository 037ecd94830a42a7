#include "vorn/audioenc/audio_encoder.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "util/aligned_alloc.h"
#include "util/byte_order.h"
#include "util/checked_size.h"
#include "vorn/audioenc/audio_masking.h"
#include "vorn/decode/plane_bit_writer.h"

namespace {

constexpr uint32_t kGroup = 8;  // coefficients per width group
constexpr uint32_t kPackedFloatBits = 29;
constexpr float kFadeFloor = 0.001f;  // faded model samples smaller than this become 0
constexpr float kBaseMaskingOffset = 12.0f;
constexpr uint32_t kUpperBands = 8;  // from this band on the level raises the threshold
constexpr uint32_t kMaxMagnitude = 32767;

// The largest coded block: per transform channel two packed floats, the band indexes and,
// per group of 8, a run flag and a width (a longer run costs less per group) with at most 16
// bits a coefficient; the DCT's two leading bits.
uint32_t CodedBound(const VornAudioGeometry& g) {
  const uint64_t n = g.length;
  const uint64_t groups = (n - 2 + kGroup - 1) / kGroup;
  const uint64_t channel = 2 * kPackedFloatBits + 8ull * g.bands + 5 * groups + 16 * (n - 2);
  const uint64_t bits = 2 + g.transform_channels * channel;
  return uint32_t((bits + 31) / 32 * 4);
}

// The parts of the encoder's block, in order, each 32-byte aligned.
struct EncoderLayout {
  uint64_t input, output, history, absolute, band_db, spectrum, coefficients, rdft_table, dct_table, total;
};

uint64_t Align32(uint64_t v) { return (v + 31) & ~uint64_t(31); }

EncoderLayout LayoutFor(const VornAudioGeometry& g, uint32_t bound) {
  EncoderLayout l{};
  uint64_t at = Align32(sizeof(VornAudioEncoder));
  auto place = [&at](uint64_t bytes) {
    const uint64_t here = at;
    at = Align32(at + bytes);
    return here;
  };
  const uint64_t n = g.length;
  l.input = place(g.block_bytes);
  l.output = place(bound);
  l.history = place(4 * (n / 2) * g.transform_channels * sizeof(float));
  l.absolute = place(n * sizeof(float));
  l.band_db = place(kVornBandEdgeCount * sizeof(float));
  l.spectrum = place(n * sizeof(float));
  l.coefficients = place(n * g.transform_channels * sizeof(float));
  l.rdft_table = place(VornTransformTableFloats(g.length, false) * sizeof(float));
  l.dct_table = place(g.dct ? VornTransformTableFloats(g.length, true) * sizeof(float) : 0);
  l.total = at;
  return l;
}

// The smoothstep weight of a fade at c in 0..1.
float FadeWeight(float c) { return c * c * (3.0f - 2.0f * c); }

// Reads transform channel `ch`'s samples (stride: the transform channels) into a[0..n-1],
// repeating the last delivered one, or silence when none was delivered. The padded values
// are written back into the input so that the overlap kept for the next block is what this
// block coded.
void ReadChannel(int16_t* pcm, uint32_t delivered_frames, uint32_t stride, uint32_t ch, uint32_t n, float* a) {
  int16_t last = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int16_t* s = pcm + uint64_t(i) * stride + ch;
    if (i < delivered_frames) {
      last = *s;
    } else {
      *s = last;
    }
    a[i] = float(last);
  }
}

// The bit length of a magnitude (0 for 0).
uint32_t BitLength(uint32_t v) { return uint32_t(std::bit_width(v)); }

// The band of each coefficient, walked in order.
struct BandWalk {
  const uint32_t* start;
  uint32_t bands;
  uint32_t band = 0;
  uint32_t of(uint32_t c) {
    while (band + 1 < bands && c >= 2 * start[band + 1]) ++band;
    return band;
  }
};

// Quantises coefficients 2..n-1 of one channel and writes their runs.
void WriteCoefficients(VornPlaneBitWriter& w, const float* x, uint32_t n, const VornAudioEncoder& e,
                       const uint32_t* index, uint32_t level, int32_t* q) {
  // The level raises the threshold of the upper bands by 10 dB a unit (a factor of 10).
  const double upper_factor = std::pow(10.0, double(level));
  BandWalk walk{e.start, e.bands};
  for (uint32_t c = 2; c < n; ++c) {
    const uint32_t k = walk.of(c);
    double threshold = double(e.absolute_threshold[c]);
    if (k >= kUpperBands) threshold *= upper_factor;
    const double power = double(x[c]) * double(x[c]);
    if (threshold > power) {
      q[c] = 0;
      continue;
    }
    const uint32_t i = index[k] < kVornBandScaleCount ? index[k] : kVornBandScaleCount - 1;
    float m = std::floor(std::fabs(x[c]) * (1.0f / VornBandScales[i]) + 0.5f);
    m = m < float(kMaxMagnitude) ? m : float(kMaxMagnitude);
    const int32_t v = int32_t(m);
    q[c] = x[c] < 0.0f ? -v : v;
  }

  const uint32_t groups = (n - 2 + kGroup - 1) / kGroup;
  uint8_t widths[kVornMaxTransformLength / kGroup + 1];
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t widest = 0;
    const uint32_t end = 2 + (g + 1) * kGroup < n ? 2 + (g + 1) * kGroup : n;
    for (uint32_t c = 2 + g * kGroup; c < end; ++c) {
      const uint32_t b = BitLength(uint32_t(q[c] < 0 ? -q[c] : q[c]));
      widest = b > widest ? b : widest;
    }
    widths[g] = uint8_t(widest);
  }

  uint32_t g = 0;
  while (g < groups) {
    const uint32_t left = groups - g;
    uint32_t cover = 1;
    int chosen = -1;
    for (int r = int(kVornCoefficientRunCount) - 1; r >= 0 && chosen < 0; --r) {
      const uint32_t span = VornCoefficientRuns[r] < left ? VornCoefficientRuns[r] : left;
      bool same = true;
      for (uint32_t j = 1; j < span && same; ++j) same = widths[g + j] == widths[g];
      if (same) {
        chosen = r;
        cover = span;
      }
    }
    if (chosen >= 0 && cover >= 2) {
      w.put(1, 1);
      w.put(uint32_t(chosen), 4);
    } else {
      w.put(0, 1);
      cover = 1;
    }
    const uint32_t width = widths[g];
    w.put(width, 4);
    if (width != 0) {
      const uint32_t end = 2 + (g + cover) * kGroup < n ? 2 + (g + cover) * kGroup : n;
      for (uint32_t c = 2 + g * kGroup; c < end; ++c) {
        const uint32_t a = uint32_t(q[c] < 0 ? -q[c] : q[c]);
        w.put(a, width);
        if (a != 0) w.put(q[c] < 0 ? 1 : 0, 1);
      }
    }
    g += cover;
  }
}

// Codes one block from `delivered_frames` frames of the input buffer into `w`.
void EncodeAudioFrame(VornAudioEncoder& e, uint32_t delivered_frames, uint32_t level, VornPlaneBitWriter& w) {
  const uint32_t n = e.length;
  const uint32_t tc = e.transform_channels;
  const bool dct = (e.transform_kind & 1) != 0;
  auto* pcm = reinterpret_cast<int16_t*>(e.input);
  // A real-DFT track codes the interleaved samples as one channel.
  const uint32_t delivered = dct ? delivered_frames : delivered_frames * e.geometry.channels;
  if (dct) w.put(0, 2);

  int32_t q[kVornMaxTransformLength];
  for (uint32_t ch = 0; ch < tc; ++ch) {
    float* a = e.spectrum;
    ReadChannel(pcm, delivered, tc, ch, n, a);

    // The model looks at the block faded in and out over its first and last 32nd.
    const uint32_t fade = n / 32;
    for (uint32_t i = 0; i < fade; ++i) {
      const float in_weight = FadeWeight(float(i) / float(fade));
      const float out_weight = FadeWeight(float(fade - i) / float(fade));
      float& head = a[i];
      float& tail = a[n - fade + i];
      head *= in_weight;
      tail *= out_weight;
      if (std::fabs(head) < kFadeFloor) head = 0.0f;
      if (std::fabs(tail) < kFadeFloor) tail = 0.0f;
    }
    VornRealDft(&e.rdft_tables, n, a);
    for (uint32_t i = 0; i < n; ++i) a[i] *= e.coefficient_scale;

    float smr[kVornBandEdgeCount];
    const VornMaskingInput model{
        a, n / 2, e.start, e.bands, e.base_masking_offset, level, e.history + uint64_t(ch) * 4 * (n / 2)};
    VornMaskingRequirement(model, smr);

    float* x = e.coefficients + uint64_t(ch) * n;
    ReadChannel(pcm, delivered, tc, ch, n, x);
    if (dct) {
      VornDct(&e.dct_tables, n, x);
      x[0] *= 0.5f;
    } else {
      VornRealDft(&e.rdft_tables, n, x);
    }
    for (uint32_t i = 0; i < n; ++i) x[i] *= e.coefficient_scale;

    uint32_t index[kVornBandEdgeCount];
    for (uint32_t k = 0; k < e.bands; ++k) {
      const uint32_t from = 2 * e.start[k], to = 2 * e.start[k + 1];
      index[k] = VornSearchBandStep(x + from, to - from, smr[k]);
      index[k] = VornFloorBandStep(index[k], e.band_threshold_db[k], level);
    }

    w.put(VornPackedFloat(x[0]), kPackedFloatBits);
    w.put(VornPackedFloat(x[1]), kPackedFloatBits);
    for (uint32_t k = 0; k < e.bands; ++k) w.put(index[k], 8);
    WriteCoefficients(w, x, n, e, index, level, q);
  }
  w.align_word();
}

}  // namespace

uint32_t VornPackedFloat(float x) {
  const double a = std::fabs(double(x));
  const uint32_t sign = std::signbit(x) && a != 0.0 ? 1u << 28 : 0u;
  if (!(a < 2147483648.0)) return 31u | (0x7FFFFFu << 5) | sign;  // beyond the format (and NaN)
  uint32_t e = BitLength(uint32_t(a));
  double m = std::nearbyint(std::ldexp(a, 23 - int(e)));
  if (m >= 8388608.0) {
    // Rounded up to 2^23: one more bit of exponent keeps the value and the sign bit clear.
    if (e == 31) return 31u | (0x7FFFFFu << 5) | sign;
    ++e;
    m = 4194304.0;
  }
  return e | (uint32_t(m) << 5) | sign;
}

VornAudioEncoder* OpenAudioEncoder(uint32_t rate, uint32_t channels, bool dct) {
  if (rate == 0 || rate > 0xFFFF || (channels != 1 && channels != 2)) return nullptr;
  const VornAudioGeometry g = VornAudioGeometryFor(rate, channels, dct);
  const EncoderLayout l = LayoutFor(g, CodedBound(g));
  auto* base = static_cast<uint8_t*>(AlignedAlloc(size_t(l.total)));
  if (base == nullptr) return nullptr;
  std::memset(base, 0, size_t(l.total));
  auto* e = reinterpret_cast<VornAudioEncoder*>(base);
  e->geometry = g;
  e->length = g.length;
  e->block_bytes = g.block_bytes;
  e->overlap_bytes = g.overlap_bytes;
  e->transform_channels = g.transform_channels;
  e->transform_kind = dct ? 1 : 0;
  e->coefficient_scale = float(1.0 / std::sqrt(double(g.length)));
  e->base_masking_offset = kBaseMaskingOffset * float(dct ? 1 : channels);
  e->input = base + l.input;
  e->output = base + l.output;
  e->first_block = true;
  e->bands = g.bands;
  // The encoder's bands are the decoder's, except that band 0 starts at bin 0: the model
  // and the step search count coefficients 0 and 1 in it.
  for (uint32_t k = 0; k <= g.bands; ++k) e->start[k] = g.start[k];
  e->start[0] = 0;
  e->history = reinterpret_cast<float*>(base + l.history);
  e->absolute_threshold = reinterpret_cast<float*>(base + l.absolute);
  e->band_threshold_db = reinterpret_cast<float*>(base + l.band_db);
  e->spectrum = reinterpret_cast<float*>(base + l.spectrum);
  e->coefficients = reinterpret_cast<float*>(base + l.coefficients);
  VornTransformTablesInit(&e->rdft_tables, reinterpret_cast<float*>(base + l.rdft_table),
                          VornTransformTableFloats(g.length, false));
  if (dct)
    VornTransformTablesInit(&e->dct_tables, reinterpret_cast<float*>(base + l.dct_table),
                            VornTransformTableFloats(g.length, true));

  // Coefficient k lies at (k x nyquist / N) Hz of the effective rate; a real-DFT track's
  // frequency axis is that of its interleaved channels, so it is scaled back by 1 / channels.
  // The upper half of a stereo track's interleaved spectrum holds the mirror images that
  // carry the difference of its channels: those coefficients take the threshold of the
  // frequency they mirror, not that of twice the track's own Nyquist frequency, which
  // would erase the difference.
  const uint32_t n = g.length;
  const uint64_t nyquist = (uint64_t(g.effective_rate) + 1) / 2;
  const double axis = dct ? 1.0 : 1.0 / double(channels);
  auto threshold_db = [&](uint32_t k) {
    const uint32_t mirrored = !dct && channels == 2 && k > n / 2 ? n - k : k;
    const double hz = double(uint64_t(mirrored) * nyquist / n) * axis;
    return VornHearingThreshold(hz * 0.001);
  };
  for (uint32_t k = 0; k < n; ++k) e->absolute_threshold[k] = float(std::pow(10.0, threshold_db(k) / 10.0));
  for (uint32_t b = 0; b < g.bands; ++b) {
    double smallest = 1000.0;
    for (uint32_t c = 2 * e->start[b]; c < 2 * e->start[b + 1]; ++c) {
      const double db = threshold_db(c);
      smallest = db < smallest ? db : smallest;
    }
    e->band_threshold_db[b] = float(smallest);
  }
  return e;
}

void CloseAudioEncoder(VornAudioEncoder* encoder) { AlignedFree(encoder); }

VornAudioInputArea VornAudioEncoderInput(VornAudioEncoder* e) {
  if (e->first_block) return {e->input, e->block_bytes};
  return {e->input + e->overlap_bytes, e->block_bytes - e->overlap_bytes};
}

uint32_t VornAudioEncoderCodedBound(const VornAudioEncoder* e) { return CodedBound(e->geometry); }

bool EncodeAudioPacket(VornAudioEncoder* e, uint32_t delivered, uint32_t level, uint8_t* out, size_t capacity,
                       VornAudioCodedBlock* block) {
  block->coded_bytes = 0;
  block->consumed_bytes = 0;
  if (capacity < VornAudioEncoderCodedBound(e)) return false;
  const VornAudioInputArea area = VornAudioEncoderInput(e);
  if (delivered > area.size) delivered = area.size;
  uint32_t bytes = delivered;
  if (!e->first_block) bytes += e->overlap_bytes;
  const uint32_t frame_bytes = 2 * e->geometry.channels;

  VornPlaneBitWriter w(out, capacity);
  EncodeAudioFrame(*e, bytes / frame_bytes, level, w);
  if (w.overflowed()) return false;  // the bound is a true bound: never taken

  e->bytes_received += delivered;
  e->first_block = false;
  // The end of this block starts the next one.
  std::memmove(e->input, e->input + (e->block_bytes - e->overlap_bytes), e->overlap_bytes);
  uint64_t consumed = e->block_bytes - e->overlap_bytes;
  const uint64_t left = e->bytes_received - e->bytes_consumed;
  consumed = consumed < left ? consumed : left;
  e->bytes_consumed += consumed;
  block->coded_bytes = uint32_t(w.bytes_written());
  block->consumed_bytes = uint32_t(consumed);
  return true;
}

const uint8_t* EncodeAudioPacket(VornAudioEncoder* e, uint32_t delivered, uint32_t level, uint32_t* coded_bytes,
                                 uint32_t* consumed_bytes) {
  VornAudioCodedBlock block{};
  EncodeAudioPacket(e, delivered, level, e->output, VornAudioEncoderCodedBound(e), &block);
  *coded_bytes = block.coded_bytes;
  *consumed_bytes = block.consumed_bytes;
  return e->output;
}
