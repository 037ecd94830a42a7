#include "testing/video1_encoder.h"

#include <algorithm>

namespace testing_support {
namespace {

void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}

void PutColour(std::vector<uint8_t>* out, uint32_t bits, uint32_t v) {
  if (bits == 8) {
    out->push_back(uint8_t(v));
  } else {
    Put16(out, v);
  }
}

// The skip codes name 1 to 1023 blocks.
void PutSkips(std::vector<uint8_t>* out, uint32_t run, Video1Forms* forms) {
  forms->skipped += run;
  while (run > 0) {
    const uint32_t n = std::min<uint32_t>(run, 0x3FF);
    Put16(out, 0x8400 + n);
    ++forms->skip_codes;
    run -= n;
  }
}

// Two colours, a and b, for pixels `members` (indices 0-15 of the block) and the flag bits
// that pick a (1) or b (0). When both are one colour every flag of the pair is `same_flag`.
bool Pair(const uint16_t* px, const std::vector<int>& members, int forced, bool forced_is_first, bool same_flag,
          uint16_t* a, uint16_t* b, uint32_t* flags) {
  std::vector<uint16_t> distinct;
  for (int i : members)
    if (std::find(distinct.begin(), distinct.end(), px[i]) == distinct.end()) distinct.push_back(px[i]);
  if (distinct.size() > 2) return false;
  *a = distinct[0];
  *b = distinct.size() > 1 ? distinct[1] : distinct[0];
  // The pixel `forced` (when one of the members) must take the first or the second colour.
  if (forced >= 0 && *a != *b && (px[forced] == *a) != forced_is_first) std::swap(*a, *b);
  for (int i : members)
    if (*a == *b ? same_flag : px[i] == *a) *flags |= 1u << i;
  return true;
}

}  // namespace

bool EncodeVideo1(const Video1Picture& picture, const Video1EncodeOptions& options, std::vector<uint8_t>* out,
                  Video1Forms* forms) {
  Video1Forms counted;
  if (!forms) forms = &counted;
  *forms = Video1Forms{};
  out->clear();
  const uint32_t bits = picture.bits;
  const uint32_t across = picture.width / 4, rows = picture.height / 4;
  uint32_t run = 0;
  for (uint32_t by = 0; by < rows; ++by) {
    for (uint32_t bx = 0; bx < across; ++bx) {
      uint16_t px[16];
      bool same = options.previous != nullptr;
      for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        px[i] = picture.at(x, y);
        if (same && options.previous->at(x, y) != px[i]) same = false;
      }
      if (same) {
        ++run;
        continue;
      }
      PutSkips(out, run, forms);
      run = 0;
      const bool one = std::all_of(px, px + 16, [&](uint16_t v) { return v == px[0]; });
      // A 16-bit colour whose word would read as a skip code goes in a two-colour block.
      const uint32_t fill = 0x8000u | px[0];
      if (one && !options.no_one_colour && !(fill >= 0x8400 && fill < 0x8800)) {
        Put16(out, fill);
        ++forms->one_colour;
        continue;
      }
      // Two colours: the last pixel's flag must be 0 (the high flag byte stays below 0x80).
      std::vector<int> all(16);
      for (int i = 0; i < 16; ++i) all[size_t(i)] = i;
      uint16_t a = 0, b = 0;
      uint32_t flags = 0;
      if (Pair(px, all, 15, false, false, &a, &b, &flags)) {
        Put16(out, flags);
        PutColour(out, bits, a);
        PutColour(out, bits, b);
        ++forms->two_colours;
        continue;
      }
      // Two colours per quarter. 8 bits: the high flag byte is 0x90 or more, so the last
      // pixel's flag is 1 and one of the three before it too. 16 bits: the last flag is 0 and
      // the first colour carries bit 15.
      uint16_t colours[8];
      flags = 0;
      for (int q = 0; q < 4; ++q) {
        std::vector<int> members;
        for (int i = 0; i < 16; ++i)
          if (((i / 4) >= 2) * 2 + ((i % 4) >= 2) == q) members.push_back(i);
        int forced = -1;
        bool first = false;
        if (q == 3) {
          forced = 15;
          first = bits == 8;
        }
        if (!Pair(px, members, forced, first, bits == 8, &colours[2 * q], &colours[2 * q + 1], &flags)) return false;
      }
      if (bits == 8 && (flags & 0x7000) == 0) {
        // Flip the upper left quarter's pair, which sets the flags of pixels 12 and 13.
        std::swap(colours[4], colours[5]);
        flags ^= 0x3300;
      }
      if (bits == 16) colours[0] |= 0x8000;
      Put16(out, flags);
      for (uint16_t v : colours) PutColour(out, bits, v);
      ++forms->eight_colours;
    }
  }
  PutSkips(out, run, forms);
  if (options.end_word) Put16(out, 0);
  return true;
}

std::vector<uint8_t> Video1FuzzInput(uint32_t bits, uint32_t width, uint32_t height, const std::vector<uint8_t>& first,
                                     const std::vector<uint8_t>& second) {
  std::vector<uint8_t> in = {uint8_t((bits == 16 ? 0x80 : 0) | ((width - 1) & 0x7F)), uint8_t((height - 1) & 0x7F)};
  Put16(&in, uint32_t(first.size()));
  in.insert(in.end(), first.begin(), first.end());
  in.insert(in.end(), second.begin(), second.end());
  return in;
}

}  // namespace testing_support
