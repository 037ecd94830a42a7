#include "util/qel_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/heap.h"
#include "testing/bit_writer.h"
#include "testing/fuzz_seeds.h"
#include "testing/qel_file_model.h"
#include "testing/temp_files.h"
#include "util/byte_order.h"

namespace {

using testing_support::QelFileModel;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

struct Closer {
  void operator()(QELFile* f) const { QELFileClose(f); }
};
using FilePtr = std::unique_ptr<QELFile, Closer>;

FilePtr Open(const std::string& path, int32_t buffer = 4096, uint32_t mode = kQELFileModeReadWrite) {
  return FilePtr(QELFileOpen(buffer, path.c_str(), mode));
}
FilePtr Create(const std::string& path, int32_t buffer = 4096) { return FilePtr(QELFileCreate(buffer, path.c_str())); }

Bytes Pattern(size_t n, uint32_t seed = 1) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Ends the test process when a call does not return in time, so that a write loop that never
// ends fails the test instead of hanging the run.
class TimeLimit {
 public:
  explicit TimeLimit(unsigned seconds) { alarm(seconds); }
  ~TimeLimit() { alarm(0); }
};

class QELFileTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::ResetFileFaults(); }
  void TearDown() override {
    plat::ResetFileFaults();
    plat::heap_faults() = plat::HeapFaults{};
  }
  std::string Fixture(const std::string& name, const Bytes& bytes) {
    std::string path = dir_.file(name);
    WriteFileBytes(path, bytes);
    return path;
  }
  TempDir dir_;
};

// Edge cases of the file's behaviour, one fixture each.
TEST_F(QELFileTest, EdgeCaseRows) {
  struct Row {
    const char* what;
    std::function<void(const std::string& path)> check;
  };
  const Row rows[] = {
      {"3 bits of 5 and 5 bits of 31 make 0xFD and read back",
       [](const std::string& path) {
         {
           FilePtr f = Create(path);
           QELFilePutBits(f.get(), 5, 3);
           QELFilePutBits(f.get(), 31, 5);
         }
         EXPECT_EQ(ReadFileBytes(path), Bytes{0xFD});
         FilePtr f = Open(path);
         EXPECT_EQ(QELFileGetBits(f.get(), 3), 5u);
         EXPECT_EQ(QELFileGetBits(f.get(), 5), 31u);
       }},
      {"PutBits with count 33 writes 1 bit, with count 0 nothing",
       [](const std::string& path) {
         {
           FilePtr f = Create(path);
           QELFilePutBits(f.get(), 0xFFFFFFFF, 0);
           EXPECT_EQ(QELFileBitPos(f.get()), 0u);
           QELFilePutBits(f.get(), 0xFFFFFFFF, 33);
           EXPECT_EQ(QELFileBitPos(f.get()), 1u);
           EXPECT_EQ(QELFileGetPos(f.get()), 0u);
         }
         EXPECT_EQ(ReadFileBytes(path), Bytes{0x01});
       }},
      {"Get8 after 3 bits takes stream bits 3 to 10; the position is the byte of bit 11",
       [](const std::string& path) {
         WriteFileBytes(path, {0xA5, 0x3C, 0x77});
         FilePtr f = Open(path);
         EXPECT_EQ(QELFileGetBits(f.get(), 3), 0xA5u & 7);
         EXPECT_EQ(QELFileGet8(f.get()), uint8_t((0xA5 >> 3) | (0x3C << 5)));
         EXPECT_EQ(QELFileGetPos(f.get()), 1u);
         EXPECT_EQ(QELFileBitPos(f.get()), 3u);
       }},
      {"ByteAlign after 3 written bits writes them with 5 zero bits",
       [](const std::string& path) {
         {
           FilePtr f = Create(path);
           QELFilePutBits(f.get(), 0xFF, 3);
           QELFileByteAlign(f.get());
           EXPECT_EQ(QELFileGetPos(f.get()), 1u);
           QELFilePut8(f.get(), 0x42);
         }
         EXPECT_EQ(ReadFileBytes(path), (Bytes{0x07, 0x42}));
       }},
      {"ByteAlign after 3 read bits starts the next read at the next byte",
       [](const std::string& path) {
         WriteFileBytes(path, {0xA5, 0x3C});
         FilePtr f = Open(path);
         QELFileGetBits(f.get(), 3);
         QELFileByteAlign(f.get());
         EXPECT_EQ(QELFileGetPos(f.get()), 1u);
         EXPECT_EQ(QELFileGet8(f.get()), 0x3C);
       }},
      {"Align 256 at 1000 writes 24 zero bytes in a 1000-byte file, only moves in a 2000-byte one",
       [](const std::string& path) {
         for (size_t size : {1000, 2000}) {
           Bytes data = Pattern(size);
           WriteFileBytes(path, data);
           {
             FilePtr f = Open(path);
             QELFileSetPos(f.get(), 1000);
             QELFileAlign(f.get(), 256);
             EXPECT_EQ(QELFileGetPos(f.get()), 1024u);
             EXPECT_EQ(QELFileSize(f.get()), std::max<size_t>(size, 1024));
           }
           data.resize(std::max<size_t>(size, 1024), 0);
           EXPECT_EQ(ReadFileBytes(path), data);
         }
       }},
      {"GetLine drops CR LF; size 6 gives the first 5 characters",
       [](const std::string& path) {
         std::string text = "first\r\nsecond line\n";
         WriteFileBytes(path, Bytes(text.begin(), text.end()));
         FilePtr f = Open(path);
         char line[64];
         EXPECT_STREQ(QELFileGetLine(f.get(), line, sizeof(line)), "first");
         EXPECT_STREQ(QELFileGetLine(f.get(), line, 6), "secon");
       }},
      {"moving back into a read buffer makes no system call",
       [](const std::string& path) {
         Bytes data = Pattern(10000);
         WriteFileBytes(path, data);
         FilePtr f = Open(path);
         QELFileSetPos(f.get(), 5000);
         Bytes got(200);
         QELFileGet(f.get(), got.data(), 200);
         plat::FileFaults before = plat::file_faults();
         QELFileSetPos(f.get(), 5010);
         EXPECT_EQ(QELFileGet32(f.get()), load_le32(&data[5010]));
         EXPECT_EQ(plat::file_faults().reads, before.reads);
         EXPECT_EQ(plat::file_faults().seeks, before.seeks);
       }},
      {"moving to the start after writing 10000 bytes keeps the size at 10000",
       [](const std::string& path) {
         FilePtr f = Create(path);
         Bytes data = Pattern(10000);
         EXPECT_EQ(QELFilePut(f.get(), data.data(), 10000), 10000u);
         QELFileSetPos(f.get(), 0);
         EXPECT_EQ(QELFileSize(f.get()), 10000u);
       }},
      {"erasing a missing file gives 1", [](const std::string& path) { EXPECT_EQ(QELFileErase(path.c_str()), 1u); }},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.check(dir_.file("row" + std::to_string(n++)));
  }
}

