/*
 * Models masking for one transform channel: the band energies and the tonality of each band (how
 * far each bin strays from a straight-line prediction out of the two previous blocks) are spread
 * across bands to give each band's requirement in dB. VornMaskingRequirement reads and then shifts
 * the magnitude and phase history, so it has to be called once per block, in order.
 * VornSearchBandStep then bisects the band scales for the step whose noise fits the requirement,
 * and VornFloorBandStep raises that step to the hearing threshold's floor.
 */
#include "vorn/audioenc/audio_masking.h"

#include <cmath>

#include "vorn/decode/audio_tables.h"

namespace {

constexpr float kLeastPower = 0.0005f;   // powers at or below it count as this, with phase 0
constexpr double kQuietMagnitude = 2.5;  // below it (per bin) a band or prediction says nothing
constexpr float kUnpredictableMax = 0.5f;
constexpr float kUnpredictableMin = 0.05f;
constexpr uint32_t kLowBands = 8;  // bands whose base offset counts twice

// The spread of a band distance d, 0 outside the table.
float Spread(int d) {
  // d runs from -3 to 7, so the table index d - kVornSpreadLow runs from 0 to 10.
  return d < kVornSpreadLow || d > kVornSpreadHigh ? 0.0f : kVornSpreadFunction[d - kVornSpreadLow];
}

}  // namespace

double VornHearingThreshold(double khz) {
  const double d = khz - 3.3;
  // At 0 kHz pow(0, -0.8) is infinite, so the threshold is too.
  return 3.64 * std::pow(khz, -0.8) - 6.5 * std::exp(-0.6 * d * d) + 0.001 * khz * khz * khz * khz;
}

void VornMaskingRequirement(const VornMaskingInput& in, float* smr) {
  float energy[kVornBandEdgeCount];
  float tonal[kVornBandEdgeCount];
  // Four arrays of bins floats: the previous magnitudes, the ones before them, then the same two
  // for phases.
  float* r1 = in.history;
  float* r2 = in.history + in.bins;
  float* p1 = in.history + 2 * in.bins;
  float* p2 = in.history + 3 * in.bins;
  for (uint32_t k = 0; k < in.bands; ++k) {
    double e = 0.0, weighted = 0.0, magnitudes = 0.0;
    for (uint32_t j = in.start[k]; j < in.start[k + 1]; ++j) {
      float p = 1.0f, phase = 0.0f;
      // Bin 0 is not read from the spectrum and counts as power 1 with phase 0.
      if (j > 0) {
        const float re = in.spectrum[2 * j], im = in.spectrum[2 * j + 1];
        p = re * re + im * im;
        if (p <= kLeastPower) {
          p = kLeastPower;
        } else {
          phase = std::atan2(-im, re);
        }
      }
      e += p;
      const float r = std::sqrt(p);
      // Unpredictability: how far this bin lies from the straight-line guess made from the
      // two blocks before.
      const float predicted_r = 2.0f * r1[j] - r2[j];
      const float predicted_phase = 2.0f * p1[j] - p2[j];
      const float sum = r + std::fabs(predicted_r);
      float u = kUnpredictableMax;
      // Below a combined magnitude of 2.5 the bin keeps the least tonal value, 0.5.
      if (sum >= float(kQuietMagnitude)) {
        const float dp = predicted_phase - phase, dr = predicted_r - r;
        u = std::sqrt(dp * dp + dr * dr) / sum;
        // Values outside 0.05 to 0.5 fall back to 0.5, so a bin predicted almost exactly counts as
        // noise-like.
        if (u > kUnpredictableMax || u < kUnpredictableMin) u = kUnpredictableMax;
      }
      // The weight -0.43 ln u - 0.29 runs from about 0.008 at u = 0.5 to about 0.998 at u = 0.05.
      weighted += double(r) * (-0.43 * std::log(double(u)) - 0.29);
      magnitudes += r;
      // The history moves on only after this bin's prediction has used it.
      r2[j] = r1[j];
      r1[j] = r;
      p2[j] = p1[j];
      p1[j] = phase;
    }
    energy[k] = float(e);
    const double bins = double(in.start[k + 1] - in.start[k]);
    // A band whose mean magnitude per bin is under 2.5 has tonality 0.
    const float t = magnitudes < kQuietMagnitude * bins ? 0.0f : float(weighted / magnitudes);
    tonal[k] = t * energy[k];
  }
  for (uint32_t j = 0; j < in.bands; ++j) {
    double se = 0.0, ste = 0.0;
    for (uint32_t i = 0; i < in.bands; ++i) {
      const float s = Spread(int(j) - int(i));
      se += double(energy[i]) * s;
      ste += double(tonal[i]) * s;
    }
    double e = 0.0;
    // The ratio is left at 0 when the spread energy is tiny, and otherwise clamped to 0..1.
    if (se > double(kLeastPower)) {
      e = ste / se;
      e = e < 0.0 ? 0.0 : (e > 1.0 ? 1.0 : e);
    }
    const double base = double(in.base_offset) * (j < kLowBands ? 2.0 : 1.0);
    // Silence in a low band gives 24 + 6 = 30 dB; a fully tonal band 3 gives 24 + 18 = 42; each
    // level unit takes 2 dB off.
    const double v = base + e * (double(j) + 15.0) + (1.0 - e) * 6.0 - 2.0 * double(in.level);
    smr[j] = v > 0.0 ? float(v) : 0.0f;
  }
}

