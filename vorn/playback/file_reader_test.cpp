/*
 * Runs the file reader against a temp file of hashed pattern bytes, so a byte delivered from the
 * wrong movie offset shows. A fixture opens the reader by name or by descriptor, installs counting
 * lock hooks over one re-entrant mutex and attaches an aligned ring. The tests cover ring sizing,
 * fetches checked against the file, slot placement, the movie's end, sticky errors, throttling on
 * a fake clock, suspend, lock contention and a filler thread racing the fetcher.
 */
#include "vorn/playback/file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "testing/temp_files.h"
#include "util/aligned_alloc.h"
#include "vorn/decode/timer.h"

namespace {

using testing_support::TempDir;

// The byte at movie offset o.
uint8_t Pattern(uint64_t o) { return uint8_t((o * 2654435761u) >> 24); }

std::vector<uint8_t> PatternBytes(uint64_t from, uint32_t n) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = Pattern(from + i);
  return v;
}

// Lock hooks over one re-entrant mutex that count what they were asked.
struct CountingLock {
  // Re-entrant, so a thread that already holds it can still fill.
  plat::RecursiveMutex mutex;
  // Counted so a test can tell that a fetch took no lock.
  std::atomic<int> locks{0}, try_locks{0};
};
// Global because the hooks are captureless lambdas that must become function pointers, so only one
// fixture may live at a time.
CountingLock* g_lock = nullptr;

VornReaderHooks CountingHooks() {
  return VornReaderHooks{[](VornReaderState*) {
                           ++g_lock->locks;
                           g_lock->mutex.lock();
                         },
                         [](VornReaderState*) {
                           ++g_lock->try_locks;
                           return g_lock->mutex.try_lock();
                         },
                         [](VornReaderState*) { g_lock->mutex.unlock(); }, [](VornReaderState*) { plat::Yield(); }};
}

// A movie of `size` pattern bytes placed `base` bytes into a file, read through a reader with
// a ring of `buffer` bytes.
class ReaderFixture {
 public:
  ReaderFixture(uint32_t size, uint32_t base, uint32_t buffer, bool by_handle) : size_(size) {
    // The bytes ahead of the movie are 0xA5, so a wrong base delivers 0xA5 where the pattern
    // belongs.
    std::vector<uint8_t> file(base, 0xA5);
    std::vector<uint8_t> movie = PatternBytes(0, size);
    file.insert(file.end(), movie.begin(), movie.end());
    path_ = dir_.file("movie.vrn");
    testing_support::WriteFileBytes(path_, file);
    g_lock = &lock_;
    if (by_handle) {
      handle_ = plat::FileOpen(path_.c_str(), plat::FileAccess::kRead);
      // The descriptor's position at the open becomes the reader's base.
      plat::FileSeek(handle_, base);
      opened_ = VornFileReaderOpen(&reader, nullptr, handle_, true);
    } else {
      opened_ = VornFileReaderOpen(&reader, path_.c_str(), plat::kInvalidFile, false);
    }
    // The hooks are set after the open, which clears the whole state.
    reader.hooks = CountingHooks();
    reader.busy = &busy;
    if (buffer) {
      block_ = AlignedAlloc(reader.routines.ChooseBufferSize(&reader, buffer));
      reader.routines.AttachBuffer(&reader, block_, reader.routines.ChooseBufferSize(&reader, buffer), size, 0);
    } else {
      reader.routines.AttachBuffer(&reader, nullptr, 0, size, 0);
    }
  }
  ~ReaderFixture() {
    // CloseInput leaves a given descriptor open, so the fixture closes its own.
    if (opened_) reader.routines.CloseInput(&reader);
    if (handle_ != plat::kInvalidFile) plat::FileClose(handle_);
    AlignedFree(block_);
    g_lock = nullptr;
  }
  bool opened() const { return opened_; }
  plat::FileHandle handle() const { return handle_; }
  uint32_t size() const { return size_; }
  // Fetches and checks the bytes against the file.
  void fetch(uint32_t offset, uint32_t n) {
    std::vector<uint8_t> got(n, 0);
    // A kVornReadOnward fetch continues at the read position, which is the offset expected.
    uint32_t at = offset == kVornReadOnward ? uint32_t(reader.read_position) : offset;
    ASSERT_EQ(reader.routines.FetchFrame(&reader, 0, offset, got.data(), n), n) << "at " << at;
    ASSERT_EQ(got, PatternBytes(at, n)) << "at " << at;
  }
  void check_counts() const {
    // Every ring byte is either free or filled, and the filled bytes are exactly those read from
    // the file but not yet handed on.
    ASSERT_EQ(uint64_t(reader.free) + reader.filled, reader.ring_size);
    ASSERT_EQ(reader.read_position + reader.filled, reader.file_position);
  }
  uint32_t fill() { return reader.routines.FillAhead(&reader, 1); }