// Random fields of 1 to 32 bits through files with several buffer sizes: the bytes must
// match an independent LSB-first bit writer, and reading gives the values back.
TEST_F(QELFileTest, BitsAcrossBufferBoundaries) {
  std::mt19937 rng(7);
  for (int32_t buffer : {0, 1, -4097, 5000}) {
    SCOPED_TRACE(buffer);
    std::vector<std::pair<uint32_t, uint32_t>> fields;
    testing_support::BitWriter reference;
    uint64_t bits = 0;
    while (bits < 8 * 13000) {
      uint32_t n = 1 + rng() % 32;
      uint32_t v = uint32_t(rng()) & (n == 32 ? ~0u : (1u << n) - 1);
      fields.push_back({v, n});
      reference.put(v, n);
      bits += n;
    }
    std::string path = dir_.file("bits" + std::to_string(buffer));
    {
      FilePtr f = Create(path, buffer);
      // Bits above the count must not reach the file.
      for (auto [v, n] : fields) QELFilePutBits(f.get(), v | (n == 32 ? 0 : ~0u << n), n);
      EXPECT_EQ(QELFileGetPos(f.get()), bits / 8);
      EXPECT_EQ(QELFileBitPos(f.get()), bits % 8);
    }
    Bytes expected = reference.bytes();
    expected.resize((bits + 7) / 8);
    ASSERT_EQ(ReadFileBytes(path), expected);
    FilePtr f = Open(path, buffer, kQELFileModeRead);
    for (size_t i = 0; i < fields.size(); ++i)
      ASSERT_EQ(QELFileGetBits(f.get(), fields[i].second), fields[i].first) << i;
  }
}

TEST_F(QELFileTest, BytesAcrossBufferBoundaries) {
  Bytes data = Pattern(3 * 4096 + 77);
  std::string path = Fixture("bytes", data);
  for (uint32_t chunk : {1u, 3u, 4095u, 4096u, 4097u, 9000u}) {
    SCOPED_TRACE(chunk);
    FilePtr f = Open(path);
    Bytes got(data.size() + 10);
    size_t at = 0;
    while (uint32_t n = QELFileGetNB(f.get(), got.data() + at, chunk)) at += n;
    EXPECT_EQ(at, data.size());
    got.resize(at);
    EXPECT_EQ(got, data);
    EXPECT_TRUE(QELFileAtEnd(f.get()));
    EXPECT_EQ(QELFileGetPos(f.get()), data.size());
  }
  // Values straddling the end of the buffer take the general path and still come out whole.
  FilePtr f = Open(path);
  QELFileSetPos(f.get(), 4094);
  EXPECT_EQ(QELFileGet32(f.get()), load_le32(&data[4094]));
  QELFileSetPos(f.get(), 4095);
  EXPECT_EQ(QELFileGet16(f.get()), load_le16(&data[4095]));
  // Reads at the end deliver what is there and zeros for the rest.
  QELFileSetPos(f.get(), data.size() - 1);
  EXPECT_EQ(QELFileGet32(f.get()), data.back());
  EXPECT_EQ(QELFileGetBits(f.get(), 5), 0u);
  EXPECT_EQ(QELFileGetPos(f.get()), data.size());
}

