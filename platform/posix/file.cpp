/*
 * POSIX file functions in which a handle is a descriptor number. g_open counts the handles opened
 * here and not yet closed, and g_faults lets tests fail opens, creates, seeks, renames, closes and
 * flushes, cap reads and writes, and count calls. A descriptor adopted with FileUseDescriptor gets
 * a base offset, so seek, tell, end and size count from where it stood; FileClose forgets the
 * base. FileRename never replaces an existing name: it tries a no-replace rename, then a hard
 * link, then a copy.
 */
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace plat {
namespace {

FileFaults g_faults;
std::atomic<long> g_open{0};

int fd_of(FileHandle f) { return int(f); }

// Handles taken from a caller's descriptor: a duplicate of it (sharing its position), with
// the offset that counts as position 0.
struct Bases {
  std::mutex m;
  std::unordered_map<int, uint64_t> of;
  // The number of bases held, so that handles never adopted skip the mutex.
  std::atomic<long> count{0};
};
Bases& bases() {
  static Bases b;
  return b;
}

uint64_t base_of(FileHandle file) {
  Bases& b = bases();
  if (b.count.load() == 0) return 0;
  std::lock_guard<std::mutex> g(b.m);
  auto it = b.of.find(fd_of(file));
  return it == b.of.end() ? 0 : it->second;
}

// Where the handle is, counted from its base; false when the system cannot tell or the
// descriptor was moved in front of the base.
bool position_of(FileHandle file, off_t at, uint64_t* position) {
  // lseek answers -1 on failure.
  if (at < 0) return false;
  uint64_t base = base_of(file);
  if (uint64_t(at) < base) return false;
  *position = uint64_t(at) - base;
  return true;
}

// Difference in 100 ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ull;

// The request is capped at INT64_MAX to fit a long long; whatever take answers is how many bytes
// are tried.
size_t budget(SharedValue<long long>& b, size_t want) {
  long long asked = (long long)std::min<size_t>(want, size_t(INT64_MAX));
  return size_t(b.take(asked));
}

int rename_noreplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  return int(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */));
#else
  // ENOSYS sends FileRename to its hard-link fallback.
  errno = ENOSYS;
  return -1;
#endif
}

// Copies `from` to the new file `to` (which must not exist), then removes `from`.
int copy_then_erase(const char* from, const char* to) {
  int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno == ENOENT ? kFileNotFound : kFileOtherFailure;
  struct stat st;
  fstat(in, &st);
  // O_EXCL keeps any existing target; the source's permission bits are copied.
  int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    ::close(in);
    return kFileOtherFailure;
  }
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes ends the copy as failed rather than looping.
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // The data is synced before the source is removed, and close is checked even after a failure.
  ok = ok && fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  ::close(in);
  // The partial target is removed and the source is kept.
  if (!ok) {
    ::unlink(to);
    return kFileOtherFailure;
  }
  ::unlink(from);
  return kFileDone;
}

}  // namespace

FileFaults& file_faults() { return g_faults; }
void ResetFileFaults() { g_faults = FileFaults{}; }
long FileOpenCount() { return g_open.load(); }

