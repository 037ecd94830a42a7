/*
 * Decodes one frame of 4x4 blocks of 8-bit palette indices into a caller's buffer.
 * GorvMakeOutputDesc turns the buffer geometry and line mode into a descriptor that bounds how
 * many blocks fit. GorvDecodeVideoFrame reads a type code from the type tree, expands it into a
 * run of blocks in raster order, and fills a 4x4 scratch array for each block from the mono, full
 * or solid values. BlockWriter then copies that array to the buffer. The trees' recent values are
 * reset at the start of every frame, and decoding stops at the first bit overrun.
 */
#include "gorvel/gorvel_video.h"

#include <algorithm>
#include <cstring>

// Indices 0 to 58 give runs of 1 to 59 blocks; the last five give 128 to 2048.
const uint16_t GorvRunLengthTable[64] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,   16,
                                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,  29,  30,  31,   32,
                                         33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,  45,  46,  47,   48,
                                         49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048};

namespace {

// Writes the four 4-pixel rows of one block to their output rows.
struct BlockWriter {
  const GorvOutputDesc& out;
  void put(uint32_t bx, uint32_t by, const uint8_t rows[4][4]) const {
    // The offset is widened to 64 bits so a negative (bottom-up) pitch and large buffers cannot
    // overflow. In gap mode row_step is 2 x pitch, so stored rows land on even output rows and the
    // odd ones are left untouched.
    uint8_t* p = out.destination + int64_t(4 * by) * out.row_step + 4 * int64_t(bx);
    for (uint32_t r = 0; r < 4; ++r, p += out.row_step) {
      std::memcpy(p, rows[r], 4);
      // In double mode the copy goes one pitch lower, onto the odd row of each pair.
      if (out.double_lines) std::memcpy(p + out.pitch, rows[r], 4);
    }
  }
};

enum class FullLayout { kNormal, kDoubleSize, kDoubleHeight };

// One row of a normal full block from its two values: the second's bytes, then the first's.
void FullRow(uint8_t* row, uint16_t first, uint16_t second) {
  row[0] = uint8_t(second);
  row[1] = uint8_t(second >> 8);
  row[2] = uint8_t(first);
  row[3] = uint8_t(first >> 8);
}

}  // namespace

GorvOutputDesc GorvMakeOutputDesc(uint8_t* destination, int32_t pitch, uint32_t height, uint32_t width,
                                  uint32_t stored_height, GorvLineMode mode, bool version4) {
  GorvOutputDesc d{};
  d.double_lines = mode == GorvLineMode::kDouble;
  d.version4 = version4;
  d.destination = destination;
  d.pitch = pitch;
  d.row_step = mode == GorvLineMode::kSingle ? int64_t(pitch) : 2 * int64_t(pitch);
  // Stored rows the buffer's rows can take: the last output row of stored row r is r, 2r or 2r + 1.
  const uint64_t fit = mode == GorvLineMode::kSingle ? height
                       : mode == GorvLineMode::kGap  ? (uint64_t(height) + 1) / 2
                                                     : height / 2;
  // For example, height 7 gives a fit of 4 in gap mode (1 block row) but 3 in double mode (0 block
  // rows), so a frame then draws nothing.
  d.block_rows = uint32_t(std::min<uint64_t>(stored_height, fit) / 4);
  // The magnitude is used so a bottom-up buffer holds as many blocks across as a top-down one.
  const uint64_t row_bytes = uint64_t(pitch < 0 ? -int64_t(pitch) : int64_t(pitch));
  d.blocks_across = uint32_t(std::min<uint64_t>(width, row_bytes) / 4);
  return d;
}

