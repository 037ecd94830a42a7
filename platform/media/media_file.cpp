/*
 * Reads or writes a whole file in one call through the platform file layer. A failed read always
 * leaves bytes empty.
 */
#include "platform/media/media_file.h"

#include "platform/file.h"

namespace media {

bool ReadWholeFile(const char* name, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (!name) return false;
  const plat::FileHandle f = plat::FileOpen(name, plat::FileAccess::kRead);
  if (f == plat::kInvalidFile) return false;
  uint64_t size = 0;
  bool ok = plat::FileSize(f, &size) && size <= kMaxWholeFileBytes;
  if (ok) {
    bytes->resize(size_t(size));
    ok = plat::FileRead(f, bytes->data(), bytes->size()) == bytes->size();
  }
  plat::FileClose(f);
  if (!ok) bytes->clear();
  return ok;
}

bool WriteWholeFile(const char* name, const std::vector<uint8_t>& bytes) {
  if (!name) return false;
  const plat::FileHandle f = plat::FileCreate(name);
  if (f == plat::kInvalidFile) return false;
  bool ok = plat::FileWrite(f, bytes.data(), bytes.size()) == bytes.size();
  // Close runs even after a short write, and a failed close alone also makes the result false.
  ok = plat::FileClose(f) && ok;
  return ok;
}

}  // namespace media
