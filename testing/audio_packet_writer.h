// Builds audio packets for tests: blocks from the content an encoder would choose for each
// transform channel (the two packed floats, one scale index per band, runs of quantised
// coefficients), and packets from a decoded-byte count and blocks.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "testing/bit_writer.h"
#include "vorn/decode/audio_tables.h"

namespace testing_support {

// A 29-bit packed float: exponent e, mantissa m, sign.
inline uint32_t Packed(uint32_t e, uint32_t m, bool negative = false) {
  return e | (m << 5) | (uint32_t(negative) << 28);
}

// The content of one transform channel of a block, as an encoder would choose it.
struct CoefficientRun {
  int r;  // -1: a run of 8 (flag 0); else the run index
  uint32_t w;
  std::vector<int32_t> values;  // signed, |value| < 2^w; empty when w = 0
};
struct ChannelContent {
  uint32_t f0 = 0, f1 = 0;
  std::vector<uint32_t> indices;  // one per band
  std::vector<CoefficientRun> runs;
};

void WriteChannel(BitWriter& bw, const ChannelContent& c);
// One block: the DCT's two ignored bits, then each channel, padded to a word.
std::vector<uint8_t> BlockBytes(const VornAudioGeometry& g, const std::vector<ChannelContent>& channels);
// A packet: the decoded-byte count, then the blocks.
std::vector<uint8_t> Packet(uint32_t decoded_bytes, const std::vector<std::vector<uint8_t>>& blocks);
// Runs that cover coefficients `from` to n - 1 with zeros.
std::vector<CoefficientRun> ZeroRuns(uint32_t from, uint32_t n);
// A channel with only its first two coefficients set.
ChannelContent DcChannel(const VornAudioGeometry& g, uint32_t f0, uint32_t f1 = 0);
// A random channel with runs of every kind, values small enough to stay mostly unclamped.
ChannelContent RandomChannel(const VornAudioGeometry& g, std::mt19937& rng);

}  // namespace testing_support
