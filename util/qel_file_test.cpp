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
#include "testing/qel_file_driver.h"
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

// Worked examples of the bit order, then random fields of 1 to 32 bits through files with
// several buffer sizes: the bytes must match an independent LSB-first bit writer, and
// reading gives the values back.
TEST_F(QELFileTest, BitsAcrossBufferBoundaries) {
  {
    // 3 bits of 5 and 5 bits of 31 make 0xFD; a count of 0 writes nothing, 33 one bit.
    std::string path = dir_.file("fd");
    {
      FilePtr f = Create(path);
      QELFilePutBits(f.get(), 5, 3);
      QELFilePutBits(f.get(), 31, 5);
      QELFilePutBits(f.get(), 0xFFFFFFFF, 0);
      EXPECT_EQ(QELFileBitPos(f.get()), 0u);
      QELFilePutBits(f.get(), 0xFFFFFFFF, 33);
      EXPECT_EQ(QELFileBitPos(f.get()), 1u);
      EXPECT_EQ(QELFileGetPos(f.get()), 1u);
    }
    EXPECT_EQ(ReadFileBytes(path), (Bytes{0xFD, 0x01}));
    FilePtr f = Open(path);
    EXPECT_EQ(QELFileGetBits(f.get(), 3), 5u);
    EXPECT_EQ(QELFileGetBits(f.get(), 5), 31u);
  }
  {
    // Get8 after 3 bits takes stream bits 3 to 10; the position is the byte of bit 11.
    std::string path = Fixture("get8", {0xA5, 0x3C, 0x77});
    FilePtr f = Open(path);
    EXPECT_EQ(QELFileGetBits(f.get(), 3), 0xA5u & 7);
    EXPECT_EQ(QELFileGet8(f.get()), uint8_t((0xA5 >> 3) | (0x3C << 5)));
    EXPECT_EQ(QELFileGetPos(f.get()), 1u);
    EXPECT_EQ(QELFileBitPos(f.get()), 3u);
  }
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

  // A buffer that starts inside the file: back into it after a read there, no system call.
  QELFileSetPos(f.get(), 5000);
  Bytes got(200);
  QELFileGet(f.get(), got.data(), 200);
  before = plat::file_faults();
  QELFileSetPos(f.get(), 5010);
  EXPECT_EQ(QELFileGet32(f.get()), load_le32(&data[5010]));
  EXPECT_EQ(plat::file_faults().reads, before.reads);
  EXPECT_EQ(plat::file_faults().seeks, before.seeks);
}

// Alignment pads written bits with zero bits and drops bits a reader has not taken; past the
// end of the file it writes zero bytes up to the boundary, inside the file it only moves.
TEST_F(QELFileTest, AlignmentPadsWrittenBitsAndDropsReadOnes) {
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
    QELFilePutBits(f.get(), 0xFF, 3);
    QELFileByteAlign(f.get());
    EXPECT_EQ(QELFileGetPos(f.get()), 4u);
    QELFilePut8(f.get(), 0x42);
  }
  EXPECT_EQ(ReadFileBytes(path), (Bytes{0x07, 0x01, 0x00, 0x07, 0x42}));
  {
    FilePtr f = Open(path);
    QELFileGetBits(f.get(), 2);
    QELFileAlign(f.get(), 0);
    EXPECT_EQ(QELFileGetPos(f.get()), 1u);
    EXPECT_EQ(QELFileGet8(f.get()), 0x01);
    QELFileGetBits(f.get(), 3);
    QELFileByteAlign(f.get());
    EXPECT_EQ(QELFileGetPos(f.get()), 3u);
    EXPECT_EQ(QELFileGet8(f.get()), 0x07);
  }
  // Align 256 at 1000 writes 24 zero bytes in a 1000-byte file, only moves in a 2000-byte one.
  for (size_t size : {1000, 2000}) {
    SCOPED_TRACE(size);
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
  // A size of 6 gives the first 5 characters; the rest of the line comes next.
  QELFileSetPos(f.get(), 4092 + 3);
  EXPECT_STREQ(QELFileGetLine(f.get(), line.data(), 6), "CR on");
  EXPECT_STREQ(QELFileGetLine(f.get(), line.data(), 6), "ly");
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

  // The size of a file being written follows the position, also after a move back.
  FilePtr w = Create(dir_.file("written"));
  Bytes data = Pattern(10000);
  EXPECT_EQ(QELFilePut(w.get(), data.data(), 10000), 10000u);
  QELFileSetPos(w.get(), 0);
  EXPECT_EQ(QELFileSize(w.get()), 10000u);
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

// Some runs also arm write budgets, failing flushes and failing seeks; after each failure the
// driver checks the file against the handle and goes on from what reached the disk.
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
      testing_support::QelFileDriverOptions options;
      options.faults = seed % 3 == 2;
      testing_support::QelFileDriver driver(f, opened ? QelFileModel::Opened(initial) : QelFileModel::Created(), path,
                                            options);
      testing_support::RandomChoices choices{uint32_t(rng())};
      for (int step = 0; step < 400; ++step)
        ASSERT_TRUE(driver.Step(choices)) << driver.failure() << "; operations: " << driver.log();
      if (unbuffered) {
        EXPECT_EQ(f->capacity, 0u);
      }
      plat::heap_faults() = plat::HeapFaults{};
      EXPECT_TRUE(driver.Finish()) << driver.failure() << "; operations: " << driver.log();
    }
  }
}

