// Arbitrary bytes as a list file, or (when the first byte is odd) the rest as the GFile's own
// name, read entry by entry through several ends of the list: every name stays within its
// room, pattern names come with no range, and the list file is back at its start after each
// end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/input/gfile_record.h"
#include "media/input/list_entries.h"
#include "qelutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  GFile* file = GFileRecordAllocate();
  if (!file) return 0;
  const bool own_name = data[0] & 1;
  ++data;
  --size;
  int fd = -1;
  if (own_name) {
    const size_t n = std::min(size, kGFileNameRoom - 1);
    std::memcpy(file->name, data, n);
    file->name[n] = 0;
  } else {
    fd = memfd_create("list", 0);
    if (fd < 0 || write(fd, data, size) != ssize_t(size)) {
      if (fd >= 0) close(fd);
      GFileRecordFree(file);
      return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    file->list_file = QELFileOpen(4096, path, 250);
  }
  char name[kGFileNameRoom];
  int ends = 0;
  for (int call = 0; call < 300 && ends < 3; ++call) {
    uint32_t start = 7, end = 7;
    const bool numbered = GFileNextListEntry(name, file, &start, &end);
    if (std::strlen(name) >= kGFileNameRoom) std::abort();
    if (numbered && (start || end)) std::abort();
    if (!name[0]) {
      ++ends;
      if (numbered || start || end) std::abort();
      if (file->list_file && QELFileGetPos(file->list_file) != 0) std::abort();
    }
  }
  QELFileClose(file->list_file);
  if (fd >= 0) close(fd);
  GFileRecordFree(file);
  return 0;
}
