// The encoder's hearing model: how loud quantisation noise may be in each band before it is
// heard (the masking requirement, from the tonality and spread of the band energies), the
// absolute threshold of hearing, and the search of a band's quantiser step.
#pragma once

#include <cstdint>

// How strongly a band's energy masks a band d = (receiving) - (sending) bands away, for
// d = -3 .. 7 (0 elsewhere).
constexpr int kVornSpreadLow = -3;
constexpr int kVornSpreadHigh = 7;
inline constexpr float kVornSpreadFunction[kVornSpreadHigh - kVornSpreadLow + 1] = {
    3.8e-6f, 0.0010497f, 0.13477f, 1.0f, 0.07875f, 0.0146941f, 0.0052495f, 0.0005273f, 5.07e-5f, 4.8e-6f, 4.0e-7f};

// The absolute threshold of hearing at f kHz, in dB: 3.64 f^-0.8 - 6.5 e^(-0.6 (f - 3.3)^2)
// + 0.001 f^4 (infinite at 0 Hz).
double VornHearingThreshold(double khz);

// What the model keeps of one block of one transform channel.
struct VornMaskingInput {
  const float* spectrum;  // the real DFT of the faded block (bins 1 .. bins - 1 as re, im pairs)
  uint32_t bins;          // N / 2
  const uint32_t* start;  // band starts in bins, start[0] = 0, start[bands] = N / 2
  uint32_t bands;         // K
  float base_offset;      // dB added to every band's requirement (doubled for bands 0-7)
  uint32_t level;
  float* history;  // 4 floats per bin: magnitudes then phases of the two previous blocks
};

// The masking requirement SMR[k] of each band in dB (at least 0); moves the history on by
// one block.
void VornMaskingRequirement(const VornMaskingInput& in, float* smr);

// The scale index (0..95) of a band of `count` coefficients whose quantisation noise may be
// at most its energy less `smr_db`: the bisection over the band scales.
uint32_t VornSearchBandStep(const float* x, uint32_t count, float smr_db);

// The index raised, never lowered, to the floor that the band's hearing threshold (dB,
// `level` added) sets; an index of 255 stays.
uint32_t VornFloorBandStep(uint32_t index, float band_threshold_db, uint32_t level);
