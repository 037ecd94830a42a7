/*
 * Tests the file layer in platform/file.h against real files in a temporary directory, plus one
 * heap test for mapped blocks. Failures are driven through file_faults(): open and create
 * refusals, byte budgets that make reads and writes come up short, and flags for flush, seek,
 * close and rename. The tests check both the returned values and the call counters. Others cover
 * 64-bit seeks on a sparse file, handles built on a caller's descriptor, open-handle counting,
 * erase and rename result codes, and write times.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/kernel.h"
#include "testing/temp_files.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

class PlatformFileTest : public ::testing::Test {
 protected:
  // Resetting in both SetUp and TearDown keeps budgets and failure flags set by one test from
  // reaching the next. The heap seams are not reset here, so tests that touch heap_faults()
  // restore them themselves.
  void SetUp() override { plat::ResetFileFaults(); }
  void TearDown() override { plat::ResetFileFaults(); }
  TempDir dir_;
};

TEST_F(PlatformFileTest, OpenAndCreateFailures) {
  std::string existing = dir_.file("existing");
  WriteFileBytes(existing, {1, 2, 3});
  EXPECT_EQ(plat::FileOpen(dir_.file("missing").c_str(), plat::FileAccess::kRead), plat::kInvalidFile);
  // A name that exists but is a directory is refused like a missing one.
  EXPECT_EQ(plat::FileOpen(dir_.path().c_str(), plat::FileAccess::kRead), plat::kInvalidFile);
  EXPECT_EQ(plat::FileOpen(nullptr, plat::FileAccess::kRead), plat::kInvalidFile);
  EXPECT_EQ(plat::FileCreate(dir_.file("no/folder").c_str()), plat::kInvalidFile);
  EXPECT_EQ(plat::FileCreate(nullptr), plat::kInvalidFile);

  plat::file_faults().fail_open = true;
  EXPECT_EQ(plat::FileOpen(existing.c_str(), plat::FileAccess::kRead), plat::kInvalidFile);
  // fail_open is still set at this point; a create refused by fail_create must leave no file
  // behind.
  plat::file_faults().fail_create = true;
  EXPECT_EQ(plat::FileCreate(dir_.file("new").c_str()), plat::kInvalidFile);
  EXPECT_FALSE(FileExists(dir_.file("new")));

  // Create truncates an existing file.
  plat::ResetFileFaults();
  plat::FileHandle h = plat::FileCreate(existing.c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  // The size starts at 1, so a FileSize that reported success without storing would be caught.
  uint64_t size = 1;
  EXPECT_TRUE(plat::FileSize(h, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(plat::FileClose(h));
  EXPECT_FALSE(plat::FileClose(plat::kInvalidFile));
}

// Budgets make transfers come up short, and the result says how much really moved.
TEST_F(PlatformFileTest, ShortTransfersAreReported) {
  std::string path = dir_.file("short");
  plat::FileHandle h = plat::FileCreate(path.c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  Bytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  // Trace with a budget of 60: the first write moves 50 and leaves 10, the second asks for 50 and
  // gets 10, and the third gets 0. All three still count as calls, so writes is 3.
  plat::file_faults().write_budget = 60;
  EXPECT_EQ(plat::FileWrite(h, data.data(), 50), 50u);
  EXPECT_EQ(plat::FileWrite(h, data.data() + 50, 50), 10u);
  EXPECT_EQ(plat::FileWrite(h, data.data(), 1), 0u);
  EXPECT_EQ(plat::file_faults().writes, 3);
  uint64_t at = 0;
  EXPECT_TRUE(plat::FileTell(h, &at));
  // The position advanced only by the bytes really written: 50 + 10.
  EXPECT_EQ(at, 60u);

  plat::file_faults().write_budget = -1;
  EXPECT_TRUE(plat::FileSeek(h, 0));
  Bytes got(100);
  // Trace with a budget of 25: 20 bytes arrive, then 5 of the next 20.
  plat::file_faults().read_budget = 25;
  EXPECT_EQ(plat::FileRead(h, got.data(), 20), 20u);
  EXPECT_EQ(plat::FileRead(h, got.data() + 20, 20), 5u);
  plat::file_faults().read_budget = -1;
  // The rest arrives, and a read at the end delivers nothing.
  EXPECT_EQ(plat::FileRead(h, got.data() + 25, 75), 35u);
  // The read at the end returns 0 but still counts, which gives four reads in all.
  EXPECT_EQ(plat::FileRead(h, got.data(), 10), 0u);
  // Only the 60 bytes that were written are compared. The rest of the buffer was never filled from
  // the file.
  got.resize(60);
  EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 60));
  EXPECT_EQ(plat::file_faults().reads, 4);

  EXPECT_TRUE(plat::FileFlush(h));
  plat::file_faults().fail_flush = true;
  EXPECT_FALSE(plat::FileFlush(h));
  plat::FileClose(h);

  // A file opened for reading takes no writes.
  plat::ResetFileFaults();
  h = plat::FileOpen(path.c_str(), plat::FileAccess::kRead);
  // A handle opened read-only yields 0 for a write, and the file keeps its 60 bytes.
  EXPECT_EQ(plat::FileWrite(h, data.data(), 10), 0u);
  plat::FileClose(h);
  EXPECT_EQ(ReadFileBytes(path).size(), 60u);
}

TEST_F(PlatformFileTest, SeeksBeyondFourGigabytes) {
  std::string path = dir_.file("sparse");
  // 6 GiB + 5 lies past any 32-bit offset, so a position cut to 32 bits would land elsewhere.
  // Writing there leaves a sparse file of far + 4 bytes.
  const uint64_t far = (6ull << 30) + 5;
  plat::FileHandle h = plat::FileCreate(path.c_str());
  ASSERT_TRUE(plat::FileSeek(h, far));
  EXPECT_EQ(plat::FileWrite(h, "abcd", 4), 4u);
  uint64_t v = 0;
  EXPECT_TRUE(plat::FileSize(h, &v));
  EXPECT_EQ(v, far + 4);
  EXPECT_TRUE(plat::FileSeek(h, 0));
  EXPECT_TRUE(plat::FileSeekEnd(h, &v));
  EXPECT_EQ(v, far + 4);
  EXPECT_TRUE(plat::FileSeek(h, far + 2));
  char c[3] = {};
  // Three bytes are asked for at far + 2, but only two remain before the end.
  EXPECT_EQ(plat::FileRead(h, c, 3), 2u);
  EXPECT_EQ(std::string(c, 2), "cd");
  EXPECT_TRUE(plat::FileTell(h, &v));
  EXPECT_EQ(v, far + 4);
  // Positions the system cannot take fail and leave the handle where it was.
  EXPECT_FALSE(plat::FileSeek(h, ~0ull));
  EXPECT_TRUE(plat::FileTell(h, &v));
  EXPECT_EQ(v, far + 4);
  plat::FileClose(h);
}

TEST_F(PlatformFileTest, SeekFailsOnRequest) {
  plat::FileHandle h = plat::FileCreate(dir_.file("seek").c_str());
  EXPECT_EQ(plat::FileWrite(h, "abcd", 4), 4u);
  // With fail_seek set, both kinds of seek fail, while FileTell still works and reports 4, where
  // the write left the handle.
  plat::file_faults().fail_seek = true;
  uint64_t v = 0;
  EXPECT_FALSE(plat::FileSeek(h, 1));
  EXPECT_FALSE(plat::FileSeekEnd(h, &v));
  EXPECT_TRUE(plat::FileTell(h, &v));
  EXPECT_EQ(v, 4u);
  plat::FileClose(h);
}

// Every handle this layer hands out is counted until it is closed.
TEST_F(PlatformFileTest, CountsOpenHandles) {
  // Counts are compared with a baseline because the counter covers the whole process, not just
  // this test.
  long before = plat::FileOpenCount();
  std::string path = dir_.file("count");
  plat::FileHandle created = plat::FileCreate(path.c_str());
  plat::FileHandle opened = plat::FileOpen(path.c_str(), plat::FileAccess::kRead);
  EXPECT_EQ(plat::FileOpenCount(), before + 2);
  // A failed open must not count as a handle.
  EXPECT_EQ(plat::FileOpen(dir_.file("missing").c_str(), plat::FileAccess::kRead), plat::kInvalidFile);
  EXPECT_EQ(plat::FileOpenCount(), before + 2);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  plat::FileHandle given = plat::FileUseDescriptor(fd);
  EXPECT_EQ(plat::FileOpenCount(), before + 3);
  EXPECT_TRUE(plat::FileClose(created));
  EXPECT_TRUE(plat::FileClose(opened));
  EXPECT_TRUE(plat::FileClose(given));
  EXPECT_FALSE(plat::FileClose(plat::kInvalidFile));
  EXPECT_EQ(plat::FileOpenCount(), before);
  ::close(fd);
}

// A caller's descriptor inside a larger file: its position is the handle's position 0,
// sizes count from there, and closing the handle leaves the descriptor open where it is.
TEST_F(PlatformFileTest, CallersDescriptorCountsFromItsPosition) {
  Bytes data(30);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(100 + i);
  std::string path = dir_.file("inner");
  WriteFileBytes(path, data);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Trace: the descriptor sits at byte 10 of a 30-byte file. The handle's position 0 is data[10] =
  // 110, its size is 30 - 10 = 20, and seeking to 5 reads data[15] = 115.
  ASSERT_EQ(::lseek(fd, 10, SEEK_SET), 10);
  plat::FileHandle h = plat::FileUseDescriptor(fd);
  ASSERT_NE(h, plat::kInvalidFile);
  uint64_t v = 99;
  EXPECT_TRUE(plat::FileTell(h, &v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(plat::FileSize(h, &v));
  EXPECT_EQ(v, 20u);
  uint8_t c[2] = {};
  EXPECT_EQ(plat::FileRead(h, c, 1), 1u);
  EXPECT_EQ(c[0], 110);
  EXPECT_TRUE(plat::FileSeek(h, 5));
  EXPECT_EQ(plat::FileRead(h, c, 2), 2u);
  EXPECT_EQ(c[0], 115);
  EXPECT_TRUE(plat::FileTell(h, &v));
  EXPECT_EQ(v, 7u);
  EXPECT_TRUE(plat::FileSeekEnd(h, &v));
  EXPECT_EQ(v, 20u);
  EXPECT_TRUE(plat::FileSeek(h, 2));
  EXPECT_TRUE(plat::FileClose(h));
  // The descriptor is still open, at the position the handle left it.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  // The handle left its position at 2, so the descriptor ends at 10 + 2 = 12.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 12);
  // A descriptor that is not an open file is refused.
  ::close(fd);
  // A closed descriptor, -1 and a directory descriptor are all refused.
  EXPECT_EQ(plat::FileUseDescriptor(fd), plat::kInvalidFile);
  EXPECT_EQ(plat::FileUseDescriptor(-1), plat::kInvalidFile);
  int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(plat::FileUseDescriptor(folder), plat::kInvalidFile);
  ::close(folder);
}

// Mapped blocks come zeroed and aligned to 2 MiB, are all usable, count as live blocks and
// fail as heap blocks do under the heap's seams.
TEST(PlatformHeap, MappedBlocksAreZeroAlignedAndFailUnderTheHeapSeams) {
  const long live = plat::HeapLiveBlocks();
  // The sizes cover one byte, one page, exactly 2 MiB, and a size 3 bytes past a multiple of 2
  // MiB.
  for (size_t bytes : {size_t(1), size_t(4096), size_t(2) << 20, (size_t(5) << 20) + 3}) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<uint8_t*>(plat::MapZeroedBlock(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (size_t(2) << 20), 0u);
    EXPECT_EQ(plat::HeapLiveBlocks(), live + 1);
    size_t nonzero = 0;
    // Every 509th byte plus the last one is sampled, so no pattern of whole pages can hide a
    // non-zero byte.
    for (size_t i = 0; i < bytes; i += 509) nonzero += block[i] != 0;
    EXPECT_EQ(nonzero + (block[bytes - 1] != 0), 0u);
    // Writing the first and last byte shows that the whole requested range is mapped and writable.
    block[0] = block[bytes - 1] = 7;
    plat::UnmapBlock(block, bytes);
    EXPECT_EQ(plat::HeapLiveBlocks(), live);
  }
  // A request for zero bytes yields null.
  EXPECT_EQ(plat::MapZeroedBlock(0), nullptr);
  plat::heap_faults().largest_block = 1 << 20;
  // With largest_block at 1 MiB, one byte more is refused.
  EXPECT_EQ(plat::MapZeroedBlock((1 << 20) + 1), nullptr);
  plat::heap_faults() = plat::HeapFaults{};
  plat::heap_faults().allocations_left = 0;
  // With allocations_left at 0, even a small map fails.
  EXPECT_EQ(plat::MapZeroedBlock(100), nullptr);
  plat::heap_faults() = plat::HeapFaults{};
  EXPECT_EQ(plat::HeapLiveBlocks(), live);
}

// The fault budgets and call counters hold when several threads transfer at once.
TEST_F(PlatformFileTest, FaultBudgetsHoldAcrossThreads) {
  // Trace: 4 threads make 500 one-byte writes each, which is 2000 calls against a budget of 1000.
  // Exactly 1000 bytes should land, the counter should reach 2000 and the budget should end at 0.
  plat::FileHandle h = plat::FileCreate(dir_.file("threads").c_str());
  plat::file_faults().write_budget = 1000;
  // 4 threads try 50 allocations each, 200 tries in all, against 100 allowed, so exactly 100
  // should succeed.
  plat::heap_faults().allocations_left = 100;
  std::atomic<size_t> written{0};
  std::atomic<int> allocated{0};
  std::vector<std::unique_ptr<plat::Thread>> threads;
  static plat::Heap* const heap = plat::HeapCreate();  // heaps live as long as the process
  for (int i = 0; i < 4; ++i)
    threads.push_back(plat::Thread::start([&] {
      for (int n = 0; n < 500; ++n) written += plat::FileWrite(h, "x", 1);
      for (int n = 0; n < 50; ++n) {
        if (void* p = plat::HeapAlloc(heap, 8)) {
          ++allocated;
          plat::HeapFree(heap, p);
        }
      }
    }));
  for (auto& t : threads) t->join();
  // The heap seams are restored here because the fixture only resets the file seams.
  plat::heap_faults() = plat::HeapFaults{};
  EXPECT_EQ(written.load(), 1000u);
  EXPECT_EQ(plat::file_faults().writes, 2000);
  EXPECT_EQ(plat::file_faults().write_budget, 0);
  EXPECT_EQ(allocated.load(), 100);
  uint64_t size = 0;
  EXPECT_TRUE(plat::FileSize(h, &size));
  EXPECT_EQ(size, 1000u);
  plat::FileClose(h);
}

TEST_F(PlatformFileTest, EraseResults) {
  std::string path = dir_.file("gone");
  WriteFileBytes(path, {1});
  // Erasing twice gives kFileDone, then kFileNotFound.
  EXPECT_EQ(plat::FileErase(path.c_str()), plat::kFileDone);
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(plat::FileErase(path.c_str()), plat::kFileNotFound);
  std::filesystem::create_directory(dir_.file("folder"));
  // Both a directory and a null name count as other failures, not as not-found.
  EXPECT_EQ(plat::FileErase(dir_.file("folder").c_str()), plat::kFileOtherFailure);
  EXPECT_EQ(plat::FileErase(nullptr), plat::kFileOtherFailure);
}

TEST_F(PlatformFileTest, RenameNeverReplaces) {
  std::string a = dir_.file("a"), b = dir_.file("b"), c = dir_.file("c");
  WriteFileBytes(a, {1});
  WriteFileBytes(b, {2});
  EXPECT_EQ(plat::FileRename(a.c_str(), c.c_str()), plat::kFileDone);
  EXPECT_FALSE(FileExists(a));
  EXPECT_EQ(ReadFileBytes(c), Bytes{1});
  // Once a has moved away, its name is gone, so renaming it reports kFileNotFound.
  EXPECT_EQ(plat::FileRename(a.c_str(), dir_.file("d").c_str()), plat::kFileNotFound);
  // The destination b exists, so the rename fails and both files keep their contents.
  EXPECT_EQ(plat::FileRename(c.c_str(), b.c_str()), plat::kFileOtherFailure);
  EXPECT_EQ(ReadFileBytes(b), Bytes{2});
  EXPECT_EQ(ReadFileBytes(c), Bytes{1});
  EXPECT_EQ(plat::FileRename(c.c_str(), dir_.file("no/folder").c_str()), plat::kFileOtherFailure);
  EXPECT_EQ(plat::FileRename(nullptr, b.c_str()), plat::kFileOtherFailure);
}

// Across file systems the move is a copy; it still refuses an existing destination.
TEST_F(PlatformFileTest, RenameAcrossFileSystems) {
  struct stat here, shm;
  // The test runs only when the temporary directory and /dev/shm are on different devices.
  if (stat(dir_.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  TempDir other_root;  // just for a unique name
  std::string other = "/dev/shm/" + std::filesystem::path(other_root.path()).filename().string();
  std::string from = dir_.file("from");
  // The bytes vary with the index, so a copy that dropped or reordered data would not match.
  Bytes data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  WriteFileBytes(from, data);
  WriteFileBytes(other + ".taken", {9});
  // The existing destination on the other file system is refused and left intact, and the source
  // stays in place for the next move.
  EXPECT_EQ(plat::FileRename(from.c_str(), (other + ".taken").c_str()), plat::kFileOtherFailure);
  EXPECT_EQ(ReadFileBytes(other + ".taken"), Bytes{9});
  EXPECT_EQ(plat::FileRename(from.c_str(), other.c_str()), plat::kFileDone);
  EXPECT_FALSE(FileExists(from));
  EXPECT_EQ(ReadFileBytes(other), data);
  // These files sit outside dir_, so the test removes them itself.
  std::filesystem::remove(other);
  std::filesystem::remove(other + ".taken");
}

TEST_F(PlatformFileTest, WriteTimes) {
  std::string path = dir_.file("times");
  plat::FileHandle h = plat::FileCreate(path.c_str());
  const uint64_t t = 0x01D4123456789A00ull;  // a moment in 2018, in 100 ns units since 1601
  // Reading back exactly the value that was set shows the 100 ns units survive the round trip.
  EXPECT_TRUE(plat::FileSetTimes(h, t));
  uint64_t got = 0;
  EXPECT_TRUE(plat::FileGetWriteTime(h, &got));
  EXPECT_EQ(got, t);
  // Before 1970 there is nothing to set.
  EXPECT_FALSE(plat::FileSetTimes(h, 1000));
  plat::FileClose(h);
}

}  // namespace