void GorvDecodeVideoFrame(const uint8_t* data, size_t size, GorvTrees* trees, const GorvOutputDesc& out) {
  const uint64_t total = uint64_t(out.blocks_across) * out.block_rows;
  // Nothing is read or reset when no block fits.
  if (total == 0 || out.destination == nullptr) return;
  GorvResetRecentValues(trees);
  GorvWordTree& map = trees->tree[kGorvMonoMapTree];
  GorvWordTree& colours = trees->tree[kGorvMonoColourTree];
  GorvWordTree& full = trees->tree[kGorvFullTree];
  GorvWordTree& types = trees->tree[kGorvTypeTree];
  GorvBitReader bits(data, data + size);
  const BlockWriter writer{out};
  uint8_t rows[4][4];
  uint64_t block = 0;
  uint32_t bx = 0, by = 0;
  while (block < total) {
    const uint16_t code = GorvDecodeWord(types, bits);
    const uint32_t kind = code & 3;
    FullLayout layout = FullLayout::kNormal;
    // The layout prefix is read once per run and holds for every block in it: 1 means double size,
    // 01 double height, 00 normal.
    if (kind == GorvBlockFull && out.version4) {
      if (bits.get1())
        layout = FullLayout::kDoubleSize;
      else if (bits.get1())
        layout = FullLayout::kDoubleHeight;
    }
    // This catches a truncated type code or prefix before any block of the run is drawn.
    if (bits.overrun()) return;
    // The run is clamped to the blocks left. For example, code 0x00F5 is kind 1 with index 61, a
    // run of 512, which becomes 100 when 100 blocks remain.
    const uint64_t run = std::min<uint64_t>(GorvRunLengthTable[(code >> 2) & 63], total - block);
    for (uint64_t i = 0; i < run; ++i) {
      switch (kind) {
        case GorvBlockMono: {
          const uint16_t pair = GorvDecodeWord(colours, bits);
          const uint16_t pattern = GorvDecodeWord(map, bits);
          const uint8_t a = uint8_t(pair), b = uint8_t(pair >> 8);
          // Bit j sets row j / 4, column j % 4: a set bit takes the high byte b, a clear bit the
          // low byte a. For example, pattern 0x0001 puts b only at the top-left pixel.
          for (uint32_t j = 0; j < 16; ++j) rows[j / 4][j % 4] = (pattern >> j) & 1 ? b : a;
          break;
        }
        case GorvBlockFull: {
          // Each value covers two rows, its low byte filling the left 2x2 pixels and its high byte
          // the right 2x2.
          if (layout == FullLayout::kDoubleSize) {
            const uint16_t first = GorvDecodeWord(full, bits);
            const uint16_t second = GorvDecodeWord(full, bits);
            for (uint32_t r = 0; r < 4; ++r) {
              const uint16_t v = r < 2 ? first : second;
              rows[r][0] = rows[r][1] = uint8_t(v);
              rows[r][2] = rows[r][3] = uint8_t(v >> 8);
            }
          } else if (layout == FullLayout::kDoubleHeight) {
            // Each of the two decoded rows is repeated in the row below it.
            for (uint32_t r = 0; r < 4; r += 2) {
              const uint16_t first = GorvDecodeWord(full, bits);
              const uint16_t second = GorvDecodeWord(full, bits);
              FullRow(rows[r], first, second);
              std::memcpy(rows[r + 1], rows[r], 4);
            }
          } else {
            for (uint32_t r = 0; r < 4; ++r) {
              const uint16_t first = GorvDecodeWord(full, bits);
              const uint16_t second = GorvDecodeWord(full, bits);
              FullRow(rows[r], first, second);
            }
          }
          break;
        }
        // The solid colour is bits 8 to 15 of the type code.
        case GorvBlockSolid: std::memset(rows, code >> 8, sizeof rows); break;
        // Skip blocks read no values, so the buffer keeps its earlier pixels there.
        default: break;
      }
      // A block whose values ran past the data is not drawn, nor is anything after it.
      if (bits.overrun()) return;
      if (kind != GorvBlockSkip) writer.put(bx, by, rows);
      ++block;
      if (++bx == out.blocks_across) {
        bx = 0;
        ++by;
      }
    }
  }
}