TEST_F(QELFileTest, PositionsBeyondFourGigabytes) {
  const uint64_t far = (5ull << 30) + 3;
  std::string path = dir_.file("sparse");
  {
    FilePtr f = Create(path);
    QELFilePut8(f.get(), 0x11);
    EXPECT_EQ(QELFileSetPos(f.get(), far), 1u);
    QELFilePut32(f.get(), 0xDEADBEEF);
    QELFilePutBits(f.get(), 0x5, 3);
    EXPECT_EQ(QELFileGetPos(f.get()), far + 4);
    QELFileAlign(f.get(), 4096);
    EXPECT_EQ(QELFileGetPos(f.get()), (far + 4095) & ~4095ull);
  }
  FilePtr f = Open(path, 4096, kQELFileModeRead);
  EXPECT_EQ(QELFileSize(f.get()), (far + 4095) & ~4095ull);
  EXPECT_EQ(QELFileSetPos(f.get(), far), 0u);
  EXPECT_EQ(QELFileGet32(f.get()), 0xDEADBEEFu);
  EXPECT_EQ(QELFileGetBits(f.get(), 3), 5u);
  EXPECT_TRUE(QELFileIsInBuffer(f.get(), far));
  EXPECT_FALSE(QELFileIsInBuffer(f.get(), far - 1));
  EXPECT_EQ(QELFileGetPos(f.get()), far + 4);
}

TEST_F(QELFileTest, SetPosInsideTheReadBuffer) {
  Bytes data = Pattern(6000);
  std::string path = Fixture("setpos", data);
  FilePtr f = Open(path);
  EXPECT_EQ(QELFileGetBits(f.get(), 3), data[0] & 7u);
  // The same position keeps the bits pending.
  EXPECT_EQ(QELFileSetPos(f.get(), 0), 0u);
  EXPECT_EQ(QELFileBitPos(f.get()), 3u);
  EXPECT_EQ(QELFileGetBits(f.get(), 5), data[0] >> 3u);
  QELFileGetBits(f.get(), 3);
  plat::FileFaults before = plat::file_faults();
  // Another position inside the buffer drops them: the next bits come from the new byte.
  EXPECT_EQ(QELFileSetPos(f.get(), 5), 1u);
  EXPECT_EQ(QELFileGetPos(f.get()), 5u);
  EXPECT_EQ(QELFileBitPos(f.get()), 0u);
  EXPECT_EQ(QELFileGetBits(f.get(), 5), data[5] & 31u);
  EXPECT_EQ(QELFileSetPos(f.get(), 4095), 5u);
  EXPECT_TRUE(QELFileIsInBuffer(f.get(), 0));
  EXPECT_TRUE(QELFileIsInBuffer(f.get(), 4095));
  EXPECT_FALSE(QELFileIsInBuffer(f.get(), 4096));
  EXPECT_EQ(QELFileGet8(f.get()), data[4095]);
  EXPECT_EQ(plat::file_faults().reads, before.reads);
  EXPECT_EQ(plat::file_faults().seeks, before.seeks);
  // The buffer is read to its end now: moving back means a seek.
  EXPECT_FALSE(QELFileIsInBuffer(f.get(), 0));
  QELFileSetPos(f.get(), 10);
  EXPECT_EQ(plat::file_faults().seeks, before.seeks + 1);
  EXPECT_EQ(QELFileGet8(f.get()), data[10]);
}

TEST_F(QELFileTest, AlignZeroAndOneOnlyPad) {
  std::string path = dir_.file("align");
  {
    FilePtr f = Create(path);
    QELFilePutBits(f.get(), 0x7, 3);
    QELFileAlign(f.get(), 0);
    EXPECT_EQ(QELFileGetPos(f.get()), 1u);
    EXPECT_EQ(QELFileBitPos(f.get()), 0u);
    QELFilePutBits(f.get(), 0x1, 1);
    QELFileAlign(f.get(), 1);
    EXPECT_EQ(QELFileGetPos(f.get()), 2u);
    QELFileAlign(f.get(), 0);
    EXPECT_EQ(QELFileGetPos(f.get()), 2u);
    QELFileAlign(f.get(), 3);
    EXPECT_EQ(QELFileGetPos(f.get()), 3u);
  }
  EXPECT_EQ(ReadFileBytes(path), (Bytes{0x07, 0x01, 0x00}));
  FilePtr f = Open(path);
  QELFileGetBits(f.get(), 2);
  QELFileAlign(f.get(), 0);
  EXPECT_EQ(QELFileGetPos(f.get()), 1u);
  EXPECT_EQ(QELFileGet8(f.get()), 0x01);
}

