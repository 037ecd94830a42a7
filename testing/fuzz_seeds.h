// Tests hand their fixtures to the fuzz targets as seeds: when VORN_FUZZ_SEEDS names a
// folder, each seed is written to <folder>/<target>/<name>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

void WriteFuzzSeed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace testing_support
