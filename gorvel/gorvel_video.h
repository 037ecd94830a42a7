// Gorvel video: 4x4 blocks in raster order, coded as runs of one block kind (two-colour,
// full, skipped or solid) with values from the movie's four word trees, drawn as 8-bit
// palette indices into the caller's buffer in one of three line modes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gorvel/gorvel_trees.h"

// GorvBlockType, bits 0-1 of a GorvTypeCode; bits 2-7 index GorvRunLengthTable and bits
// 8-15 are the colour of a solid run.
enum GorvBlockType : uint32_t { GorvBlockMono = 0, GorvBlockFull = 1, GorvBlockSkip = 2, GorvBlockSolid = 3 };

// Blocks in a run for each run index.
extern const uint16_t GorvRunLengthTable[64];

enum class GorvLineMode : uint8_t { kSingle, kGap, kDouble };

struct GorvOutputDesc {
  uint8_t double_lines;  // every stored row goes to two adjacent output rows
  uint8_t version4;      // "GRV4": full runs start with a layout prefix
  uint8_t* destination;  // the top-left pixel
  uint32_t blocks_across;
  uint32_t block_rows;
  int64_t row_step;  // from one stored row's output row to the next one's
  int64_t pitch;
};

// The descriptor for a buffer of `height` rows at `destination` with `pitch` bytes per row:
// width / 4 blocks across and stored height / 4 block rows, both cut to what the buffer holds.
GorvOutputDesc GorvMakeOutputDesc(uint8_t* destination, int32_t pitch, uint32_t height, uint32_t width,
                                  uint32_t stored_height, GorvLineMode mode, bool version4);

// Decodes the video data [data, data + size) of one frame into the descriptor's buffer. The
// recent values of the trees start at 0. Data that runs out ends the frame: the blocks not
// reached keep their pixels.
void GorvDecodeVideoFrame(const uint8_t* data, size_t size, GorvTrees* trees, const GorvOutputDesc& out);
