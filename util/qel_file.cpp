/*
 * Implements the buffered QELFile, which reads and writes bytes, little-endian values and bit
 * fields least significant bit first. One buffer serves both modes: file_pointer follows the
 * handle, buffer_pos and fill_limit bound the buffered bytes, and bit_buffer and bit_count hold a
 * partial byte. A transfer in the other mode switches modes first, and the switch keeps the
 * position that QELFileGetPos reports. Failed writes, seeks, flushes and closes only set
 * write_error, which QELFileCloseChecked returns.
 */
#include "util/qel_file.h"

#include <algorithm>
#include <cstring>

#include "util/aligned_alloc.h"
#include "util/byte_order.h"
#include "util/checked_size.h"

namespace {

bool is_open(const QELFile* f) { return f && f->handle != plat::kInvalidFile; }

uint64_t logical_position(const QELFile* f) {
  // Writing: the buffered bytes are not yet on the handle, so they are added. Reading: the unread
  // bytes are subtracted. A partial byte already taken from the buffer still counts as the current
  // byte, so 1 more comes off. Example: fp 4096, fill 4096, pos 10 with 3 bits taken gives 9.
  if (f->mode == kQELFileWriting) return f->file_pointer + f->buffer_pos;
  // Written as fp - (fill - pos): right after open fp is 0 while the buffer counts as full.
  return f->file_pointer - (f->fill_limit - f->buffer_pos) - (f->bit_count ? 1 : 0);
}

// The buffer size for a caller's size argument, or 0 when no block that large may be asked for.
uint32_t capacity_for(int32_t size) {
  // A negative size means the same capacity as its magnitude. Zero still gets kQELFileMinBuffer.
  uint64_t magnitude = size < 0 ? uint64_t(-int64_t(size)) : uint64_t(size);
  uint64_t capacity = std::max<uint64_t>(kQELFileMinBuffer, magnitude);
  uint64_t block;
  // ensure_buffer allocates capacity + align − 1 bytes, so that sum is checked against
  // kMaxBlockBytes. A capacity of 0 leaves the file unbuffered.
  if (!checked_add(capacity, kQELFileBufferAlign - 1, &block) || block > kMaxBlockBytes) return 0;
  return uint32_t(capacity);
}

// Allocates the buffer on first use; when that fails the file goes on unbuffered.
void ensure_buffer(QELFile* f) {
  if (f->buffer || f->capacity == 0) return;
  // Alignment is done by rounding up, which needs kQELFileBufferAlign to be a power of two.
  // raw_buffer keeps the allocation's own address for AlignedFree.
  f->raw_buffer = static_cast<uint8_t*>(AlignedAlloc(size_t(f->capacity) + kQELFileBufferAlign - 1));
  if (!f->raw_buffer) {
    // With fill_limit and capacity at 0, get_nb and put_nb send every transfer straight to the
    // handle.
    f->capacity = f->fill_limit = f->buffer_pos = 0;
    return;
  }
  uintptr_t at =
      (reinterpret_cast<uintptr_t>(f->raw_buffer) + kQELFileBufferAlign - 1) & ~uintptr_t(kQELFileBufferAlign - 1);
  f->buffer = reinterpret_cast<uint8_t*>(at);
}

QELFile* new_record(const char* name, int32_t buffer_size) {
  // The name must leave room for its terminator in the record.
  if (!name || std::strlen(name) >= kQELFileNameRoom) return nullptr;
  auto* f = static_cast<QELFile*>(AlignedAlloc(sizeof(QELFile)));
  if (!f) return nullptr;
  std::memset(f, 0, sizeof(*f));
  f->handle = plat::kInvalidFile;
  std::strcpy(f->name, name);
  f->capacity = capacity_for(buffer_size);
  f->cached_size = kQELFileSizeUnknown;
  return f;
}

void free_record(QELFile* f) {
  AlignedFree(f->raw_buffer);
  AlignedFree(f);
}

// Writes at the handle's position; anything short of `bytes` marks the file.
uint32_t write_out(QELFile* f, const void* data, uint32_t bytes) {
  uint32_t written = uint32_t(plat::FileWrite(f->handle, data, bytes));
  if (written < bytes) f->write_error = 1;
  // The pointer advances by what was actually written, so it stays at the handle's real position
  // after a short write.
  f->file_pointer += written;
  return written;
}

void write_buffer_out(QELFile* f) {
  // buffer_pos returns to 0 whatever write_out managed to write. A short write shows only in
  // write_error.
  if (f->buffer_pos) write_out(f, f->buffer, f->buffer_pos);
  f->buffer_pos = 0;
}

// Moves the handle. When the system refuses, the file is marked (so the checked close
// reports it) and the file pointer follows where the handle really is, so that later
// transfers agree with the reported position.
void seek_handle(QELFile* f, uint64_t target) {
  if (plat::FileSeek(f->handle, target)) {
    f->file_pointer = target;
  } else {
    f->write_error = 1;
    uint64_t at;
    if (plat::FileTell(f->handle, &at)) f->file_pointer = at;
  }
  // A seek always drops the partial byte.
  f->bit_count = 0;
  f->bit_buffer = 0;
}

uint64_t measured_size(QELFile* f) {
  if (f->cached_size == kQELFileSizeUnknown) {
    uint64_t size = 0;
    // The size is measured once per record. A failed measurement counts as 0, and set_pos raises
    // the cached value later.
    if (!plat::FileSize(f->handle, &size)) size = 0;
    f->cached_size = size;
  }
  return f->cached_size;
}

// Declared early because pad_waiting_bits hands its byte to put_nb.
uint32_t put_nb(QELFile* f, const uint8_t* data, uint32_t bytes);

// Writing: completes the partial byte with zero bits and hands it on.
void pad_waiting_bits(QELFile* f) {
  // Reading: the taken bits are only dropped.
  if (f->mode == kQELFileWriting && f->bit_count) {
    uint8_t last = uint8_t(f->bit_buffer);
    f->bit_count = 0;
    f->bit_buffer = 0;
    put_nb(f, &last, 1);
  }
  f->bit_count = 0;
  f->bit_buffer = 0;
}

void flush(QELFile* f, bool hard) {
  // Reading keeps its buffer. Only the partial byte goes.
  if (f->mode != kQELFileWriting) {
    f->bit_count = 0;
    f->bit_buffer = 0;
    return;
  }
  pad_waiting_bits(f);
  write_buffer_out(f);
  // A hard flush also asks the system to flush, and a refusal is recorded like a write error.
  if (hard && !plat::FileFlush(f->handle)) f->write_error = 1;
}

// The return value is the position before the move, not the target.
uint64_t set_pos(QELFile* f, uint64_t target) {
  uint64_t current = logical_position(f);
  if (target == current) return current;
  // Before leaving a position past the measured size, the size is raised to it, so written data
  // stays inside QELFileSize.
  if (f->cached_size != kQELFileSizeUnknown && current > f->cached_size) f->cached_size = current;
  if (f->mode == kQELFileWriting) {
    flush(f, false);
    seek_handle(f, target);
    return current;
  }
  // start is the file position of buffer[0]. The check file_pointer ≥ fill_limit keeps the
  // subtraction from wrapping. Example: fp 8192, fill 4096, so start is 4096; target 5000 gives
  // buffer_pos 904.
  uint64_t start = f->file_pointer - f->fill_limit;
  if (f->buffer_pos < f->fill_limit && f->file_pointer >= f->fill_limit && target >= start &&
      target < f->file_pointer) {
    // A move inside the unread buffer costs no system call; the partial byte belongs to
    // the old position, so its bits go.
    f->buffer_pos = uint32_t(target - start);
    f->bit_count = 0;
    f->bit_buffer = 0;
    return current;
  }
  // The buffer is empty at its full size again: a read at the end may have left a fill
  // limit of 0, which would send every later read past the buffer.
  f->fill_limit = f->buffer_pos = f->capacity;
  seek_handle(f, target);
  return current;
}

// A switch of mode keeps the byte position that QELFileGetPos reports; waiting output bits
// are padded into the file, bits taken by the reader are dropped.
void switch_to_reading(QELFile* f) {
  if (f->mode != kQELFileWriting) return;
  // The position excludes the waiting partial byte. Flushing pads that byte at this position, and
  // set_pos moves back to it. Example: position 10 with 3 bits waiting; byte 10 is written, the
  // handle is at 11, and reading resumes at byte 10.
  uint64_t position = logical_position(f);
  flush(f, false);
  f->mode = kQELFileReading;
  // Marks the buffer as fully read, so the position is file_pointer until set_pos moves it.
  f->buffer_pos = f->fill_limit;
  set_pos(f, position);
}

void switch_to_writing(QELFile* f) {
  if (f->mode != kQELFileReading) return;
  uint64_t position = logical_position(f);
  // Bits taken from a partial byte are dropped, and writing starts on that byte, which
  // logical_position counted.
  f->bit_count = 0;
  f->bit_buffer = 0;
  f->mode = kQELFileWriting;
  f->buffer_pos = 0;
  f->fill_limit = f->capacity;
  // The handle is moved only when read-ahead has taken it past the position. Unread buffered bytes
  // are discarded.
  if (position != f->file_pointer) seek_handle(f, position);
}

// Moves whole bytes only: the bit state is ignored here and handled in get_bytes.
uint32_t get_nb(QELFile* f, uint8_t* destination, uint32_t bytes) {
  switch_to_reading(f);
  ensure_buffer(f);
  uint32_t delivered = 0;
  for (;;) {
    uint32_t take = std::min(f->fill_limit - f->buffer_pos, bytes - delivered);
    if (take) {
      std::memcpy(destination + delivered, f->buffer + f->buffer_pos, take);
      f->buffer_pos += take;
      delivered += take;
    }
    uint32_t rest = bytes - delivered;
    if (rest == 0) break;
    // A remainder of at least a full buffer is read straight into the destination. When
    // unbuffered, fill_limit is 0 and every read goes this way.
    if (rest >= f->fill_limit) {
      uint32_t got = uint32_t(plat::FileRead(f->handle, destination + delivered, rest));
      f->file_pointer += got;
      delivered += got;
      break;
    }
    // Otherwise the buffer is refilled. A short refill lowers fill_limit, and 0 means end of file.
    uint32_t got = uint32_t(plat::FileRead(f->handle, f->buffer, f->capacity));
    f->fill_limit = got;
    f->buffer_pos = 0;
    f->file_pointer += got;
    if (got == 0) break;
  }
  return delivered;
}

uint32_t put_nb(QELFile* f, const uint8_t* data, uint32_t bytes) {
  // The buffer must exist before the copy. A failed allocation leaves fill_limit at 0 after the
  // switch, so all data goes through write_out.
  ensure_buffer(f);
  switch_to_writing(f);
  uint32_t taken = 0;
  for (;;) {
    uint32_t rest = bytes - taken;
    // An empty buffer with more data than it holds is skipped and written directly instead of
    // being copied in pieces.
    if (f->buffer_pos < f->fill_limit && !(f->buffer_pos == 0 && rest > f->fill_limit)) {
      uint32_t take = std::min(f->fill_limit - f->buffer_pos, rest);
      std::memcpy(f->buffer + f->buffer_pos, data + taken, take);
      f->buffer_pos += take;
      taken += take;
      rest -= take;
    }
    if (rest == 0) break;
    write_buffer_out(f);
    // A remainder smaller than the buffer goes back into the emptied buffer. A larger one is
    // written straight from the caller's data.
    if (rest < f->fill_limit) continue;
    taken += write_out(f, data + taken, rest);
    break;
  }
  return taken;
}

uint32_t get_bytes(QELFile* f, uint8_t* destination, uint32_t bytes) {
  switch_to_reading(f);
  uint32_t delivered = get_nb(f, destination, bytes);
  uint32_t b = f->bit_count;
  if (b == 0 || delivered == 0) return delivered;
  // With b bits of the current byte taken, each delivered byte combines the previous byte's top 8
  // − b bits with the next byte's low b bits. The new raw byte becomes the partial byte, and
  // bit_count stays b. Example b = 3: carry = last >> 3, out = carry | in << 5.
  uint32_t carry = (f->bit_buffer & 0xFF) >> b;
  for (uint32_t i = 0; i < delivered; ++i) {
    uint32_t in = destination[i];
    destination[i] = uint8_t(carry | (in << (8 - b)));
    carry = in >> b;
    f->bit_buffer = in;
  }
  return delivered;
}

uint32_t put_bytes(QELFile* f, const uint8_t* data, uint32_t bytes) {
  switch_to_writing(f);
  uint32_t b = f->bit_count;
  if (b == 0) return put_nb(f, data, bytes);
  // Merged bytes go out in chunks; the partial byte carries the top bits over.
  uint8_t chunk[256];
  uint32_t taken = 0;
  while (taken < bytes) {
    uint32_t n = std::min<uint32_t>(sizeof(chunk), bytes - taken);
    uint32_t partial = f->bit_buffer;
    for (uint32_t i = 0; i < n; ++i) {
      // Example b = 3, partial 0b101, data 0xFF: out is 0x7FD, the chunk byte is 0xFD and the new
      // partial is 0b111.
      uint32_t out = (uint32_t(data[taken + i]) << b) | partial;
      chunk[i] = uint8_t(out);
      partial = out >> 8;
    }
    uint32_t put = put_nb(f, chunk, n);
    taken += put;
    if (put < n) {
      // A failed write (an unbuffered file on a full disk): stop, with the partial byte
      // that follows the last byte written.
      if (put) f->bit_buffer = uint32_t(data[taken - 1]) >> (8 - b);
      break;
    }
    f->bit_buffer = partial;
  }
  return taken;
}

template <int N>
uint32_t get_value(QELFile* f) {
  // The fast path needs whole-byte alignment and N unread bytes in the buffer. Values are
  // little-endian.
  if (f->buffer && f->mode == kQELFileReading && f->bit_count == 0 && f->fill_limit - f->buffer_pos >= N) {
    const uint8_t* p = f->buffer + f->buffer_pos;
    f->buffer_pos += N;
    return N == 1 ? p[0] : N == 2 ? load_le16(p) : load_le32(p);
  }
  // The zeroed bytes make a short read come back with its missing high bytes as 0.
  uint8_t bytes[4] = {0, 0, 0, 0};
  get_bytes(f, bytes, N);
  return load_le32(bytes);
}

template <int N>
void put_value(QELFile* f, uint32_t value) {
  if (f->buffer && f->mode == kQELFileWriting && f->bit_count == 0 && f->fill_limit - f->buffer_pos >= N) {
    uint8_t* p = f->buffer + f->buffer_pos;
    f->buffer_pos += N;
    if (N == 1)
      p[0] = uint8_t(value);
    else if (N == 2)
      store_le16(p, uint16_t(value));
    else
      store_le32(p, value);
    return;
  }
  uint8_t bytes[4];
  store_le32(bytes, value);
  put_bytes(f, bytes, N);
}

// Shifting by 32 is undefined in C++, so k ≥ 32 keeps every bit.
uint32_t low_bits(uint32_t v, uint32_t k) { return k >= 32 ? v : v & ((1u << k) - 1); }

// 1 to 7 bits.
uint32_t get_few_bits(QELFile* f, uint32_t k) {
  // b bits of the byte in bit_buffer are already taken. b = 0 means no byte is in progress.
  // Example b = 6, k = 5: 2 bits remain, the next byte supplies 3 more, and bit_count becomes 3.
  uint32_t b = f->bit_count;
  uint32_t available = b ? 8 - b : 0;
  uint32_t value = b ? (f->bit_buffer & 0xFF) >> b : 0;
  if (available < k) {
    uint8_t next = 0;
    if (f->buffer && f->mode == kQELFileReading && f->buffer_pos < f->fill_limit) {
      next = f->buffer[f->buffer_pos++];
    } else if (get_nb(f, &next, 1) == 0) {
      // Past the end the missing bits read as zero and the position stays at the end.
      f->bit_count = 0;
      f->bit_buffer = 0;
      return low_bits(value, k);
    }
    f->bit_buffer = next;
    value |= uint32_t(next) << available;
  }
  // When b + k reaches 8, bit_count becomes 0, meaning the byte is used up.
  f->bit_count = (b + k) & 7;
  return low_bits(value, k);
}

// 1 to 7 bits.
void put_few_bits(QELFile* f, uint32_t value, uint32_t k) {
  uint32_t b = f->bit_count;
  // The waiting bits occupy bits 0 to b − 1 of acc, and the new bits sit above them. Example: b =
  // 6, k = 5 gives 11 bits; the low byte goes out and 3 bits stay waiting.
  uint32_t acc = (b ? f->bit_buffer : 0) | (low_bits(value, k) << b);
  b += k;
  if (b >= 8) {
    uint8_t full = uint8_t(acc);
    f->bit_count = b & 7;
    f->bit_buffer = acc >> 8;
    if (f->buffer && f->mode == kQELFileWriting && f->buffer_pos < f->fill_limit)
      f->buffer[f->buffer_pos++] = full;
    else
      put_nb(f, &full, 1);
  } else {
    f->bit_count = b;
    f->bit_buffer = acc;
  }
}

bool get_byte(QELFile* f, uint8_t* c) {
  if (f->buffer && f->mode == kQELFileReading && f->bit_count == 0 && f->buffer_pos < f->fill_limit) {
    *c = f->buffer[f->buffer_pos++];
    return true;
  }
  return get_bytes(f, c, 1) == 1;
}

void close_file(QELFile* f) {
  if (f->handle != plat::kInvalidFile) {
    // Flushing pads waiting bits into a last byte before the handle closes.
    flush(f, false);
    if (!plat::FileClose(f->handle)) f->write_error = 1;
    f->handle = plat::kInvalidFile;
  }
}

// A new record in writing mode on the handle `make` gives for the name.
QELFile* create_with(const char* name, int32_t buffer_size, plat::FileHandle (*make)(const char*)) {
  QELFile* f = new_record(name, buffer_size);
  if (!f) return nullptr;
  f->handle = make(name);
  if (f->handle == plat::kInvalidFile) {
    free_record(f);
    return nullptr;
  }
  // A size of 0 allocates the buffer at once. Any other size waits for the first transfer.
  if (buffer_size == 0) ensure_buffer(f);
  f->mode = kQELFileWriting;
  f->buffer_pos = 0;
  // fill_limit is set from capacity before any buffer exists. put_nb's call to ensure_buffer
  // zeroes it if allocation fails.
  f->fill_limit = f->capacity;
  return f;
}

}  // namespace

