// Arbitrary PCM and parameters through the audio encoder and back through the decoder: two
// bytes of rate, one of channels, transform and level, then for each block one byte that
// chooses how much of the input area is delivered (all of it, nothing, or a share), with the
// PCM taken from the rest of the input. Every block must fit the encoder's bound in whole
// words, consume no more than a block less its overlap and in all no more than it received,
// and decode within the block's own bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vorn/audioenc/audio_encoder.h"
#include "vorn/decode/audio_decoder.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t rate = 1u + (uint32_t(data[0]) | uint32_t(data[1]) << 8) % 65535u;
  const uint32_t channels = 1 + (data[2] & 1);
  const bool dct = (data[2] & 2) != 0;
  const uint32_t level = data[3] % 100;
  data += 4;
  size -= 4;

  VornAudioEncoder* e = OpenAudioEncoder(rate, channels, dct);
  if (e == nullptr) return 0;
  VornAudioDecoder* d = VornAudioDecoderCreate(rate, channels, dct ? kVornAudioKindDct : 0);
  Check(d != nullptr);
  const uint32_t bound = VornAudioEncoderCodedBound(e);
  std::vector<uint8_t> out(bound);
  uint64_t received = 0, consumed = 0;
  // A few blocks at most: a block of the largest geometry takes tens of kilobytes of input.
  for (int block = 0; block < 6 && size > 0; ++block) {
    const VornAudioInputArea area = VornAudioEncoderInput(e);
    const uint8_t choice = data[0];
    ++data;
    --size;
    uint32_t delivered = choice == 0 ? 0 : (choice >= 128 ? area.size : uint32_t(uint64_t(area.size) * choice / 128));
    if (delivered > size) delivered = uint32_t(size);
    // What is not delivered holds leftovers; the encoder must not code them.
    std::memset(area.bytes, choice, area.size);
    std::memcpy(area.bytes, data, delivered);
    data += delivered;
    size -= delivered;
    VornAudioCodedBlock coded{};
    Check(EncodeAudioPacket(e, delivered, level, out.data(), out.size(), &coded));
    Check(coded.coded_bytes % 4 == 0 && coded.coded_bytes > 0 && coded.coded_bytes <= bound);
    Check(coded.consumed_bytes <= e->block_bytes - e->overlap_bytes);
    received += delivered;
    consumed += coded.consumed_bytes;
    Check(consumed <= received);
    const VornAudioData block_data{out.data(), coded.coded_bytes, coded.coded_bytes};
    const VornAudioBlockOutput decoded = VornAudioDecodeBlock(d, block_data, 0);
    Check(decoded.next == coded.coded_bytes);
  }
  VornAudioDecoderFree(d);
  CloseAudioEncoder(e);
  return 0;
}
