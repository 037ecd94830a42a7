/*
 * Works out a track's block geometry from its rate, channel count and transform: samples per block
 * by rate, transform length, byte sizes, and where each fixed band edge in Hz lands among the
 * transform's bins. VornAudioGeometryForTrack reads these from a format word and passes them on.
 */
#include "vorn/decode/audio_tables.h"

#include "vorn/decode/vorn_format.h"

uint32_t VornAudioBlockSamples(uint32_t rate) {
  if (rate >= 44100) return 2048;
  if (rate >= 22050) return 1024;
  return 512;
}

VornAudioGeometry VornAudioGeometryFor(uint32_t rate, uint32_t channels, bool dct) {
  VornAudioGeometry g{};
  g.rate = rate;
  g.channels = channels == 2 ? 2 : 1;
  g.dct = dct;
  g.block_samples = VornAudioBlockSamples(rate);
  if (dct) {
    g.length = g.block_samples;
    g.transform_channels = g.channels;
    g.effective_rate = rate;
  } else {
    g.length = g.block_samples * g.channels;
    g.transform_channels = 1;
    const uint64_t effective = uint64_t(rate) * g.channels;
    // Interleaved samples double the rate the DFT sees, clamped to 32 bits.
    g.effective_rate = effective > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(effective);
  }
  g.block_bytes = g.block_samples * g.channels * 2;
  g.overlap_bytes = g.block_bytes / 16;

  const uint32_t half = g.length / 2;
  const uint32_t nyquist = uint32_t((uint64_t(g.effective_rate) + 1) / 2);
  uint32_t k = 0;
  while (k < kVornBandEdgeCount && VornBandEdges[k] < nyquist) {
    // Scales the edge onto half of N. For 44100 Hz DCT: 100 * 1024 / 22050 = 4.
    const uint32_t s = uint32_t(uint64_t(VornBandEdges[k]) * half / nyquist);
    // Edges that scale to bin 0 are moved to bin 1.
    g.start[k] = s == 0 ? 1 : s;
    ++k;
  }
  // A rate of 0 gives a Nyquist of 0, so no edge passes and K is 0.
  g.bands = k;
  g.start[k] = half;
  return g;
}

VornAudioGeometry VornAudioGeometryForTrack(uint32_t format) {
  const bool dct = (format & VornTrackDct) != 0 && (format & VornTrackRdft) == 0;
  return VornAudioGeometryFor(format & kVornTrackRateMask, (format & VornTrackStereo) ? 2 : 1, dct);
}