  VornReaderState reader{};
  uint32_t busy = 0;
  CountingLock lock_;

 private:
  TempDir dir_;
  std::string path_;
  uint32_t size_;
  plat::FileHandle handle_ = plat::kInvalidFile;
  void* block_ = nullptr;
  bool opened_ = false;
};

// Installs a fake clock and restarts the millisecond timer on it.
struct FakeClockScope {
  plat::FakeClock clock;
  FakeClockScope() {
    plat::UseFakeClock(&clock);
    VornTimerResetForTest();
    QELTimerRead();
  }
  ~FakeClockScope() {
    plat::UseFakeClock(nullptr);
    VornTimerResetForTest();
  }
};

TEST(FileReader, BufferSizeIsWholePiecesPlusAlignmentAtLeastTwoPieces) {
  // 0x40000 is exactly two pieces; one byte more needs a third piece (0x61000), and the largest
  // request hits the cap.
  const struct {
    uint32_t wanted, size;
  } cases[] = {{0, 0x41000},
               {1, 0x41000},
               {0x40000, 0x41000},
               {0x40001, 0x61000},
               {0x60000, 0x61000},
               {0x60001, 0x81000},
               {0xFFFFFFFF, 0xFFFE0000 + 4096 - 0x20000}};
  for (const auto& c : cases) EXPECT_EQ(VornFileReaderBufferSize(nullptr, c.wanted), c.size) << c.wanted;
}

TEST(FileReader, AttachedRingIsAlignedAndWholePiecesInsideTheBlock) {
  VornReaderState r{};
  std::vector<uint8_t> block(0x61000 + 7);
  for (uint32_t shift : {0u, 1u, 7u}) {
    // Shifts of 0, 1 and 7 bytes all leave a 4 KB-aligned ring of three pieces inside the block.
    VornFileReaderAttachBuffer(&r, block.data() + shift, 0x61000, 1 << 30, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.ring) % 4096, 0u);
    EXPECT_GE(r.ring, block.data() + shift);
    EXPECT_LE(r.ring + r.ring_size, block.data() + shift + 0x61000);
    EXPECT_EQ(r.ring_size, 0x60000u);
    EXPECT_EQ(r.free, 0x60000u);
    EXPECT_EQ(r.filled, 0u);
  }
  VornFileReaderAttachBuffer(&r, nullptr, 0, 1000, 0);
  EXPECT_EQ(r.ring_size, 0u);
  // With no ring, the fill target is the smaller of the bytes left and 0.
  EXPECT_EQ(r.fill_target, 0u);
}

