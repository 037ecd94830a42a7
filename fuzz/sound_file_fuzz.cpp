// Arbitrary bytes as sound. A 4-byte head chooses what the rest is and how it is read:
//   byte 0 bits 0-1: 0 a file named ".wav" (every probe runs on it), 1 raw PCM in that file,
//                    2 a list file read entry by entry (the entries are not opened), 3 as 0;
//          bits 2-3: output bits (source, 8, 16, source); bits 4-5: output channels (source,
//          1, 2, source); bits 6-7 with byte 3 bits 0-1: the output rate from a table;
//   byte 1: start, byte 2: end (signed tens of milliseconds, negative counting frames);
//   byte 3 bits 2-4: the raw rate from a table, bits 5-6 the raw layout; the raw offset is byte 1.
// Every delivery is whole output frames and never more than asked, also after a reset; list names stay within their
// room and the list file is back at its start after each end.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/input/sound_file.h"
#include "qelutil.h"
#include "util/qel_file.h"

namespace {

constexpr uint32_t kOutputRates[] = {0, 8000, 22050, 96000, 3, 44100, 11025, 1};
constexpr uint32_t kRawRates[] = {8000, 11025, 22050, 44100, 1, 2, 48000, 0};
constexpr size_t kMostOutput = 1 << 21;

const char* FilePath(const char* extension) {
  static char path[128];
  std::snprintf(path, sizeof path, "/tmp/sound_file_fuzz_%d%s", int(getpid()), extension);
  return path;
}

bool WriteFile(const char* path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Reads the whole sound (up to a limit) in pieces of changing sizes.
void ReadAll(SFile* s, const uint8_t* sizes, size_t count) {
  static uint8_t buffer[20000];
  size_t total = 0;
  for (size_t i = 0; total < kMostOutput; ++i) {
    const uint32_t want = count ? 1 + uint32_t(sizes[i % count]) * 70 : 4096;
    const uint32_t got = SFileGet(s, buffer, want);
    if (got > want || (s->output_block_size && got % s->output_block_size)) std::abort();
    if (got == 0) break;
    total += got;
  }
}

void ReadList(const char* path) {
  SFile* s = static_cast<SFile*>(std::calloc(1, sizeof(SFile)));
  if (!s) return;
  s->list_file = QELFileOpen(4096, path, kQELFileModeRead);
  if (s->list_file) {
    char name[kSFileNameRoom];
    int ends = 0;
    for (int call = 0; call < 300 && ends < 3; ++call) {
      int32_t start = 7, end = 7;
      SFileNextListEntry(s, name, &start, &end);
      if (std::strlen(name) >= kSFileNameRoom) std::abort();
      if (!name[0]) {
        ++ends;
        if (start || end || QELFileGetPos(s->list_file) != 0) std::abort();
      }
    }
    QELFileClose(s->list_file);
  }
  std::free(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t mode = data[0] & 3;
  const uint32_t bits = (data[0] >> 2 & 3) == 1 ? 8 : (data[0] >> 2 & 3) == 2 ? 16 : 0;
  const uint32_t channels = (data[0] >> 4 & 3) == 1 ? 1 : (data[0] >> 4 & 3) == 2 ? 2 : 0;
  const uint32_t rate = kOutputRates[(data[0] >> 6) | (data[3] & 1) << 2];
  const int32_t start = int8_t(data[1]) * 10, end = int8_t(data[2]) * 10;
  const uint32_t raw = mode == 1 ? kRawRates[data[3] >> 2 & 7] << 3 | (data[3] >> 5 & 3) : 0;
  const char* path = FilePath(mode == 2 ? ".lst" : ".wav");
  if (!WriteFile(path, data + 4, size - 4)) return 0;
  if (mode == 2) {
    ReadList(path);
  } else if (SFile* s = SFileOpen(path, rate, bits, channels, start, end, 0, raw, data[1], 0, nullptr)) {
    if (s->output_block_size != s->output_channels * s->output_bits / 8 || !s->output_block_size) std::abort();
    ReadAll(s, data + 4, size > 40 ? 36 : size - 4);
    SFileReset(s);
    if (s->bytes_left != s->total_bytes && s->sound_kind == SFileKindWave) std::abort();
    ReadAll(s, nullptr, 0);
    SFileClose(s);
  }
  unlink(path);
  return 0;
}
