// Arbitrary bytes as coefficient data and as residue data: the fast readers must take the
// same bits and give the same values as the plain ones, and neither may read outside the
// bytes. Input: a byte whose low seven bits are the residue limit, then the data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vorn/decode/residue.h"

namespace {

void Disagree(const char* what) {
  std::fprintf(stderr, "fast and plain readers differ: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned limit = data[0] & 127;
  // The data in a block of exactly its size, so that a read past it is caught.
  std::vector<uint8_t> bytes(data + 1, data + size);
  const uint8_t* begin = bytes.data();
  const uint8_t* end = begin + bytes.size();

  VornPlaneBitReader fast(begin, end), plain(begin, end);
  int16_t got[64], want[64];
  got[0] = want[0] = 1;
  VornReadDctCoefficients(got, fast);
  VornReadDctCoefficientsPlain(want, plain);
  if (std::memcmp(got, want, sizeof got) != 0) Disagree("coefficients");
  if (fast.bits_read() != plain.bits_read()) Disagree("coefficient bits taken");

  // Residue data from the same place, then from where the coefficients ended.
  for (int from_end = 0; from_end < 2; ++from_end) {
    VornPlaneBitReader f = from_end ? fast : VornPlaneBitReader(begin, end), p = f;
    int8_t r_got[64] = {}, r_want[64] = {};
    VornReadResidue(r_got, f, limit);
    VornReadResiduePlain(r_want, p, limit);
    if (std::memcmp(r_got, r_want, sizeof r_got) != 0) Disagree("residue");
    if (f.bits_read() != p.bits_read()) Disagree("residue bits taken");
  }
  return 0;
}