// Fetches forward, skipping ahead inside and beyond the ring, backwards and across the ring's
// wrap, with fills in between, all checked against the file.
TEST(FileReader, RandomFetchesBetweenFillsDeliverTheFile) {
  for (bool by_handle : {true, false}) {
    SCOPED_TRACE(by_handle ? "caller's descriptor inside a larger file" : "named file");
    // A 3 MB movie whose 0x50000 wanted bytes round up to a 0x60000 ring; by descriptor, the movie
    // starts 1000 bytes into the file.
    ReaderFixture f(3 << 20, by_handle ? 1000 : 0, 0x50000, by_handle);
    ASSERT_TRUE(f.opened());
    ASSERT_EQ(f.reader.ring_size, 0x60000u);
    std::mt19937 rng(by_handle ? 7 : 8);
    uint32_t pos = 0;
    for (int step = 0; step < 400; ++step) {
      for (uint32_t k = uint32_t(rng()) % 4; k > 0; --k) f.fill();
      ASSERT_NO_FATAL_FAILURE(f.check_counts());
      uint32_t n = uint32_t(rng()) % 50000;
      uint32_t kind = uint32_t(rng()) % 10;
      uint32_t at = pos;
      if (kind == 0) at = pos + uint32_t(rng()) % 0x30000;                // ahead, usually inside the ring
      if (kind == 1) at = pos + 0x60000 + uint32_t(rng()) % 0x100000;     // beyond the ring
      if (kind == 2) at = pos > 0 ? uint32_t(uint32_t(rng()) % pos) : 0;  // back
      // A fetch that would run past the movie's end moves to a random place where it fits.
      if (uint64_t(at) + n > f.size()) at = uint32_t(uint32_t(rng()) % (f.size() - n));
      // Kind 9 fetches onward; kinds 3 to 8 name the current position explicitly.
      ASSERT_NO_FATAL_FAILURE(f.fetch(kind == 9 ? kVornReadOnward : at, n));
      if (kind == 9) at = pos;
      pos = at + n;
      ASSERT_NO_FATAL_FAILURE(f.check_counts());
    }
    EXPECT_FALSE(VornReaderFailed(&f.reader));
  }
}

TEST(FileReader, NextFrameComesFromTheRingWithoutLockOrReadAndABackwardFetchReadsDirectly) {
  ReaderFixture f(1 << 20, 0, 0x40000, false);
  ASSERT_TRUE(f.opened());
  // The first fetch reads directly. The fills then hold bytes 1000 to 0x40000 in the 0x40000 ring
  // and stop once less than a piece is free.
  f.fetch(0, 1000);
  while (f.fill() != 0) {
  }
  const long reads = plat::file_faults().reads;
  const int locks = f.lock_.locks;
  f.fetch(1000, 5000);
  f.fetch(kVornReadOnward, 7000);
  EXPECT_EQ(plat::file_faults().reads, reads);
  EXPECT_EQ(f.lock_.locks, locks);

  // A backward jump empties the ring and reads once from the file.
  f.fetch(500, 100);
  EXPECT_EQ(plat::file_faults().reads, reads + 1);
  EXPECT_EQ(f.reader.filled, 0u);
  EXPECT_EQ(f.reader.free, f.reader.ring_size);
}

TEST(FileReader, FirstFillAfterARepositionLandsAtItsPlaceInTheSlot) {
  ReaderFixture f(1 << 20, 0, 0x40000, false);
  ASSERT_TRUE(f.opened());
  // A zero-byte fetch only repositions. The first fill then reads the rest of block 0 into the
  // second half of slot 0.
  f.fetch(0x10000, 0);
  EXPECT_EQ(f.fill(), 0x10000u);
  EXPECT_EQ(f.reader.read, 0x10000u);
  EXPECT_EQ(f.reader.write, 0x20000u);
  EXPECT_EQ(std::vector<uint8_t>(f.reader.ring + 0x10000, f.reader.ring + 0x20000), PatternBytes(0x10000, 0x10000));
  EXPECT_EQ(f.fill(), 0x20000u);
  f.fetch(kVornReadOnward, 0x30000);
}

