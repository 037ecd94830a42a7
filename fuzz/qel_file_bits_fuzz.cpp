// The QELFile bit reader driven by outside bytes. Input: two little-endian bytes give the
// length L of the operations; the next L bytes are the operations (the first chooses the
// buffer size), the rest is the file. Every result, position and bit count is compared with
// the buffer-free model; any difference aborts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "testing/qel_file_model.h"
#include "util/qel_file.h"

namespace {

[[noreturn]] void Differs(const char* what) {
  std::fprintf(stderr, "QELFile and its model differ: %s\n", what);
  std::abort();
}

#define CHECK_SAME(a, b)         \
  do {                           \
    if ((a) != (b)) Differs(#a); \
  } while (0)

// One file per process, rewritten for each input and removed after it.
const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/qel_file_bits_fuzz." + std::to_string(getpid());
  }();
  return path;
}

struct Ops {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t op_bytes = std::min<size_t>(data[0] | size_t(data[1]) << 8, size - 2);
  Ops ops{data + 2, op_bytes};
  std::vector<uint8_t> contents(data + 2 + op_bytes, data + size);

  const std::string& path = ScratchPath();
  {
    plat::FileHandle h = plat::FileCreate(path.c_str());
    if (h == plat::kInvalidFile) return 0;
    bool whole = plat::FileWrite(h, contents.data(), contents.size()) == contents.size();
    plat::FileClose(h);
    if (!whole) return 0;
  }
  static const int32_t kBuffers[] = {0, 1, -4097, 5000, 8192, 12345};
  QELFile* f = QELFileOpen(kBuffers[ops.next() % 6], path.c_str(), kQELFileModeReadWrite);
  if (!f) return 0;
  auto m = testing_support::QelFileModel::Opened(contents);

  while (ops.n) {
    uint8_t op = ops.next() % 14;
    uint8_t a = ops.next();
    switch (op) {
      case 0: CHECK_SAME(QELFileGetBits(f, a), m.GetBits(a)); break;
      case 1: CHECK_SAME(QELFileGet8(f), m.GetValue(1)); break;
      case 2: CHECK_SAME(QELFileGet16(f), m.GetValue(2)); break;
      case 3: CHECK_SAME(QELFileGet32(f), m.GetValue(4)); break;
      case 4:
      case 5: {
        uint32_t n = (a | uint32_t(ops.next()) << 8) % 20000;
        std::vector<uint8_t> x(n + 1, 0xEE), y(n + 1, 0xEE);
        CHECK_SAME(op == 4 ? QELFileGet(f, x.data(), n) : QELFileGetNB(f, x.data(), n),
                   op == 4 ? m.Get(y.data(), n) : m.GetNB(y.data(), n));
        CHECK_SAME(x, y);
        break;
      }
      case 6: {
        uint64_t t = a | uint64_t(ops.next()) << 8 | uint64_t(ops.next()) << 16;
        // The top bit of the third byte reaches for positions far beyond the file.
        if (t & 0x800000) t = (t & 0x7FFFFF) << 20;
        CHECK_SAME(QELFileSetPos(f, t), m.SetPos(t));
        break;
      }
      case 7: {
        uint64_t t = m.GetPos() >= a ? m.GetPos() - a : 0;
        CHECK_SAME(QELFileSetPos(f, t), m.SetPos(t));
        break;
      }
      case 8: {
        // Past the end alignment writes zeros; the model holds the file in memory, so not
        // out there.
        if (m.GetPos() > contents.size() + 65536) break;
        static const uint32_t kAlign[] = {0, 1, 2, 3, 4, 7, 8, 16, 256, 4096};
        QELFileAlign(f, kAlign[a % 10]);
        m.Align(kAlign[a % 10]);
        break;
      }
      case 9:
        QELFileByteAlign(f);
        m.ByteAlign();
        break;
      case 10: {
        char line[256];
        QELFileGetLine(f, line, a);
        CHECK_SAME(std::string(a ? line : ""), std::string(m.GetLine(a).c_str()));
        break;
      }
      case 11:
        if (a & 1)
          CHECK_SAME(QELFileSize(f), m.Size());
        else
          CHECK_SAME(QELFileAtEnd(f) != 0, m.AtEnd());
        break;
      case 12:
        QELFileFlush(f, 0);
        m.Flush();
        break;
      case 13: {
        // A position inside the buffer is reached without a system call.
        uint64_t t = m.GetPos() + a;
        if (QELFileIsInBuffer(f, t)) {
          plat::FileFaults before = plat::file_faults();
          CHECK_SAME(QELFileSetPos(f, t), m.SetPos(t));
          CHECK_SAME(plat::file_faults().reads + plat::file_faults().seeks, before.reads + before.seeks);
        }
        break;
      }
    }
    CHECK_SAME(QELFileGetPos(f), m.GetPos());
    CHECK_SAME(QELFileBitPos(f), m.BitPos());
  }
  CHECK_SAME(QELFileCloseChecked(f), 0u);
  unlink(path.c_str());
  return 0;
}
