// The FLC writer: 8-bit palette animations, each frame stored as a delta from the frame before,
// byte runs or raw pixels, with palette chunks for the changed colours and a ring frame at the
// end. The exported routines are declared in qelutil.h; this header holds the writer's record.
#pragma once

#include <cstdint>

#include "qelutil.h"
#include "util/qel_file.h"

constexpr uint32_t kFlicOutHeaderBytes = 128;
constexpr uint32_t kFlicOutFrameHeaderBytes = 16;
constexpr uint32_t kFlicOutChunkHeaderBytes = 6;
// The header holds frame count, width and height in 16 bits and the file size in 32.
constexpr uint32_t kFlicOutMaxSide = 0xFFFF;
constexpr uint32_t kFlicOutMaxFrames = 0xFFFF;
constexpr uint64_t kFlicOutMaxFileBytes = 0xFFFFFFFFull;

struct QELOFlic {
  QELFile* file;
  uint32_t width, height;
  uint32_t write_error;     // 1 once a write failed or a frame could not be taken
  uint32_t frames_written;  // the ring frame included
  uint8_t* previous;        // the last frame written (width x height bytes)
  uint8_t* first;           // the first frame, for the ring frame
  uint8_t* work;            // chunk data
  uint64_t after_first;     // the file position after the first frame
  uint8_t palette[768];     // the current palette: 256 red, green, blue triples
  uint8_t first_palette[768];
};
