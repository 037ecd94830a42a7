/*
 * Reads a whole AVI stream into one byte vector, one piece at a time. For each piece, a first read
 * without a buffer asks how many bytes and samples it holds, up to 2^20 samples. A second read
 * fetches exactly that. The loop stops at the stream's end, on a failed read, or when no samples
 * come back.
 */
#include "testing/avi_samples.h"

namespace testing_support {

std::vector<uint8_t> AviStreamAllSamples(avi::AviStream* s) {
  std::vector<uint8_t> all;
  const int32_t start = avi::AVIStreamStart(s), length = avi::AVIStreamLength(s);
  for (int32_t n = start; n < start + length;) {
    uint32_t bytes = 0, samples = 0;
    if (!avi::AVIStreamRead(s, n, 1 << 20, nullptr, 0, &bytes, &samples) || samples == 0) break;
    std::vector<uint8_t> part(bytes);
    if (!avi::AVIStreamRead(s, n, int32_t(samples), part.data(), bytes, &bytes, &samples)) break;
    all.insert(all.end(), part.begin(), part.begin() + bytes);
    n += int32_t(samples);
  }
  return all;
}

}  // namespace testing_support