TEST_F(QELFileTest, GetLine) {
  std::string text = "a\n\nCR only\r\r\nno newline at the end";
  text = std::string(4090, 'x') + "\r\n" + text;  // the first line ends across the buffer's end
  std::string path = Fixture("lines", Bytes(text.begin(), text.end()));
  FilePtr f = Open(path);
  std::vector<char> line(5000, '?');
  EXPECT_EQ(std::string(QELFileGetLine(f.get(), line.data(), 5000)), std::string(4090, 'x'));
  const char* expected[] = {"a", "", "CR only", "no newline at the end", "", ""};
  for (const char* e : expected) EXPECT_STREQ(QELFileGetLine(f.get(), line.data(), 5000), e);
  EXPECT_TRUE(QELFileAtEnd(f.get()));
  // Size 1 gives an empty string; size 0 leaves the destination alone.
  QELFileSetPos(f.get(), 4092);
  line[0] = '?';
  EXPECT_STREQ(QELFileGetLine(f.get(), line.data(), 1), "");
  line[0] = '?';
  QELFileGetLine(f.get(), line.data(), 0);
  EXPECT_EQ(line[0], '?');
  EXPECT_EQ(QELFileGetPos(f.get()), 4092u);
}

// The size is a high-water mark of positions, so a file can claim bytes it does not hold;
// reading a line there must end instead of waiting for bytes that never come.
TEST_F(QELFileTest, GetLineEndsWhenReadsDeliverNothing) {
  std::string path = Fixture("short", {'o', 'k', '\n'});
  FilePtr f = Open(path, 4096, kQELFileModeRead);
  EXPECT_EQ(QELFileSize(f.get()), 3u);
  QELFileSetPos(f.get(), 100);
  QELFileSetPos(f.get(), 0);
  EXPECT_EQ(QELFileSize(f.get()), 100u);
  char line[16];
  EXPECT_STREQ(QELFileGetLine(f.get(), line, sizeof(line)), "ok");
  EXPECT_FALSE(QELFileAtEnd(f.get()));
  EXPECT_STREQ(QELFileGetLine(f.get(), line, sizeof(line)), "");
}

TEST_F(QELFileTest, AtEndUsesTheMeasuredSize) {
  std::string path = Fixture("atend", Pattern(10));
  FilePtr f = Open(path);
  EXPECT_FALSE(QELFileAtEnd(f.get()));
  Bytes got(9);
  QELFileGetNB(f.get(), got.data(), 9);
  EXPECT_FALSE(QELFileAtEnd(f.get()));
  QELFileGetBits(f.get(), 1);
  // A partly read last byte still counts as not at the end.
  EXPECT_FALSE(QELFileAtEnd(f.get()));
  QELFileGetBits(f.get(), 7);
  EXPECT_TRUE(QELFileAtEnd(f.get()));
  // Writing past the end: the position is at the end again.
  QELFilePut8(f.get(), 1);
  EXPECT_TRUE(QELFileAtEnd(f.get()));
  QELFileSetPos(f.get(), 3);
  EXPECT_FALSE(QELFileAtEnd(f.get()));
  EXPECT_EQ(QELFileSize(f.get()), 11u);
}

TEST_F(QELFileTest, EraseAndRenameResults) {
  std::string a = Fixture("a", {1}), b = Fixture("b", {2});
  std::string moved = dir_.file("moved");
  EXPECT_EQ(QELFileRename(moved.c_str(), a.c_str()), 0u);
  EXPECT_EQ(ReadFileBytes(moved), Bytes{1});
  EXPECT_FALSE(testing_support::FileExists(a));
  EXPECT_EQ(QELFileRename(dir_.file("x").c_str(), a.c_str()), 1u);
  // An existing destination is never replaced.
  EXPECT_EQ(QELFileRename(b.c_str(), moved.c_str()), 2u);
  EXPECT_EQ(ReadFileBytes(b), Bytes{2});
  EXPECT_EQ(ReadFileBytes(moved), Bytes{1});
  EXPECT_EQ(QELFileRename(dir_.file("no/such/folder").c_str(), moved.c_str()), 2u);

  EXPECT_EQ(QELFileErase(moved.c_str()), 0u);
  EXPECT_FALSE(testing_support::FileExists(moved));
  EXPECT_EQ(QELFileErase(moved.c_str()), 1u);
  std::filesystem::create_directory(dir_.file("folder"));
  EXPECT_EQ(QELFileErase(dir_.file("folder").c_str()), 2u);
  EXPECT_EQ(QELFileErase(nullptr), 2u);
}

