/*
 * Builds RIFF WAVE images byte by byte. WavFileBytes puts together a body of the WAVE id, the
 * optional chunks, the format chunk and the data chunk, in the order the spec asks for. It then
 * wraps that body in a RIFF header. PutId and PutChunk write the ids and the sized, padded chunks.
 */
#include "testing/sound_files.h"

#include "platform/graph/format_blocks.h"
#include "platform/media/riff.h"
#include "testing/temp_files.h"

namespace testing_support {

namespace {

using media::Put16;
using media::Put32;

void PutId(std::vector<uint8_t>* out, const std::string& id) {
  // Ids shorter than four characters are padded with spaces and longer ones are cut, so every id
  // takes exactly four bytes.
  for (size_t i = 0; i < 4; ++i) out->push_back(uint8_t(i < id.size() ? id[i] : ' '));
}
void PutChunk(std::vector<uint8_t>* out, const std::string& id, const std::vector<uint8_t>& data, uint32_t claimed) {
  PutId(out, id);
  Put32(out, claimed);
  out->insert(out->end(), data.begin(), data.end());
  // The pad byte keeps the next chunk at an even offset, while the size field still gives the
  // unpadded length.
  if (data.size() & 1) out->push_back(0);
}

}  // namespace

WavFileSpec WavSpec(uint32_t rate, uint16_t bits, uint16_t channels, std::vector<uint8_t> samples) {
  WavFileSpec s;
  s.rate = rate;
  s.bits = bits;
  s.channels = channels;
  s.samples = std::move(samples);
  return s;
}

std::vector<uint8_t> WavFileBytes(const WavFileSpec& spec) {
  // Bytes per sample frame: 2 channels of 16 bits give 2 x 16 / 8 = 4, so a rate of 11025 gives
  // 44100 bytes a second.
  const uint16_t block = uint16_t(spec.channels * spec.bits / 8);
  std::vector<uint8_t> format =
      dshow::WaveFormatBlock({spec.format_tag, spec.channels, spec.rate, spec.rate * block, block, spec.bits, 0});
  // Resizing after the block is built cuts it, or fills it with zeros up to format_bytes.
  format.resize(spec.format_bytes, 0);

  std::vector<uint8_t> body;
  PutId(&body, "WAVE");
  auto put_data = [&] {
    for (const WavChunk& c : spec.before_data) PutChunk(&body, c.id, c.data, uint32_t(c.data.size()));
    PutId(&body, "data");
    // The claimed size may differ from the bytes that follow, and the samples are not padded here.
    Put32(&body, spec.data_size ? *spec.data_size : uint32_t(spec.samples.size()));
    body.insert(body.end(), spec.samples.begin(), spec.samples.end());
  };
  if (spec.data_first) put_data();
  for (const WavChunk& c : spec.before_format) PutChunk(&body, c.id, c.data, uint32_t(c.data.size()));
  PutChunk(&body, "fmt ", format, uint32_t(format.size()));
  if (!spec.data_first) put_data();

  std::vector<uint8_t> out;
  PutId(&out, "RIFF");
  // The RIFF size counts only the body, from the WAVE id on, not the eight header bytes.
  Put32(&out, uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void WriteWavFile(const std::string& path, const WavFileSpec& spec) { WriteFileBytes(path, WavFileBytes(spec)); }

std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) Put16(&out, uint16_t(s));
  return out;
}

std::vector<uint8_t> CountingPcm(uint32_t frames, uint32_t block, uint32_t seed) {
  std::vector<uint8_t> out(size_t(frames) * block);
  // With seed 3 the bytes run 3, 10, 17, and so on, wrapping modulo 256.
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7 + seed);
  return out;
}

std::vector<uint8_t> ReadWholeSound(SFile* sound, uint32_t piece, size_t limit) {
  std::vector<uint8_t> out, buffer(piece);
  while (out.size() < limit) {
    const uint32_t n = SFileGet(sound, buffer.data(), piece);
    // The limit is checked only between reads, so the result can pass it by up to piece - 1 bytes.
    if (n == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  return out;
}

}  // namespace testing_support
