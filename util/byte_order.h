// Little- and big-endian loads and stores that work on unaligned memory, and a bounded cursor
// over outside bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t load_le16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // For example, bytes 01 02 give 0x0201; with load_be16 they give 0x0102.
  return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t load_le32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // Each byte is widened to uint32_t before shifting: shifting an int, such as 0x80 << 24, would
  // pass INT_MAX.
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline void store_le16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  // The cast keeps only the low eight bits of each shifted value.
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void store_le32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v >> 16);
  b[3] = uint8_t(v >> 24);
}
inline uint16_t load_be16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t load_be32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline void store_be16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
inline void store_be32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

// Reads outside bytes front to back and never past their end: a read that does not fit
// fails and leaves the cursor where it was.
class ByteCursor {
 public:
  // Only the pointer is kept, so the bytes must outlive the cursor.
  ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t position() const { return pos_; }
  // Cannot wrap, because every move checks that pos_ stays at or below size_.
  size_t remaining() const { return size_ - pos_; }
  bool skip(size_t n) {
    // Comparing with remaining(), not pos_ + n, cannot overflow even for a huge n.
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }
  size_t size() const { return size_; }
  // Moves to an absolute position inside the bytes (the end counts).
  bool seek(size_t pos) {
    // Seeking to size_ is allowed and leaves remaining() at 0.
    if (pos > size_) return false;
    pos_ = pos;
    return true;
  }
  bool u8(uint8_t* v) {
    if (remaining() < 1) return false;
    *v = data_[pos_++];
    return true;
  }
  bool le16(uint16_t* v) {
    if (remaining() < 2) return false;
    *v = load_le16(data_ + pos_);
    pos_ += 2;
    return true;
  }
  bool be16(uint16_t* v) {
    if (remaining() < 2) return false;
    *v = load_be16(data_ + pos_);
    pos_ += 2;
    return true;
  }
  bool be32(uint32_t* v) {
    if (remaining() < 4) return false;
    *v = load_be32(data_ + pos_);
    pos_ += 4;
    return true;
  }
  bool le32(uint32_t* v) {
    if (remaining() < 4) return false;
    *v = load_le32(data_ + pos_);
    pos_ += 4;
    return true;
  }
  bool bytes(void* dst, size_t n) {
    if (n > remaining()) return false;
    // Returning early means memcpy never gets a null dst, even when n is 0.
    if (n == 0) return true;
    std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  // At the end this points one past the bytes and must not be read.
  const uint8_t* here() const { return data_ + pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};
