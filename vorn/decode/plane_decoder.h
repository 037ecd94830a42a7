// Decoding of the video data of a frame: VornDecodeVideo walks the frame's planes (alpha,
// luma, the two chroma planes) and VornDecodePlane turns one coded plane into pixels of the
// movie's plane buffers, using the previous frame's set as the reference, marking the 16x16
// areas that changed and counting the blocks that stayed.
#pragma once

#include <cstdint>

#include "vorn/decode/movie.h"
#include "vorn/decode/plane_streams.h"

// Flags of VornDecodeVideo besides VornOldLumaLayout, VornOpenGrayOnly and VornOpenDecodeAlpha.
constexpr uint32_t VornVideoKeepSet = 0x100;   // decode into the other set, leave the current set
constexpr uint32_t VornVideoSkipLuma = 0x200;  // do not decode the luma plane

enum VornBlockType : uint8_t {
  BlockKeep = 0,
  BlockHalfRes = 1,
  BlockMove = 2,
  BlockScanRuns = 3,
  BlockMoveResidue = 4,
  BlockIntraTransform = 5,
  BlockSolid = 6,
  BlockMoveTransform = 7,
  BlockTwoColour = 8,
  BlockLiteral = 9,
};

// The nine value buffers of one decode call (16-bit values for the two DC streams).
struct VornStreamBuffers {
  void* buffer[kVornStreamKinds];
  uint32_t bytes[kVornStreamKinds];
};

// One plane: where its pixels go and come from, where its data lies, and its mask.
struct VornPlaneParams {
  uint8_t* destination;      // first pixel of the plane in the set being written
  const uint8_t* reference;  // the same plane in the previous frame's set (may be `destination`)
  uint32_t width, height;    // multiples of 8
  uint32_t pitch;            // bytes per pixel row, the same for both sets
  const uint8_t* data;       // the frame's video data; readable up to data + data_bytes (the frame's end)
  uint64_t data_bytes;
  uint64_t start;  // the plane's first byte, from `data`
  uint64_t limit;  // the data limit (the frame's end plus 4), from `data`
  uint8_t* mask;   // first byte of the mask row of the plane's first block row; null: no mask
  uint32_t mask_pitch;
  uint32_t mask_step;         // 1 for luma and alpha, 2 for chroma; 0 when there is no mask
  VornStreamBuffers streams;  // each at least VornComputeStreamCapacities(width)
  uint32_t flags;             // VornDecodeVideo's flags (VornOldLumaLayout chooses the colour layout)
  uint32_t* unchanged;        // receives the number of unchanged blocks
};

// Decodes one plane; returns, from `data`, where the next word the plane's reader would
// load starts (where a following plane without a size word begins). Stream buffers smaller
// than the plane needs decode nothing.
uint64_t VornDecodePlane(const VornPlaneParams& params);

// Decodes the video data at `video` (up to `frame_end`, the end of the frame's bytes) into
// `planes`, marking changed 16x16 areas in `mask` (null: no mask) and returning the percentage
// of 8x8 luma blocks that changed. `key_frame` is not used: key frames decode like any other.
uint32_t VornDecodeVideo(VornFramePlanes* planes, uint8_t* mask, uint32_t mask_pitch, const uint8_t* video,
                         uint32_t key_frame, const uint8_t* frame_end, const VornStreamCapacities& capacities,
                         uint32_t flags, uint32_t header_flags);

// --- Frames decoded in parts ---------------------------------------------------------------
// A frame is decoded whole, or in two parts on two workers at once: the luma part decodes the
// luma plane, the other part the chroma and alpha planes (and the audio, which is not this
// module's).
enum VornFramePart : uint32_t { VornFramePartLuma = 1, VornFramePartRest = 2, VornFramePartWhole = 3 };
// The VornDecodeVideo flags of one part, from the movie flags; false when the part decodes
// no video (the luma part of an old-layout movie, whose chroma planes can only be found by
// decoding its luma: its other part decodes every plane). Every part keeps the current set;
// VornSwitchPlaneSet makes the decoded set current once all parts are done.
bool VornVideoFlagsForPart(uint32_t movie_flags, uint32_t part, uint32_t* flags);
void VornSwitchPlaneSet(VornFramePlanes* planes);