QELFile* QELFileCreateNew(const char* name, int32_t buffer_size) {
  return create_with(name, buffer_size, plat::FileCreateNew);
}

uint32_t QELFileCloseChecked(QELFile* file) {
  if (!file) return 0;
  close_file(file);
  // 1 when any write, seek, flush or close on this record failed. A null file reports 0.
  uint32_t error = file->write_error;
  free_record(file);
  return error;
}

uint64_t QELFileGetLong(QELFile* file, void* destination, uint64_t bytes) {
  // The largest piece one read moves.
  constexpr uint32_t kPiece = 1u << 30;
  auto* to = static_cast<uint8_t*>(destination);
  uint64_t got = 0;
  while (got < bytes) {
    const uint32_t n = uint32_t(std::min<uint64_t>(bytes - got, kPiece));
    const uint32_t arrived = QELFileGetNB(file, to + got, n);
    got += arrived;
    if (arrived < n) break;
  }
  return got;
}

extern "C" {

QELFile* QELFileOpen(int32_t buffer_size, const char* name, uint32_t mode) {
  if (mode != kQELFileModeRead && mode != kQELFileModeReadWrite) return nullptr;
  QELFile* f = new_record(name, buffer_size);
  if (!f) return nullptr;
  f->handle = plat::FileOpen(name, mode == kQELFileModeRead ? plat::FileAccess::kRead : plat::FileAccess::kReadWrite);
  if (f->handle == plat::kInvalidFile) {
    free_record(f);
    return nullptr;
  }
  if (buffer_size == 0) ensure_buffer(f);
  f->mode = kQELFileReading;
  // A buffer marked as fully read makes the first read refill it and the reported position 0.
  f->fill_limit = f->buffer_pos = f->capacity;
  return f;
}

// share_read is not used, so the three create calls differ only in argument order.
QELFile* QELFileCreateWithShare(const char* name, int32_t buffer_size, uint32_t /*share_read*/) {
  return create_with(name, buffer_size, plat::FileCreate);
}

QELFile* QELFileCreate(int32_t buffer_size, const char* name) { return QELFileCreateWithShare(name, buffer_size, 0); }

QELFile* QELFileCreateWithRead(int32_t buffer_size, const char* name) {
  return QELFileCreateWithShare(name, buffer_size, 1);
}

void QELFileClose(QELFile* file) { QELFileCloseChecked(file); }

void QELFileFlush(QELFile* file, uint32_t hard) {
  if (is_open(file)) flush(file, hard != 0);
}

uint64_t QELFileGetPos(QELFile* file) { return is_open(file) ? logical_position(file) : 0; }

// Returns the position before the move, or 0 for a closed file.
uint64_t QELFileSetPos(QELFile* file, uint64_t position) { return is_open(file) ? set_pos(file, position) : 0; }

uint64_t QELFileSize(QELFile* file) {
  if (!is_open(file)) return 0;
  // A position past the measured size counts as the size, so data written beyond the end is
  // included.
  return std::max(measured_size(file), logical_position(file));
}

uint8_t QELFileAtEnd(QELFile* file) {
  // A closed or null file counts as being at its end.
  if (!is_open(file)) return 1;
  // Against the measured size: QELFileSize never falls below the position.
  return logical_position(file) >= measured_size(file);
}

uint8_t QELFileIsInBuffer(QELFile* file, uint64_t position) {
  // Mirrors set_pos's fast path: only reading mode with unread buffered bytes qualifies. The range
  // is [fp − fill, fp).
  if (!is_open(file) || file->mode != kQELFileReading || file->buffer_pos >= file->fill_limit ||
      file->file_pointer < file->fill_limit)
    return 0;
  return position >= file->file_pointer - file->fill_limit && position < file->file_pointer;
}

// Writing: the bits waiting to complete a byte. Reading: the bits already taken from the current
// byte.
uint64_t QELFileBitPos(QELFile* file) { return is_open(file) ? file->bit_count : 0; }

void QELFileByteAlign(QELFile* file) {
  // Reading drops the taken bits, so the position moves on to the next whole byte.
  if (is_open(file)) pad_waiting_bits(file);
}

void QELFileAlign(QELFile* file, uint32_t alignment) {
  if (!is_open(file)) return;
  pad_waiting_bits(file);
  if (alignment <= 1) return;
  uint64_t position = logical_position(file);
  uint64_t r = position % alignment;
  uint64_t target;
  // An alignment that would overflow the position leaves it where it is.
  if (r == 0 || !checked_add(position, alignment - r, &target)) return;
  uint64_t size = QELFileSize(file);
  // Within the file, only the position moves and the bytes are kept. Example: position 10,
  // alignment 8, size 20 gives position 16 unchanged.
  if (target <= size) {
    set_pos(file, target);
    return;
  }
  // Past the end, the file grows with zeros. Example: position 10, alignment 8, size 12; the
  // position moves to 12 and 4 zero bytes are written.
  set_pos(file, size);
  static const uint8_t zeros[256] = {};
  for (uint64_t left = target - size; left;) {
    uint32_t n = uint32_t(std::min<uint64_t>(left, sizeof(zeros)));
    if (file->buffer && file->mode == kQELFileWriting && file->bit_count == 0 &&
        file->fill_limit - file->buffer_pos >= n) {
      std::memset(file->buffer + file->buffer_pos, 0, n);
      file->buffer_pos += n;
    } else {
      put_bytes(file, zeros, n);
    }
    left -= n;
  }
}

// Whole bytes regardless of bit state. QELFileGet below shifts them to the current bit offset.
uint32_t QELFileGetNB(QELFile* file, void* destination, uint32_t bytes) {
  if (!is_open(file) || bytes == 0) return 0;
  return get_nb(file, static_cast<uint8_t*>(destination), bytes);
}

uint32_t QELFileGet(QELFile* file, void* destination, uint32_t bytes) {
  if (!is_open(file) || bytes == 0) return 0;
  return get_bytes(file, static_cast<uint8_t*>(destination), bytes);
}

uint8_t QELFileGet8(QELFile* file) { return is_open(file) ? uint8_t(get_value<1>(file)) : 0; }
uint16_t QELFileGet16(QELFile* file) { return is_open(file) ? uint16_t(get_value<2>(file)) : 0; }
uint32_t QELFileGet32(QELFile* file) { return is_open(file) ? get_value<4>(file) : 0; }

uint32_t QELFileGetBits(QELFile* file, uint32_t count) {
  if (!is_open(file) || count == 0) return 0;
  switch_to_reading(file);
  // Counts map into 1..32: 33 reads 1 bit, and 32 stays 32.
  count = ((count - 1) & 31) + 1;
  if (count == 32) return get_value<4>(file);
  // Whole bytes come first, then the rest from get_few_bits above them. Example: 13 bits are a
  // byte for bits 0 to 7 and 5 bits for bits 8 to 12.
  uint32_t low = 0, shift = 0;
  if (count >= 24) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    // No 3-byte get_value exists, so three bytes go through get_bytes into a zeroed word.
    get_bytes(file, bytes, 3);
    low = load_le32(bytes);
    shift = 24;
  } else if (count >= 16) {
    low = get_value<2>(file);
    shift = 16;
  } else if (count >= 8) {
    low = get_value<1>(file);
    shift = 8;
  }
  if (count == shift) return low;
  return low | (get_few_bits(file, count - shift) << shift);
}

