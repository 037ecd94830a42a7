/*
 * Bounds-checked reads from a file or from memory, and a chunk walker that reads each header
 * through them; FileSource fixes its size once, when built, and RiffWalker clamps its region to
 * the source's size.
 */
#include "platform/media/riff.h"

#include <cstring>

#include "util/byte_order.h"

namespace media {

FileSource::FileSource(plat::FileHandle file) : file_(file) {
  if (file_ != plat::kInvalidFile && !plat::FileSize(file_, &size_)) {
    plat::FileClose(file_);
    file_ = plat::kInvalidFile;
  }
}

FileSource::~FileSource() {
  if (file_ != plat::kInvalidFile) plat::FileClose(file_);
}

bool FileSource::ReadAt(uint64_t position, void* destination, size_t bytes) {
  // The test is bytes > size_ - position, made only once position <= size_, so no sum can wrap:
  // with size 100, position 96 and 8 bytes, 8 > 4 fails.
  if (file_ == plat::kInvalidFile || position > size_ || bytes > size_ - position) return false;
  if (bytes == 0) return true;
  return plat::FileSeek(file_, position) && plat::FileRead(file_, destination, bytes) == bytes;
}

bool MemorySource::ReadAt(uint64_t position, void* destination, size_t bytes) {
  if (position > size_ || bytes > size_ - position) return false;
  if (bytes) std::memcpy(destination, data_ + position, bytes);
  return true;
}

RiffWalker::RiffWalker(ByteSource& source, uint64_t begin, uint64_t end)
    : source_(source), pos_(begin), end_(end < source.Size() ? end : source.Size()) {}

bool RiffWalker::Next(RiffChunk* chunk) {
  uint8_t head[12];
  if (pos_ >= end_ || end_ - pos_ < 8 || !source_.ReadAt(pos_, head, 8)) return false;
  RiffChunk c;
  c.id = load_le32(head);
  uint64_t size = load_le32(head + 4);
  c.data = pos_ + 8;
  // The list type is taken only when the chunk claims at least 4 bytes and 4 lie inside the
  // region; otherwise form stays 0.
  if ((c.id == FourCC("RIFF") || c.id == FourCC("LIST")) && size >= 4 && end_ - c.data >= 4 &&
      source_.ReadAt(c.data, head + 8, 4)) {
    c.form = load_le32(head + 8);
    c.data += 4;
    size -= 4;
  }
  const uint64_t room = end_ - c.data;
  c.cut = size > room;
  c.size = c.cut ? room : size;
  *chunk = c;
  // An odd size skips a pad byte: size 5 at data 20 puts the next header at 26. A cut chunk moves
  // to the end, so the walk stops.
  pos_ = c.cut ? end_ : c.data + size + (size & 1);
  return true;
}

}  // namespace media