FileHandle FileOpen(const char* name, FileAccess access) {
  if (!name || g_faults.fail_open) return kInvalidFile;
  int fd = ::open(name, (access == FileAccess::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return kInvalidFile;
  struct stat st;
  // A directory can be opened for reading, so it is refused here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kInvalidFile;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  ++g_open;
  return fd;
}

FileHandle FileCreate(const char* name) {
  if (!name || g_faults.fail_create) return kInvalidFile;
  // Truncates an existing file; FileCreateNew fails on one instead.
  int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return kInvalidFile;
  ++g_open;
  return fd;
}

FileHandle FileCreateNew(const char* name) {
  if (!name || g_faults.fail_create) return kInvalidFile;
  int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return kInvalidFile;
  ++g_open;
  return fd;
}

PathState PathExists(const char* name) {
  if (!name || !*name) return PathState::kAbsent;
  struct stat st;
  // lstat does not follow links, so a dangling link counts as present.
  if (::lstat(name, &st) == 0) return PathState::kPresent;
  // Errors such as EACCES leave the answer unknown.
  return errno == ENOENT || errno == ENOTDIR ? PathState::kAbsent : PathState::kUnknown;
}

bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (!a || !b || ::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

FileHandle FileUseDescriptor(int descriptor) {
  if (descriptor < 0) return kInvalidFile;
  struct stat st;
  // The current position becomes the base: a descriptor at 512 of a 4096-byte file gives size
  // 3584, and FileSeek to 0 goes to 512.
  off_t at = ::lseek(descriptor, 0, SEEK_CUR);
  if (at < 0 || fstat(descriptor, &st) != 0 || S_ISDIR(st.st_mode)) return kInvalidFile;
  // The duplicate shares the caller's file position, and the caller keeps its own descriptor.
  int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return kInvalidFile;
  Bases& b = bases();
  {
    std::lock_guard<std::mutex> g(b.m);
    b.of[fd] = uint64_t(at);
    ++b.count;
  }
  ++g_open;
  return fd;
}

bool FileClose(FileHandle file) {
  if (file == kInvalidFile) return false;
  Bases& b = bases();
  if (b.count.load() != 0) {
    std::lock_guard<std::mutex> g(b.m);
    // The base goes before close, as the number can be reused by the next open.
    if (b.of.erase(fd_of(file))) --b.count;
  }
  if (::close(fd_of(file)) == 0) {
    --g_open;
    // An injected close fault reports failure after the close happened and the count dropped.
    return !g_faults.fail_close;
  }
  // Linux frees the descriptor even when close reports an error, unless it was not open.
  if (errno != EBADF) --g_open;
  return false;
}

bool FileSeek(FileHandle file, uint64_t position) {
  // Counted even when the injected fault fails it.
  ++g_faults.seeks;
  if (g_faults.fail_seek) return false;
  uint64_t target = base_of(file) + position;
  // Both checks keep the off_t cast from going negative; position is checked on its own because
  // base + position can wrap.
  if (position > uint64_t(INT64_MAX) || target > uint64_t(INT64_MAX)) return false;
  return ::lseek(fd_of(file), off_t(target), SEEK_SET) >= 0;
}

bool FileSeekEnd(FileHandle file, uint64_t* position) {
  ++g_faults.seeks;
  if (g_faults.fail_seek) return false;
  return position_of(file, ::lseek(fd_of(file), 0, SEEK_END), position);
}

bool FileTell(FileHandle file, uint64_t* position) {
  return position_of(file, ::lseek(fd_of(file), 0, SEEK_CUR), position);
}

size_t FileRead(FileHandle file, void* destination, size_t bytes) {
  ++g_faults.reads;
  size_t want = budget(g_faults.read_budget, bytes);
  size_t done = 0;
  // Short reads are repeated until `want` bytes or end of file; the total may be less than asked.
  while (done < want) {
    ssize_t n = ::read(fd_of(file), static_cast<char*>(destination) + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

size_t FileWrite(FileHandle file, const void* data, size_t bytes) {
  ++g_faults.writes;
  size_t want = budget(g_faults.write_budget, bytes);
  size_t done = 0;
  while (done < want) {
    ssize_t n = ::write(fd_of(file), static_cast<const char*>(data) + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

bool FileFlush(FileHandle file) {
  if (g_faults.fail_flush) return false;
  return fsync(fd_of(file)) == 0;
}

bool FileSize(FileHandle file, uint64_t* size) {
  struct stat st;
  if (fstat(fd_of(file), &st) != 0) return false;
  // A file shorter than the base reads as empty.
  uint64_t base = base_of(file);
  *size = uint64_t(st.st_size) > base ? uint64_t(st.st_size) - base : 0;
  return true;
}

// The time is given in 100 ns units from 1601: Unix time 0 gives 116444736000000000.
bool FileGetWriteTime(FileHandle file, uint64_t* filetime) {
  struct stat st;
  if (fstat(fd_of(file), &st) != 0) return false;
  *filetime = uint64_t(st.st_mtim.tv_sec) * 10'000'000u + uint64_t(st.st_mtim.tv_nsec) / 100 + kFiletimeUnixEpoch;
  return true;
}

bool FileSetTimes(FileHandle file, uint64_t filetime) {
  // Times before 1970 are refused.
  if (filetime < kFiletimeUnixEpoch) return false;
  uint64_t t = filetime - kFiletimeUnixEpoch;
  timespec ts[2];
  ts[0].tv_sec = time_t(t / 10'000'000u);
  ts[0].tv_nsec = long(t % 10'000'000u) * 100;
  // Access and modification times are set alike.
  ts[1] = ts[0];
  return futimens(fd_of(file), ts) == 0;
}

int FileErase(const char* name) {
  if (!name) return kFileOtherFailure;
  if (::unlink(name) == 0) return kFileDone;
  return errno == ENOENT ? kFileNotFound : kFileOtherFailure;
}

int FileRename(const char* existing, const char* new_name) {
  if (!existing || !new_name || g_faults.fail_rename) return kFileOtherFailure;
  if (rename_noreplace(existing, new_name) == 0) return kFileDone;
  int e = errno;
  if (e == ENOENT) {
    // Only a missing source counts as "not found"; a missing target folder is another failure.
    struct stat st;
    return ::lstat(existing, &st) != 0 ? kFileNotFound : kFileOtherFailure;
  }
  if (e == EINVAL || e == ENOSYS) {
    // The file system cannot rename without replacing: a hard link fails on an existing name.
    if (::link(existing, new_name) == 0) {
      ::unlink(existing);
      return kFileDone;
    }
    // An existing new name gives EEXIST here, which ends as another failure.
    e = errno;
    if (e == ENOENT) return kFileNotFound;
  }
  // Across file systems the copy is used, and it also refuses an existing target.
  if (e == EXDEV) return copy_then_erase(existing, new_name);
  return kFileOtherFailure;
}

}  // namespace plat