TEST(FileReader, EndOfTheMovieFillsNothingAndCountsAsFull) {
  // After the 10-byte direct read, fills bring 0x20000 - 10 bytes, then the final 0x10000 + 123
  // bytes, then nothing.
  ReaderFixture f(0x30000 + 123, 0, 0x80000, false);
  ASSERT_TRUE(f.opened());
  f.fetch(0, 10);  // read straight from the file: the first fill completes the first block
  EXPECT_EQ(f.fill(), 0x20000u - 10);
  EXPECT_EQ(f.fill(), 0x10000u + 123);
  EXPECT_EQ(f.fill(), 0u);
  EXPECT_EQ(VornReaderFillTarget(&f.reader), VornReaderFilled(&f.reader));
  EXPECT_EQ(f.reader.highest_fill, 0x30000u + 123 - 10);
  f.fetch(kVornReadOnward, 0x30000 + 123 - 10);
}

TEST(FileReader, ShortReadStopsFetchingAndFilling) {
  ReaderFixture f(1 << 20, 0, 0x40000, false);
  ASSERT_TRUE(f.opened());
  // The fault budget lets the file give only 100 of the 300 bytes.
  plat::file_faults().read_budget = 100;
  std::vector<uint8_t> got(300);
  EXPECT_EQ(VornFileReaderReadAt(&f.reader, 0, got.data(), 300), 100u);
  EXPECT_TRUE(VornReaderFailed(&f.reader));
  plat::ResetFileFaults();
  // With the faults cleared, the error still holds.
  EXPECT_EQ(f.reader.routines.FetchFrame(&f.reader, 0, 0, got.data(), 300), 0u);
  EXPECT_EQ(f.fill(), 0u);
  EXPECT_EQ(VornReaderFailed(&f.reader), true);
}

TEST(FileReader, ReadAtContinuesWhereTheLastReadEnded) {
  ReaderFixture f(1 << 16, 0, 0, false);
  ASSERT_TRUE(f.opened());
  std::vector<uint8_t> a(44), b(100);
  ASSERT_EQ(VornFileReaderReadAt(&f.reader, 0, a.data(), 44), 44u);
  ASSERT_EQ(VornFileReaderReadAt(&f.reader, kVornReadOnward, b.data(), 100), 100u);
  EXPECT_EQ(b, PatternBytes(44, 100));
  ASSERT_EQ(VornFileReaderReadAt(&f.reader, 1000, b.data(), 100), 100u);
  EXPECT_EQ(b, PatternBytes(1000, 100));
}

TEST(FileReader, SimulatedSpeedTakesItsTimeOnTheClockAndSplitsIdleFromBackground) {
  FakeClockScope clock;
  ReaderFixture f(1 << 20, 0, 0x40000, false);
  ASSERT_TRUE(f.opened());
  f.reader.speed = 100000;
  f.fetch(0, 0);
  // A 128 KB piece at 100000 bytes/s takes 1310.72 ms.
  auto timed_fill = [&] {
    const uint32_t t = QELTimerRead();
    EXPECT_EQ(f.fill(), 0x20000u);
    const uint32_t dt = QELTimerRead() - t;
    EXPECT_GE(dt, 1310u);
    EXPECT_LE(dt, 1312u);
    return dt;
  };
  const uint32_t first = timed_fill();
  EXPECT_EQ(f.reader.idle_time, first);
  EXPECT_EQ(f.reader.background_time, 0u);

  // Direct reads are throttled too, and short reads add up to the speed: the debt carries over.
  f.busy = 1;
  const uint32_t t1 = QELTimerRead();
  // The first fetch copies the filled piece from the ring without throttling. The four 0x8000
  // reads go to the file at 327 ms each, 1308 ms in all.
  f.fetch(kVornReadOnward, 0x20000);
  for (int i = 0; i < 4; ++i) f.fetch(kVornReadOnward, 0x8000);
  const uint32_t direct = QELTimerRead() - t1;
  EXPECT_GE(direct, 1308u);
  EXPECT_LE(direct, 1312u);
  EXPECT_GE(f.reader.fetch_time, direct);
  const uint32_t second = timed_fill();
  EXPECT_EQ(f.reader.background_time, second);
  // Two fills and four 0x8000 direct reads make 0x60000 bytes from the file.
  EXPECT_EQ(f.reader.bytes_read, 0x60000u);
  EXPECT_EQ(f.reader.read_time, first + direct + second);
}