TEST_F(QELFileTest, OpenAndCreateFailures) {
  std::string path = Fixture("exists", {1, 2, 3});
  long blocks = plat::HeapLiveBlocks();
  EXPECT_EQ(QELFileOpen(0, nullptr, kQELFileModeRead), nullptr);
  EXPECT_EQ(QELFileOpen(0, path.c_str(), 252), nullptr);
  EXPECT_EQ(QELFileOpen(0, dir_.file("missing").c_str(), kQELFileModeRead), nullptr);
  EXPECT_EQ(QELFileCreate(0, dir_.file("no/folder").c_str()), nullptr);
  plat::file_faults().fail_open = true;
  EXPECT_EQ(QELFileOpen(0, path.c_str(), kQELFileModeRead), nullptr);
  plat::file_faults().fail_create = true;
  EXPECT_EQ(QELFileCreateWithRead(0, dir_.file("new").c_str()), nullptr);
  EXPECT_EQ(plat::HeapLiveBlocks(), blocks);
  plat::ResetFileFaults();

  // Names fill the record's 260 characters with the terminator at most.
  std::string folder = dir_.path();
  while (folder.size() < 200) {
    folder += "/d";
    std::filesystem::create_directory(folder);
  }
  std::string longest = folder + "/" + std::string(259 - folder.size() - 1, 'n');
  ASSERT_EQ(longest.size(), 259u);
  FilePtr f = Create(longest);
  ASSERT_NE(f, nullptr);
  char name[kQELFileNameRoom];
  EXPECT_EQ(std::string(QELFileGetName(f.get(), name)), longest);
  EXPECT_EQ(std::string(name), longest);
  EXPECT_EQ(QELFileCreate(0, (longest + "x").c_str()), nullptr);
  EXPECT_EQ(QELFileOpen(0, (longest + "x").c_str(), kQELFileModeRead), nullptr);
  EXPECT_FALSE(testing_support::FileExists(longest + "x"));
}

TEST_F(QELFileTest, BufferSizes) {
  std::string path = Fixture("sizes", Pattern(100));
  struct Case {
    int32_t size;
    uint32_t capacity;
    bool allocated_at_open;
  };
  for (Case c : {Case{0, 4096, true}, Case{1, 4096, false}, Case{-1, 4096, false}, Case{-5000, 5000, false},
                 Case{INT32_MIN, 0x80000000u, false}, Case{INT32_MAX, 0x7FFFFFFFu, false}}) {
    SCOPED_TRACE(c.size);
    FilePtr f = Open(path, c.size);
    EXPECT_EQ(f->capacity, c.capacity);
    EXPECT_EQ(f->buffer != nullptr, c.allocated_at_open);
    if (f->buffer) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(f->buffer) % 4096, 0u);
    }
  }
}

// When the buffer cannot be had the file works unbuffered, one system call per transfer.
TEST_F(QELFileTest, UnbufferedAfterFailedAllocation) {
  Bytes data = Pattern(50);
  std::string path = Fixture("unbuffered", data);
  FilePtr f = Open(path, 4096);
  plat::heap_faults().allocations_left = 0;
  EXPECT_EQ(QELFileGetBits(f.get(), 4), data[0] & 15u);
  EXPECT_EQ(f->capacity, 0u);
  EXPECT_EQ(QELFileGet16(f.get()), uint16_t((load_le16(&data[0]) >> 4) | (data[2] << 12)));
  long reads = plat::file_faults().reads;
  QELFileGet8(f.get());
  EXPECT_EQ(plat::file_faults().reads, reads + 1);
  QELFileSetPos(f.get(), 50);
  QELFilePut32(f.get(), 0x01020304);
  QELFileClose(f.release());
  data.insert(data.end(), {4, 3, 2, 1});
  EXPECT_EQ(ReadFileBytes(path), data);
}

TEST_F(QELFileTest, TimesAndName) {
  std::string path = dir_.file("times");
  const uint32_t high = 0x01D40000;  // some day in 2018
  {
    FilePtr f = Create(path);
    QELFilePut32(f.get(), 7);
    QELFileSetTime(f.get(), high);
    EXPECT_EQ(QELFileGetTime(f.get()), high);
  }
  FilePtr f = Open(path, 0, kQELFileModeRead);
  EXPECT_EQ(QELFileGetTime(f.get()), high);
  EXPECT_EQ(QELFileSize(f.get()), 4u);
  EXPECT_EQ(std::string(QELFileGetName(f.get(), nullptr)), path);
}