uint32_t QELFilePutNB(QELFile* file, const void* data, uint32_t bytes) {
  if (!is_open(file) || bytes == 0) return 0;
  return put_nb(file, static_cast<const uint8_t*>(data), bytes);
}

uint32_t QELFilePut(QELFile* file, const void* data, uint32_t bytes) {
  if (!is_open(file) || bytes == 0) return 0;
  return put_bytes(file, static_cast<const uint8_t*>(data), bytes);
}

uint8_t QELFilePut8(QELFile* file, uint8_t value) {
  if (is_open(file)) put_value<1>(file, value);
  return value;
}
uint16_t QELFilePut16(QELFile* file, uint16_t value) {
  if (is_open(file)) put_value<2>(file, value);
  return value;
}
uint32_t QELFilePut32(QELFile* file, uint32_t value) {
  if (is_open(file)) put_value<4>(file, value);
  return value;
}

void QELFilePutBits(QELFile* file, uint32_t value, uint32_t count) {
  if (!is_open(file) || count == 0) return;
  switch_to_writing(file);
  // Same mapping as QELFileGetBits, so both sides agree on counts above 32.
  count = ((count - 1) & 31) + 1;
  if (count == 32) {
    put_value<4>(file, value);
    return;
  }
  uint32_t shift = 0;
  if (count >= 24) {
    uint8_t bytes[4];
    store_le32(bytes, value);
    put_bytes(file, bytes, 3);
    shift = 24;
  } else if (count >= 16) {
    put_value<2>(file, value);
    shift = 16;
  } else if (count >= 8) {
    put_value<1>(file, value);
    shift = 8;
  }
  // put_few_bits masks the rest, so value bits above count are never written. Example: 13 bits are
  // the low byte, then bits 8 to 12.
  if (count > shift) put_few_bits(file, value >> shift, count - shift);
}

