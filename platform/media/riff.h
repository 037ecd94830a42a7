// RIFF files: a walker over the chunks of a region of a file (AVI and WAV files are read
// through it) and the little-endian pieces their writers put together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace media {

constexpr uint32_t FourCC(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
         uint32_t(uint8_t(c[3])) << 24;
}

// Bytes at absolute positions of a file or of memory; a read that does not fit fails.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  virtual bool ReadAt(uint64_t position, void* destination, size_t bytes) = 0;
};

class FileSource final : public ByteSource {
 public:
  // Takes the handle; closes it when destroyed.
  explicit FileSource(plat::FileHandle file);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool ok() const { return file_ != plat::kInvalidFile; }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t position, void* destination, size_t bytes) override;

 private:
  plat::FileHandle file_;
  uint64_t size_ = 0;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t position, void* destination, size_t bytes) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

struct RiffChunk {
  uint32_t id = 0;
  uint32_t form = 0;  // the list type of a RIFF or LIST chunk, else 0
  uint64_t data = 0;  // first byte after the header (after the list type for lists)
  uint64_t size = 0;  // bytes from `data` that lie inside the region
  bool cut = false;   // the chunk claimed more bytes than its region holds
  bool IsList() const { return form != 0; }
};

// The chunks of [begin, end) one after another; never reads outside the region. A chunk
// whose size reaches past the region's end is delivered cut to it, and the walk stops after.
class RiffWalker {
 public:
  RiffWalker(ByteSource& source, uint64_t begin, uint64_t end);
  bool Next(RiffChunk* chunk);
  // The region of a list chunk's contents.
  RiffWalker Inside(const RiffChunk& list) const { return RiffWalker(source_, list.data, list.data + list.size); }

 private:
  ByteSource& source_;
  uint64_t pos_, end_;
};

// Appends little-endian values.
inline void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
inline void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}

}  // namespace media
