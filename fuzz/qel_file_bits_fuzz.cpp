// The QELFile reader and writer driven by outside bytes, compared with the buffer-free model
// operation by operation (see testing/qel_file_driver.h); any difference aborts. Input: two
// little-endian bytes give the length L of the operations; the next L bytes are the
// operations (the first chooses the buffer and whether the file is opened or created, the
// rest choose operations, their arguments and the write faults), the rest is the file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/heap.h"
#include "testing/qel_file_driver.h"
#include "util/qel_file.h"

namespace {

[[noreturn]] void Differs(const testing_support::QelFileDriver& driver) {
  std::fprintf(stderr, "QELFile and its model differ: %s\noperations: %s\n", driver.failure().c_str(),
               driver.log().c_str());
  std::abort();
}

// One file per process, rewritten for each input and removed after it.
const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/qel_file_bits_fuzz." + std::to_string(getpid());
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t op_bytes = std::min<size_t>(data[0] | size_t(data[1]) << 8, size - 2);
  testing_support::ByteChoices choices(data + 2, op_bytes);
  std::vector<uint8_t> contents(data + 2 + op_bytes, data + size);

  const std::string& path = ScratchPath();
  {
    plat::FileHandle h = plat::FileCreate(path.c_str());
    if (h == plat::kInvalidFile) return 0;
    bool whole = plat::FileWrite(h, contents.data(), contents.size()) == contents.size();
    plat::FileClose(h);
    if (!whole) return 0;
  }
  // The last choice works unbuffered, as after a failed buffer allocation.
  static const int32_t kBuffers[] = {0, 1, -4097, 5000, 8192, 12345, 4096};
  uint8_t setup = choices.Byte();
  int32_t buffer = kBuffers[(setup & 0x7F) % 7];
  bool created = setup & 0x80;
  QELFile* f = created ? QELFileCreate(buffer, path.c_str()) : QELFileOpen(buffer, path.c_str(), kQELFileModeReadWrite);
  if (!f) return 0;
  bool unbuffered = (setup & 0x7F) % 7 == 6;
  if (unbuffered) plat::heap_faults().allocations_left = 0;
  testing_support::QelFileDriverOptions options;
  options.faults = true;
  options.device_flush = false;
  {
    testing_support::QelFileDriver driver(
        f, created ? testing_support::QelFileModel::Created() : testing_support::QelFileModel::Opened(contents), path,
        options);
    while (!choices.empty())
      if (!driver.Step(choices)) Differs(driver);
    plat::heap_faults() = plat::HeapFaults{};
    if (!driver.Finish()) Differs(driver);
  }
  unlink(path.c_str());
  return 0;
}
