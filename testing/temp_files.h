// Temporary files and folders for tests, removed when they go out of scope.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under $VORN_TEST_TMPDIR (or the system's temporary folder).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of a file called `name` inside the folder (not created).
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
// Writes 0x00RRGGBB pixels, top row first, as a binary PPM picture (for looking at in a viewer).
void WritePpm(const std::string& path, const std::vector<uint32_t>& pixels, int32_t width, int32_t height);

}  // namespace testing_support
