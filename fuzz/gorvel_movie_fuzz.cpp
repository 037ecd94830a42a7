// Arbitrary bytes as a Gorvel movie. Input that starts with a Gorvel signature is the file
// itself; other input gets a plausible header and tables made from its first bytes, so that
// most runs reach the trees, the chunks and the video. Every frame is decoded with its
// palette, video and sound into buffers of exactly the sizes the movie asks for.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/memory_file.h"
#include "gorvel/gorvel_movie.h"
#include "util/byte_order.h"

namespace {

const uint32_t kFormats[8] = {0, 11025, 0x80002B11, 0xA0005622, 0x90005622, 0xB000AC44, 0xA400AC44, 0xB8005622};

std::vector<uint8_t> Plausible(const uint8_t* data, size_t size) {
  if (size >= 4 && (std::memcmp(data, "GRV2", 4) == 0 || std::memcmp(data, "GRV4", 4) == 0))
    return std::vector<uint8_t>(data, data + size);
  if (size < 16) return {};
  const uint32_t width = 4u * (1 + data[1] % 16), height = 4u * (1 + data[2] % 12);
  const uint32_t frames = 1 + data[3] % 6;
  const uint32_t flags = data[0] & 7;
  const uint32_t stored = frames + (flags & 1);
  const uint32_t packed = std::min<uint32_t>(data[4] * 2u, uint32_t(size - 16) / 2);
  std::vector<uint8_t> out(104 + 5 * stored);
  std::memcpy(out.data(), (data[0] & 8) ? "GRV4" : "GRV2", 4);
  store_le32(&out[4], width);
  store_le32(&out[8], height);
  store_le32(&out[12], frames);
  store_le32(&out[20], flags);
  store_le32(&out[52], packed);
  for (uint32_t t = 0; t < 7; ++t) store_le32(&out[72 + 4 * t], kFormats[(data[5 + t / 2] >> (4 * (t % 2))) & 7]);
  const uint8_t* rest = data + 16;
  const size_t left = size - 16;
  const size_t frame_bytes = left > packed ? (left - packed) / stored / 4 * 4 : 0;
  for (uint32_t i = 0; i < stored; ++i) {
    store_le32(&out[104 + 4 * i], uint32_t(frame_bytes));
    out[104 + 4 * stored + i] = data[12 + i % 4];
  }
  out.insert(out.end(), rest, rest + left);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> movie = Plausible(data, size);
  if (movie.empty()) return 0;
  const MemoryFile file(movie);
  if (!file.ok()) return 0;
  GorvMovie* m = GorvOpen(file.name(), 0, 0);
  if (!m) return 0;
  // Pictures are drawn only for sizes a caller would give a buffer for.
  std::vector<uint8_t> picture;
  if (m->header.width <= 4096 && m->header.height <= 4096) {
    picture.resize(size_t(m->header.width) * m->header.height);
    GorvSetOutputBuffer(m, 0, 0, int32_t(m->header.width), m->header.height, picture.data(), 0);
  }
  for (int frame = 0; frame < 100; ++frame) {
    GorvDecodeFrame(m);
    for (uint32_t t = 0; t < 7; ++t) {
      const uint32_t bit = 0x2000u << t;
      std::vector<uint8_t> sound(std::min<uint32_t>(GorvFrameAudioBytes(bit, m), 1u << 22));
      GorvReadFrameAudio(bit, m, sound.data(), sound.size());
    }
    GorvAdvanceFrame(m);
  }
  GorvClose(m);
  return 0;
}