char* QELFileGetName(QELFile* file, char* destination) {
  if (!is_open(file)) return nullptr;
  // The destination must hold kQELFileNameRoom bytes. The returned pointer is the record's own
  // copy, valid until close.
  if (destination) std::strcpy(destination, file->name);
  return file->name;
}

char* QELFileGetLine(QELFile* file, char* destination, uint32_t size) {
  // A size of 0 leaves no room even for the terminator.
  if (!destination || size == 0) return destination;
  uint32_t stored = 0;
  if (is_open(file)) {
    // A line longer than size − 1 bytes is cut, and its rest comes with the next call.
    while (stored < size - 1 && !QELFileAtEnd(file)) {
      uint8_t c;
      // A read that delivers nothing (a failing device, a size raised past the data) ends the line.
      if (!get_byte(file, &c)) break;
      destination[stored++] = char(c);
      if (c == '\n') break;
    }
  }
  while (stored && (destination[stored - 1] == '\n' || destination[stored - 1] == '\r')) --stored;
  destination[stored] = 0;
  return destination;
}

uint32_t QELFileGetTime(QELFile* file) {
  uint64_t filetime;
  if (!is_open(file) || !plat::FileGetWriteTime(file->handle, &filetime)) return 0;
  // Only the high 32 bits of the write time are returned. 0 means a closed file or a failed query.
  return uint32_t(filetime >> 32);
}

void QELFileSetTime(QELFile* file, uint32_t high) {
  if (!is_open(file)) return;
  // Buffered bytes reach the file before the time is set. The low 32 bits of the time become 0.
  flush(file, false);
  plat::FileSetTimes(file->handle, uint64_t(high) << 32);
}

uint32_t QELFileErase(const char* name) { return uint32_t(plat::FileErase(name)); }

// The new name comes first here but second in the platform call.
uint32_t QELFileRename(const char* new_name, const char* existing_name) {
  return uint32_t(plat::FileRename(existing_name, new_name));
}

}  // extern "C"
