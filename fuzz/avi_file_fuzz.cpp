// Arbitrary bytes as an AVI file: every stream of both types is opened, its information and
// format taken, every sample read and every frame fetched, within the bytes. The OpenDML
// indexes are used for every input half of the time.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/avi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  avi::avi_test_settings().odml_threshold = size % 2 ? 0 : uint64_t(1) << 30;
  for (uint32_t type : {avi::kStreamVideo, avi::kStreamAudio}) {
    for (uint32_t number = 0; number < 3; ++number) {
      avi::AviStream* s = avi::AVIStreamOpenFromMemory(bytes.data(), bytes.size(), type, number);
      if (!s) break;
      avi::AviStreamInfo info;
      avi::AVIStreamInfo(s, &info);
      uint32_t format = 0;
      avi::AVIStreamReadFormat(s, 0, nullptr, &format);
      std::vector<uint8_t> buffer(1 << 16);
      const int64_t start = avi::AVIStreamStart(s), length = std::min(avi::AVIStreamLength(s), 64);
      for (int64_t n = start; n < start + length && n <= INT32_MAX; ++n) {
        uint32_t got = 0, samples = 0;
        avi::AVIStreamRead(s, int32_t(n), 16, buffer.data(), uint32_t(buffer.size()), &got, &samples);
        if (got > buffer.size()) __builtin_trap();
      }
      if (avi::AviGetFrame* g = avi::AVIStreamGetFrameOpen(s)) {
        for (int64_t n = start; n < start + std::min<int64_t>(length, 16) && n <= INT32_MAX; ++n)
          avi::AVIStreamGetFrame(g, int32_t(n));
        avi::AVIStreamGetFrameClose(g);
      }
      avi::AVIStreamRelease(s);
    }
  }
  return 0;
}