// Seeds for the fuzz target: two little-endian bytes give the length of the choices that
// follow (the set-up byte: buffer choice, 0x80 to create; then operations and their
// arguments, numbered as in testing/qel_file_driver.cpp); the rest is the file.
TEST_F(QELFileTest, FuzzSeeds) {
  auto seed = [](const Bytes& ops, const Bytes& file) {
    Bytes s = {uint8_t(ops.size()), uint8_t(ops.size() >> 8)};
    s.insert(s.end(), ops.begin(), ops.end());
    s.insert(s.end(), file.begin(), file.end());
    return s;
  };
  const std::string text = "line one\r\nline two\n\nlast";
  // GetBits of several counts, Get8/16/32, ByteAlign.
  testing_support::WriteFuzzSeed("qel_file_bits_fuzz", "bits",
                                 seed({0, 5, 3, 5, 5, 5, 13, 5, 31, 5, 33, 2, 3, 4, 13, 5, 7}, Pattern(64)));
  // GetLine with several sizes, moves back, AtEnd and Size.
  testing_support::WriteFuzzSeed(
      "qel_file_bits_fuzz", "lines",
      seed({1, 16, 40, 16, 3, 11, 80, 16, 10, 15, 0, 15, 1}, Bytes(text.begin(), text.end())));
  // Bits across the end of a 4097-byte buffer, a long GetNB, a move inside the buffer.
  testing_support::WriteFuzzSeed(
      "qel_file_bits_fuzz", "across_buffer",
      seed({2, 10, 2, 0x0F, 0xF0, 5, 17, 5, 29, 0, 3, 0x00, 0x10, 17, 5, 16, 30}, Pattern(9000)));
  // Writing: bits, bytes at a bit position, values, a flush, a move, a switch to reading and
  // back, a write larger than the buffer, alignment past the end.
  testing_support::WriteFuzzSeed("qel_file_bits_fuzz", "writer",
                                 seed({0x80, 9, 0,  0, 0, 5, 3,  7, 1, 40,   7,    8, 1,  2, 3,  4, 2,
                                       14,   0, 10, 1, 5, 5, 12, 6, 3, 0x00, 0x10, 9, 12, 9, 14, 0},
                                      {}));
  // Faults on an unbuffered file: a write budget running out inside a put with bits pending,
  // a failing hard flush, a failing seek.
  testing_support::WriteFuzzSeed("qel_file_bits_fuzz", "faults",
                                 seed({0x86, 9, 0,  0, 0,  5, 3,  18, 0,  0x00, 0x05, 7, 2, 0x07, 0xD0, 1, 8, 1,  2, 3,
                                       4,    1, 18, 1, 14, 0, 18, 2,  10, 3,    50,   8, 9, 9,    9,    9, 0, 14, 1},
                                      {}));
  // Align inside the file and past its end.
  testing_support::WriteFuzzSeed(
      "qel_file_bits_fuzz", "align",
      seed({3, 5, 5, 12, 8, 12, 1, 10, 2, 0x03, 0xE8, 12, 8, 15, 1, 15, 0, 12, 9, 13, 12, 10}, Pattern(700)));
}

}  // namespace
