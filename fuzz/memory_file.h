// Bytes as a file that a reader opens by name: a memory file of the process, named through
// /proc/self/fd while the object lives (a reader that opened it keeps its own descriptor).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

class MemoryFile {
 public:
  explicit MemoryFile(const std::vector<uint8_t>& bytes) : fd_(memfd_create("fuzz", 0)) {
    if (fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) std::snprintf(name_, sizeof name_, "/proc/self/fd/%d", fd_);
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  const char* name() const { return name_; }

 private:
  int fd_;
  char name_[64] = {};
};
