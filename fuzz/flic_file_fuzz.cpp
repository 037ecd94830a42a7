// Arbitrary bytes as a FLIC file, and arbitrary frames through the FLC writer.
// - Input that holds an FLI or FLC magic at offset 4 is the file itself. Other input gets a
//   header of a small size made from its first bytes and frame headers around the rest, so
//   that most runs reach the chunks. Every frame is read, round the loop and with jumps, into
//   a buffer of exactly the size the reader asks for (pictures of up to a million pixels).
// - Input starting with 'W' is a run of frames and palettes for the writer; what the reader
//   gives back must be those frames and palettes.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/input/flic_reader.h"
#include "media/output/flic_writer.h"
#include "util/byte_order.h"

namespace {

// One file per fuzzing process, in memory where the system has a folder for that, removed
// when the process ends.
struct FuzzFile {
  std::string path = ((std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                 : std::filesystem::temp_directory_path()) /
                      ("flic_fuzz_" + std::to_string(getpid()) + ".flc"))
                         .string();
  ~FuzzFile() { std::remove(path.c_str()); }
};

const std::string& FilePath() {
  static const FuzzFile file;
  return file.path;
}

bool WriteFile(const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(FilePath().c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> Plausible(const uint8_t* data, size_t size) {
  if (size >= 6 && data[5] == 0xAF && (data[4] == 0x11 || data[4] == 0x12))
    return std::vector<uint8_t>(data, data + size);
  if (size < 8) return {};
  std::vector<uint8_t> out(128, 0);
  store_le16(&out[4], (data[0] & 1) ? kFliMagic : kFlcMagic);
  const uint32_t frames = 1 + data[3] % 8;
  store_le16(&out[6], uint16_t(frames));
  store_le16(&out[8], uint16_t(1 + data[1] % 70));
  store_le16(&out[10], uint16_t(1 + data[2] % 50));
  store_le16(&out[12], 8);
  store_le16(&out[16], data[4]);
  store_le32(&out[80], 128);
  // The rest in frames of sub-chunk data, each with a frame header.
  const uint8_t* rest = data + 8;
  const size_t left = size - 8, part = left / frames;
  for (uint32_t i = 0; i < frames; ++i) {
    const size_t n = i + 1 < frames ? part : left - part * i;
    uint8_t head[16] = {};
    store_le32(head, uint32_t(16 + n));
    store_le16(head + 4, 0xF1FA);
    store_le16(head + 6, uint16_t(1 + data[5 + i % 3] % 4));
    out.insert(out.end(), head, head + 16);
    out.insert(out.end(), rest + part * i, rest + part * i + n);
  }
  return out;
}

void ReadFile(const std::vector<uint8_t>& file) {
  if (file.empty() || !WriteFile(file)) return;
  QELFlic* f = QELFlicOpen(FilePath().c_str());
  if (!f) return;
  // Frames are decoded only for sizes that keep the runs quick; any size opens.
  if (size_t(f->pitch) * f->padded_height > (1u << 20)) {
    QELFlicClose(f);
    return;
  }
  std::vector<uint8_t> buffer(size_t(f->pitch) * f->padded_height);
  const uint32_t frames = std::min<uint32_t>(f->frame_count, 64);
  for (uint32_t i = 0; i < 2 * frames + 1; ++i) QELFlicGetNext(f, buffer.data());
  QELFlicGoto(f, f->frame_count, buffer.data());
  QELFlicGoto(f, 0, buffer.data());
  QELFlicGoto(f, frames / 2, buffer.data());
  QELFlicClose(f);
}

// 'W', width / 2 - 1, height - 1, then per frame a flag byte (bit 0: a palette follows) and
// the frame's pixels, then the palette's 768 bytes.
void WriteAndReadBack(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const uint32_t w = 2 * (1 + data[1] % 40), h = 1 + data[2] % 30;
  const size_t n = size_t(w) * h;
  std::vector<std::vector<uint8_t>> frames, palettes;
  std::vector<uint8_t> in_force(768, 0);
  for (size_t pos = 3; pos + 1 + n <= size && frames.size() < 32;) {
    const bool palette = data[pos++] & 1;
    frames.emplace_back(data + pos, data + pos + n);
    pos += n;
    if (palette && pos + 768 <= size) {
      in_force.assign(data + pos, data + pos + 768);
      pos += 768;
      palettes.push_back(in_force);
    } else {
      palettes.emplace_back();
    }
  }
  if (frames.empty()) return;
  QELOFlic* out = QELOFlicCreate(FilePath().c_str(), w, h, -3333);
  if (!out) return;
  for (size_t i = 0; i < frames.size(); ++i)
    if (!QELOFlicPutNext(out, frames[i].data(), palettes[i].empty() ? nullptr : palettes[i].data())) __builtin_trap();
  if (!QELOFlicClose(out)) __builtin_trap();
  QELFlic* in = QELFlicOpen(FilePath().c_str());
  if (!in || in->frame_count != frames.size() || in->rate_code != -3333) __builtin_trap();
  std::vector<uint8_t> buffer(size_t(in->pitch) * in->padded_height), palette(768, 0);
  for (size_t i = 0; i < frames.size(); ++i) {
    QELFlicGetNext(in, buffer.data());
    for (uint32_t y = 0; y < h; ++y)
      if (std::memcmp(&buffer[y * in->pitch], &frames[i][y * w], w) != 0) __builtin_trap();
    if (!palettes[i].empty()) palette = palettes[i];
    if (std::memcmp(in->palette, palette.data(), 768) != 0) __builtin_trap();
  }
  QELFlicClose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 1 && data[0] == 'W')
    WriteAndReadBack(data, size);
  else
    ReadFile(Plausible(data, size));
  return 0;
}