// A short write anywhere (a buffer written out, a direct write, a flush, the close) is
// reported: the flag is set and the checked close says so.
TEST_F(QELFileTest, ShortWritesAreReported) {
  Bytes big = Pattern(9000, 3);
  auto script = [&](QELFile* f) {
    QELFilePutBits(f, 0x5, 3);
    QELFilePut(f, big.data(), 100);
    QELFilePut16(f, 0xBEEF);
    QELFilePutNB(f, big.data(), 9000);  // larger than the buffer: written directly
    QELFileSetPos(f, 10);               // flushes
    QELFilePut(f, big.data(), 5000);    // fills the buffer and writes it out
    QELFileFlush(f, 0);
    QELFilePut32(f, 0x12345678);  // only the close writes this
  };
  std::string path = dir_.file("short");
  uint64_t total;
  {
    QELFile* f = QELFileCreate(4096, path.c_str());
    script(f);
    EXPECT_EQ(f->write_error, 0u);
    EXPECT_EQ(QELFileCloseChecked(f), 0u);
    total = ReadFileBytes(path).size();
  }
  for (long long budget = 0; budget < (long long)total + 14000; budget += 997) {
    SCOPED_TRACE(budget);
    plat::ResetFileFaults();
    QELFile* f = QELFileCreate(4096, path.c_str());
    plat::file_faults().write_budget = budget;
    script(f);
    uint32_t error = QELFileCloseChecked(f);
    // The budget counts every byte written, rewrites included.
    EXPECT_EQ(error != 0, budget < 100 + 2 + 9000 + 5000 + 4 + 1) << "bytes on disk " << ReadFileBytes(path).size();
  }

  // The last bytes written only by the close.
  plat::ResetFileFaults();
  QELFile* f = QELFileCreate(4096, path.c_str());
  QELFilePut32(f, 1);
  QELFileFlush(f, 0);
  QELFilePut32(f, 2);
  plat::file_faults().write_budget = 2;
  EXPECT_EQ(f->write_error, 0u);
  EXPECT_NE(QELFileCloseChecked(f), 0u);

  // A flush down to the device that fails.
  plat::ResetFileFaults();
  f = QELFileCreate(4096, path.c_str());
  QELFilePut32(f, 1);
  plat::file_faults().fail_flush = true;
  QELFileFlush(f, 1);
  EXPECT_EQ(f->write_error, 1u);
  QELFileClose(f);

  // A file opened for reading only cannot take writes.
  plat::ResetFileFaults();
  f = QELFileOpen(0, path.c_str(), kQELFileModeRead);
  QELFilePut8(f, 1);
  EXPECT_NE(QELFileCloseChecked(f), 0u);
}

// An unbuffered file (its buffer could not be allocated) whose writes fail: every kind of
// put returns, short, and marks the file.
TEST_F(QELFileTest, UnbufferedPutsReturnWhenWritesFail) {
  TimeLimit limit(30);
  Bytes data = Pattern(1000);
  struct Row {
    const char* what;
    uint32_t pending_bits;
    std::function<void(QELFile*)> put;
  } rows[] = {
      {"Put", 0, [&](QELFile* f) { EXPECT_LE(QELFilePut(f, data.data(), 1000), 10u); }},
      {"Put with bits pending", 3, [&](QELFile* f) { EXPECT_LE(QELFilePut(f, data.data(), 1000), 10u); }},
      {"PutNB with bits pending", 3, [&](QELFile* f) { EXPECT_LE(QELFilePutNB(f, data.data(), 1000), 10u); }},
      {"Put8 with bits pending", 5, [](QELFile* f) { EXPECT_EQ(QELFilePut8(f, 0x5A), 0x5A); }},
      {"Put16 with bits pending", 1, [](QELFile* f) { EXPECT_EQ(QELFilePut16(f, 0x1234), 0x1234); }},
      {"Put32 with bits pending", 7, [](QELFile* f) { EXPECT_EQ(QELFilePut32(f, 0xCAFEF00D), 0xCAFEF00Du); }},
      {"PutBits with bits pending", 2, [](QELFile* f) { QELFilePutBits(f, 0x12345, 20); }},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    plat::ResetFileFaults();
    QELFile* f = QELFileCreate(4096, dir_.file("full" + std::to_string(n++)).c_str());
    ASSERT_NE(f, nullptr);
    plat::heap_faults().allocations_left = 0;
    QELFilePut8(f, 1);
    ASSERT_EQ(f->capacity, 0u);
    if (row.pending_bits) QELFilePutBits(f, 0, row.pending_bits);
    for (long long budget : {10, 0}) {
      plat::file_faults().write_budget = budget;
      row.put(f);
      row.put(f);
    }
    EXPECT_EQ(f->write_error, 1u);
    plat::heap_faults() = plat::HeapFaults{};
    EXPECT_NE(QELFileCloseChecked(f), 0u);
  }
}

// A seek the system refuses is reported at the close, and the position keeps telling where
// the next byte goes.
TEST_F(QELFileTest, FailedSeeksAreReportedAndKeepThePosition) {
  std::string path = dir_.file("seek");
  QELFile* f = QELFileCreate(4096, path.c_str());
  QELFilePut32(f, 0x64636261);
  QELFileSetPos(f, 1ull << 63);  // beyond any file system's largest offset
  EXPECT_EQ(QELFileGetPos(f), 4u);
  EXPECT_EQ(f->write_error, 1u);
  QELFilePut8(f, 'X');
  EXPECT_NE(QELFileCloseChecked(f), 0u);
  EXPECT_EQ(ReadFileBytes(path), (Bytes{'a', 'b', 'c', 'd', 'X'}));

  // Reading: after the refused move the position is where the handle is, and the next byte
  // read is the one there.
  Bytes data = Pattern(10000);
  WriteFileBytes(path, data);
  f = QELFileOpen(4096, path.c_str(), kQELFileModeRead);
  Bytes got(10);
  QELFileGet(f, got.data(), 10);
  plat::file_faults().fail_seek = true;
  QELFileSetPos(f, 5000);
  plat::file_faults().fail_seek = false;
  uint64_t at = QELFileGetPos(f);
  EXPECT_EQ(at, 4096u);
  EXPECT_EQ(QELFileGet8(f), data[at]);
  EXPECT_NE(QELFileCloseChecked(f), 0u);
}

