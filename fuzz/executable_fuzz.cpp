// Arbitrary bytes as an executable: both string-table blocks, the marked block and the movie
// offset of each, all read within the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/executable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  media::MemorySource source(bytes.data(), bytes.size());
  for (uint32_t block : {2u, 1u}) {
    std::vector<uint8_t> utf16;
    if (!exe::PeStringTableBlock(source, block, &utf16)) continue;
    if (utf16.size() > (1u << 20)) __builtin_trap();
    std::vector<uint16_t> units;
    for (size_t i = 0; i + 1 < utf16.size(); i += 2) units.push_back(uint16_t(utf16[i] | utf16[i + 1] << 8));
    uint64_t offset = 0;
    exe::MovieOffsetInText(units, &offset);
  }
  std::string text;
  if (exe::MarkedBlockText(source, &text) && text.size() > exe::kMarkedBlockBytes) __builtin_trap();
  return 0;
}
