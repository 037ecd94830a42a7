/*
 * Writes test audio blocks in the bit layout the decoder reads. Each channel holds two 29-bit
 * packed floats, an 8-bit scale index per band, then coefficient runs. BlockBytes strings channels
 * into a word-padded block, and Packet puts a little-endian decoded-byte count before the blocks.
 * DcChannel and RandomChannel supply channel content, with ZeroRuns filling a channel's remaining
 * coefficients.
 */
#include "testing/audio_packet_writer.h"

#include <algorithm>

#include "util/byte_order.h"

namespace testing_support {

void WriteChannel(BitWriter& bw, const ChannelContent& c) {
  bw.put(c.f0, 29).put(c.f1, 29);
  for (uint32_t i : c.indices) bw.put(i, 8);
  for (const CoefficientRun& r : c.runs) {
    if (r.r < 0) {
      // Run header: a 0 bit for a run of 8, otherwise a 1 bit and a 4-bit run index. A 4-bit width
      // follows either way.
      bw.put(0, 1);
    } else {
      bw.put(1, 1).put(uint32_t(r.r), 4);
    }
    bw.put(r.w, 4);
    // A width of 0 carries no values.
    if (r.w == 0) continue;
    for (int32_t v : r.values) {
      // The magnitude goes in w bits, followed by a sign bit only for nonzero values (1 for
      // negative); e.g. w = 3 and v = -5 write 1, 0, 1 low bit first, then 1.
      bw.put(uint32_t(v < 0 ? -v : v), r.w);
      if (v != 0) bw.put(v < 0 ? 1 : 0, 1);
    }
  }
}

std::vector<uint8_t> BlockBytes(const VornAudioGeometry& g, const std::vector<ChannelContent>& channels) {
  BitWriter bw;
  if (g.dct) bw.put(3, 2);  // ignored bits; set to show they are ignored
  for (const ChannelContent& c : channels) WriteChannel(bw, c);
  bw.align_word();
  return bw.bytes();
}

std::vector<uint8_t> Packet(uint32_t decoded_bytes, const std::vector<std::vector<uint8_t>>& blocks) {
  std::vector<uint8_t> p(4);
  store_le32(p.data(), decoded_bytes);
  for (const auto& b : blocks) p.insert(p.end(), b.begin(), b.end());
  return p;
}

// Runs that cover coefficients 2 to n - 1 with zeros.
std::vector<CoefficientRun> ZeroRuns(uint32_t from, uint32_t n) {
  std::vector<CoefficientRun> runs;
  // One run of index 15 and width 0 for each step of 512 coefficients from `from` below n.
  for (uint32_t c = from; c < n; c += 512) runs.push_back({15, 0, {}});
  return runs;
}

ChannelContent DcChannel(const VornAudioGeometry& g, uint32_t f0, uint32_t f1) {
  ChannelContent c;
  c.f0 = f0;
  c.f1 = f1;
  c.indices.assign(g.bands, 0);
  // The zero runs start at coefficient 2.
  c.runs = ZeroRuns(2, g.length);
  return c;
}

// A random channel with runs of every kind, values small enough to stay mostly unclamped.
ChannelContent RandomChannel(const VornAudioGeometry& g, std::mt19937& rng) {
  ChannelContent c;
  c.f0 = Packed(uint32_t(rng()) % 16, uint32_t(rng()) & 0x7FFFFF, uint32_t(rng()) & 1);
  c.f1 = Packed(uint32_t(rng()) % 16, uint32_t(rng()) & 0x7FFFFF, uint32_t(rng()) & 1);
  for (uint32_t k = 0; k < g.bands; ++k) c.indices.push_back(uint32_t(rng()) % 30);
  uint32_t pos = 2;
  while (pos < g.length) {
    CoefficientRun r;
    r.r = uint32_t(rng()) % 3 == 0 ? -1 : int(uint32_t(rng()) % 16);
    // A run covers 8 coefficients for r = -1, else 8 times the table entry, clipped at the channel
    // length, so the final run may be short.
    const uint32_t len = r.r < 0 ? 8 : 8 * VornCoefficientRuns[r.r];
    const uint32_t end = std::min(pos + len, g.length);
    // Width 0 in at least a quarter of runs, otherwise 0 to 8. Each value's magnitude stays below
    // 2^w.
    r.w = uint32_t(rng()) % 4 == 0 ? 0 : uint32_t(rng()) % 9;
    if (r.w != 0) {
      for (uint32_t i = pos; i < end; ++i) {
        const int32_t mag = int32_t(uint32_t(rng()) % (1u << r.w));
        r.values.push_back(uint32_t(rng()) & 1 ? -mag : mag);
      }
    }
    c.runs.push_back(r);
    pos = end;
  }
  return c;
}

}  // namespace testing_support