// A read at the end of the file leaves an empty buffer; moving back must bring buffered
// reading back with it, not one system call per byte.
TEST_F(QELFileTest, MovingBackFromTheEndReadsThroughTheBufferAgain) {
  Bytes data = Pattern(4096);
  std::string path = Fixture("rewind", data);
  FilePtr f = Open(path, 4096, kQELFileModeRead);
  Bytes got(4096);
  EXPECT_EQ(QELFileGetNB(f.get(), got.data(), 4096), 4096u);
  EXPECT_EQ(QELFileGet8(f.get()), 0u);  // at the end
  QELFileSetPos(f.get(), 0);
  long reads = plat::file_faults().reads;
  for (uint8_t& b : got) b = QELFileGet8(f.get());
  EXPECT_EQ(got, data);
  EXPECT_LE(plat::file_faults().reads - reads, 2);
}

// ---- The model test: random operations on a real file and on the buffer-free model ----

struct ModelRun {
  std::mt19937 rng;
  QELFile* f;
  QelFileModel m;
  std::string path;
  std::string log;

  uint32_t Pick(uint32_t n) { return uint32_t(rng() % n); }
  uint32_t Length() {
    switch (Pick(4)) {
      case 0: return 1 + Pick(4);
      case 1: return 1 + Pick(64);
      case 2: return 1 + Pick(5000);
      default: return 4000 + Pick(9000);
    }
  }
  uint64_t Target() {
    uint64_t size = m.bytes().size();
    switch (Pick(4)) {
      case 0: return m.GetPos() > 8 ? m.GetPos() - Pick(8) : 0;
      case 1: return m.GetPos() + Pick(16);
      case 2: return Pick(uint32_t(size + 1));
      default: return size + Pick(100);
    }
  }

  // One step on both sides; false when they disagree.
  void Step() {
    uint32_t op = Pick(17);
    log += std::to_string(op) + " ";
    switch (op) {
      case 0:
      case 1: {
        uint32_t n = Length();
        Bytes a(n, 0xEE), b(n, 0xEE);
        uint32_t ra = op ? QELFileGet(f, a.data(), n) : QELFileGetNB(f, a.data(), n);
        uint32_t rb = op ? m.Get(b.data(), n) : m.GetNB(b.data(), n);
        ASSERT_EQ(ra, rb);
        ASSERT_EQ(a, b);
        break;
      }
      case 2: ASSERT_EQ(QELFileGet8(f), m.GetValue(1)); break;
      case 3: ASSERT_EQ(QELFileGet16(f), m.GetValue(2)); break;
      case 4: ASSERT_EQ(QELFileGet32(f), m.GetValue(4)); break;
      case 5: {
        uint32_t count = Pick(40);
        ASSERT_EQ(QELFileGetBits(f, count), m.GetBits(count)) << count;
        break;
      }
      case 6:
      case 7: {
        uint32_t n = Length();
        Bytes data(n);
        for (auto& x : data) x = uint8_t(Pick(256));
        uint32_t ra = op == 6 ? QELFilePutNB(f, data.data(), n) : QELFilePut(f, data.data(), n);
        uint32_t rb = op == 6 ? m.PutNB(data.data(), n) : m.Put(data.data(), n);
        ASSERT_EQ(ra, rb);
        break;
      }
      case 8: {
        uint32_t v = uint32_t(rng()), w = 1u << Pick(3);
        if (w == 1) QELFilePut8(f, uint8_t(v));
        if (w == 2) QELFilePut16(f, uint16_t(v));
        if (w == 4) QELFilePut32(f, v);
        m.PutValue(v, w);
        break;
      }
      case 9:
      case 10: {
        uint32_t count = Pick(40), v = uint32_t(rng());
        QELFilePutBits(f, v, count);
        m.PutBits(v, count);
        break;
      }
      case 11: {
        uint64_t t = Target();
        ASSERT_EQ(QELFileSetPos(f, t), m.SetPos(t)) << t;
        break;
      }
      case 12: {
        static const uint32_t kAlign[] = {0, 1, 2, 3, 16, 256, 4096, 5000};
        uint32_t n = kAlign[Pick(8)];
        QELFileAlign(f, n);
        m.Align(n);
        break;
      }
      case 13:
        QELFileByteAlign(f);
        m.ByteAlign();
        break;
      case 14: {
        QELFileFlush(f, Pick(8) == 0);
        m.Flush();
        ASSERT_EQ(ReadFileBytes(path), m.bytes());
        break;
      }
      case 15:
        if (Pick(2)) {
          ASSERT_EQ(QELFileSize(f), m.Size());
        } else {
          ASSERT_EQ(QELFileAtEnd(f) != 0, m.AtEnd());
        }
        break;
      case 16: {
        uint32_t size = Pick(40);
        std::vector<char> line(size + 1, 0);
        QELFileGetLine(f, line.data(), size);
        // The line is a C string: a zero byte ends it.
        ASSERT_EQ(std::string(size ? line.data() : ""), std::string(m.GetLine(size).c_str()));
        break;
      }
    }
    ASSERT_EQ(QELFileGetPos(f), m.GetPos());
    ASSERT_EQ(QELFileBitPos(f), m.BitPos());
  }
};

