/*
 * Builds Vorn test movies. lay_out turns the frame list into padded packets and index words, and
 * both header() and build() call it, so the header's sizes agree with the bytes written. build()
 * writes the fixed header, then the three per-track tables (largest decoded, format, id), then the
 * index words after the optional edit, then the packets in order. Any override that is set
 * replaces its computed header value.
 */
#include "testing/vorn_writer.h"

#include <algorithm>
#include <cstring>

#include "util/byte_order.h"

namespace testing_support {

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  store_le32(b, v);
  out.insert(out.end(), b, b + 4);
}

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) { PutLe32(out, v); }

struct Layout {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint32_t> index;
  uint32_t largest = 0;
  uint64_t end = 0;
};

Layout lay_out(const VornTestFile& f) {
  Layout l;
  uint32_t entries = uint32_t(f.frames.size()) + f.spare_index_entries;
  // The first packet follows the entries + 1 index words. For example, 3 frames with 2 spare
  // entries give 6 index words, which is 24 bytes after the track tables.
  uint64_t pos = VornFrameIndexOffset(uint32_t(f.tracks.size())) + 4ull * (entries + 1);
  for (const VornTestFrame& fr : f.frames) {
    std::vector<uint8_t> p = VornTestPacket(fr, f.tracks.size());
    // largest is taken before the pad byte, so it is the packet's unpadded size.
    l.largest = std::max<uint32_t>(l.largest, uint32_t(p.size()));
    // Packets start at even offsets: bit 0 of an index word is the key mark.
    if (p.size() % 2) p.push_back(0);
    l.index.push_back(uint32_t(pos) | (fr.key ? 1u : 0u));
    pos += p.size();
    l.packets.push_back(std::move(p));
  }
  l.index.push_back(uint32_t(pos));
  // The spare entries and the closing word all hold the end offset.
  l.index.resize(entries + 1, uint32_t(pos));
  l.end = pos;
  return l;
}

}  // namespace

std::vector<uint8_t> VornTestPacket(const VornTestFrame& frame, size_t tracks) {
  std::vector<uint8_t> p;
  for (size_t t = 0; t < tracks; ++t) {
    const std::vector<uint8_t>* a = t < frame.audio.size() ? &frame.audio[t] : nullptr;
    put32(p, a ? uint32_t(a->size()) : 0);
    if (a) p.insert(p.end(), a->begin(), a->end());
  }
  p.insert(p.end(), frame.video.begin(), frame.video.end());
  return p;
}

VornFileHeader VornTestFile::header() const {
  Layout l = lay_out(*this);
  VornFileHeader h{};
  // The signature is padded with zero bytes, or cut, to exactly four characters.
  std::string sig = signature.value_or(std::string("VRN") + revision);
  sig.resize(4, '\0');
  std::memcpy(h.signature, sig.data(), 4);
  // The size field counts the bytes after the first eight, up to the end of the last packet.
  h.size = size.value_or(uint32_t(l.end - 8));
  h.frames = frame_count.value_or(uint32_t(frames.size()));
  h.largest_frame = largest_frame.value_or(l.largest);
  h.index_entries = index_entries.value_or(uint32_t(frames.size()) + spare_index_entries);
  h.width = width;
  h.height = height;
  h.rate_numerator = rate_numerator;
  h.rate_denominator = rate_denominator;
  h.flags = flags;
  h.tracks = track_count.value_or(uint32_t(tracks.size()));
  return h;
}

std::vector<uint8_t> VornTestFile::build() const {
  Layout l = lay_out(*this);
  std::vector<uint8_t> out(kVornHeaderBytes);
  VornStoreHeader(header(), out.data());
  for (const VornTestTrack& t : tracks) put32(out, t.largest_decoded);
  for (const VornTestTrack& t : tracks) put32(out, t.format);
  for (const VornTestTrack& t : tracks) put32(out, t.id);
  std::vector<uint32_t> index = l.index;
  // edit_index works on a copy after the layout is fixed, so the packets stay where lay_out put
  // them, whatever words the edit writes.
  if (edit_index) edit_index(index);
  for (uint32_t w : index) put32(out, w);
  for (const auto& p : l.packets) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace testing_support
