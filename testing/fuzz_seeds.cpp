/*
 * Writes one test fixture as a fuzz seed file, and does nothing unless VORN_FUZZ_SEEDS names a
 * non-empty folder.
 */
#include "testing/fuzz_seeds.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testing_support {

void WriteFuzzSeed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const char* root = std::getenv("VORN_FUZZ_SEEDS");
  if (!root || !*root) return;
  std::filesystem::path dir = std::filesystem::path(root) / target;
  std::error_code ec;
  // The error_code overload keeps a failed create from throwing, so the open and write that follow
  // just fail quietly.
  std::filesystem::create_directories(dir, ec);
  std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace testing_support
