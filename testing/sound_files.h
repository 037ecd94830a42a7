// Sound for tests: RIFF WAVE bytes with a format chunk of any contents and size, extra chunks
// before the format and before the data, a data chunk that may claim more or fewer bytes than
// it holds; PCM sample helpers; and everything an SFile delivers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qelutil.h"

namespace testing_support {

struct WavChunk {
  std::string id;  // four characters
  std::vector<uint8_t> data;
};

struct WavFileSpec {
  uint16_t format_tag = 1;  // PCM
  uint16_t channels = 1;
  uint32_t rate = 11025;
  uint16_t bits = 16;
  uint32_t format_bytes = 16;  // the format chunk's size: 16, more (zero bytes follow) or fewer (cut)
  std::vector<uint8_t> samples;
  std::vector<WavChunk> before_format, before_data;  // odd sizes are padded
  std::optional<uint32_t> data_size;                 // what the data chunk claims; its samples' size by default
  bool data_first = false;                           // the data chunk before the format chunk
};

// PCM of the format given, in a file of the writer's defaults otherwise.
WavFileSpec WavSpec(uint32_t rate, uint16_t bits, uint16_t channels, std::vector<uint8_t> samples);

std::vector<uint8_t> WavFileBytes(const WavFileSpec& spec);
void WriteWavFile(const std::string& path, const WavFileSpec& spec);

// Signed 16-bit samples as little-endian bytes.
std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples);
// `frames` sample frames of `block` bytes that count up (byte i is i x 7 + seed, modulo 256).
std::vector<uint8_t> CountingPcm(uint32_t frames, uint32_t block, uint32_t seed = 0);

struct SFileCloser {
  void operator()(SFile* sound) const { SFileClose(sound); }
};
using SoundPtr = std::unique_ptr<SFile, SFileCloser>;

// SFileGet in pieces of `piece` bytes until it gives 0; at most `limit` bytes.
std::vector<uint8_t> ReadWholeSound(SFile* sound, uint32_t piece = 4096, size_t limit = 64u << 20);

}  // namespace testing_support
