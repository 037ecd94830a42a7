// The string tables of PE files built here, damaged copies of them, our own executables'
// marked block, and the appended-movie finder over both.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/media/executable.h"
#include "testing/fuzz_seeds.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A PE32+ file with one .rsrc section holding string-table block `block` (its strings, the
// rest empty), as a resource compiler lays it out.
Bytes PeWithStrings(uint32_t block, const std::vector<std::string>& strings) {
  // Each of the 16 strings is a 16-bit length followed by its characters as UTF-16LE; missing
  // strings are length 0.
  Bytes strings16;
  for (size_t i = 0; i < 16; ++i) {
    const std::string s = i < strings.size() ? strings[i] : "";
    uint8_t v[2];
    store_le16(v, uint16_t(s.size()));
    strings16.insert(strings16.end(), v, v + 2);
    for (char c : s) {
      strings16.push_back(uint8_t(c));
      strings16.push_back(0);
    }
  }
  // Three 0x18-byte directories (16-byte header plus one entry) at 0x00, 0x18 and 0x30, then a
  // 16-byte data entry at 0x48.
  Bytes rsrc(0x58, 0);
  auto directory = [&](size_t at, uint32_t id, uint32_t target) {
    // One id entry, its count at 14, id at 16 and target at 20.
    store_le16(&rsrc[at + 14], 1);
    store_le32(&rsrc[at + 16], id);
    store_le32(&rsrc[at + 20], target);
  };
  // A high bit on a target marks a subdirectory; the language entry's target 0x48 lacks it, so it
  // names the data entry.
  directory(0x00, 6, 0x80000000u | 0x18);
  directory(0x18, block, 0x80000000u | 0x30);
  directory(0x30, 0x409, 0x48);
  // The section maps to virtual address 0x1000, so the strings right after the 0x58 header bytes
  // lie at 0x1058.
  store_le32(&rsrc[0x48], 0x1000 + 0x58);
  store_le32(&rsrc[0x4C], uint32_t(strings16.size()));
  rsrc.insert(rsrc.end(), strings16.begin(), strings16.end());
  Bytes pe(0x200, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  store_le32(&pe[0x3C], 0x40);
  std::memcpy(&pe[0x40], "PE\0\0", 4);
  store_le16(&pe[0x44], 0x8664);
  store_le16(&pe[0x46], 1);    // one section
  // The optional header size sits at 0x40 + 20.
  store_le16(&pe[0x54], 240);  // optional header
  const size_t opt = 0x58;
  store_le16(&pe[opt], 0x20B);
  // Sixteen directories; the resource directory's address and size sit at 128 and 132.
  store_le32(&pe[opt + 108], 16);
  store_le32(&pe[opt + 112 + 16], 0x1000);
  store_le32(&pe[opt + 112 + 20], uint32_t(rsrc.size()));
  // The section header follows the 240-byte optional header.
  const size_t sec = opt + 240;
  std::memcpy(&pe[sec], ".rsrc", 5);
  store_le32(&pe[sec + 8], uint32_t(rsrc.size()));
  store_le32(&pe[sec + 12], 0x1000);
  // The stored size is rounded up to 0x200, while the virtual size stays exact.
  store_le32(&pe[sec + 16], uint32_t((rsrc.size() + 0x1FF) & ~size_t(0x1FF)));
  store_le32(&pe[sec + 20], 0x200);
  // Pads the section so that its stored bytes exist in the file at offset 0x200.
  rsrc.resize((rsrc.size() + 0x1FF) & ~size_t(0x1FF), 0);
  pe.insert(pe.end(), rsrc.begin(), rsrc.end());
  return pe;
}

std::string Utf16ToText(const Bytes& b) {
  std::string s;
  // Takes each unit's low byte and shows zero bytes as '|', so lengths and empty strings stay
  // visible.
  for (size_t i = 0; i + 1 < b.size(); i += 2) s += char(b[i] ? b[i] : '|');
  return s;
}

TEST(PeStringTable, GivesTheBlocksUtf16Bytes) {
  const Bytes pe = PeWithStrings(2, {":97280", "second"});
  testing_support::WriteFuzzSeed("executable_fuzz", "string_block_2", pe);
  media::MemorySource src(pe.data(), pe.size());
  Bytes block;
  ASSERT_TRUE(exe::PeStringTableBlock(src, 2, &block));
  // Sixteen 2-byte lengths plus 12 characters of 2 bytes each.
  EXPECT_EQ(block.size(), 2u * 16 + 2 * (6 + 6));
  // 0x06, then ":97280", 0x06, "second", then two zero lengths: 16 characters.
  EXPECT_EQ(Utf16ToText(block).substr(0, 16), "\x06:97280\x06second||");
  // The file has no block 1, and block 0 is refused.
  EXPECT_FALSE(exe::PeStringTableBlock(src, 1, &block));
  EXPECT_FALSE(exe::PeStringTableBlock(src, 0, &block));
}

TEST(PeStringTable, EveryDamagedOffsetOrSizeIsRefusedWithinTheFile) {
  const Bytes pe = PeWithStrings(2, {":97280"});
  struct Damage {
    const char* name;
    size_t at;
    uint32_t value;
    // The damaged value is written as 2 or 4 little-endian bytes at `at`.
    int bytes;           // 2 or 4
    bool still = false;  // the damage leaves the block readable inside the file
  };
  // The cases marked still succeed because the reads needed stay within the file. The stored size
  // is limited by the virtual size, every read is limited to a section, and Find returns at the
  // first matching entry whatever the entry count.
  const Damage damages[] = {
      {"PE header past the end", 0x3C, 0xFFFFFFF0u, 4},
      {"PE header inside the DOS header", 0x3C, 0x20, 4},
      {"no sections", 0x46, 0, 2},
      {"too many sections", 0x46, 0xFFFF, 2},
      {"optional header larger than the file", 0x54, 0xFFFF, 2},
      {"too few directories", 0x58 + 108, 2, 4},
      {"resource directory outside every section", 0x58 + 128, 0x9000, 4},
      {"resource size past the section", 0x58 + 132, 0x7FFFFFFF, 4, true},
      {"section stored past the end", 0x58 + 240 + 20, 0x100000, 4},
      {"section stored size past the end", 0x58 + 240 + 16, 0x7FFFFFF0, 4, true},
      {"root entry count past the resources", 0x200 + 14, 0xFFFF, 2, true},
      {"type directory pointing back to the root", 0x200 + 20, 0x80000000u, 4},
      {"type directory past the resources", 0x200 + 20, 0x8000FFF0u, 4},
      {"name directory pointing to itself", 0x200 + 0x18 + 20, 0x80000018u, 4},
      {"data entry past the resources", 0x200 + 0x30 + 20, 0xFFF0, 4},
      {"data outside every section", 0x200 + 0x48, 0x50000, 4},
      {"data size past the section", 0x200 + 0x4C, 0x10000, 4},
      {"a huge data size", 0x200 + 0x4C, 0xFFFFFFFFu, 4},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    Bytes b = pe;
    if (d.bytes == 2) {
      store_le16(&b[d.at], uint16_t(d.value));
    } else {
      store_le32(&b[d.at], d.value);
    }
    testing_support::WriteFuzzSeed("executable_fuzz", std::string("damaged_") + std::to_string(d.at), b);
    media::MemorySource src(b.data(), b.size());
    Bytes block;
    EXPECT_EQ(exe::PeStringTableBlock(src, 2, &block), d.still);
  }
  // Cut anywhere before the end of the strings.
  for (size_t cut = 0; cut < 0x200 + 0x58 + 2 * 16 + 2 * 6; cut += 7) {
    // Every prefix ending before the last string character must be refused.
    Bytes b(pe.begin(), pe.begin() + long(cut));
    media::MemorySource src(b.data(), b.size());
    Bytes block;
    EXPECT_FALSE(exe::PeStringTableBlock(src, 2, &block)) << cut;
  }
}

TEST(MovieOffset, IsTheNumberAfterTheFirstColonThatADigitFollows) {
  struct Case {
    const char* text;
    bool found;
    uint64_t offset;
  };
  // The largest 64-bit value is accepted; one more overflows.
  const Case cases[] = {
      {":97280", true, 97280},
      {"/L :x :12 :34", true, 12},
      {"play: 5", false, 0},
      {"no colon", false, 0},
      {":18446744073709551615", true, 18446744073709551615ull},
      {":18446744073709551616", false, 0},
      {":", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string t = c.text;
    // Each character becomes one 16-bit unit.
    const std::vector<uint16_t> units(t.begin(), t.end());
    uint64_t offset = 0;
    EXPECT_EQ(exe::MovieOffsetInText(units, &offset), c.found);
    if (c.found) {
      EXPECT_EQ(offset, c.offset);
    }
  }
}

Bytes MarkedProgram(const std::string& text, size_t size) {
  const std::string marker = marked_block::Marker();
  // A copy of the marker as the code that searches for it holds one: no block follows it.
  std::string s = std::string(100, '\x7f') + marker + std::string(40, '\0') + marker + text +
                  std::string(exe::kMarkedBlockBytes - text.size(), '~');
  Bytes b(s.begin(), s.end());
  // Zeros fill the program out to `size`, where the test puts the movie.
  b.resize(size, 0);
  return b;
}

TEST(AppendedMovie, FoundThroughTheStringTableOrTheMarkedBlockAndPositioned) {
  testing_support::TempDir dir;
  const Bytes movie = {'V', 'R', 'N', 'i', 1, 2, 3};
  struct Case {
    const char* name;
    Bytes program;
    uint64_t offset;
  };
  // Block 1 with ":2048" as its second string; the finder falls back to it when block 2 is
  // missing.
  Bytes pe_block1 = PeWithStrings(1, {"", ":2048"});
  // Mixed-case names exercise the case-insensitive extension check.
  const Case cases[] = {
      {"a.exe", PeWithStrings(2, {":4096"}), 4096},
      {"b.SCR", pe_block1, 2048},
      {"c.Exe", MarkedProgram("/L :1500", 1500), 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.program;
    // Zeros fill the program up to the offset, and the movie bytes follow.
    file.resize(c.offset, 0);
    file.insert(file.end(), movie.begin(), movie.end());
    testing_support::WriteFuzzSeed("executable_fuzz", c.name, file);
    const std::string name = dir.file(c.name);
    testing_support::WriteFileBytes(name, file);
    exe::AppendedMovie found;
    ASSERT_TRUE(exe::FindAppendedMovie(name.c_str(), &found));
    EXPECT_EQ(found.offset, c.offset);
    Bytes got(movie.size());
    // The descriptor is already positioned, so a plain read returns the movie.
    EXPECT_EQ(::read(found.descriptor, got.data(), got.size()), ssize_t(movie.size()));
    EXPECT_EQ(got, movie);
    EXPECT_EQ(::write(found.descriptor, "x", 1), -1) << "the descriptor is read-only";
    ::close(found.descriptor);
  }
}

TEST(AppendedMovie, RefusedPastTheEndAndForOtherExtensions) {
  testing_support::TempDir dir;
  // The open-file count must match at the end, so no failing path leaves a file open.
  const long open = plat::FileOpenCount();
  Bytes past = PeWithStrings(2, {":5000"});
  past.resize(5000, 0);  // the offset is the file's size: nothing there
  const std::string at_end = dir.file("end.exe");
  testing_support::WriteFileBytes(at_end, past);
  exe::AppendedMovie found;
  EXPECT_FALSE(exe::FindAppendedMovie(at_end.c_str(), &found));
  // One more byte makes the offset smaller than the size, so it is found.
  past.push_back(1);
  testing_support::WriteFileBytes(at_end, past);
  EXPECT_TRUE(exe::FindAppendedMovie(at_end.c_str(), &found));
  ::close(found.descriptor);
  const std::string other = dir.file("movie.bin");
  testing_support::WriteFileBytes(other, past);
  // The same bytes are refused under a name without .exe or .scr.
  EXPECT_FALSE(exe::FindAppendedMovie(other.c_str(), &found));
  EXPECT_FALSE(exe::FindAppendedMovie(dir.file("missing.exe").c_str(), &found));
  EXPECT_FALSE(exe::FindAppendedMovie(dir.file("x.exe/").c_str(), &found));
  EXPECT_EQ(plat::FileOpenCount(), open);
}

}  // namespace
