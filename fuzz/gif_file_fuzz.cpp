// Arbitrary bytes as a gif file: see image_file_fuzz.h.
#include "fuzz/image_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzImageFile(kit::KitFormat::kGif, data, size);
  return 0;
}
