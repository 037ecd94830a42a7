/*
 * File helpers for tests. TempDir makes a uniquely named folder under VORN_TEST_TMPDIR, when that
 * is set and not empty, or else under the system temporary directory, and removes it with
 * everything in it when destroyed. The other helpers write, read and test for files as raw bytes.
 */
#include "testing/temp_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  const char* base = std::getenv("VORN_TEST_TMPDIR");
  std::filesystem::path root = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(root);
  std::string templ = (root / "vorn-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so templ holds the created path when it succeeds.
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open also leaves the stream failed, so it reaches this throw as well.
  if (!f) throw std::runtime_error("cannot write " + path);
}

void WritePpm(const std::string& path, const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
  std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (uint32_t p : pixels) {
    // Bits 16 to 23, 8 to 15 and 0 to 7 become the P6 red, green and blue bytes; the top byte is
    // ignored.
    bytes.push_back(char((p >> 16) & 255));
    bytes.push_back(char((p >> 8) & 255));
    bytes.push_back(char(p & 255));
  }
  WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file gives an empty vector rather than an error.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace testing_support
