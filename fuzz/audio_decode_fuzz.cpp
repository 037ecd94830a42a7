// Arbitrary bytes as a track's audio: a 32-bit track format word, then length-prefixed
// packets decoded one after another by one decoder, as a movie's frames would feed it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/byte_order.h"
#include "vorn/decode/audio_decoder.h"
#include "vorn/decode/vorn_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t format = load_le32(data);
  if ((format & (VornTrackDct | VornTrackRdft)) == 0) format |= VornTrackRdft;
  VornAudioDecoder* decoder = VornAudioDecoderCreateForTrack(format);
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
  VornAudioDecoderFree(decoder);
  return 0;
}
