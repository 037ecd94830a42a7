// Arbitrary bytes as a track's audio: a 32-bit track format word, then length-prefixed
// packets decoded one after another by one decoder, as a movie's frames would feed it.
// Decoders are kept per format between inputs, so that their transform tables are built once;
// each input starts from a decoder returned to its state after creation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "util/byte_order.h"
#include "vorn/decode/audio_decoder.h"
#include "vorn/decode/vorn_format.h"

namespace {

// The decoders made so far, by what makes one differ from another: rate, channels, transform.
class DecoderCache {
 public:
  ~DecoderCache() { Clear(); }
  VornAudioDecoder* For(uint32_t format) {
    const VornAudioGeometry g = VornAudioGeometryForTrack(format);
    const uint64_t key = uint64_t(g.rate) << 2 | uint64_t(g.channels - 1) << 1 | (g.dct ? 1 : 0);
    auto found = decoders_.find(key);
    VornAudioDecoder* d = nullptr;
    if (found != decoders_.end()) {
      d = found->second;
    } else {
      if (decoders_.size() >= kMostDecoders) Clear();
      d = VornAudioDecoderCreateForTrack(format);
      if (d == nullptr) return nullptr;
      decoders_[key] = d;
    }
    // As after creation; the transform tables, once built, stay.
    d->first_block = true;
    std::memset(d->output, 0, d->geometry.block_bytes);
    std::memset(d->tail, 0, d->geometry.overlap_bytes);
    return d;
  }

 private:
  static constexpr size_t kMostDecoders = 64;
  void Clear() {
    for (auto& [key, d] : decoders_) VornAudioDecoderFree(d);
    decoders_.clear();
  }
  std::map<uint64_t, VornAudioDecoder*> decoders_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t format = load_le32(data);
  if ((format & (VornTrackDct | VornTrackRdft)) == 0) format |= VornTrackRdft;
  static DecoderCache cache;
  VornAudioDecoder* decoder = cache.For(format);
  if (decoder == nullptr) return 0;
  // The track's largest packet, as the size table would give it: a few blocks.
  const size_t capacity = 4 * size_t(decoder->geometry.block_bytes);
  std::vector<uint8_t> out(capacity);
  ByteCursor cursor(data + 4, size - 4);
  while (cursor.remaining() > 0) {
    uint32_t n = 0;
    if (!cursor.le32(&n)) break;
    const size_t take = n < cursor.remaining() ? n : cursor.remaining();
    if (take == 0) continue;
    // An exact-size copy, so that any read past the packet is caught.
    std::vector<uint8_t> packet(take);
    cursor.bytes(packet.data(), take);
    const VornAudioPacketOutput r = VornAudioDecodePacket(decoder, packet.data(), packet.size(), out.data(), capacity);
    if (r.written_bytes > capacity) __builtin_trap();
  }
  return 0;
}
