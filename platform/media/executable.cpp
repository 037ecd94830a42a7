/*
 * Finds a movie appended to a program file by reading its byte offset as text, either from the PE
 * string-table resource or from the marked command-line block, then opening the file read-only and
 * seeking there. PeImage::Open must run first: it reads the DOS header, the PE and optional
 * headers, the resource directory entry and the section table into members. The later calls read
 * through those members. StringBlock walks the resource tree with Find, type, then block, then
 * first language, then the data entry. Resource bounds each read to the resource area, and ReadRva
 * maps virtual addresses to file offsets through the sections.
 */
#include "platform/media/executable.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "util/byte_order.h"
#include "util/marked_block.h"

namespace exe {

namespace {

constexpr uint32_t kStringTable = 6;  // RT_STRING
// Caps the section table read at 96 × 40 = 3840 bytes.
constexpr uint32_t kMaxSections = 96;

// Filled from each 40-byte section header: virtual address at 12, virtual size at 8, stored size
// at 16, file offset at 20.
struct Section {
  uint32_t address, virtual_size, raw_size, raw_offset;
};

class PeImage {
 public:
  explicit PeImage(media::ByteSource& file) : file_(file) {}

  bool Open() {
    uint8_t dos[64];
    // The 64-byte DOS header must start "MZ"; its word at 0x3C gives the PE header's file offset.
    if (!file_.ReadAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint64_t pe = load_le32(dos + 0x3C);
    uint8_t head[24];
    // 24 bytes cover the 4-byte signature and the 20-byte file header, whose section count sits at
    // 6 and optional header size at 20, both counted from the signature.
    if (!file_.ReadAt(pe, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) return false;
    const uint16_t sections = load_le16(head + 6), optional_size = load_le16(head + 20);
    // At least 2 bytes are needed to read the magic.
    if (sections == 0 || sections > kMaxSections || optional_size < 2) return false;
    std::vector<uint8_t> optional(optional_size);
    if (!file_.ReadAt(pe + 24, optional.data(), optional.size())) return false;
    const uint16_t magic = load_le16(optional.data());
    // PE32+ (0x20B) keeps the directory count at 108, PE32 (0x10B) at 92; any other magic is
    // refused.
    const size_t count_at = magic == 0x20B ? 108 : magic == 0x10B ? 92 : 0;
    if (count_at == 0 || optional.size() < count_at + 4) return false;
    const uint32_t directories = load_le32(&optional[count_at]);
    // Directories follow the count, 8 bytes each (address, size); for PE32+ the resource entry
    // sits at 108 + 4 + 16 = 128.
    const size_t resource_at = count_at + 4 + 2 * 8;  // directory 2: resources
    if (directories <= 2 || optional.size() < resource_at + 8) return false;
    resource_rva_ = load_le32(&optional[resource_at]);
    resource_size_ = load_le32(&optional[resource_at + 4]);
    // The 40-byte section headers follow the optional header directly.
    std::vector<uint8_t> table(size_t(sections) * 40);
    if (!file_.ReadAt(pe + 24 + optional_size, table.data(), table.size())) return false;
    for (uint16_t i = 0; i < sections; ++i) {
      const uint8_t* s = &table[size_t(i) * 40];
      sections_.push_back(Section{load_le32(s + 12), load_le32(s + 8), load_le32(s + 16), load_le32(s + 20)});
    }
    return resource_rva_ != 0 && resource_size_ != 0;
  }

  // Reads `bytes` at a virtual address, only from a section's stored bytes.
  bool ReadRva(uint64_t rva, void* out, size_t bytes) {
    // The first section whose stored bytes hold the whole read answers it; a read spanning two
    // sections fails.
    for (const Section& s : sections_) {
      if (rva < s.address) continue;
      const uint64_t into = rva - s.address;
      // A virtual size of 0 means the stored size counts alone.
      const uint64_t stored = std::min<uint64_t>(s.raw_size, s.virtual_size ? s.virtual_size : s.raw_size);
      // Written as a subtraction so that into + bytes cannot overflow. Example: address 0x1000,
      // 0x200 stored, 16 bytes at 0x11F8 leaves 8, so the section is skipped.
      if (into >= stored || bytes > stored - into) continue;
      return file_.ReadAt(uint64_t(s.raw_offset) + into, out, bytes);
    }
    return false;
  }

  // The entry of a resource directory (an offset inside the resources) with the given id,
  // or its first entry when `id` is 0; the entry's target offset and whether it is a
  // directory.
  bool Find(uint32_t directory, uint32_t id, uint32_t* target, bool* is_directory) {
    uint8_t head[16];
    if (!Resource(directory, head, sizeof head)) return false;
    // The header is 16 bytes; named and id entry counts at 12 and 14 are summed, and 8-byte
    // entries follow it.
    const uint32_t entries = uint32_t(load_le16(head + 12)) + load_le16(head + 14);
    for (uint32_t i = 0; i < entries; ++i) {
      uint8_t e[8];
      if (!Resource(directory + 16 + 8 * uint64_t(i), e, sizeof e)) return false;
      const uint32_t name = load_le32(e), to = load_le32(e + 4);
      // Entries whose name has the high bit set are names, not ids, so they never match a nonzero
      // id.
      if (id != 0 && ((name & 0x80000000u) || name != id)) continue;
      *target = to & 0x7FFFFFFF;
      *is_directory = (to & 0x80000000u) != 0;
      // Directories lie after the one that names them; a pointer back could loop.
      return !*is_directory || *target > directory;
    }
    return false;
  }

  bool StringBlock(uint32_t block, std::vector<uint8_t>* out) {
    uint32_t types = 0, names = 0, data = 0;
    bool dir = false;
    // Root to type 6, then to the block's id, then to the first language, which must be a data
    // entry.
    if (!Find(0, kStringTable, &types, &dir) || !dir) return false;
    if (!Find(types, block, &names, &dir) || !dir) return false;
    if (!Find(names, 0, &data, &dir) || dir) return false;  // the first language
    uint8_t entry[16];
    // A data entry holds a virtual address at 0 and a size at 4; the address is read through
    // ReadRva, not as a resource offset.
    if (!Resource(data, entry, sizeof entry)) return false;
    const uint32_t rva = load_le32(entry), size = load_le32(entry + 4);
    // Sizes above 1 MiB are refused before the buffer is resized.
    if (size > (1u << 20)) return false;
    out->resize(size);
    return ReadRva(rva, out->data(), out->size());
  }

 private:
  // Offsets count from the resource start and are checked against the resource size without
  // overflow before mapping through the sections.
  bool Resource(uint64_t offset, void* out, size_t bytes) {
    return offset <= resource_size_ && bytes <= resource_size_ - offset && ReadRva(resource_rva_ + offset, out, bytes);
  }

  media::ByteSource& file_;
  uint32_t resource_rva_ = 0, resource_size_ = 0;
  std::vector<Section> sections_;
};

bool HasExecutableExtension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  // A '/' after the last dot means the dot lies in a directory name, as in "x.exe/".
  if (!dot || std::strchr(dot, '/')) return false;
  char ext[5] = {};
  // Upper-cases up to four characters, so "c.Exe" compares as ".EXE".
  for (int i = 0; i < 4 && dot[i]; ++i) ext[i] = char(dot[i] >= 'a' && dot[i] <= 'z' ? dot[i] - 32 : dot[i]);
  return dot[4] == 0 && (std::strcmp(ext, ".EXE") == 0 || std::strcmp(ext, ".SCR") == 0);
}

}  // namespace

// Block 0 is refused up front because Find reads an id of 0 as "the first entry".
bool PeStringTableBlock(media::ByteSource& file, uint32_t block, std::vector<uint8_t>* utf16) {
  PeImage pe(file);
  return block != 0 && pe.Open() && pe.StringBlock(block, utf16);
}

bool MarkedBlockText(media::ByteSource& file, std::string* text) {
  // The returned position is where the text block starts; a negative value means no marker was
  // found.
  const int64_t at = marked_block::Find(file.Size(), [&file](uint64_t position, uint8_t* out, size_t bytes) {
    return file.ReadAt(position, out, bytes);
  });
  if (at < 0) return false;
  uint8_t block[kMarkedBlockBytes];
  if (!file.ReadAt(uint64_t(at), block, sizeof block)) return false;
  // With no '~' the whole block is taken.
  text->assign(block, std::find(block, block + kMarkedBlockBytes, '~'));
  return true;
}

bool MovieOffsetInText(const std::vector<uint16_t>& units, uint64_t* offset) {
  for (size_t i = 0; i + 1 < units.size(); ++i) {
    // Only a ':' followed directly by a digit starts a number; "play: 5" has none.
    if (units[i] != ':' || units[i + 1] < '0' || units[i + 1] > '9') continue;
    uint64_t v = 0;
    for (size_t k = i + 1; k < units.size() && units[k] >= '0' && units[k] <= '9'; ++k)
      if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, uint64_t(units[k] - '0'), &v)) return false;
    *offset = v;
    return true;
  }
  return false;
}

