/*
 * Supplies the audio coder table that sessions use: the library's own routines by default, or a
 * coder a test installs. InputArea and EncodeBlock only adapt the library's calls to the table's
 * signatures. The installed pointer is atomic, so a release store here pairs with the acquire load
 * in MakeAudioCoderInUse.
 */
#include "vorn/make/make_audio.h"

#include <atomic>

#include "vorn/audioenc/audio_encoder.h"

namespace {

uint8_t* InputArea(VornAudioEncoder* encoder, uint32_t* wanted) {
  VornAudioInputArea area = VornAudioEncoderInput(encoder);
  *wanted = area.size;
  return area.bytes;
}

const uint8_t* EncodeBlock(VornAudioEncoder* encoder, uint32_t delivered, uint32_t level, uint32_t* coded_bytes,
                           uint32_t* consumed) {
  return EncodeAudioPacket(encoder, delivered, level, coded_bytes, consumed);
}

constexpr MakeAudioCoder kLibraryCoder{OpenAudioEncoder, InputArea, EncodeBlock, CloseAudioEncoder};
std::atomic<const MakeAudioCoder*> g_coder{nullptr};

}  // namespace

const MakeAudioCoder& MakeAudioCoderInUse() {
  const MakeAudioCoder* c = g_coder.load(std::memory_order_acquire);
  // A null pointer, the starting state or a reset, falls back to the library's table.
  return c ? *c : kLibraryCoder;
}

void MakeUseAudioCoder(const MakeAudioCoder* coder) { g_coder.store(coder, std::memory_order_release); }
