/*
 * Decodes one Video 1 frame by reading little-endian words through ByteCursor. It keeps a running
 * block number in picture order and draws each coded block with PutBlock at the block column and
 * row that number maps to. Skip codes only advance the number, so skipped blocks keep what the
 * canvas held.
 */
#include "platform/media/video1.h"

#include "platform/media/riff.h"
#include "util/byte_order.h"

namespace media {
namespace {

// A skip code skips word - 0x8400 blocks: 0x8401 skips one, and 0x8400 uses up a word but skips
// none.
constexpr uint32_t kSkipFirst = 0x8400, kSkipEnd = 0x8800;
constexpr uint16_t kEightColours16 = 0x8000;  // in a 16-bit block's first colour
constexpr uint8_t kEightColours8 = 0x90;      // an 8-bit block's high flag byte from here up

// The colour index of pixel (x, y) of a block: the flag picks the first (1) or the second (0)
// colour of the pair, which is the block's only pair or the pair of the pixel's quarter.
inline uint32_t ColourOf(uint32_t flags, uint32_t x, uint32_t y, bool quarters) {
  // A set flag at bit 4y + x gives index 0. With quarters, pixel (3, 2) takes colour 6 or 7.
  const uint32_t second = ((flags >> (4 * y + x)) & 1) ^ 1;
  return quarters ? ((y & 2) << 1) + (x & 2) + second : second;
}

template <typename Pixel>
void PutBlock(uint8_t* canvas, size_t pitch, uint32_t bx, uint32_t by, const Pixel* colours, uint32_t flags,
              bool quarters) {
  for (uint32_t y = 0; y < 4; ++y) {
    uint8_t* row = canvas + (size_t(by) * 4 + y) * pitch + size_t(bx) * 4 * sizeof(Pixel);
    for (uint32_t x = 0; x < 4; ++x) {
      const Pixel v = colours[ColourOf(flags, x, y, quarters)];
      if constexpr (sizeof(Pixel) == 1) {
        row[x] = v;
      } else {
        store_le16(row + 2 * x, v);
      }
    }
  }
}

}  // namespace

bool IsVideo1Compression(uint32_t compression) {
  return compression == FourCC("MSVC") || compression == FourCC("msvc") || compression == FourCC("CRAM") ||
         compression == FourCC("cram");
}

bool DrawVideo1(const uint8_t* data, size_t size, uint32_t bits, uint32_t width, uint32_t height, uint8_t* canvas,
                size_t pitch) {
  if (bits != 8 && bits != 16) return false;
  ByteCursor c(data, size);
  // Only whole blocks count: width 13 gives 3 across. When no block fits, blocks is 0 and the loop
  // never runs, so block % across never divides by zero.
  const uint32_t across = width / 4;
  const uint64_t blocks = uint64_t(across) * (height / 4);
  uint64_t block = 0;
  while (block < blocks) {
    uint16_t word = 0;
    if (!c.le16(&word)) return false;
    if (word >= kSkipFirst && word < kSkipEnd) {
      const uint64_t skipped = word - kSkipFirst;
      // The skip is clamped to the blocks left, so an over-long skip finishes the frame.
      block += skipped < blocks - block ? skipped : blocks - block;
      continue;
    }
    const auto bx = uint32_t(block % across), by = uint32_t(block / across);
    ++block;
    const uint8_t high = uint8_t(word >> 8);
    if (bits == 8) {
      uint8_t colours[8];
      if (high < 0x80) {
        if (!c.bytes(colours, 2)) return false;
        PutBlock(canvas, pitch, bx, by, colours, word, false);
      } else if (high >= kEightColours8) {
        if (!c.bytes(colours, 8)) return false;
        PutBlock(canvas, pitch, bx, by, colours, word, true);
      } else {
        // High bytes 0x80 to 0x8F outside the skip codes land here: the low byte colours the whole
        // block.
        colours[0] = colours[1] = uint8_t(word);
        PutBlock(canvas, pitch, bx, by, colours, 0, false);
      }
    } else {
      uint16_t colours[8] = {};
      if (high < 0x80) {
        if (!c.le16(&colours[0]) || !c.le16(&colours[1])) return false;
        const bool quarters = (colours[0] & kEightColours16) != 0;
        if (quarters) {
          for (int i = 2; i < 8; ++i)
            if (!c.le16(&colours[i])) return false;
        }
        // Clears the eight-colour mark from the first colour so that it is never drawn.
        for (uint16_t& v : colours) v &= 0x7FFF;
        PutBlock(canvas, pitch, bx, by, colours, word, quarters);
      } else {
        // One colour is the word itself without bit 15: 0xFC1F draws 0x7C1F.
        colours[0] = colours[1] = uint16_t(word & 0x7FFF);
        PutBlock(canvas, pitch, bx, by, colours, 0, false);
      }
    }
  }
  return true;
}

}  // namespace media