bool FindAppendedMovie(const char* name, AppendedMovie* movie) {
  if (!name || !HasExecutableExtension(name)) return false;
  media::FileSource file(plat::FileOpen(name, plat::FileAccess::kRead));
  if (!file.ok()) return false;
  std::vector<uint16_t> units;
  std::vector<uint8_t> block;
  std::string marked;
  // Block 2 is tried before block 1. The UTF-16LE bytes become 16-bit units, and an odd trailing
  // byte is dropped.
  if (PeStringTableBlock(file, 2, &block) || PeStringTableBlock(file, 1, &block)) {
    for (size_t i = 0; i + 1 < block.size(); i += 2) units.push_back(load_le16(&block[i]));
  } else if (MarkedBlockText(file, &marked)) {
    units.assign(marked.begin(), marked.end());
  }
  uint64_t offset = 0;
  // An offset equal to the file size leaves no movie byte and is refused.
  if (!MovieOffsetInText(units, &offset) || offset >= file.Size()) return false;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A seek that lands elsewhere closes the descriptor, so nothing stays open on failure.
  if (::lseek(fd, off_t(offset), SEEK_SET) != off_t(offset)) {
    ::close(fd);
    return false;
  }
  // The caller now owns the descriptor and releases it with CloseAppendedMovie.
  movie->descriptor = fd;
  movie->offset = offset;
  return true;
}

void CloseAppendedMovie(AppendedMovie* movie) {
  if (movie->descriptor >= 0) ::close(movie->descriptor);
  // Reset to -1 so that a second call closes nothing.
  movie->descriptor = -1;
}

}  // namespace exe