namespace {

// The squared error of quantising the band with step s.
double StepNoise(const float* x, uint32_t count, float s) {
  double noise = 0.0;
  for (uint32_t c = 0; c < count; ++c) {
    const float a = std::fabs(x[c]);
    float q = std::floor(a / s + 0.5f);
    // Quantised magnitudes are capped at 32767, so a step too small for the band counts the
    // clipping as noise.
    q = q < 32767.0f ? q : 32767.0f;
    const double d = double(s * q - a);
    noise += d * d;
  }
  return noise;
}

}  // namespace

uint32_t VornSearchBandStep(const float* x, uint32_t count, float smr_db) {
  double energy = 0.0;
  float peak = 0.0f;
  for (uint32_t c = 0; c < count; ++c) {
    energy += double(x[c]) * double(x[c]);
    const float a = std::fabs(x[c]);
    peak = a > peak ? a : peak;
  }
  // An SMR of 30 dB allows energy / 1000; the 1e-7 slack keeps an exact match acceptable.
  const double allowed = energy / std::pow(10.0, double(smr_db) / 10.0) * (1.0 + 1e-7);
  uint32_t n = 0;
  // n becomes the largest index from 1 to 94 whose scale does not exceed the peak, or 0 if none
  // does.
  for (uint32_t i = 1; i <= 94; ++i)
    if (VornBandScales[i] <= peak) n = i;

  uint32_t index = 0;
  double best = -1.0;  // the largest acceptable noise seen so far
  // Bisection between low and high = n + 2, starting at the middle; it stops when the next middle
  // repeats the current one.
  uint32_t high = n + 2, low = 0, m = high / 2;
  for (;;) {
    const double noise = StepNoise(x, count, VornBandScales[m]);
    if (noise <= allowed) {
      low = m;
      // Keeps the acceptable step with the most noise, not the largest acceptable index; if none
      // passes, 0 is returned.
      if (noise >= best) {
        best = noise;
        index = m;
      }
    } else {
      high = m;
    }
    const uint32_t next = (high + low) / 2;
    if (next == m) break;
    m = next;
  }
  return index;
}

uint32_t VornFloorBandStep(uint32_t index, float band_threshold_db, uint32_t level) {
  // Index 255 is returned unchanged before any threshold arithmetic.
  if (index >= 255) return index;
  const float a = float(level) + band_threshold_db;
  // Each index unit is worth 0.664 dB: index 10 gives 6.64, already at least a 3 dB floor.
  if (float(index) * 0.664f >= a) return index;
  // 1.5060241 is about 1 / 0.664: a 3 dB floor gives round(3.3319 x 1.506) = 5.
  const float raised = std::nearbyint((a + 0.3319f) * 1.5060241f);
  // Compared as a float first: a huge threshold must not overflow the conversion.
  if (!(raised < 255.0f)) return 255;
  // A negative rounded floor becomes 0, which never raises the index.
  const uint32_t r = raised > 0.0f ? uint32_t(raised) : 0;
  return r > index ? r : index;
}
