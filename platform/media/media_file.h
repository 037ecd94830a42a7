// Whole-file reads and writes for the media services.
#pragma once

#include <cstdint>
#include <vector>

namespace media {

// The largest file read whole into memory.
constexpr uint64_t kMaxWholeFileBytes = 1ull << 30;

// False when the file cannot be opened, is larger than kMaxWholeFileBytes or reads short.
bool ReadWholeFile(const char* name, std::vector<uint8_t>* bytes);
// Creates or truncates the file; false when it cannot be made or a write comes up short.
bool WriteWholeFile(const char* name, const std::vector<uint8_t>& bytes);

}  // namespace media
