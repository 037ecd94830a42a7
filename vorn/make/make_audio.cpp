#include "vorn/make/make_audio.h"

#include <atomic>

namespace {

// The library's own coder; its routines stay null until the library carries an audio encoder.
constexpr MakeAudioCoder kLibraryCoder{};
std::atomic<const MakeAudioCoder*> g_coder{nullptr};

}  // namespace

const MakeAudioCoder& MakeAudioCoderInUse() {
  const MakeAudioCoder* c = g_coder.load(std::memory_order_acquire);
  return c ? *c : kLibraryCoder;
}

void MakeUseAudioCoder(const MakeAudioCoder* coder) { g_coder.store(coder, std::memory_order_release); }