TEST(FileReader, ThrottleOfAMultiMegabyteReadIsNotCutShort) {
  FakeClockScope clock;
  VornReaderState r{};
  r.speed = 1000000;
  const uint32_t start = QELTimerRead();
  VornFileReaderThrottle(&r, 5000000, start);  // 5000 ms; 5000000 x 1000 overflows 32 bits
  EXPECT_EQ(QELTimerRead() - start, 5000u);
  EXPECT_EQ(r.debt, 0);
}

TEST(FileReader, SuspendedReaderFillsNothingUntilResumed) {
  ReaderFixture f(1 << 20, 0, 0x40000, false);
  ASSERT_TRUE(f.opened());
  f.fetch(0, 0);
  // Returns once no fill holds the lock; after that, fills read nothing.
  EXPECT_EQ(VornFileReaderControl(&f.reader, kVornControlSuspend | kVornControlWait), 1u);
  EXPECT_EQ(f.fill(), 0u);
  EXPECT_EQ(VornFileReaderControl(&f.reader, kVornControlResume | kVornControlWait), 0u);
  EXPECT_EQ(f.reader.filled, 0x20000u);
}

TEST(FileReader, LockHeldElsewhereMakesFillAheadAnswerBusy) {
  ReaderFixture f(1 << 20, 0, 0x40000, false);
  ASSERT_TRUE(f.opened());
  plat::Event held(true, false), release(true, false);
  std::thread other([&] {
    f.lock_.mutex.lock();
    held.set();
    release.wait(plat::kInfinite);
    f.lock_.mutex.unlock();
  });
  held.wait(plat::kInfinite);
  // The other thread holds the mutex, so the try-lock fails.
  EXPECT_EQ(f.fill(), kVornReaderBusy);
  release.set();
  other.join();
  f.lock_.mutex.lock();
  EXPECT_EQ(f.fill(), 0x20000u);  // the owner may take its own lock again
  f.lock_.mutex.unlock();
}

TEST(FileReader, CallersDescriptorStaysOpenAndAMissingFileFailsToOpen) {
  {
    ReaderFixture f(4096, 300, 0, true);
    ASSERT_TRUE(f.opened());
    EXPECT_EQ(f.reader.base, 300u);
    f.reader.routines.CloseInput(&f.reader);
    uint64_t pos = 0;
    EXPECT_TRUE(plat::FileTell(f.handle(), &pos));  // still open
  }
  VornReaderState r{};
  EXPECT_FALSE(VornFileReaderOpen(&r, "/nonexistent/movie.vrn", plat::kInvalidFile, false));
  EXPECT_FALSE(VornFileReaderOpen(&r, nullptr, plat::kInvalidFile, true));
}

// A filler thread keeps the ring full under the re-entrant lock while the player fetches
// frames of random sizes, sometimes skipping ahead.
TEST(FileReaderThreads, FillerAndFetcherAgreeOnEveryByte) {
  // An 8 MB movie 512 bytes into the file. Stopping 200000 bytes before the end keeps a skip of
  // under 100000 plus a fetch of under 60000 inside the movie.
  ReaderFixture f(8 << 20, 512, 0x60000, true);
  ASSERT_TRUE(f.opened());
  f.fetch(0, 0);
  std::atomic<bool> done{false};
  std::thread filler([&] {
    while (!done.load()) {
      // A busy answer has already yielded inside FillAhead, so only 0 yields here.
      if (f.fill() == 0) std::this_thread::yield();
    }
  });
  std::mt19937 rng(3);
  uint32_t pos = 0;
  while (pos < (8u << 20) - 200000) {
    uint32_t n = uint32_t(rng()) % 60000;
    uint32_t at = uint32_t(rng()) % 8 == 0 ? pos + uint32_t(rng()) % 100000 : pos;
    ASSERT_NO_FATAL_FAILURE(f.fetch(at, n));
    pos = at + n;
  }
  done = true;
  filler.join();
  EXPECT_FALSE(VornReaderFailed(&f.reader));
}

}  // namespace