TEST_F(QELFileTest, MatchesTheModelUnderRandomOperations) {
  int run = 0;
  for (int32_t buffer : {0, 1, -4097, 5000, 12000, 4096 /* made unbuffered below */}) {
    for (int seed = 0; seed < 12; ++seed, ++run) {
      SCOPED_TRACE("buffer " + std::to_string(buffer) + " seed " + std::to_string(seed));
      std::mt19937 rng(1000 * run + 17);
      std::string path = dir_.file("model" + std::to_string(run));
      bool opened = seed % 2;
      Bytes initial;
      if (opened) {
        initial = Pattern(rng() % 20000, seed);
        // Lines for GetLine.
        for (size_t i = 0; i < initial.size(); i += 1 + rng() % 60) initial[i] = rng() % 3 ? '\n' : '\r';
        WriteFileBytes(path, initial);
      }
      QELFile* f =
          opened ? QELFileOpen(buffer, path.c_str(), kQELFileModeReadWrite) : QELFileCreate(buffer, path.c_str());
      ASSERT_NE(f, nullptr);
      bool unbuffered = buffer == 4096;
      if (unbuffered) plat::heap_faults().allocations_left = 0;
      ModelRun r{rng, f, opened ? QelFileModel::Opened(initial) : QelFileModel::Created(), path, ""};
      for (int step = 0; step < 400; ++step) {
        r.Step();
        if (HasFatalFailure()) {
          ADD_FAILURE() << "operations: " << r.log;
          QELFileClose(f);
          return;
        }
      }
      if (unbuffered) {
        EXPECT_EQ(f->capacity, 0u);
      }
      plat::heap_faults() = plat::HeapFaults{};
      r.m.Flush();
      EXPECT_EQ(QELFileCloseChecked(f), 0u);
      ASSERT_EQ(ReadFileBytes(path), r.m.bytes()) << "operations: " << r.log;
    }
  }
}

// Seeds for the bit-reader fuzz target: two little-endian bytes give the length of the
// operations that follow (a buffer choice, then operation and argument bytes); the rest is
// the file.
TEST_F(QELFileTest, FuzzSeeds) {
  auto seed = [](const Bytes& ops, const Bytes& file) {
    Bytes s = {uint8_t(ops.size()), uint8_t(ops.size() >> 8)};
    s.insert(s.end(), ops.begin(), ops.end());
    s.insert(s.end(), file.begin(), file.end());
    return s;
  };
  const std::string text = "line one\r\nline two\n\nlast";
  // GetBits of several counts, Get8/16/32, ByteAlign.
  testing_support::WriteFuzzSeed(
      "qel_file_bits_fuzz", "bits",
      seed({0, 0, 3, 0, 5, 0, 13, 0, 31, 0, 33, 1, 0, 2, 0, 3, 0, 9, 0, 0, 7, 0, 64}, Pattern(64)));
  // GetLine with several sizes, moves back, AtEnd and Size.
  testing_support::WriteFuzzSeed(
      "qel_file_bits_fuzz", "lines",
      seed({1, 10, 40, 10, 3, 0, 2, 10, 80, 7, 5, 10, 10, 11, 0, 11, 1}, Bytes(text.begin(), text.end())));
  // Bits across the end of a 4097-byte buffer, a long GetNB, moves inside the buffer.
  testing_support::WriteFuzzSeed("qel_file_bits_fuzz", "across_buffer",
                                 seed({2,    6,    0xF0, 0x0F, 0x00, 0,  17, 0, 29, 4, 0x10, 0x00, 13, 0, 5,
                                       0x00, 0x20, 7,    200,  13,   10, 3,  0, 6,  0, 0,    0x80, 0,  9},
                                      Pattern(9000)));
  // Align inside the file and past its end.
  testing_support::WriteFuzzSeed(
      "qel_file_bits_fuzz", "align",
      seed({3, 0, 5, 8, 8, 8, 1, 6, 0xE8, 0x03, 0, 8, 8, 11, 1, 11, 0, 12, 0, 0, 12}, Pattern(700)));
}

}  // namespace
