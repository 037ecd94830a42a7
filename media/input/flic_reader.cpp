#include "media/input/flic_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "media/input/flic_chunks.h"
#include "util/aligned_alloc.h"
#include "util/byte_order.h"

namespace {

// An FLC speed of 0 or above this many milliseconds plays at 200 ms a frame, as does an FLI
// speed of 0.
constexpr uint32_t kFlcMaxSpeed = 30000;
constexpr int32_t kDefaultRateCode = -20000;
constexpr uint32_t kFlicBufferBytes = 4096;

// Offsets in the 128-byte header.
constexpr size_t kHeaderFileSize = 0, kHeaderMagic = 4, kHeaderFrames = 6, kHeaderWidth = 8, kHeaderHeight = 10,
                 kHeaderDepth = 12, kHeaderSpeed = 16, kHeaderCreator = 26, kHeaderFirstFrame = 80;

QELFile* OpenWithDefault(const char* name, const char* extension) {
  if (HasExtension(name)) return QELFileOpen(kFlicBufferBytes, name, kQELFileModeRead);
  const std::string with = std::string(name) + extension;
  return QELFileOpen(kFlicBufferBytes, with.c_str(), kQELFileModeRead);
}

uint32_t RoundUp4(uint32_t v) { return (v + 3) & ~3u; }

void Restart(QELFlic* f) {
  f->frames_read = 0;
  QELFileSetPos(f->file, f->first_frame_offset);
}

void ClearPadding(const QELFlic* f, uint8_t* buffer) {
  for (uint32_t y = 0; y < f->height; ++y)
    std::memset(buffer + size_t(y) * f->pitch + f->width, 0, f->pitch - f->width);
  std::memset(buffer + size_t(f->height) * f->pitch, 0, size_t(f->padded_height - f->height) * f->pitch);
}

// Reads the frame's data after its header and decodes it; false when it did not carry a
// palette. A frame whose stated size goes past the file, or whose bytes cannot all be read,
// leaves the buffer as it was.
bool ReadFrameData(QELFlic* f, uint32_t data_bytes, uint32_t chunks, uint8_t* buffer) {
  const uint64_t start = QELFileGetPos(f->file);
  const uint64_t left = QELFileSize(f->file) - start;
  if (data_bytes > left) {
    // Nothing after this frame can be read either.
    QELFileSetPos(f->file, start + left);
    return false;
  }
  if (data_bytes == 0) return false;
  auto* block = static_cast<uint8_t*>(AlignedAlloc(data_bytes));
  if (!block) {
    QELFileSetPos(f->file, start + data_bytes);
    return false;
  }
  bool palette = false;
  if (QELFileGetNB(f->file, block, data_bytes) == data_bytes) {
    const FlicCanvas canvas{buffer, f->pitch, f->width, f->height};
    palette = FlicDecodeFrameData(block, data_bytes, chunks, canvas, f->palette);
  }
  AlignedFree(block);
  return palette;
}

}  // namespace

int32_t FlicRateCode(uint16_t magic, uint32_t speed, int32_t creator) {
  // An FLI's speed field is 16 bits wide.
  if (magic == kFliMagic) return speed == 0 ? kDefaultRateCode : -int32_t(uint64_t(speed & 0xFFFF) * 100000 / 70);
  if (speed == 0 || speed > kFlcMaxSpeed) speed = 200;
  // The FLIC writer keeps the exact frame time in the creator field, with the speed its
  // whole milliseconds.
  if (creator < 0 && int64_t(creator) / -100 == int64_t(speed)) return creator;
  return -100 * int32_t(speed);
}

extern "C" {

QELFlic* QELFlicOpen(const char* name) {
  if (!name) return nullptr;
  QELFile* file = OpenWithDefault(name, ".flc");
  if (!file) file = OpenWithDefault(name, ".fli");
  if (!file) return nullptr;
  uint8_t h[kFlicHeaderBytes] = {};
  const uint16_t magic = QELFileGetNB(file, h, sizeof h) == sizeof h ? load_le16(h + kHeaderMagic) : 0;
  const uint32_t width = load_le16(h + kHeaderWidth), height = load_le16(h + kHeaderHeight);
  // FLI is held to the same sizes and depth as FLC.
  const bool accepted = (magic == kFliMagic || magic == kFlcMagic) && width >= 1 && width <= kFlicMaxSide &&
                        height >= 1 && height <= kFlicMaxSide && load_le16(h + kHeaderDepth) == 8;
  auto* f = accepted ? static_cast<QELFlic*>(AlignedAlloc(sizeof(QELFlic))) : nullptr;
  if (!f) {
    QELFileClose(file);
    return nullptr;
  }
  std::memset(f, 0, sizeof *f);
  f->file_size = load_le32(h + kHeaderFileSize);
  f->width = width;
  f->height = height;
  f->pitch = RoundUp4(width);
  f->padded_height = RoundUp4(height);
  f->frame_count = load_le16(h + kHeaderFrames);
  // An FLI's speed is a 16-bit field, an FLC's a 32-bit one.
  const uint32_t speed = magic == kFliMagic ? load_le16(h + kHeaderSpeed) : load_le32(h + kHeaderSpeed);
  f->rate_code = FlicRateCode(magic, speed, int32_t(load_le32(h + kHeaderCreator)));
  f->file = file;
  f->first_frame_offset = magic == kFliMagic ? kFliFirstFrame : load_le32(h + kHeaderFirstFrame);
  QELFileSetPos(file, f->first_frame_offset);
  return f;
}

uint32_t QELFlicGetNext(QELFlic* f, uint8_t* buffer) {
  if (!f || !f->file) return 0;
  // The animation goes round to its first frame, past the ring frame.
  if (f->frames_read >= f->frame_count) Restart(f);
  const bool first = f->frames_read == 0;
  if (first) std::memset(buffer, 0, size_t(f->pitch) * f->padded_height);
  uint8_t head[kFlicFrameHeaderBytes];
  if (QELFileGetNB(f->file, head, sizeof head) != sizeof head) return 1;
  const uint32_t size = load_le32(head);
  // A size below the header's own holds no data; the next frame follows the header.
  const uint32_t data_bytes = size > kFlicFrameHeaderBytes ? size - kFlicFrameHeaderBytes : 0;
  f->last_frame_size = data_bytes;
  const bool palette = ReadFrameData(f, data_bytes, load_le16(head + 6), buffer);
  ++f->frames_read;
  if (first) ClearPadding(f, buffer);
  return palette ? 2 : 1;
}

uint32_t QELFlicGoto(QELFlic* f, uint32_t frame, uint8_t* buffer) {
  if (!f || !f->file) return 0;
  const uint32_t n = std::min(frame, f->frame_count);
  if (f->frames_read >= n) Restart(f);
  uint32_t result = 1;
  while (f->frames_read < n) {
    const uint32_t before = f->frames_read;
    if (QELFlicGetNext(f, buffer) == 2) result = 2;
    // A file that ends before frame n stays at the last frame it holds.
    if (f->frames_read == before) break;
  }
  return result;
}

uint8_t* QELFlicGetPalette(QELFlic* f) { return f ? f->palette : nullptr; }

char* QELFlicGetName(QELFlic* f, char* destination) {
  return f && f->file ? QELFileGetName(f->file, destination) : nullptr;
}

void QELFlicClose(QELFlic* f) {
  if (!f) return;
  QELFileClose(f->file);
  AlignedFree(f);
}

}  // extern "C"
